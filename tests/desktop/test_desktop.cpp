// Desktop integration without a display server: custom URLs, start at log-in, the tray
// menu and close-to-tray, the single-instance socket and the URL handler install.
#include "constants.h"
#include "global_state.h"
#include "platform/autostart.h"
#include "platform/json_file_store.h"
#include "platform/single_instance.h"
#include "test_env.h"
#include "ui/desktop_backend.h"
#include "ui/tray.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QtTest>

namespace {

// Returns an empty string if the file cannot be opened.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Returns the rest of the first "Exec=" line, or an empty string if there is none. For example,
// the line Exec="/x" --autostart gives "/x" --autostart.
QString execLine(const QString &entry)
{
    for (const QString &line : entry.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5);
    return {};
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // m_state is declared after m_store and so is destroyed first, while the store it was given as
    // a raw pointer is still alive.
    std::unique_ptr<JsonFileStore> m_store;
    std::unique_ptr<GlobalProvider> m_state;

private slots:
    void initTestCase()
    {
        TestEnv::isolateHome(m_home);
        m_store = std::make_unique<JsonFileStore>(m_home.filePath(QStringLiteral("preferences.json")));
        m_state = std::make_unique<GlobalProvider>(GlobalProvider::Options::offline(m_store.get()));
        // The state is set up once and shared by every test and data row.
        TestEnv::run(m_state->init());
    }

    void init()
    {
        // Each test and data row starts in English on screen 0 with no toast showing.
        m_state->setLanguage(QStringLiteral("en_US"));
        m_state->setScreenIndex(0);
        toaster().dismiss();
    }

    // ---- custom URLs ----

    void customUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QString>("errorToast"); // prefix; "" = no error

        // The url parameter is percent-decoded once, including the inner %26 and %3D, and the
        // fragment becomes the name.
        QTest::newRow("sing-box") << "sing-box://import-remote-profile?url=https%3A%2F%2Fsub.example.test%2Fp%3Ftoken%3Da%26b%3D1#Work"
                                  << true << "Work" << "https://sub.example.test/p?token=a&b=1" << "";
        // The subscription is decoded but the name keeps %20 as written.
        QTest::newRow("clash, fragment kept encoded") << "clash://install-config?url=http%3A%2F%2F127.0.0.1%3A8080%2Fsub#My%20Sub"
                                                      << true << "My%20Sub" << "http://127.0.0.1:8080/sub" << "";
        // A scheme other than sing-box or clash still yields the subscription, but never a name.
        QTest::newRow("another scheme: no name") << "tellix://import-remote-profile?url=https%3A%2F%2Fx.example.test%2Fs#Name"
                                                 << true << "" << "https://x.example.test/s" << "";
        // These rows give a name only for sing-box with import-remote-profile and clash with
        // install-config.
        QTest::newRow("sing-box, other host: no name") << "sing-box://install-config?url=https%3A%2F%2Fx.example.test%2F#Name"
                                                       << true << "" << "https://x.example.test/" << "";
        // With no url parameter the editor still opens, with both values empty.
        QTest::newRow("no url parameter") << "sing-box://import-remote-profile" << true << "" << "" << "";
        // The space in the host and the %zz sequence make the URL unparsable, and the toast
        // repeats the raw text.
        QTest::newRow("unparsable") << "sing-box://import remote profile?url=%zz" << false << "" << ""
                                    << "can not parse: sing-box://import remote profile?url=%zz";
        // The toast shows the refused address decoded.
        QTest::newRow("file address refused") << "sing-box://import-remote-profile?url=file%3A%2F%2F%2Fetc%2Fpasswd#x"
                                              << false << "" << "" << "Only http and https subscription addresses are accepted: file:///etc/passwd";
        QTest::newRow("javascript address refused") << "clash://install-config?url=javascript%3Aalert(1)"
                                                    << false << "" << "" << "Only http and https subscription addresses are accepted: ";
    }

    void customUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QFETCH(QString, name);
        QFETCH(QString, subscription);
        QFETCH(QString, errorToast);

