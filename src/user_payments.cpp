/*
 * Loads a price list once from a bootstrap document and builds the payment methods for the current
 * language, adding an in-app store entry when the store answers. It also drives paying for and
 * checking orders. A shop call goes through payFromShop, placeAndFinish and placeOrder, which
 * lists a new profile and then either checks it (free plans) or pays for it. payOrder refreshes
 * prices and methods, asks the user to pick when two or more methods exist, and pays either
 * through an external page followed by a confirm dialog or through the store, with the core
 * stopped around the payment. m_prices is cached across calls while m_payments is rebuilt each
 * time. Private steps throw, and the public ones turn exceptions into Result values and snacks.
 */
#include "constants.h"
#include "core/identity.h"
#include "core/utils.h"
#include "foundation/log.h"
#include "foundation/task.h"
#include "global_state.h"
#include "l10n/app_localizations.h"
#include "platform/store_purchase.h"
#include "platform/url_opener.h"
#include "ui/prompter.h"
#include "ui/window_job.h"
#include "user.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <stdexcept>

// ---- Payments, CheckoutAction, isVersionBigger -------------------------------------

void PaymentMap::insert(Payments payment)
{
    // Replaces an entry with the same name in place, so each name appears once and keeps its first
    // position; inserting "Google Play" twice leaves one entry holding the later values.
    for (auto &p : m_values) {
        if (p.name == payment.name) {
            p = std::move(payment);
            return;
        }
    }
    m_values.append(std::move(payment));
}

// Returns a pointer into m_values, which stays valid only until the map is next changed, since an
// append may reallocate and clear removes the entry; a missing name gives nullptr.
const Payments *PaymentMap::find(const QString &name) const
{
    for (const auto &p : m_values)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Any value other than refresh yields the cancel text.
QString checkoutActionText(CheckoutAction action)
{
    return action == CheckoutAction::refresh ? QStringLiteral("CheckoutAction.refresh")
                                             : QStringLiteral("CheckoutAction.cancel");
}

namespace {

qint64 versionValue(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < 3)
        throw std::invalid_argument("version \"" + text.toStdString() + "\" does not have three parts");
    qint64 n[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const QString &part = parts.at(i);
        bool isNumber = false;
        n[i] = part.toLongLong(&isNumber, 10);
        // The trim comparison rejects a part with surrounding spaces, such as "1. 2.3", even when
        // the number parse succeeds; a failed parse throws invalid_argument.
        if (!isNumber || part.trimmed() != part)
            throw std::invalid_argument("version \"" + text.toStdString() + "\" has a part that is not a number");
    }
    return n[0] * 10000 + n[1] * 100 + n[2];
}

} // namespace

// Throws when either text is malformed, so callers see the exception rather than a false result.
bool isVersionBigger(const QString &a, const QString &b)
{
    return versionValue(a) > versionValue(b);
}

// ---- prices and payment methods ----------------------------------------------------

QCoro::Task<std::optional<OJson>> User::_initPrices()
{
    // Fetches only while nothing is cached. If the document has no "prices" key, m_prices stays
    // empty and the next call fetches again.
    if (!m_prices) {
        const OJson doc = co_await _getInfo(true);
        auto it = doc.find("prices");
        if (it != doc.end()) {
            // A non-object value throws before anything is cached.
            if (!it->is_object())
                throw std::runtime_error("bootstrap document: \"prices\" is not an object");
            m_prices = *it;
        }
    }
    std::optional<OJson> prices = m_prices;
    co_return prices;
}

