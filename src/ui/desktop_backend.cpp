/*
 * Backs two QML types of the desktop client. AutostartSwitch mirrors the log-in entry: refresh
 * reads it, toggle writes it while a busy flag blocks overlapping changes, and changed tells QML
 * to reread. AccountPageModel builds cards from the current user's device and saved accounts,
 * found through the shared GlobalProvider, and runs login, e-mail binding, logout, deletion and
 * copying per card index, reporting through snack messages; calls QML waits on return a UiJob that
 * detached coroutines finish with true or false. registerDesktopBackend sets the state and
 * registers both types.
 */
#include "ui/desktop_backend.h"
#include "constants.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "l10n/app_localizations.h"
#include "platform/autostart.h"
#include "ui/window_job.h"
#include "user.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>

// ---- start at log-in -------------------------------------------------------------

AutostartSwitch::AutostartSwitch(Autostart &autostart, QObject *parent)
    : QObject(parent)
    , m_autostart(autostart)
{
}

void AutostartSwitch::refresh()
{
    // The value arrives asynchronously; changed fires when it does.
    startDetached(refreshTask(), "reading the autostart entry");
}

void AutostartSwitch::toggle(bool enabled)
{
    // Toggles during a running change are dropped, so two writes of the entry never overlap.
    if (m_busy)
        return;
    startDetached(toggleTask(enabled), "changing the autostart entry");
}

QCoro::Task<> AutostartSwitch::refreshTask()
{
    QPointer<AutostartSwitch> self(this);
    const bool value = co_await m_autostart.isEnabled();
    // The switch may have been destroyed during the await; then nothing is touched.
    if (!self)
        co_return;
    m_enabled = value;
    emit changed();
}

QCoro::Task<> AutostartSwitch::toggleTask(bool enabled)
{
    QPointer<AutostartSwitch> self(this);
    m_busy = true;
    // Emitted before the await so QML can show the busy state while the entry is written.
    emit changed();
    const VoidResult result = co_await m_autostart.setEnabled(enabled);
    if (!self)
        co_return;
    m_busy = false;
    // On failure m_enabled keeps its old value.
    if (result.isFailure()) {
        showSnack(inlineTextZhCN(QStringLiteral("Operation failed: "), QStringLiteral("操作失败: "))
                      + result.message.value_or(QString()),
                  true);
    } else {
        m_enabled = enabled;
        showSnack(enabled ? inlineTextZhCN(QStringLiteral("Auto start enabled"), QStringLiteral("已开启开机自启动"))
                          : inlineTextZhCN(QStringLiteral("Auto start disabled"), QStringLiteral("已关闭开机自启动")));
    }
    // Also on failure: the switch drawn by QML snaps back to the kept value.
    emit changed();
}

// ---- account page ----------------------------------------------------------------

