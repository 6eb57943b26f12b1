/*
 * Checks that a core which exits at once makes restartCore fail with the English "Failed To Start
 * Core." toast, and leaves the provider stopped and not loading. The profile carries its nodes
 * inline, so no subscription server is needed.
 */
#include "constants.h"
#include "l10n/app_localizations.h"
#include "road_fixture.h"

class RoadFailureTest : public QObject
{
    Q_OBJECT

private slots:
    // A core that exits at once: the start fails with the toast and leaves everything stopped.
    void coreThatDoesNotStart()
    {
        RoadFixture fx;
        // /bin/false exits with failure straight away; the variable is set after the fixture,
        // before the provider starts.
        qputenv("LUMORA_SING_BOX", "/bin/false");
        // English localizations make the toast text comparable.
        installAppLocalizations(parseLocale(QStringLiteral("en_US")));
        JsonFileStore store(JsonFileStore::defaultPath());
        auto gp = RoadFixture::provider(store);
        TestEnv::run(gp->init());
        ProfileItem::Fields f;
        f.nodes = OJson::parse("[{\"type\":\"direct\",\"tag\":\"only\"}]");
        gp->addProfile(std::make_shared<ProfileItem>(QStringLiteral("https://example.test/s"), QStringLiteral("p"),
                                                     ProfileContentType::remote, std::move(f)));
        const VoidResult r = TestEnv::run(gp->restartCore());
        QVERIFY(r.isFailure());
        QCOMPARE(toaster().text(), QStringLiteral("Failed To Start Core."));
        QCOMPARE(gp->coreStatus(), CoreStatus::stopped);
        QVERIFY(!gp->isLoadingProfile());
        TestEnv::run(gp->quit());
    }
};

QTEST_MAIN(RoadFailureTest)
#include "test_road_failure.moc"