QCoro::Task<> User::_initPaymentAndPrices()
{
    // Cleared first so the list reflects only the current price list and store state; if a later
    // step throws, a partial list remains.
    m_payments.clear();
    co_await _initPrices();
    // Only logs, but a malformed VERSION or m_current throws here and aborts the whole load.
    if (isVersionBigger(VERSION, m_current))
        qCInfo(lcService).noquote() << VERSION << "bigger" << m_current;

    if (m_prices) {
        auto payments = m_prices->find("payments");
        if (payments != m_prices->end()) {
            if (!payments->is_object())
                throw std::runtime_error("price list: \"payments\" is not an object");
            // Prefers the list under the current language key and falls back to the "other" list
            // when that key is absent; when neither exists, no price-list methods are added.
            const std::string language = m_globalState ? toStd(m_globalState->language()) : std::string();
            auto list = payments->find(language);
            if (list == payments->end())
                list = payments->find("other");
            if (list != payments->end()) {
                if (!list->is_array())
                    throw std::runtime_error("price list: payment methods are not a list");
                // One malformed entry aborts the whole load. Entries sharing a name collapse into
                // the later one through PaymentMap::insert, and all of them are external (isIAP
                // false).
                for (const auto &method : *list) {
                    if (!method.is_object() || !method.contains("name") || !method["name"].is_string()
                        || !method.contains("url") || !method["url"].is_string())
                        throw std::runtime_error("price list: a payment method lacks a text \"name\" or \"url\"");
                    m_payments.insert({fromStd(method["name"].get<std::string>()),
                                       fromStd(method["url"].get<std::string>()), false});
                }
            }
        }
    }

    // Runs even when no prices were found, so the store entry can still be added; its result is
    // not used here.
    co_await _checkIAP();

    // These checks come after the store probe. Missing prices fail even if the store is available,
    // and an empty list means neither the price list nor the store gave a method.
    if (!m_prices)
        throw APPException(inlineText(QStringLiteral("Failed to get prices."), QStringLiteral("获取最新价格失败！请稍后再试"),
                                      QStringLiteral("無法獲取最新價格！請稍後再試")));
    if (m_payments.isEmpty())
        throw APPException(inlineTextZhCN(QStringLiteral("Failed to get Payments."), QStringLiteral("支付系统维护中，请稍后再试！")));
}

// Any exception from the availability probe is logged and counts as unavailable, so this step does
// not throw from the probe. When the store is available, its entry has an empty url and isIAP set,
// and it replaces a same-named price-list entry.
QCoro::Task<Result<bool>> User::_checkIAP()
{
    bool available = false;
    try {
        available = co_await storePurchase().isAvailable();
    } catch (const std::exception &e) {
        qCInfo(lcService).noquote() << "store purchase facility:" << exceptionText(e);
    }
    if (!available)
        co_return Result<bool>::success(false);
    m_payments.insert({QStringLiteral("Google Play"), QString(), true});
    co_return Result<bool>::success(true);
}

// Wraps the load so that failures become a failure Result plus a snack; changed is emitted on both
// paths so listeners refresh either way.
QCoro::Task<Result<bool>> User::initPaymentAndPrices()
{
    try {
        co_await _initPaymentAndPrices();
        emit changed();
        co_return Result<bool>::success(true);
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcService).noquote() << "loading prices and payments failed:" << text;
        showSnack(text);
        emit changed();
        co_return Result<bool>::fromException(e);
    }
}

// ---- paying ------------------------------------------------------------------------

QString User::paymentPageAddress(const ProfilePtr &profile, const Payments &payment, const QString &deviceInfo) const
{
    const QString language = m_globalState ? m_globalState->language() : QString();
    // order_id carries the profile's id and plan_id its pladID; is_apple is always false here, and
    // language is empty without a global state.
    const QueryFields fields{
        {QStringLiteral("user_id"), m_userId},
        {QStringLiteral("device_id"), m_deviceId},
        {QStringLiteral("is_apple"), QStringLiteral("false")},
        {QStringLiteral("plan_id"), profile->pladID()},
        {QStringLiteral("order_id"), profile->id()},
        {QStringLiteral("client_version"), VERSION},
        {QStringLiteral("language"), language},
        {QStringLiteral("device_info"), deviceInfo},
    };
    return serviceRequestAddress(payment.url, fields);
}

