#pragma once
#include "core/net.h"
#include "foundation/result.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

// The client side of the VUZ service, the local helper that runs the core.
//
// Test overrides: LUMORA_VUZ_PROGRAM names the service executable (default
// "<dir of this executable>/vuz/vuz"); LUMORA_VUZ_PORT the port it listens on
// (default: the vuzPort build setting, 9413).

// "http://127.0.0.1:9413", the service's base URL and the Origin every request carries.
QString vuzBaseUrl();
QString vuzProgramPath();

// Starts the service once, without waiting for it; its output goes to the console
// prefixed "VUZ: ". A failed start is logged. Always succeeds.
QCoro::Task<VoidResult> runVUZ();
// Asks the service to (re)start the core with this configuration. Throws when the
// service cannot be reached within 5 seconds; the answer itself is not judged.
QCoro::Task<HttpReply> runCoreWithVUZ(QString config);
// Asks the service to stop the core; failures are logged and swallowed.
QCoro::Task<VoidResult> closeCoreWithVUZ();
// Asks the service started by runVUZ to exit, then ends its process.
QCoro::Task<VoidResult> quitVUZ();

// The one form POST to the service: the caller's fields, then "key"; "Origin" set;
// 5-second deadline. Throws when the exchange does not complete.
QCoro::Task<HttpReply> httpPost(QString url, QList<QPair<QString, QString>> fields);
