#pragma once
#include <QList>
#include <QString>

// One payment method: a web payment page, or the platform store's in-app purchase.
struct Payments
{
    QString name; // shown to the user; key of the method
    QString url; // the payment page; "" for the store method
    bool isIAP = false;
};

// An ordered map from name to method: a later method of the same name replaces the
// earlier one in its place.
class PaymentMap
{
public:
    void insert(Payments payment);
    const Payments *find(const QString &name) const;
    const QList<Payments> &values() const { return m_values; }
    int size() const { return int(m_values.size()); }
    bool isEmpty() const { return m_values.isEmpty(); }
    void clear() { m_values.clear(); }

private:
    QList<Payments> m_values;
};

// The payment confirmation's answer.
enum class CheckoutAction { refresh, cancel };
QString checkoutActionText(CheckoutAction action); // "CheckoutAction.refresh"

// Compares "major.minor.patch" texts as major*10000 + minor*100 + patch; parts after
// the third are ignored. Throws std::invalid_argument when either text has fewer than
// three parts or a part that is not a decimal integer.
bool isVersionBigger(const QString &a, const QString &b);