QString User::checkOrderAddress(const QString &apiAddress, const ProfilePtr &profile, const QString &deviceInfo) const
{
    const QString language = m_globalState ? m_globalState->language() : QString();
    // Unlike the payment page, this goes to the API address with method "check-order", and it also
    // sends the profile's iap_data and name.
    const QueryFields fields{
        {QStringLiteral("method"), QStringLiteral("check-order")},
        {QStringLiteral("is_apple"), QStringLiteral("false")},
        {QStringLiteral("user_id"), m_userId},
        {QStringLiteral("device_id"), m_deviceId},
        {QStringLiteral("plan_id"), profile->pladID()},
        {QStringLiteral("order_id"), profile->id()},
        {QStringLiteral("iap_data"), profile->iapData()},
        {QStringLiteral("name"), profile->name()},
        {QStringLiteral("client_version"), VERSION},
        {QStringLiteral("language"), language},
        {QStringLiteral("is_ads"), QStringLiteral("false")},
        {QStringLiteral("device_info"), deviceInfo},
    };
    return serviceRequestAddress(apiAddress, fields);
}

QCoro::Task<VoidResult> User::payOrder(ProfilePtr profile)
{
    // Loading is switched off on every return path below, including the early failure; the snack
    // for that failure was already shown by initPaymentAndPrices.
    profile->setIsLoading(true);
    const Result<bool> ready = co_await initPaymentAndPrices();
    if (ready.isFailure()) {
        profile->setIsLoading(false);
        co_return VoidResult::failure(ready.message, ready.errorType, ready.stackTrace);
    }
    try {
        std::optional<Payments> payment;
        // A single method is used without asking, while two or more open the selector. If no
        // method comes back, for example because the selector was dismissed, nothing is paid and
        // the call still returns ok.
        if (m_payments.size() < 2) {
            if (!m_payments.isEmpty())
                payment = m_payments.values().constFirst();
        } else {
            payment = co_await _showPaymentMethodSelector(profile);
        }
        if (payment)
            co_await _payOrderWithPayment(profile, *payment);
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcService).noquote() << "paying the order failed:" << text;
        showSnack(text);
        profile->setIsLoading(false);
        co_return VoidResult::fromException(e);
    }
    profile->setIsLoading(false);
    co_return ok();
}

// Offers the method names in map order. A non-string answer, such as a dismissed prompt, or an
// unknown name gives nullopt.
QCoro::Task<std::optional<Payments>> User::_showPaymentMethodSelector(ProfilePtr profile)
{
    QStringList names;
    for (const auto &p : m_payments.values())
        names << p.name;
    QVariantMap params;
    params.insert(QStringLiteral("title"), inlineText(QStringLiteral("Select Payments"), QStringLiteral("请选择支付方式"),
                                                      QStringLiteral("請選擇付款方式")));
    // The subtitle shows the profile name in brackets, for example "[Monthly]".
    params.insert(QStringLiteral("subtitle"), QLatin1Char('[') + profile->name() + QLatin1Char(']'));
    params.insert(QStringLiteral("options"), names);
    const QString kind = QStringLiteral("paymentMethod");
    const QVariant answer = co_await prompter().ask(kind, params);
    if (answer.typeId() != QMetaType::QString)
        co_return std::nullopt;
    if (const Payments *chosen = m_payments.find(answer.toString())) {
        // Returns a copy because the pointer refers into m_payments, which later calls rebuild.
        Payments copy = *chosen;
        co_return copy;
    }
    co_return std::nullopt;
}

// Maps the answers "refresh" and "cancel" to their actions; any other answer, including a
// non-string, gives nullopt.
QCoro::Task<std::optional<CheckoutAction>> User::_showConfirmDialog()
{
    QVariantMap params;
    params.insert(QStringLiteral("title"), inlineText(QStringLiteral("Confirm"), QStringLiteral("确认"), QStringLiteral("確認")));
    params.insert(QStringLiteral("message"),
                  inlineText(QStringLiteral("Bill may be delay. Refresh again or contact us."),
                             QStringLiteral("支付后可能有几分钟的延迟，如有问题，请联系客服！"),
                             QStringLiteral("付款後可能有幾分鐘延遲，如有問題，請聯絡客服！")));
    params.insert(QStringLiteral("cancelText"), inlineText(QStringLiteral("Don't like it [Cancel]"),
                                                           QStringLiteral("未支付 [取消]"), QStringLiteral("未付款 [取消]")));
    params.insert(QStringLiteral("confirmText"), inlineText(QStringLiteral("Payed [Refresh]"),
                                                            QStringLiteral("已支付 [刷新]"), QStringLiteral("已付款 [刷新]")));
    const QString kind = QStringLiteral("checkout");
    const QVariant answer = co_await prompter().ask(kind, params);
    const QString text = answer.typeId() == QMetaType::QString ? answer.toString() : QString();
    if (text == QLatin1String("refresh"))
        co_return CheckoutAction::refresh;
    if (text == QLatin1String("cancel"))
        co_return CheckoutAction::cancel;
    co_return std::nullopt;
}

