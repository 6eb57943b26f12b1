// Accounts when no credential store answers: the password is kept nowhere and the
// failure is logged.
#include "account_fixture.h"
#include "constants.h"

#include <QtTest>

class AccountsWithoutKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A session bus that does not exist: the Secret Service cannot be reached.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumora-no-bus");
        Logger::install();
    }

    void thePasswordIsNotKeptAndTheFailureIsLogged()
    {
        AccountFixture fx;
        KeychainCredentialStore keychain(QStringLiteral("lumora-test"));
        {
            JsonFileStore store(fx.path);
            AccountManager manager(store, &keychain);
            TestEnv::run(manager.addAccount(std::make_shared<Account>(QStringLiteral("2"), false, QStringLiteral("pw-lost"),
                                                                      QStringLiteral("a@example.test"))));
            TestEnv::run(store.flush());
        }
        QVERIFY(!fx.fileText().contains("pw-lost"));
        QCOMPARE(int(fx.storedAccounts().size()), 1);
        QVERIFY(logTextList().text().contains(QStringLiteral("the password was not kept")));

        // The account itself loads; it has no password.
        JsonFileStore store(fx.path);
        AccountManager manager(store, &keychain);
        const QList<AccountPtr> accounts = TestEnv::run(manager.getAccounts());
        QCOMPARE(accounts.size(), 1);
        QVERIFY(!(accounts[0]->password).has_value());
    }
};

QTEST_MAIN(AccountsWithoutKeyringTest)
#include "test_accounts_nokeyring.moc"
