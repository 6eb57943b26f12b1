#pragma once
#include "models/account.h"

#include <QObject>
#include <QVariantList>

class GlobalProvider;
class Autostart;

// The settings screen's start-at-log-in switch: its value is read from the system at
// start and changes only when the system took the change.
class AutostartSwitch : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
public:
    explicit AutostartSwitch(Autostart &autostart, QObject *parent = nullptr);
    bool enabled() const { return m_enabled; }
    bool busy() const { return m_busy; }
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggle(bool enabled);
    QCoro::Task<> refreshTask();
    QCoro::Task<> toggleTask(bool enabled);

signals:
    void changed();

private:
    Autostart &m_autostart;
    bool m_enabled = false;
    bool m_busy = false;
};

// The account page: its cards (this device first, then the login accounts in list
// order) and the operations their buttons run. Built afresh each time the page opens.
class AccountPageModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
public:
    explicit AccountPageModel(QObject *parent = nullptr);

    // The state whose service client the pages read (set once by the window set-up).
    static void setState(GlobalProvider *state);

    QVariantList cards() const;
    Q_INVOKABLE QVariantMap cardAt(int index) const;
    const QList<AccountPtr> &accounts() const { return m_cards; }

    Q_INVOKABLE void build();
    // Each returns a UiJob that finishes ok when the dialog should go on as the
    // operation says (close, open the code dialog, clear the inputs).
    Q_INVOKABLE QObject *performLogin(const QString &email, const QString &password);
    Q_INVOKABLE QObject *bindEmail(int index, const QString &email);
    Q_INVOKABLE QObject *verifyEmail(int index, const QString &email, const QString &code);
    // False (with the refusal toast) for this device's card: no dialog then.
    Q_INVOKABLE bool canLogout(int index) const;
    Q_INVOKABLE void performLogout(int index);
    Q_INVOKABLE void performDeleteAccount(int index);
    Q_INVOKABLE void copyUserId(int index) const;

    QCoro::Task<> _performLogin(QString email, QString password);
    QCoro::Task<bool> _bindEmail(AccountPtr account, QString email);
    QCoro::Task<bool> _verifyEmail(AccountPtr account, QString email, QString code);
    QCoro::Task<> _performLogout();
    QCoro::Task<> _performDeleteAccount(AccountPtr account);

signals:
    void cardsChanged();
    // One card's account changed in place (its inputs and dialogs stay).
    void cardChanged(int index);

private:
    AccountPtr at(int index) const;
    AccountManager *manager() const;

    QList<AccountPtr> m_cards;
};

// Registers AutostartSwitch (singleton "Autostart") and AccountPageModel for QML.
void registerDesktopBackend(GlobalProvider &state);
