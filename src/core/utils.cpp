#include "core/utils.h"

#include <QCoroTimer>
#include <QTcpServer>
#include <QUuid>
#include <stdexcept>

int directAPIPortMirror = 0;
QString appLifecycleState = QStringLiteral("resumed");

QCoro::Task<> delay()
{
    co_await QCoro::sleepFor(std::chrono::seconds(1));
}

QCoro::Task<int> getUnusedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no loopback socket could be opened: " + server.errorString().toStdString());
    const int port = server.serverPort();
    server.close();
    co_return port;
}

QString uuidWithoutBash()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
}

QLocale parseLocale(const QString &text)
{
    const QStringList parts = text.toLower().split(QLatin1Char('_'));
    if (parts.contains(QStringLiteral("hk")) || parts.contains(QStringLiteral("tw")))
        return QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::HongKong);
    if (parts.contains(QStringLiteral("en")))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}
