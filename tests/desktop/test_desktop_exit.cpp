// The tray's "exit" and, without a tray, the window's close: with the real VUZ service
// and core running, both stop them and end the event loop with exit code 0.
#include "../road/road_fixture.h"
#include "constants.h"
#include "http_fixtures.h"
#include "ui/tray.h"

#include <QAction>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QWindow>

namespace {

// Processes started from `program`.
QList<qint64> processesOf(const QString &program)
{
    QList<qint64> pids;
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const TestEnv::ProcessInfo &p : TestEnv::livingProcesses())
        if (p.exe == target)
            pids << p.pid;
    return pids;
}

// Running, as opposed to gone or a zombie waiting for its parent.
bool isRunning(qint64 pid)
{
    const QList<TestEnv::ProcessInfo> living = TestEnv::livingProcesses();
    return std::any_of(living.cbegin(), living.cend(), [pid](const TestEnv::ProcessInfo &p) { return p.pid == pid; });
}

bool listening(int port)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return s.waitForConnected(500);
}

const QByteArray kClash = "proxies:\n"
                          "  - {name: hk-1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: pw}\n";

} // namespace

class DesktopExitTest : public QObject
{
    Q_OBJECT

    // Starts the core through the state, then leaves through `leave` and runs the
    // event loop until the exit ends it.
    void exitWithCoreRunning(bool withTray)
    {
        RoadFixture fx;
        SubscriptionServer subscription;
        subscription.setReply({.status = 200, .headers = {}, .body = kClash});
        JsonFileStore store(JsonFileStore::defaultPath());
        auto gp = RoadFixture::provider(store);
        TestEnv::run(gp->init());
        auto profile = std::make_shared<ProfileItem>(subscription.url().toString(), QStringLiteral("exit"), ProfileContentType::remote);
        gp->addProfile(profile);
        QVERIFY(!TestEnv::run(gp->updateProfile(profile)).isFailure());
        const VoidResult started = TestEnv::run(gp->restartCore());
        QVERIFY2(!started.isFailure(), qPrintable(toaster().text()));
        QCOMPARE(gp->coreStatus(), CoreStatus::running);

        const QList<qint64> vuz = processesOf(TestEnv::binDir() + QStringLiteral("/vuz/vuz"));
        const QList<qint64> cores = processesOf(TestEnv::binDir() + QStringLiteral("/lumora-core"));
        QCOMPARE(vuz.size(), 1);
        QCOMPARE(cores.size(), 1);
        QVERIFY(listening(fx.vuzPort));
        QVERIFY(listening(gp->clashApiPort()));

        QWindow window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DesktopShell shell(*gp, &window, withTray);
        QSignalSpy exiting(gp.get(), &GlobalProvider::exiting);
        QTimer::singleShot(0, &shell, [&] {
            if (withTray)
                shell.menuAction(QStringLiteral("exit"))->trigger();
            else
                window.close();
        });
        // What main() returns.
        const int code = QCoreApplication::exec();
        QCOMPARE(code, 0);
        QCOMPARE(exiting.size(), 1);
        if (withTray)
            QVERIFY(!shell.trayIcon()->isVisible());
        QCOMPARE(gp->coreStatus(), CoreStatus::stopped);
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(cores.first()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(vuz.first()), 10000);
        QVERIFY(!listening(fx.vuzPort));
        QVERIFY(!listening(gp->clashApiPort()));
    }

private slots:
    void trayExitStopsCoreAndService() { exitWithCoreRunning(true); }
    void closeWithoutTrayExitsTheSameWay() { exitWithCoreRunning(false); }
};

QTEST_MAIN(DesktopExitTest)
#include "test_desktop_exit.moc"
