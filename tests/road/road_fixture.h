#pragma once
// A private home, settings pointing every host at loopback, and the real `vuz` (which
// runs the stand-in core) on a free port. Environment is set before any service starts.
#include "build_settings.h"
#include "core/utils.h"
#include "global_state.h"
#include "platform/json_file_store.h"
#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

struct RoadFixture
{
    QTemporaryDir home;
    int vuzPort = 0;

    RoadFixture()
    {
        TestEnv::isolateHome(home);
        vuzPort = TestEnv::run(getUnusedPort());
        TestEnv::useSettings(home, {{"vuzPort", vuzPort}});
        qputenv("LUMORA_VUZ_PROGRAM", (TestEnv::binDir() + QStringLiteral("/vuz/vuz")).toLocal8Bit());
    }

    static std::unique_ptr<GlobalProvider> provider(JsonFileStore &store)
    {
        GlobalProvider::Options o;
        o.store = &store;
        o.startInit = false;
        o.platformLanguage = QStringLiteral("en_US");
        return std::make_unique<GlobalProvider>(o);
    }
};
