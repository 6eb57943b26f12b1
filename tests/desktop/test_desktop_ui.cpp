// The settings and account screens on the real window (offscreen), with a real service
// client whose accounts use the Secret Service started by with_keyring.sh; a second
// real `lumora` launch hands its custom URL to this window.
#include "../ui/window_harness.h"
#include "constants.h"
#include "l10n/app_localizations.h"
#include "models/account.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "test_env.h"
#include "ui/tray.h"
#include "user.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace {

// What the state saved: the "GlobalProvider" document in the preferences file.
OJson savedState(JsonFileStore &store)
{
    // Flushes first so pending writes reach the file before it is read. Parsing is done with
    // exceptions off, so a missing, malformed or key-less file gives an empty `OJson` instead of
    // throwing.
    TestEnv::run(store.flush());
    QFile f(store.path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const OJson doc = OJson::parse(f.readAll().toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains(GlobalProvider::storageKey))
        return {};
    // The saved state is itself JSON kept as a string under the storage key, so it is parsed a
    // second time.
    return OJson::parse(doc[GlobalProvider::storageKey].get<std::string>(), nullptr, false);
}

} // namespace

// One harness and one `User` serve every slot: they are built once in `initTestCase`, and `init`
// resets the harness before each slot. `toasts` gathers the text of every toast shown, for the
// checks on side effects.
class DesktopUiTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiHarness> h;
    // Holds the identity and account manager that the state's user API uses; it is kept alive for
    // the whole run because the state holds only a raw pointer to it.
    std::unique_ptr<User> user;
    // Filled by the `Toaster::shown` connection; cleared in `init` and before each settings case,
    // so counts cover one step only.
    QStringList toasts;

    QQuickItem *item(const QString &name)
    {
        // A missing item is logged by name, so a later null dereference in the caller can be
        // traced to the name.
        QQuickItem *found = h->find(name);
        if (!found)
            qWarning() << "no item" << name;
        return found;
    }
    void openSettings(bool expandCore)
    {
        // Screen index 2 holds the settings. The header is clicked only when the section's
        // visibility differs from `expandCore`, so the section ends up in the asked state from
        // either starting state.
        h->showScreen(2);
        QQuickItem *header = item(QStringLiteral("coreSettingsHeader"));
        QVERIFY(header);
        if (h->find(QStringLiteral("coreSettings"))->isVisible() != expandCore)
            h->click(header);
    }
    // Restarts are seen by their first step: without a profile the restart reports it.
    int restarts() const { return int(toasts.count(appLocalizations().noProfile())); }
    void activate(const QString &comboName, int index)
    {
        QQuickItem *box = item(comboName);
        QVERIFY(box);
        // Emits the combo box's `activated` signal with the index directly, which runs the same
        // handler a pick from the popup would, without opening the popup.
        QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
        h->settle(30);
    }
    QQuickItem *openAccountPage()
    {
        // The account entry is on screen 2. The result can be null if the user page does not show
        // within 3 s; callers check it.
        h->showScreen(2);
        press(QStringLiteral("accountEntry"));
        QQuickItem *page = nullptr;
        // The lambda stores its find in `page` as a side effect, so the item found last is
        // returned.
        QTest::qWaitFor([&] { return (page = h->find(QStringLiteral("userPage"))) && page->isVisible(); }, 3000);
        h->settle(400); // the push transition
        return page;
    }
    void press(const QString &name)
    {
        QQuickItem *i = item(name);
        QVERIFY2(i, qPrintable(name));
        h->click(i);
    }
    // Visible account cards in the order the harness finds them; the tests take the first as this
    // device and the last as the newest login.
    QList<QQuickItem *> cards() { return h->visible(QStringLiteral("userDetail")); }
    // Dialogs are popups: one is open while its button shows.
    QQuickItem *shown(const QString &name) const
    {
        // Only a visible item counts, so a closed popup's button reads as null.
        const QList<QQuickItem *> items = h->visible(name);
        return items.isEmpty() ? nullptr : items.first();
    }