        // The spy counts emissions of the editor request and keeps their arguments: the name
        // first, then the subscription.
        QSignalSpy editor(m_state.get(), &GlobalProvider::openEditorRequested);
        m_state->onProtocolUrlReceived(url);
        QCOMPARE(editor.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(editor[0][0].toString(), name);
            QCOMPARE(editor[0][1].toString(), subscription);
            // Opening the editor moves the screen to index 1, while a refusal leaves it at 0.
            QCOMPARE(m_state->screenIndex(), 1);
            QVERIFY(!toaster().isVisible());
        } else {
            QCOMPARE(m_state->screenIndex(), 0);
            QVERIFY(toaster().isVisible());
            QCOMPARE(toaster().kind(), int(Toaster::Error));
            // errorToast is only a prefix here. The empty value in the opening rows is never
            // checked, because those rows take the other branch.
            QVERIFY2(toaster().text().startsWith(errorToast), qPrintable(toaster().text()));
        }
    }

    // ---- start at log-in ----

    void autostartEntry_data()
    {
        // The columns are the executable path, what autostartCommand returns for it, and the exact
        // text expected after Exec= in the written entry.
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/lumora/lumora" << "\"/opt/lumora/lumora\" --autostart"
                               << "\"/opt/lumora/lumora\" --autostart";
        // The double quote is dropped from the path in both the command and the entry.
        QTest::newRow("double quote removed") << "/opt/lu\"mora/lumora" << "\"/opt/lumora/lumora\" --autostart"
                                              << "\"/opt/lumora/lumora\" --autostart";
        QTest::newRow("space") << "/home/me/My Apps/lumora" << "\"/home/me/My Apps/lumora\" --autostart"
                               << "\"/home/me/My Apps/lumora\" --autostart";
        // The entry format's own escapes keep the shell from reading $ and %.
        QTest::newRow("dollar and percent") << "/tmp/a$b%c/lumora" << "\"/tmp/a$b%c/lumora\" --autostart"
                                            << "\"/tmp/a\\\\$b%%c/lumora\" --autostart";
    }

    void autostartEntry()
    {
        QFETCH(QString, exe);
        QFETCH(QString, command);
        QFETCH(QString, exec);
        QTemporaryDir config;
        XdgAutostart autostart(config.path(), exe);
        QCOMPARE(autostartCommand(exe), command);
        // A fresh config directory has no entry, so autostart starts disabled.
        QVERIFY(!TestEnv::run(autostart.isEnabled()));
        QVERIFY(!TestEnv::run(autostart.setEnabled(true)).isFailure());
        // The entry path depends only on the config directory, not on the executable.
        QCOMPARE(autostart.entryPath(), config.path() + QStringLiteral("/autostart/orvane.desktop"));
        const QString entry = readText(autostart.entryPath());
        QCOMPARE(execLine(entry), exec);
        QVERIFY(entry.contains(QLatin1String("\nName=Orvane\n")));
        QVERIFY(entry.startsWith(QLatin1String("[Desktop Entry]\n")));
        QVERIFY(TestEnv::run(autostart.isEnabled()));
    }

    // Two instances with different executables write the same file, so the second enable
    // overwrites the first's Exec line.
    void autostartOverwriteAndRemoval()
    {
        QTemporaryDir config;
        XdgAutostart first(config.path(), QStringLiteral("/old/lumora"));
        XdgAutostart second(config.path(), QStringLiteral("/new/lumora"));
        QVERIFY(!TestEnv::run(first.setEnabled(true)).isFailure());
        QVERIFY(!TestEnv::run(second.setEnabled(true)).isFailure());
        QCOMPARE(execLine(readText(second.entryPath())), QStringLiteral("\"/new/lumora\" --autostart"));

        QVERIFY(!TestEnv::run(second.setEnabled(false)).isFailure());
        QVERIFY(!QFile::exists(second.entryPath()));
        QVERIFY(!TestEnv::run(second.isEnabled()));
        // Disabling when the file is already gone counts as a failure, and its message names the
        // entry path.
        const VoidResult again = TestEnv::run(second.setEnabled(false));
        QVERIFY(again.isFailure());
        QVERIFY(again.message.value_or(QString()).contains(second.entryPath()));
    }

    void autostartSwitchKeepsItsValueOnFailure()
    {
        QTemporaryDir config;
        XdgAutostart autostart(config.path(), QStringLiteral("/opt/lumora/lumora"));
        AutostartSwitch toggle(autostart);
        // refreshTask reads the current state from disk before the first toggle.
        TestEnv::run(toggle.refreshTask());
        QVERIFY(!toggle.enabled());

        TestEnv::run(toggle.toggleTask(true));
        QVERIFY(toggle.enabled());
        QCOMPARE(toaster().text(), QStringLiteral("Auto start enabled"));
        QCOMPARE(toaster().kind(), int(Toaster::Plain));

        // The entry disappears by other means; switching off then fails and the switch stays on.
        QVERIFY(QFile::remove(autostart.entryPath()));
        TestEnv::run(toggle.toggleTask(false));
        QVERIFY(toggle.enabled());
        QCOMPARE(toaster().kind(), int(Toaster::Error));
        QVERIFY(toaster().text().startsWith(QLatin1String("Operation failed: ")));

        m_state->setLanguage(QStringLiteral("zh_CN"));
        // Enabling first recreates the file, so the switch-off that follows succeeds and shows the
        // Chinese message.
        TestEnv::run(toggle.toggleTask(true));
        TestEnv::run(toggle.toggleTask(false));
        QVERIFY(!toggle.enabled());
        QCOMPARE(toaster().text(), QStringLiteral("已关闭开机自启动"));
        m_state->setLanguage(QStringLiteral("zh_HK"));
        // With zh_HK the toast text is English.
        TestEnv::run(toggle.toggleTask(true));
        QCOMPARE(toaster().text(), QStringLiteral("Auto start enabled"));
    }

    // ---- tray and window ----

    void trayMenuFollowsTheLanguage()
    {
        QWindow window;
        DesktopShell shell(*m_state, &window, true);
        QVERIFY(shell.hasTray());
        // An empty key marks the separator between the two actions, and that separator action is
        // disabled.
        QCOMPARE(shell.menuKeys(), (QStringList{QStringLiteral("show"), QString(), QStringLiteral("exit")}));
        QVERIFY(!shell.menu()->actions().at(1)->isEnabled());
        QCOMPARE(shell.menuAction(QStringLiteral("show"))->text(), QStringLiteral("Show"));
        QCOMPARE(shell.menuAction(QStringLiteral("exit"))->text(), QStringLiteral("Exit"));
        QVERIFY(!shell.trayIcon()->icon().isNull());
        // The same shell relabels its actions when the language changes, without being rebuilt.
        m_state->setLanguage(QStringLiteral("zh_CN"));
        QCOMPARE(shell.menuAction(QStringLiteral("show"))->text(), QStringLiteral("打开"));
        QCOMPARE(shell.menuAction(QStringLiteral("exit"))->text(), QStringLiteral("退出"));
    }

    void closingHidesAndShowBringsBack()
    {
        QWindow window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The shell is created after the window is exposed so it can intercept the close.
        DesktopShell shell(*m_state, &window, true);
        QSignalSpy exiting(m_state.get(), &GlobalProvider::exiting);
        m_state->setScreenIndex(2);

        // QWindow::close returns false when the close is ignored. The window is hidden and flagged
        // as a tool window instead of being destroyed.
        QVERIFY(!window.close()); // refused: the window stays alive
        QVERIFY(!window.isVisible());
        QVERIFY(window.flags() & Qt::Tool); // out of the taskbar
        shell.menuAction(QStringLiteral("show"))->trigger();
        QVERIFY(window.isVisible());
        QVERIFY(!(window.flags() & Qt::Tool));
        // Showing again keeps the screen index that was set before the close.
        QCOMPARE(m_state->screenIndex(), 2);
        // The short wait lets any queued exiting signal arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(exiting.size(), 0);
    }

    // ---- single instance ----

    void aStaleSocketFileIsReplaced()
    {
        const QString path = m_home.filePath(QStringLiteral("runtime/stale.sock"));
        // An ordinary empty file stands where the socket should be.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstance first(path);
        // Nothing listens on that path, so sending fails; listen must then succeed in spite of the
        // leftover file.
        QVERIFY(!first.sendToRunning(QStringLiteral("x"), 200));
        QVERIFY(first.listen());
        // urlArgument skips the program name and --autostart and returns the URL. It returns an
        // empty string when there is none.
        QCOMPARE(SingleInstance::urlArgument({QStringLiteral("lumora"), QStringLiteral("--autostart"),
                                              QStringLiteral("clash://install-config?url=x")}),
                 QStringLiteral("clash://install-config?url=x"));
        QCOMPARE(SingleInstance::urlArgument({QStringLiteral("lumora"), QStringLiteral("--autostart")}), QString());
    }

    // ---- the URL handler install ----

    void installDesktopEntry()
    {
        QTemporaryDir xdg;
        const QString data = xdg.filePath(QStringLiteral("data"));
        const QString config = xdg.filePath(QStringLiteral("config"));
        // mimeapps.list is seeded with a foreign clash handler and an unrelated text/html line, so
        // the test can check which lines the script replaces and which it keeps.
        QDir().mkpath(config);
        QFile mime(config + QStringLiteral("/mimeapps.list"));
        QVERIFY(mime.open(QIODevice::WriteOnly));
        mime.write("[Default Applications]\nx-scheme-handler/clash=other.desktop\ntext/html=browser.desktop\n");
        mime.close();

        QProcess p;
        // The XDG variables redirect every file the script writes into the temporary directory.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {TestEnv::sourceDir() + QStringLiteral("/scripts/install-desktop.sh"),
                                         QStringLiteral("/opt/My Apps/lumora")});
        QVERIFY(p.waitForFinished(20000));
        // If the script fails, its stderr is shown as the failure message.
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        const QString entry = readText(data + QStringLiteral("/applications/lumora.desktop"));
        // The path is quoted and followed by %u, which passes the opened URL to the program.
        QCOMPARE(execLine(entry), QStringLiteral("\"/opt/My Apps/lumora\" %u"));
        QVERIFY(entry.contains(QLatin1String("\nMimeType=x-scheme-handler/sing-box;x-scheme-handler/clash;\n")));
        QVERIFY(QFile::exists(data + QStringLiteral("/icons/hicolor/scalable/apps/lumora.svg")));
        const QString list = readText(config + QStringLiteral("/mimeapps.list"));
        // The clash default is taken over, sing-box is added, and text/html stays. The section
        // header is not duplicated.
        QVERIFY(list.contains(QLatin1String("\nx-scheme-handler/clash=lumora.desktop\n")));
        QVERIFY(list.contains(QLatin1String("x-scheme-handler/sing-box=lumora.desktop\n")));
        QVERIFY(list.contains(QLatin1String("text/html=browser.desktop\n")));
        QVERIFY(!list.contains(QLatin1String("other.desktop")));
        QCOMPARE(list.count(QLatin1String("[Default Applications]")), 1);
    }
};

QTEST_MAIN(DesktopTest)
#include "test_desktop.moc"