namespace {
// QPointer turns a destroyed GlobalProvider into null instead of a dangling pointer.
QPointer<GlobalProvider> g_state;

User *serviceClient()
{
    return g_state ? g_state->userAPI() : nullptr;
}

QCoro::Task<> sleepMs(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

QString errorText(const std::exception &e)
{
    return exceptionText(e);
}
} // namespace

AccountPageModel::AccountPageModel(QObject *parent)
    : QObject(parent)
{
}

// The state is a file-wide global, so every model instance reads the same one.
void AccountPageModel::setState(GlobalProvider *state)
{
    g_state = state;
}

AccountManager *AccountPageModel::manager() const
{
    User *user = serviceClient();
    return user ? &user->accountManager() : nullptr;
}

void AccountPageModel::build()
{
    // The first card is this device's own account built from the user, followed by the saved
    // accounts; two saved accounts give three cards with the device at index 0. Without a user the
    // list stays empty, but cardsChanged still fires.
    m_cards.clear();
    if (User *user = serviceClient()) {
        m_cards.append(std::make_shared<Account>(user->userId(), true, std::nullopt, std::nullopt, QDateTime(), user->deviceInfo()));
        m_cards.append(user->accountManager().accounts());
    }
    emit cardsChanged();
}

namespace {
QVariantMap cardOf(const Account *a)
{
    // The keys are the names QML reads and must match them exactly; the device's own card has a
    // null time, which formats as an empty text.
    return QVariantMap{
            {QStringLiteral("userID"), a->userID},
            {QStringLiteral("isCurrentDevide"), a->isCurrentDevide},
            {QStringLiteral("hasEmail"), a->email.has_value()},
            {QStringLiteral("email"), a->email.value_or(QString())},
            {QStringLiteral("hasPassword"), a->password.has_value()},
            {QStringLiteral("deviceInfo"), a->deviceInfo},
            {QStringLiteral("registrationTime"), a->registrationTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        };
}
} // namespace

// Cards are converted anew on each read, so QML gets fresh maps after cardsChanged.
QVariantList AccountPageModel::cards() const
{
    QVariantList list;
    for (const auto &a : m_cards)
        list.append(cardOf(a.get()));
    return list;
}

QVariantMap AccountPageModel::cardAt(int index) const
{
    const AccountPtr a = at(index);
    return a ? cardOf(a.get()) : QVariantMap();
}

AccountPtr AccountPageModel::at(int index) const
{
    // Negative or past-the-end indexes give null, which every per-index action checks.
    return index >= 0 && index < m_cards.size() ? m_cards[index] : nullptr;
}

QCoro::Task<> AccountPageModel::_performLogin(QString email, QString password)
{
    QPointer<AccountPageModel> self(this);
    try {
        showSnack(QStringLiteral("正在登录..."));
        co_await sleepMs(2000);
        showSnack(QStringLiteral("登录成功！"));
        // The manager is looked up only if the model survived the two-second wait; otherwise the
        // thrown error ends the login.
        AccountManager *accounts = self ? manager() : nullptr;
        if (!accounts)
            throw std::runtime_error("no account list");
        auto account = std::make_shared<Account>(QStringLiteral("2"), false, password, email);
        // Saving runs detached; the cards are rebuilt without waiting for it.
        startDetached(accounts->addAccount(account), "saving the login account");
        if (self)
            build();
    } catch (const std::exception &e) {
        // Every failure leaves as APPException, which loginJob turns into a snack and a false job
        // result.
        throw APPException(QStringLiteral("登录失败: ") + errorText(e));
    }
}

namespace {
QCoro::Task<> loginJob(AccountPageModel *model, QString email, QString password, QPointer<UiJob> job)
{
    bool ok = true;
    try {
        co_await model->_performLogin(email, password);
    } catch (const std::exception &e) {
        ok = false;
        showSnack(QStringLiteral("登录失败: ") + exceptionText(e));
    }
    // The job is a QPointer, so a job deleted meanwhile is left alone.
    if (job)
        job->finish(ok);
}
} // namespace

QObject *AccountPageModel::performLogin(const QString &email, const QString &password)
{
    auto *job = new UiJob;
    // Missing input finishes the job with false before it is returned.
    if (email.isEmpty() || password.isEmpty()) {
        showSnack(inlineTextZh(QStringLiteral("Please enter full email and password"), QStringLiteral("请填写完整的邮箱和密码")));
        job->finish(false);
        return job;
    }
    // Only the e-mail is trimmed; the password is passed as typed.
    startDetached(loginJob(this, email.trimmed(), password, job), "logging in");
    return job;
}

QCoro::Task<bool> AccountPageModel::_bindEmail(AccountPtr, QString email)
{
    // An empty address ends with false without throwing, so finishWith reports it as a plain
    // failure.
    if (email.isEmpty()) {
        showSnack(inlineText(QStringLiteral("Please enter email address"), QStringLiteral("请输入邮箱地址"), QStringLiteral("請輸入郵箱地址")));
        co_return false;
    }
    try {
        co_await sleepMs(2000);
        showSnack(inlineText(QStringLiteral("Verification code sent to your email"), QStringLiteral("验证码已发送到您的邮箱"),
                             QStringLiteral("驗證碼已發送到您的郵箱")));
        co_return true;
    } catch (const std::exception &e) {
        showSnack(inlineText(QStringLiteral("Failed to send verification code"), QStringLiteral("发送验证码失败"),
                             QStringLiteral("發送驗證碼失敗"))
                  + QStringLiteral(": ") + errorText(e));
    }
    co_return false;
}

QCoro::Task<bool> AccountPageModel::_verifyEmail(AccountPtr account, QString email, QString code)
{
    if (code.isEmpty()) {
        showSnack(inlineText(QStringLiteral("Please enter verification code"), QStringLiteral("请输入验证码"), QStringLiteral("請輸入驗證碼")));
        co_return false;
    }
    QPointer<AccountPageModel> self(this);
    try {
        co_await sleepMs(1000);
        // In memory only: the list keeps it when it is next written for another reason.
        account->email = email;
        // The card is found by pointer; if the list was rebuilt and no longer holds this account,
        // no signal is sent.
        if (self) {
            const int index = int(m_cards.indexOf(account));
            if (index >= 0)
                emit cardChanged(index);
        }
        showSnack(inlineText(QStringLiteral("Email bound successfully"), QStringLiteral("邮箱绑定成功"), QStringLiteral("郵箱綁定成功")));
        co_return true;
    } catch (const std::exception &e) {
        showSnack(inlineText(QStringLiteral("Verification failed"), QStringLiteral("验证失败"), QStringLiteral("驗證失敗"))
                  + QStringLiteral(": ") + errorText(e));
    }
    co_return false;
}

namespace {
QCoro::Task<> finishWith(QCoro::Task<bool> task, QPointer<UiJob> job)
{
    bool ok = false;
    try {
        // A thrown error is logged and the job gets false.
        ok = co_await task;
    } catch (const std::exception &e) {
        qCCritical(lcUi).noquote() << "account operation failed:" << exceptionText(e);
    }
    if (job)
        job->finish(ok);
}
} // namespace

QObject *AccountPageModel::bindEmail(int index, const QString &email)
{
    auto *job = new UiJob;
    const AccountPtr account = at(index);
    // An unknown index finishes the job with false at once.
    if (!account) {
        job->finish(false);
        return job;
    }
    startDetached(finishWith(_bindEmail(account, email), job), "binding an e-mail address");
    return job;
}

QObject *AccountPageModel::verifyEmail(int index, const QString &email, const QString &code)
{
    auto *job = new UiJob;
    const AccountPtr account = at(index);
    if (!account) {
        job->finish(false);
        return job;
    }
    startDetached(finishWith(_verifyEmail(account, email, code), job), "verifying an e-mail address");
    return job;
}

bool AccountPageModel::canLogout(int index) const
{
    const AccountPtr account = at(index);
    // The device's own card refuses with a message; an index out of range gives false silently.
    if (account && account->isCurrentDevide) {
        showSnack(QStringLiteral("本机设备无法退出登录"));
        return false;
    }
    return account != nullptr;
}

QCoro::Task<> AccountPageModel::_performLogout()
{
    try {
        co_await sleepMs(1000);
        showSnack(inlineTextZhCN(QStringLiteral("Logged out successfully"), QStringLiteral("已退出登录")));
    } catch (const std::exception &e) {
        showSnack(inlineTextZhCN(QStringLiteral("Logout failed"), QStringLiteral("退出登录失败")) + QStringLiteral(": ")
                  + errorText(e));
    }
}

void AccountPageModel::performLogout(int index)
{
    // Only the index's existence is checked; the account itself is not passed on.
    if (at(index))
        startDetached(_performLogout(), "logging out");
}

QCoro::Task<> AccountPageModel::_performDeleteAccount(AccountPtr account)
{
    try {
        co_await sleepMs(1000);
        showSnack(QStringLiteral("账号已注销"));
        User *user = serviceClient();
        if (!user)
            throw std::runtime_error("no account list");
        // The removal runs detached and the cards are not rebuilt here.
        startDetached(user->accountManager().removeAccount(account->userID), "removing an account");
    } catch (const std::exception &e) {
        showSnack(QStringLiteral("注销账号失败: ") + errorText(e));
    }
}

void AccountPageModel::performDeleteAccount(int index)
{
    if (const AccountPtr account = at(index))
        startDetached(_performDeleteAccount(account), "deleting an account");
}

void AccountPageModel::copyUserId(int index) const
{
    const AccountPtr account = at(index);
    if (!account)
        return;
    QGuiApplication::clipboard()->setText(account->userID);
    showSnack(inlineText(QStringLiteral("Copied to clipboard"), QStringLiteral("已复制到剪贴板"), QStringLiteral("已複製到剪貼板")));
}

void registerDesktopBackend(GlobalProvider &state)
{
    // The state is set on every call, so the latest one wins, while the types are registered once
    // per process.
    AccountPageModel::setState(&state);
    static bool done = false;
    if (done)
        return;
    done = true;
    // Static, so the switch lives for the whole process around defaultAutostart.
    static AutostartSwitch autostartSwitch(defaultAutostart());
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "Autostart", &autostartSwitch);
    qmlRegisterType<AccountPageModel>("Lumora.Backend", 1, 0, "AccountPageModel");
}