QCoro::Task<> User::_payOrderWithPayment(ProfilePtr profile, Payments payment)
{
    profile->setPayment(payment.name);
    // A state without services has no core whose mode could change.
    const bool hasCore = m_globalState && m_globalState->coreHandler();
    if (hasCore)
        co_await m_globalState->tryStopCore();
    // Every exception is caught and held so that tryRecoverCore runs even after a failed payment,
    // and the exception is rethrown only after recovery.
    std::exception_ptr failure;
    try {
        if (payment.isIAP) {
            co_await _payWithIAP(profile, payment);
        } else {
            co_await _payWithExternal(profile, payment);
            // Only external payments ask for confirmation. Refresh checks the order with
            // payIfUnpaid false, so an unpaid answer shows a hint instead of reopening payment;
            // cancel or a dismissed dialog does nothing.
            const std::optional<CheckoutAction> action = co_await _showConfirmDialog();
            if (action == CheckoutAction::refresh)
                co_await validateOrder(false, profile);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (hasCore)
        co_await m_globalState->tryRecoverCore();
    if (failure)
        std::rethrow_exception(failure);
}

// Always returns true once the page has been handed to the browser; it does not wait for the
// payment itself.
QCoro::Task<bool> User::_payWithExternal(ProfilePtr profile, Payments payment)
{
    const QString deviceInfo = co_await getDeviceInfo();
    openInBrowser(paymentPageAddress(profile, payment, deviceInfo));
    co_return true;
}

QCoro::Task<> User::_payWithIAP(ProfilePtr profile, Payments payment)
{
    StorePurchase &store = storePurchase();
    // Availability is checked again at payment time, and an unavailable store throws.
    if (!co_await store.isAvailable())
        throw APPException(QStringLiteral("product empty"));
    // The product is looked up by the plan id. When none is found the message is prefixed with the
    // method name, as in "Google Play Payment Unavailable.".
    const std::optional<QString> product = co_await store.queryProduct(profile->pladID());
    if (!product)
        throw APPException(payment.name + QLatin1Char(' ')
                           + inlineText(QStringLiteral("Payment Unavailable."), QStringLiteral("支付暂不可用"),
                                        QStringLiteral("暫時無法付款")));
    // The profile is recorded under its plan id before buying.
    m_pendingPurchases.insert(profile->pladID(), profile);
    // Any completer left by an earlier purchase is deleted and replaced, so only one purchase is
    // awaited at a time. The QPointer notices if this completer is itself deleted while waiting.
    delete m_iapCompleter;
    m_iapCompleter = new PurchaseCompleter(this);
    QPointer<PurchaseCompleter> completer(m_iapCompleter);
    store.buyConsumable(*product, m_userId);
    // Skips waiting when the purchase completed during buyConsumable or the completer is gone,
    // since the signal would otherwise never arrive.
    if (completer && !completer->isCompleted())
        co_await qCoro(completer.data(), &PurchaseCompleter::completed);
    // deleteLater is used because this code resumes from the completer's own completed signal.
    if (completer)
        completer->deleteLater();
    m_iapCompleter = nullptr;
}

// ---- order checks ----------------------------------------------------------------

QCoro::Task<QString> User::_validateOrder(ProfilePtr profile)
{
    // Builds the check-order URL and parses it strictly, then decodes the body using the reply's
    // content type before JSON parsing, which throws on invalid text.
    const QString address = co_await getAPIAddress();
    const QString deviceInfo = co_await getDeviceInfo();
    const QUrl url = QUrl::fromEncoded(checkOrderAddress(address, profile, deviceInfo).toUtf8(), QUrl::StrictMode);
    const HttpReply reply = co_await httpGet(url);
    const QString text = ProfileItem::decodeBody(reply.body, QString::fromLatin1(reply.header("content-type")));
    const OJson answer = OJson::parse(text.toStdString());
    if (!answer.is_object())
        throw std::runtime_error("check-order: the answer is not a JSON object");
    // An "error" key yields empty content rather than a throw, except that an integer code 194
    // raises the newest-version message.
    if (answer.contains("error")) {
        const auto code = answer.find("code");
        if (code != answer.end() && code->is_number_integer() && code->get<qint64>() == 194)
            throw APPException(inlineTextZh(QStringLiteral("Please Use The Newest Version."), QStringLiteral("请下载使用最新版")));
        co_return QString();
    }
    // A missing or non-boolean "is_pay" throws.
    const auto isPay = answer.find("is_pay");
    if (isPay == answer.end() || !isPay->is_boolean())
        throw std::runtime_error("check-order: \"is_pay\" is not a boolean");
    // Only a paid answer with a non-empty string "profile" returns content; paid without it, or
    // unpaid, gives an empty string.
    if (isPay->get<bool>()) {
        const auto subscription = answer.find("profile");
        if (subscription != answer.end() && subscription->is_string() && !subscription->get<std::string>().empty())
            co_return fromStd(subscription->get<std::string>());
    }
    co_return QString();
}

QCoro::Task<VoidResult> User::validateOrder(bool payIfUnpaid, ProfilePtr profile)
{
    toaster().dismiss();
    profile->setIsLoading(true);
    // Starts as a failure so that any path not setting it reports failure.
    VoidResult outcome = VoidResult::failure();
    bool paid = false;
    try {
        const QString content = co_await _validateOrder(profile);
        // The fetched content is stored before isPaid is asked, so the paid check looks at what
        // was just fetched.
        profile->setContent(content);
        if (profile->isPaid()) {
            paid = true;
            outcome = ok();
        } else {
            // Both unpaid branches return a profileUnpay failure, even when payOrder runs and
            // succeeds.
            if (payIfUnpaid)
                co_await payOrder(profile);
            else
                showSnack(inlineText(QStringLiteral("Click to complete order."),
                                     QStringLiteral("订单未支付，点击订阅即可打开支付页面"),
                                     QStringLiteral("訂單未付款，點擊訂閱即可開啟付款頁面")),
                          false, true);
            outcome = VoidResult::failure(std::nullopt, ErrorType::profileUnpay);
        }
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcService).noquote() << "checking the order failed:" << text;
        showSnack(text, false, true);
        outcome = VoidResult::fromException(e);
    }
    // This cleanup runs after success, unpaid and exception alike: loading off, update time
    // refreshed, listeners notified.
    profile->setIsLoading(false);
    profile->refreshUpdateTime();
    if (m_globalState)
        m_globalState->notify();
    // Only a paid profile is pushed to updateProfile, after the notify above.
    if (paid && m_globalState)
        co_await m_globalState->updateProfile(profile);
    co_return outcome;
}

// ---- the shop ----------------------------------------------------------------------

QCoro::Task<> User::placeOrder(OJson plan)
{
    // A plan needs text "id" and "name"; otherwise it throws before any state changes.
    if (!plan.is_object() || !plan.contains("id") || !plan["id"].is_string() || !plan.contains("name")
        || !plan["name"].is_string())
        throw std::runtime_error("price list: a plan lacks a text \"id\" or \"name\"");
    ProfileItem::Fields fields;
    fields.userID = m_userId;
    fields.pladID = fromStd(plan["id"].get<std::string>());
    auto profile = std::make_shared<ProfileItem>(QString(), fromStd(plan["name"].get<std::string>()),
                                                 ProfileContentType::remote, std::move(fields));
    // Leaves shopping mode before branching, so the shop closes even for custom plans.
    m_globalState->setIsShopping(false);
    m_globalState->notify();
    // Custom plans only open the address stored under contact_url and are never added as profiles.
    if (profile->isCustom()) {
        const QString key = QStringLiteral("contact_url");
        co_await getAndOpen(key);
        co_return;
    }
    // The profile is listed and marked to reveal before it is checked or paid.
    m_globalState->setProfileToReveal(profile);
    m_globalState->addProfile(profile);
    // Free plans are checked without opening payment; all others go through payOrder.
    if (profile->isFree())
        co_await validateOrder(false, profile);
    else
        co_await payOrder(profile);
}

namespace {

// Turns a placeOrder exception into a log line and a snack. The job finishes with true only when
// placeOrder returned, and only if the job still exists.
QCoro::Task<> placeAndFinish(User *user, OJson plan, QPointer<UiJob> job)
{
    bool placed = false;
    try {
        co_await user->placeOrder(std::move(plan));
        placed = true;
    } catch (const std::exception &e) {
        const QString text = exceptionText(e);
        qCCritical(lcService).noquote() << "placing the order failed:" << text;
        showSnack(text);
    }
    if (job)
        job->finish(placed);
}

// The job finishes true only for a paid order; unpaid orders return profileUnpay, so it finishes
// false.
QCoro::Task<> validateAndFinish(User *user, ProfilePtr profile, bool payIfUnpaid, QPointer<UiJob> job)
{
    const VoidResult result = co_await user->validateOrder(payIfUnpaid, profile);
    if (job)
        job->finish(!result.isFailure());
}

} // namespace

// Returns an invalid QVariant when no prices are loaded or the key is missing.
QVariant User::catalogue(const QString &localeKey) const
{
    if (!m_prices)
        return {};
    auto it = m_prices->find(toStd(localeKey));
    if (it == m_prices->end())
        return {};
    const std::string text = dumpJson(*it);
    // Wrapping the dump in a list lets any JSON value, including a plain string or number, pass
    // through QJsonDocument, which holds only an object or array; element 0 is then that value.
    return QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]")).array().at(0).toVariant();
}

