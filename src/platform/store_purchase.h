#pragma once
#include <QCoroTask>
#include <QString>
#include <optional>

// The platform's store purchase facility. Desktop Linux has none: it reports
// unavailable and the store method is never offered.
class StorePurchase
{
public:
    virtual ~StorePurchase() = default;
    virtual QCoro::Task<bool> isAvailable() = 0;
    // The store's identifier of the product, or none when the store has no such product.
    virtual QCoro::Task<std::optional<QString>> queryProduct(QString productId) = 0;
    // Starts a consumable purchase; the outcome arrives later through the store.
    virtual void buyConsumable(const QString &productId, const QString &applicationUserName) = 0;
};

StorePurchase &storePurchase();
