/*
 * Answers the store purchase interface on a platform without a store: unavailable, no products,
 * purchases ignored; one static object serves every caller.
 */
#include "platform/store_purchase.h"

namespace {

class NoStorePurchase final : public StorePurchase
{
public:
    QCoro::Task<bool> isAvailable() override { co_return false; }
    QCoro::Task<std::optional<QString>> queryProduct(QString) override { co_return std::nullopt; }
    void buyConsumable(const QString &, const QString &) override {}
};

} // namespace

StorePurchase &storePurchase()
{
    static NoStorePurchase none;
    return none;
}