QVariant User::shopTabs() const
{
    const QString language = m_globalState ? m_globalState->language() : QString();
    // Tabs are keyed by the parsed locale's name, the same key payFromShop uses.
    return catalogue(parseLocale(language).name());
}

QObject *User::payFromShop(const QString &planId, int tabIndex)
{
    // An empty plan id shows a hint; every other rejection below returns nullptr silently.
    if (planId.isEmpty()) {
        showSnack(inlineText(QStringLiteral("Please Choose A Plan."), QStringLiteral("请选择商品"), QStringLiteral("請選擇商品")));
        return nullptr;
    }
    if (!m_prices || !m_globalState)
        return nullptr;
    auto tabs = m_prices->find(toStd(parseLocale(m_globalState->language()).name()));
    // The tab index must fall inside the tab list for the current locale, for example 0 to 2 for
    // three tabs.
    if (tabs == m_prices->end() || !tabs->is_array() || tabIndex < 0 || tabIndex >= int(tabs->size()))
        return nullptr;
    const OJson &tab = (*tabs)[size_t(tabIndex)];
    if (!tab.is_object() || !tab.contains("item") || !tab["item"].is_array())
        return nullptr;
    std::optional<OJson> chosen;
    // If several plans share the id, the last one wins.
    for (const auto &plan : tab["item"])
        if (plan.is_object() && plan.contains("id") && plan["id"] == toStd(planId))
            chosen = plan;
    if (!chosen)
        return nullptr;
    // The job is returned at once, and placeAndFinish finishes it later through a QPointer, so a
    // deleted job is simply skipped.
    auto *job = new UiJob;
    startDetached(placeAndFinish(this, std::move(*chosen), job), "placing an order");
    return job;
}

QObject *User::startValidateOrder(const QString &profileId, bool payIfUnpaid)
{
    auto *job = new UiJob;
    // An unknown id, or a missing global state, finishes the job as failed right away without
    // starting a check.
    const ProfilePtr profile = m_globalState ? m_globalState->getProfileItemById(profileId) : nullptr;
    if (!profile) {
        job->finish(false);
        return job;
    }
    startDetached(validateAndFinish(this, profile, payIfUnpaid, job), "checking an order");
    return job;
}
