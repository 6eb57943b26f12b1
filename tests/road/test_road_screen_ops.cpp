// What the dashboard's mode switch and the profile cards' delete do to a running core.
#include "constants.h"
#include "models/profile_list_model.h"
#include "road_fixture.h"
#include "ui/prompter.h"

#include <QSignalSpy>

#include <csignal>
#include <sys/types.h>

namespace {

// Two loopback proxies are enough for a profile that downloads and a core that starts.
const QByteArray kClash =
    "proxies:\n"
    "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n"
    "  - {name: jp-2, type: ss, server: 127.0.0.1, port: 8389, cipher: aes-256-gcm, password: pw}\n";

// The stand-in core started for this test: its configuration lives under the private home.
pid_t corePid(const QString &home)
{
    for (const TestEnv::ProcessInfo &p : TestEnv::livingProcesses())
        if (p.name == "lumora-core" && p.cmdline.contains(home.toLocal8Bit()))
            return pid_t(p.pid);
    return 0;
}

// Answers every confirmation with `yes`.
void answerConfirmations(bool yes)
{
    // The answer is posted on a zero-delay timer, so it arrives after the requested signal
    // returns. The connection stays until cleanup removes it.
    QObject::connect(&prompter(), &Prompter::requested, &prompter(), [yes](PromptRequest *r) {
        QTimer::singleShot(0, r, [r, yes] { r->answer(yes); });
    });
}

} // namespace

class RoadScreenOpsTest : public QObject
{
    Q_OBJECT

private slots:
    // Drops every handler on requested, so answers from one test never reach the next one's
    // prompts.
    void cleanup() { QObject::disconnect(&prompter(), &Prompter::requested, nullptr, nullptr); }

    void deletingTheSelectedProfileStopsTheCoreBeforeRemovingIt()
    {
        RoadScene road(kClash);
        auto &gp = road.gp;
        const ProfilePtr used = road.addDownloaded(QStringLiteral("used"));
        const ProfilePtr other = road.addDownloaded(QStringLiteral("other"));
        QVERIFY(used && other);
        // Makes `used` the profile in use explicitly, since two profiles now exist.
        gp->setUsingProfileId(used->id());
        QVERIFY2(!TestEnv::run(gp->restartCore()).isFailure(), qPrintable(toaster().text()));
        QCOMPARE(gp->coreStatus(), CoreStatus::running);
        answerConfirmations(true);

        // Another profile goes without touching the core.
        QVERIFY(TestEnv::run(gp->confirmDeleteProfile(other->id())));
        QCOMPARE(gp->allProfile().size(), 1);
        QCOMPARE(gp->coreStatus(), CoreStatus::running);
        QVERIFY(corePid(road.fx.home.path()) != 0);

        // The profile in use: the core is already stopped when the row disappears.
        std::optional<CoreStatus> statusAtRemoval;
        // The status is recorded on either row removal or a full model reset, whichever way the
        // list drops the row, and shows what the core was doing at that moment.
        const auto record = [&] { statusAtRemoval = gp->coreStatus(); };
        QObject::connect(gp->profiles(), &QAbstractItemModel::rowsAboutToBeRemoved, gp.get(), record);
        QObject::connect(gp->profiles(), &QAbstractItemModel::modelAboutToBeReset, gp.get(), record);
        QVERIFY(TestEnv::run(gp->confirmDeleteProfile(used->id())));
        QVERIFY(gp->allProfile().isEmpty());
        QVERIFY(statusAtRemoval.has_value());
        QCOMPARE(*statusAtRemoval, CoreStatus::stopped);
        // The process itself may take a moment to exit after the stop.
        QTRY_COMPARE_WITH_TIMEOUT(corePid(road.fx.home.path()), pid_t(0), 5000);

        TestEnv::run(gp->quit());
    }

    void declinedDeleteKeepsProfileAndCore()
    {
        RoadScene road(kClash);
        auto &gp = road.gp;
        const ProfilePtr used = road.addDownloaded(QStringLiteral("used"));
        QVERIFY(used);
        QVERIFY(!TestEnv::run(gp->restartCore()).isFailure());
        answerConfirmations(false);

        // A declined confirmation makes confirmDeleteProfile return false and changes nothing.
        QVERIFY(!TestEnv::run(gp->confirmDeleteProfile(used->id())));
        QCOMPARE(gp->allProfile().size(), 1);
        QCOMPARE(gp->coreStatus(), CoreStatus::running);
        TestEnv::run(gp->quit());
    }

    void modeChangeWhileTheControllerHangsShowsAnErrorAndKeepsTheChoice()
    {
        RoadScene road(kClash);
        auto &gp = road.gp;
        const ProfilePtr used = road.addDownloaded(QStringLiteral("used"));
        QVERIFY(used);
        QVERIFY(!TestEnv::run(gp->restartCore()).isFailure());
        QCOMPARE(gp->routeType(), ClashModeType::rules);

        // A frozen core still accepts connections but never answers: the request runs into
        // its deadline.
        const pid_t pid = corePid(road.fx.home.path());
        QVERIFY(pid != 0);
        // SIGSTOP freezes the process, so its controller port accepts connections but never
        // replies.
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QSignalSpy shown(&toaster(), &Toaster::shown);
        gp->selectRouteType(int(ClashModeType::direct));
        // The route type changes locally at once, before the core answers.
        QCOMPARE(gp->routeType(), ClashModeType::direct);
        // Either a toast arrives within 12 seconds or one was already caught; the process is
        // resumed before any check, so a failing check never leaves it frozen.
        const bool toastSeen = shown.wait(12000) || !shown.isEmpty();
        ::kill(pid, SIGCONT);
        QVERIFY(toastSeen);
        // Argument 0 is the message and argument 1 its kind; the timeout must surface as an Error
        // toast.
        QCOMPARE(shown.constFirst().at(1).toInt(), int(Toaster::Error));
        QVERIFY(!shown.constFirst().at(0).toString().isEmpty());
        QCOMPARE(gp->routeType(), ClashModeType::direct);
        // The new choice is also in the saved JSON, not only in memory.
        QCOMPARE(gp->toJson()["_routeType"].get<int>(), int(ClashModeType::direct));

        TestEnv::run(gp->stopCore());
        TestEnv::run(gp->quit());
    }

    void modeButtonsDoNothingWhileStopped()
    {
        RoadScene road(kClash);
        auto &gp = road.gp;
        QCOMPARE(gp->coreStatus(), CoreStatus::stopped);
        // With the core stopped the request is ignored, so the route type stays rules.
        gp->selectRouteType(int(ClashModeType::proxy));
        QCOMPARE(gp->routeType(), ClashModeType::rules);
        TestEnv::run(gp->quit());
    }
};

QTEST_MAIN(RoadScreenOpsTest)
#include "test_road_screen_ops.moc"
