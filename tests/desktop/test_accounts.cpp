// Accounts against a real Secret Service (gnome-keyring in a private D-Bus session,
// started by with_keyring.sh).
#include "account_fixture.h"
#include "foundation/clock.h"

#include <QProcess>
#include <QtTest>

namespace {

// The passwords are stored and looked up under this service name, which the lookup passes as the
// "server" attribute.
const QString kService = QStringLiteral("lumora-test");

// What the Secret Service holds, read by another program.
QString secretToolLookup(const QString &user)
{
    // The "user" attribute is the account's userID, not its email. If there is no entry or the
    // tool fails, the output is empty, and the test compares against an empty string.
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), kService,
                                            QStringLiteral("user"), user});
    // The wait is bounded at 10000 ms so a hung tool cannot stall the test.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Every login built here has userID "2", so a second login has the same id as the first.
AccountPtr login(const QString &email, const QString &password)
{
    return std::make_shared<Account>(QStringLiteral("2"), false, password, email);
}

} // namespace

class AccountsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Without a session bus the whole class stops at once, with a hint on how to run it.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run through with_keyring.sh");
    }

    // cleanup runs after every test function, including failed ones, so a frozen clock never leaks
    // into the next test.
    void cleanup() { Clock::unfreeze(); }

    void secondLoginReplacesTheFirstAndKeepsThePasswordOutOfTheList()
    {
        AccountFixture fx;
        KeychainCredentialStore keychain(kService);
        {
            JsonFileStore store(fx.path);
            AccountManager manager(store, &keychain);
            TestEnv::run(manager.addAccount(login(QStringLiteral("first@example.test"), QStringLiteral("pw-first"))));
            TestEnv::run(manager.addAccount(login(QStringLiteral("second@example.test"), QStringLiteral("pw-second"))));
            // Both logins share userID "2", so the second replaces the first.
            QCOMPARE(manager.accounts().size(), 1);
            TestEnv::run(store.flush());
        }
        const OJson stored = fx.storedAccounts();
        QCOMPARE(int(stored.size()), 1);
        QVERIFY(stored[0]["userID"] == "2");
        QVERIFY(stored[0]["email"] == "second@example.test");
        QVERIFY(!stored[0].contains("password"));
        // The raw file is searched as well, so neither password appears anywhere in it, not only
        // under a "password" key.
        QVERIFY(!fx.fileText().contains("pw-second"));
        QVERIFY(!fx.fileText().contains("pw-first"));
        QCOMPARE(secretToolLookup(QStringLiteral("2")), QStringLiteral("pw-second"));

        // A later run reads the password back from the credential store.
        JsonFileStore store(fx.path);
        AccountManager manager(store, &keychain);
        const QList<AccountPtr> accounts = TestEnv::run(manager.getAccounts());
        QCOMPARE(accounts.size(), 1);
        QCOMPARE((accounts[0]->email).value_or(QStringLiteral("<none>")), QStringLiteral("second@example.test"));
        QCOMPARE((accounts[0]->password).value_or(QStringLiteral("<none>")), QStringLiteral("pw-second"));
    }

    void storedEntriesAreReadOneByOne()
    {
        AccountFixture fx;
        KeychainCredentialStore keychain(kService);
        // The five texts are: a full record with a null email, one with no deviceInfo, one that is
        // not JSON, one with no userID, and one whose lastLoginTime cannot be parsed.
        fx.storeTexts({
            QStringLiteral(R"({"userID":"7","email":null,"lastLoginTime":"2024-03-05T06:07:08.009","deviceInfo":"desk"})"),
            QStringLiteral(R"({"userID":"8","email":"x@example.test","lastLoginTime":"2024-01-01T00:00:00.000"})"),
            QStringLiteral("not json at all"),
            QStringLiteral(R"({"email":"y@example.test","deviceInfo":"laptop"})"),
            QStringLiteral(R"({"userID":"9","lastLoginTime":"yesterday","deviceInfo":"tablet"})"),
        });
        const QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
        // With the clock frozen, every time that falls back to "now" can be compared exactly.
        Clock::freezeAt(now);

        JsonFileStore store(fx.path);
        AccountManager manager(store, &keychain);
        const QList<AccountPtr> accounts = TestEnv::run(manager.getAccounts());
        // Without deviceInfo (8) and the undecodable text: skipped; the rest in order.
        QCOMPARE(accounts.size(), 3);
        QCOMPARE(accounts[0]->userID, QStringLiteral("7"));
        QVERIFY(!(accounts[0]->email).has_value());
        QCOMPARE(accounts[0]->lastLoginTime, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 9)));
        // No registrationTime is stored, so it takes the frozen time of reading.
        QCOMPARE(accounts[0]->registrationTime, now);
        QCOMPARE(accounts[1]->userID, QString()); // missing: ""
        QCOMPARE(accounts[1]->lastLoginTime, now); // missing: the time of reading
        QCOMPARE(accounts[2]->lastLoginTime, now); // unparsable: the time of reading
        for (const auto &a : accounts) {
            // None of the records is marked as the current device.
            QVERIFY(!a->isCurrentDevide);
            QVERIFY(!(a->password).has_value()); // nothing in the store for these ids
        }
        // Loaded once; later calls hand out the same records.
        QCOMPARE(TestEnv::run(manager.getAccounts()).first().get(), accounts.first().get());
    }

    void anOldClearPasswordMovesIntoTheCredentialStore()
    {
        AccountFixture fx;
        KeychainCredentialStore keychain(kService);
        // An older record still carries its password in clear text inside the list.
        fx.storeTexts({QStringLiteral(
            R"({"userID":"old-1","email":"old@example.test","lastLoginTime":"2024-03-05T06:07:08.000","deviceInfo":"desk","password":"clear-secret"})")});
        {
            JsonFileStore store(fx.path);
            AccountManager manager(store, &keychain);
            const QList<AccountPtr> accounts = TestEnv::run(manager.getAccounts());
            QCOMPARE(accounts.size(), 1);
            // On the first load, the password comes from the clear text.
            QCOMPARE((accounts[0]->password).value_or(QStringLiteral("<none>")), QStringLiteral("clear-secret"));
            // The flush writes back the list as rewritten during loading.
            TestEnv::run(store.flush());
        }
        // After that rewrite, the password is in the credential store and no longer in the file.
        QCOMPARE(secretToolLookup(QStringLiteral("old-1")), QStringLiteral("clear-secret"));
        QVERIFY(!fx.fileText().contains("clear-secret"));
        const OJson stored = fx.storedAccounts();
        QCOMPARE(int(stored.size()), 1);
        QVERIFY(stored[0]["email"] == "old@example.test");
        QVERIFY(!stored[0].contains("password"));

        JsonFileStore store(fx.path);
        AccountManager manager(store, &keychain);
        // A third load finds the password through the credential store alone.
        QCOMPARE((TestEnv::run(manager.getAccounts()).first()->password).value_or(QStringLiteral("<none>")), QStringLiteral("clear-secret"));
    }

    void removingAnAccountRemovesItsPassword()
    {
        AccountFixture fx;
        KeychainCredentialStore keychain(kService);
        JsonFileStore store(fx.path);
        AccountManager manager(store, &keychain);
        // This second account has userID "5", no email, a default time and device "phone", so
        // removing "2" must leave it untouched.
        auto other = std::make_shared<Account>(QStringLiteral("5"), false, QStringLiteral("pw-5"), std::nullopt, QDateTime(),
                                               QStringLiteral("phone"));
        TestEnv::run(manager.addAccount(login(QStringLiteral("a@example.test"), QStringLiteral("pw-2"))));
        TestEnv::run(manager.addAccount(other));
        TestEnv::run(manager.removeAccount(QStringLiteral("2")));
        TestEnv::run(store.flush());
        QCOMPARE(manager.accounts().size(), 1);
        QCOMPARE(int(fx.storedAccounts().size()), 1);
        QVERIFY(fx.storedAccounts()[0]["userID"] == "5");
        // An empty lookup means the secret for "2" was deleted along with the account.
        QCOMPARE(secretToolLookup(QStringLiteral("2")), QString());
        QCOMPARE(secretToolLookup(QStringLiteral("5")), QStringLiteral("pw-5"));
    }
};

QTEST_MAIN(AccountsTest)
#include "test_accounts.moc"
