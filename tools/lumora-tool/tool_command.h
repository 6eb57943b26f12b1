#pragma once
#include <QStringList>
#include <functional>

// Each subcommand of lumora-tool registers itself from its own file.
struct ToolCommand
{
    const char *name;
    const char *usage;
    std::function<int(const QStringList &args)> run; // args after the subcommand name
};

struct ToolCommandRegistrar
{
    explicit ToolCommandRegistrar(ToolCommand command);
};