private slots:
    void initTestCase()
    {
        // The account store needs the session bus started by with_keyring.sh; without it the
        // account slots cannot run.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run through with_keyring.sh");
        h = std::make_unique<UiHarness>();
        QVERIFY(h->window());
        user = std::make_unique<User>(h->store());
        // The identity is set before the accounts are loaded and the user handed to the state; the
        // account page later shows this id and device name.
        user->setIdentity(QStringLiteral("a1b2c3d4e5"), QStringLiteral("device-1"), QStringLiteral("Debian GNU/Linux 12 (bookworm) · desk"));
        TestEnv::run(user->accountManager().getAccounts());
        h->state().setUserAPI(user.get());
        // Lets the state open the profile editor in this window, which
        // `aSecondLaunchHandsItsUrlOver` depends on.
        connectEditorRequests(h->state(), h->window());
        connect(&toaster(), &Toaster::shown, this, [this](const QString &text, int) { toasts << text; });
        h->resize(1100, 1300);
    }

    void init()
    {
        // Forcing en_US before each slot keeps the English toast texts compared below valid even
        // after a slot changes the language.
        h->reset();
        h->state().setLanguage(QStringLiteral("en_US"));
        toasts.clear();
    }

    void versionRowShowsTheNewerVersion()
    {
        openSettings(false);
        // `current` is still "": the row reads VERSION -> "" with the update button.
        QCOMPARE(item(QStringLiteral("versionText"))->property("text").toString(), VERSION + QStringLiteral(" -> "));
        QVERIFY(item(QStringLiteral("updateButton"))->isVisible());
    }

    // Runs its cases in order on one settings screen, and each case builds on the state the one
    // before it left: "http off" then "http on" press the same switch, and "tun mode" needs tun
    // already on.
    void settingsEffects()
    {
        struct Case
        {
            const char *name;
            std::function<void()> act;
            std::function<bool()> changed;
            // The check runs only when the first character of the key is non-null, so "" skips it.
            const char *savedKey; // "" = nothing of the state is saved
            OJson savedValue;
            // Whether the change must set off exactly one core restart, counted through the
            // no-profile toasts.
            bool restarts;
        };
        GlobalProvider &gp = h->state();
        // The checks show index 0 of the language box picks zh_CN and index 2 picks en_US; index 1
        // of the theme box is dark.
        const QList<Case> cases{
            {"language", [&] { activate(QStringLiteral("languageBox"), 0); },
             [&] { return gp.language() == QLatin1String("zh_CN") && appLocalizations().kind() == AppLocalizations::Kind::zhCN; },
             "_language", "zh_CN", false},
            {"language back", [&] { activate(QStringLiteral("languageBox"), 2); },
             [&] { return appLocalizations().kind() == AppLocalizations::Kind::en; }, "_language", "en_US", false},
            {"theme dark", [&] { activate(QStringLiteral("themeBox"), 1); }, [&] { return gp.useDarkMode(); },
             "_useDarkMode", true, false},
            {"theme light", [&] { activate(QStringLiteral("themeBox"), 0); }, [&] { return !gp.useDarkMode(); },
             "_useDarkMode", false, false},
            {"http off", [&] { press(QStringLiteral("httpSwitch")); }, [&] { return !gp.enabledMixed(); },
             "_enabledMixed", false, false},
            {"http on", [&] { press(QStringLiteral("httpSwitch")); }, [&] { return gp.enabledMixed(); },
             "_enabledMixed", true, false},
            {"ipv6 on, cancelled",
             [&] {
                 // Turning IPv6 on asks first. The 300 ms settle waits out the popup's opening
                 // before the button is clicked; cancelling leaves both the state and the switch
                 // off.
                 press(QStringLiteral("ipv6Switch"));
                 QTRY_VERIFY(shown(QStringLiteral("ipv6Cancel")));
                 h->settle(300);
                 h->click(shown(QStringLiteral("ipv6Cancel")));
                 QTRY_VERIFY(!shown(QStringLiteral("ipv6Cancel")));
             },
             [&] { return !gp.proxyIpv6() && !item(QStringLiteral("ipv6Switch"))->property("checked").toBool(); },
             "_proxyIpv6", false, false},
            {"ipv6 on, confirmed",
             [&] {
                 // Confirming turns IPv6 on and restarts the core once; turning it off afterwards
                 // asks nothing and does not restart.
                 press(QStringLiteral("ipv6Switch"));
                 QTRY_VERIFY(shown(QStringLiteral("ipv6Confirm")));
                 h->settle(300);
                 h->click(shown(QStringLiteral("ipv6Confirm")));
                 QTRY_VERIFY(!shown(QStringLiteral("ipv6Confirm")));
             },
             [&] { return gp.proxyIpv6() && item(QStringLiteral("ipv6Switch"))->property("checked").toBool(); },
             "_proxyIpv6", true, true},
            {"ipv6 off", [&] { press(QStringLiteral("ipv6Switch")); },
             [&] { return !gp.proxyIpv6() && !shown(QStringLiteral("ipv6Confirm")); },
             "_proxyIpv6", false, false},
            {"tun on", [&] { press(QStringLiteral("tunSwitch")); },
             [&] {
                 // Turning tun on must toast the permission hint and show the mode row; the toast
                 // list was cleared before the press, so the hint came from this step.
                 return gp.enabledTun() && toasts.contains(QStringLiteral("May need restart to get permit."))
                     && item(QStringLiteral("tunModeRow"))->isVisible();
             },
             "_enabledTun", true, true},
            {"tun mode", [&] { activate(QStringLiteral("tunModeBox"), 1); }, [&] { return gp.tunMode() == QLatin1String("fake-ip"); },
             "_tunMode", "fake-ip", true},
            {"tun off", [&] { press(QStringLiteral("tunSwitch")); },
             [&] {
                 // Turning tun off must not toast the hint again and must hide the mode row, yet
                 // it still restarts the core.
                 return !gp.enabledTun() && !toasts.contains(QStringLiteral("May need restart to get permit."))
                     && !item(QStringLiteral("tunModeRow"))->isVisible();
             },
             "_enabledTun", false, true},
            {"clear cache", [&] { press(QStringLiteral("clearCacheButton")); },
             [&] { return toasts.contains(QStringLiteral("Cleaned")); }, "", nullptr, false},
            {"autostart on", [&] { press(QStringLiteral("autostartSwitch")); },
             [&] {
                 // The cast treats the platform's default autostart as the XDG kind; the check is
                 // that its desktop entry file exists and the switch shows checked.
                 return QFile::exists(static_cast<XdgAutostart &>(defaultAutostart()).entryPath())
                     && item(QStringLiteral("autostartSwitch"))->property("checked").toBool();
             },
             "", nullptr, false},
        };
        // Expands the core section so that every switch the cases press is visible; autostart must
        // start off for its case to turn it on.
        openSettings(true);
        QTRY_VERIFY(!item(QStringLiteral("autostartSwitch"))->property("checked").toBool());
        for (const Case &c : cases) {
            // A restart without a profile turns to the Profiles screen; come back.
            gp.setScreenIndex(2);
            h->settle(50);
            // Clears the collected toasts and dismisses the showing one, so restart counts and
            // toast checks see only this case.
            toasts.clear();
            toaster().dismiss();
            c.act();
            // Waits for the restart before going back to screen 2, since the restart moves the
            // window to the Profiles screen.
            if (c.restarts)
                QTRY_VERIFY2_WITH_TIMEOUT(restarts() == 1, c.name, 3000);
            gp.setScreenIndex(2);
            h->settle(50);
            QTRY_VERIFY2_WITH_TIMEOUT(c.changed(), c.name, 3000);
            // Polls for the saved value, because the store may write after the change has already
            // shown.
            if (*c.savedKey)
                QTRY_VERIFY2_WITH_TIMEOUT(savedState(h->store()).value(c.savedKey, OJson()) == c.savedValue, c.name, 3000);
            // After a short settle the count must be exact, which catches a second restart or one
            // in a case that should not restart.
            h->settle(100);
            QVERIFY2(restarts() == (c.restarts ? 1 : 0), c.name);
        }
    }

    void tunModeRowOnlyWithTun()
    {
        openSettings(true);
        // Sets tun on the state directly instead of through the switch, to show that the row
        // follows the state alone.
        h->state().setEnabledTun(false);
        h->settle(50);
        QVERIFY(!item(QStringLiteral("tunModeRow"))->isVisible());
        h->state().setEnabledTun(true);
        h->settle(50);
        QVERIFY(item(QStringLiteral("tunModeRow"))->isVisible());
        h->state().setEnabledTun(false);
    }

    void settingsScreenshots()
    {
        openSettings(true);
        for (bool dark : {false, true}) {
            // Captures the expanded settings in light and then dark, and leaves the theme light
            // afterwards.
            h->state().useDartMode(dark);
            h->screenshot(dark ? QStringLiteral("settings-dark") : QStringLiteral("settings-light"));
        }
        h->state().useDartMode(false);
    }

    void accountPageAndItsRefusal()
    {
        // The first card is this device: its title is the device name given to `setIdentity`, and
        // it is marked current.
        QQuickItem *page = openAccountPage();
        QVERIFY(page);
        QList<QQuickItem *> list = cards();
        QVERIFY(!list.isEmpty());
        QQuickItem *device = list.first();
        QCOMPARE(UiHarness::findIn(device, QStringLiteral("cardTitle"))->property("text").toString(),
                 QStringLiteral("Debian GNU/Linux 12 (bookworm) · desk"));
        QVERIFY(device->property("isCurrent").toBool());

        // Logging out this device is refused at once, without a dialog.
        QMetaObject::invokeMethod(device, "chooseMenu", Q_ARG(QVariant, QStringLiteral("logout")));
        // The refusal toast is compared right after the call, so it must be shown synchronously,
        // before any event loop turn.
        QCOMPARE(toaster().text(), QStringLiteral("本机设备无法退出登录"));
        h->settle(50);
        QVERIFY(!shown(QStringLiteral("logoutConfirm")));
        // Deleting the account still opens its dialog for this device; it is cancelled so nothing
        // is deleted.
        QMetaObject::invokeMethod(device, "chooseMenu", Q_ARG(QVariant, QStringLiteral("deleteAccount")));
        QTRY_VERIFY2(shown(QStringLiteral("deleteCancel")), "the delete dialog shows for this device too");
        h->settle(300);
        h->click(shown(QStringLiteral("deleteCancel")));
        QTRY_VERIFY(!shown(QStringLiteral("deleteCancel")));

        h->click(UiHarness::findIn(device, QStringLiteral("copyUserId")));
        // The copied id is the one given to `setIdentity`.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a1b2c3d4e5"));
    }

    void loginAddsACardAndEmptyInputsAreRefused()
    {
        openAccountPage();
        const int before = int(cards().size());
        press(QStringLiteral("loginAccountButton"));
        QTRY_VERIFY(shown(QStringLiteral("loginSubmit")));
        h->settle(300);
        // Submitting with both fields empty toasts and keeps the dialog open.
        h->click(shown(QStringLiteral("loginSubmit")));
        QCOMPARE(toaster().text(), QStringLiteral("Please enter full email and password"));
        QVERIFY(shown(QStringLiteral("loginSubmit")));

        shown(QStringLiteral("loginEmailInput"))->setProperty("text", QStringLiteral("  me@example.test "));
        shown(QStringLiteral("loginPasswordInput"))->setProperty("text", QStringLiteral("pw 1"));
        h->screenshot(QStringLiteral("account-login-dialog"));
        h->click(shown(QStringLiteral("loginSubmit")));
        // Checked right after the click, before the event loop runs, so both buttons are seen
        // disabled while the login is in flight.
        QVERIFY(!shown(QStringLiteral("loginSubmit"))->isEnabled()); // logging in
        QVERIFY(!shown(QStringLiteral("loginCancel"))->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("loginSubmit")), 5000);
        QVERIFY(toasts.contains(QStringLiteral("正在登录...")));
        QVERIFY(toasts.contains(QStringLiteral("登录成功！")));
        QTRY_COMPARE(int(cards().size()), before + 1);
        QQuickItem *login = cards().last();
        QCOMPARE(login->property("account").toMap().value(QStringLiteral("email")).toString(), QStringLiteral("me@example.test"));
        QVERIFY(login->property("account").toMap().value(QStringLiteral("hasPassword")).toBool());
        // The account manager ends with the new login, whose user id "2" comes from the service
        // the test runs against.
        QTRY_COMPARE(user->accountManager().accounts().size(), 1);
        QCOMPARE(user->accountManager().accounts().first()->userID, QStringLiteral("2"));

        for (bool dark : {false, true}) {
            h->state().useDartMode(dark);
            h->screenshot(dark ? QStringLiteral("account-dark") : QStringLiteral("account-light"));
        }
        h->state().useDartMode(false);
    }

    void bindingAnEmailThroughBothDialogs()
    {
        openAccountPage();
        QQuickItem *device = cards().first();
        // Types key by key instead of setting `text`, so the field's own input handling runs;
        // `toLatin1` limits this to ASCII text.
        auto typeInto = [&](const QString &field, const QString &text) {
            // The click focuses the field so the key presses reach it.
            h->click(shown(field));
            for (const QChar c : text)
                QTest::keyClick(h->window(), c.toLatin1());
            h->settle(30);
        };
        h->click(UiHarness::findIn(device, QStringLiteral("bindEmailButton")));
        QTRY_VERIFY(shown(QStringLiteral("bindConfirm")));
        h->settle(300);
        typeInto(QStringLiteral("bindEmailInput"), QStringLiteral("bound@example.test"));
        h->click(shown(QStringLiteral("bindConfirm")));
        // Confirming the address sends a code, then swaps in the code dialog, whose message ends
        // with the address.
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("codeVerify")), 5000);
        QCOMPARE(toaster().text(), QStringLiteral("Verification code sent to your email"));
        QCOMPARE(shown(QStringLiteral("codeMessage"))->property("text").toString(),
                 QStringLiteral("Verification code sent to your email bound@example.test"));
        h->settle(300);

        // An empty code is refused and the dialog stays.
        h->click(shown(QStringLiteral("codeVerify")));
        QTRY_COMPARE(toaster().text(), QStringLiteral("Please enter verification code"));
        // Waits long enough that a closing dialog would already be gone before checking it stays.
        h->settle(1200);
        QVERIFY(shown(QStringLiteral("codeVerify")));

        typeInto(QStringLiteral("codeFieldInput"), QStringLiteral("123456"));
        h->click(shown(QStringLiteral("codeVerify")));
        QTRY_VERIFY_WITH_TIMEOUT(!shown(QStringLiteral("codeVerify")), 5000);
        QCOMPARE(toaster().text(), QStringLiteral("Email bound successfully"));
        // On success the card shows the new address and its two input properties are cleared.
        QCOMPARE(device->property("account").toMap().value(QStringLiteral("email")).toString(), QStringLiteral("bound@example.test"));
        QCOMPARE(device->property("emailInput").toString(), QString());
        QCOMPARE(device->property("codeInput").toString(), QString());
        // This device's record is made afresh: the address is gone on the next build.
        h->showScreen(2);
        openAccountPage();
        QVERIFY(!cards().first()->property("account").toMap().value(QStringLiteral("hasEmail")).toBool());
    }

    void titleBarCloseHidesAndTrayShowBringsBack()
    {
        // With a tray, the title bar's close must hide the window instead of exiting; `exiting`
        // must stay empty.
        DesktopShell shell(h->state(), h->window(), true);
        QSignalSpy exiting(&h->state(), &GlobalProvider::exiting);
        h->showScreen(2);
        press(QStringLiteral("btnClose"));
        QTRY_VERIFY(!h->window()->isVisible());
        // The hidden window also carries `Qt::Tool`, which keeps it out of the taskbar.
        QVERIFY(h->window()->flags() & Qt::Tool); // hidden by the shell, out of the taskbar
        shell.menuAction(QStringLiteral("show"))->trigger();
        QTRY_VERIFY(h->window()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(h->window()));
        // The tray's "show" brings the window back on the same screen it was left on.
        QCOMPARE(h->state().screenIndex(), 2);
        QVERIFY(item(QStringLiteral("settingsPage"))->isVisible());
        QCOMPARE(exiting.size(), 0);
    }

    void aSecondLaunchHandsItsUrlOver()
    {
        // This process must hold the single-instance listener, so the second launch finds it and
        // hands its argument over instead of opening its own window.
        SingleInstance instance;
        QVERIFY(instance.listen());
        DesktopShell shell(h->state(), h->window(), false);
        connect(&instance, &SingleInstance::messageReceived, &shell, &DesktopShell::onLaunchMessage);
        h->showScreen(0);

        QProcess second;
        second.start(TestEnv::binDir() + QStringLiteral("/lumora"),
                     {QStringLiteral("sing-box://import-remote-profile?url=https%3A%2F%2Fsub.example.test%2Fs#Work")});
        QVERIFY(second.waitForStarted(5000));
        // Up to 15 s for the second process to start, hand over and quit with code 0.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 15000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QQuickItem *editor = nullptr;
        // The editor is opened asynchronously once the message arrives, on screen 1.
        QTRY_VERIFY_WITH_TIMEOUT((editor = h->find(QStringLiteral("editProfilePage"))) != nullptr, 5000);
        QCOMPARE(h->state().screenIndex(), 1);
        QCOMPARE(editor->property("initialName").toString(), QStringLiteral("Work"));
        QCOMPARE(editor->property("initialUrl").toString(), QStringLiteral("https://sub.example.test/s"));
        QCOMPARE(UiHarness::findIn(editor, QStringLiteral("urlField"))->property("text").toString(),
                 QStringLiteral("https://sub.example.test/s"));
    }
};

// QtTest runs `initTestCase` once, then `init` before each slot, in the order the slots are
// declared.
QTEST_MAIN(DesktopUiTest)
#include "test_desktop_ui.moc"
