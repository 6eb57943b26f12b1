/*
 * Dispatches lumora-tool's first argument to a subcommand that registered itself through a static
 * ToolCommandRegistrar in its own file, handing it the remaining arguments. A missing or unknown
 * name prints every registered usage line and exits with 2.
 */
#include "tool_command.h"
#include "constants.h"

#include <QCoreApplication>
#include <cstdio>
#include <vector>

namespace {
// A function-local static, so registrars in other files can push into it during their static
// initialisation whatever order those files are initialised in.
std::vector<ToolCommand> &commands()
{
    static std::vector<ToolCommand> list;
    return list;
}

int usage()
{
    std::fprintf(stderr, "usage: lumora-tool <command> ...\n");
    for (const auto &c : commands())
        std::fprintf(stderr, "  lumora-tool %s %s\n", c.name, c.usage);
    return 2;
}
} // namespace

ToolCommandRegistrar::ToolCommandRegistrar(ToolCommand command)
{
    commands().push_back(std::move(command));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const auto &c : commands())
        if (name == QLatin1String(c.name))
            return c.run(args);
    return usage();
}
