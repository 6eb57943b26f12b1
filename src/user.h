#pragma once
#include "foundation/json.h"
#include "foundation/result.h"
#include "foundation/simple_mutex.h"
#include "models/profile_item.h"
#include "payments.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class AccountManager;
class GlobalProvider;
class PreferencesStore;

// Query fields in the order they are set.
using QueryFields = QList<QPair<QString, QString>>;

// The common form of a service request and of a payment-page address: the base
// address keeps its own query parameters in their order, then each field is set in
// order (a field of a name the base already has replaces that value in place). Names
// and values are encoded as URI query components with a space as "+"; an empty value
// is written as the bare name.
QString serviceRequestAddress(const QString &base, const QueryFields &fields);
// One query component: UTF-8, everything but letters, digits and "-._~" percent-encoded,
// a space as "+".
QString encodeQueryComponent(const QString &text);

// The one-shot wait of a store purchase.
class PurchaseCompleter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCompleted() const { return m_completed; }
    bool value() const { return m_value; }
    void complete(bool value);

signals:
    void completed(bool value);

private:
    bool m_completed = false;
    bool m_value = false;
};

// The client of the commercial service: the bootstrap document, the device identity,
// the service's addresses and pages, the price list, payment and order checks.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userId READ userId NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
    Q_PROPERTY(QString deviceInfo READ deviceInfo NOTIFY changed)
    Q_PROPERTY(QString current READ current NOTIFY changed)
    Q_PROPERTY(QString apiAddress READ apiAddress NOTIFY changed)
    Q_PROPERTY(QObject *accountManager READ accountManagerObject CONSTANT)
    Q_PROPERTY(bool hasPrices READ hasPrices NOTIFY changed)

public:
    // `store` holds the bootstrap cache and the saved accounts; it outlives the User.
    explicit User(PreferencesStore &store, QObject *parent = nullptr);
    ~User() override;

    QCoro::Task<> init(GlobalProvider *globalState);

    // ---- bootstrap document ----
    // Loads the document under infoLock: from the cache, or downloaded when `force`,
    // when nothing is cached or once five whole hours have passed since the last load.
    QCoro::Task<OJson> _getInfo(bool force);
    QCoro::Task<VoidResult> getInfo();

    // ---- addresses and pages ----
    QCoro::Task<QString> getAPIAddress();
    QCoro::Task<QString> _getURL(QString key);
    QCoro::Task<QString> _getAvailableURL(QString key);
    QCoro::Task<bool> testAddress(QString address);
    QCoro::Task<> getAndOpen(QString key);

    // What the screens call: each starts getAndOpen with its list and returns a job
    // (UiJob, owned by the caller) that finishes false when no address answered; the
    // failure is also shown as a toast.
    Q_INVOKABLE QObject *openContactURL();
    Q_INVOKABLE QObject *openPrivacy();
    Q_INVOKABLE QObject *openOfficialWebsiteURL();
    Q_INVOKABLE QObject *openUpddateURL();

    // ---- prices, payment, orders ----
    QCoro::Task<Result<bool>> initPaymentAndPrices();
    QCoro::Task<> _initPaymentAndPrices();
    QCoro::Task<std::optional<OJson>> _initPrices();
    QCoro::Task<Result<bool>> _checkIAP();
    QCoro::Task<VoidResult> payOrder(ProfilePtr profile);
    QCoro::Task<std::optional<Payments>> _showPaymentMethodSelector(ProfilePtr profile);
    QCoro::Task<> _payOrderWithPayment(ProfilePtr profile, Payments payment);
    QCoro::Task<bool> _payWithExternal(ProfilePtr profile, Payments payment);
    QCoro::Task<> _payWithIAP(ProfilePtr profile, Payments payment);
    QCoro::Task<std::optional<CheckoutAction>> _showConfirmDialog();
    QCoro::Task<VoidResult> validateOrder(bool payIfUnpaid, ProfilePtr profile);
    QCoro::Task<QString> _validateOrder(ProfilePtr profile);
    // The shop's Pay: `plan` is a plan object of the price list.
    QCoro::Task<> placeOrder(OJson plan);

    // The payment page address of `profile` for `payment` (fields in their order).
    QString paymentPageAddress(const ProfilePtr &profile, const Payments &payment, const QString &deviceInfo) const;
    // The check-order request address on `apiAddress`.
    QString checkOrderAddress(const QString &apiAddress, const ProfilePtr &profile, const QString &deviceInfo) const;

    // The price list's catalogue for a UI locale key ("zh_CN", "zh_HK", "en_US"): a
    // list of tabs, or undefined when it has none for the key.
    Q_INVOKABLE QVariant catalogue(const QString &localeKey) const;
    // The catalogue for the UI locale of the `language` setting.
    Q_INVOKABLE QVariant shopTabs() const;
    // The shop's Pay on tab `tabIndex` with the chosen plan id: without a choice a toast
    // and null; when the tab has no plan of that id null; otherwise the order is placed
    // for the last such plan and the job finishes with it.
    Q_INVOKABLE QObject *payFromShop(const QString &planId, int tabIndex);
    // The profile card's order check (payIfUnpaid true leads on to payment when unpaid).
    Q_INVOKABLE QObject *startValidateOrder(const QString &profileId, bool payIfUnpaid);

    // ---- fields ----
    const QString &userId() const { return m_userId; }
    const QString &deviceId() const { return m_deviceId; }
    const QString &deviceInfo() const { return m_deviceInfo; }
    const QString &current() const { return m_current; }
    const QString &apiAddress() const { return m_apiAddress; }
    const std::optional<OJson> &info() const { return m_info; }
    const std::optional<OJson> &prices() const { return m_prices; }
    bool hasPrices() const { return m_prices.has_value(); }
    const PaymentMap &payments() const { return m_payments; }
    const QHash<QString, ProfilePtr> &pendingPurchases() const { return m_pendingPurchases; }
    PurchaseCompleter *iapCompleter() const { return m_iapCompleter; }
    SimpleMutex &infoLock() { return m_infoLock; }
    AccountManager &accountManager() const { return *m_accountManager; }
    QObject *accountManagerObject() const;
    GlobalProvider *globalState() const { return m_globalState; }

    // Tests and the start-up of a state without `init`'s identity step.
    void setGlobalState(GlobalProvider *state) { m_globalState = state; }
    void setIdentity(QString userId, QString deviceId, QString deviceInfo);
    void setInfo(std::optional<OJson> info) { m_info = std::move(info); }

    static constexpr const char *backupContentKey = "backup_content";
    static constexpr const char *lastRefreshTimeKey = "last_refresh_time";

signals:
    void changed();

private:
    QString m_userId;
    QString m_deviceId;
    QString m_deviceInfo;
    QString m_current;
    std::optional<OJson> m_info;
    PreferencesStore &m_store;
    GlobalProvider *m_globalState = nullptr;
    PurchaseCompleter *m_iapCompleter = nullptr; // child; none between purchases
    SimpleMutex m_infoLock;
    std::unique_ptr<AccountManager> m_accountManager;
    std::optional<OJson> m_prices;
    QHash<QString, ProfilePtr> m_pendingPurchases;
    PaymentMap m_payments;
    QString m_apiAddress;
};
