#pragma once
// A private home, settings pointing every host at loopback, and the real `vuz` (which
// runs the stand-in core) on a free port. Environment is set before any service starts.
#include "build_settings.h"
#include "core/utils.h"
#include "global_state.h"
#include "http_fixtures.h"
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

// A started state on the road fixture, with a loopback subscription server answering
// `body` to every download.
struct RoadScene
{
    RoadFixture fx;
    SubscriptionServer subscription;
    JsonFileStore store{JsonFileStore::defaultPath()};
    std::unique_ptr<GlobalProvider> gp;

    explicit RoadScene(const QByteArray &body)
    {
        subscription.setReply({.status = 200, .headers = {}, .body = body});
        gp = RoadFixture::provider(store);
        TestEnv::run(gp->init());
    }

    // A remote profile of the subscription, added and downloaded; null when the download failed.
    ProfilePtr addDownloaded(const QString &name)
    {
        auto profile = std::make_shared<ProfileItem>(subscription.url().toString(), name, ProfileContentType::remote);
        gp->addProfile(profile);
        return TestEnv::run(gp->updateProfile(profile)).isFailure() ? nullptr : profile;
    }
};
