/*
 * Error kinds and a value-or-failure result shared by operations. Result::failure and
 * fromException fill the optional fields, isFailure reads them, and exceptionText gives the text
 * shown for any caught exception, preferring an APPException's own message.
 */
#pragma once
#include <QString>
#include <exception>
#include <optional>
#include <utility>

enum class ErrorType { unknow, failedToDoHTTP, noProfileSeleted, profileUnpay };

inline QString errorTypeText(ErrorType t)
{
    switch (t) {
    // Each text is "ErrorType." followed by the member name as written.
    case ErrorType::unknow: return QStringLiteral("ErrorType.unknow");
    case ErrorType::failedToDoHTTP: return QStringLiteral("ErrorType.failedToDoHTTP");
    case ErrorType::noProfileSeleted: return QStringLiteral("ErrorType.noProfileSeleted");
    case ErrorType::profileUnpay: return QStringLiteral("ErrorType.profileUnpay");
    }
    return {};
}

// Carries a finished, localised message meant for the user.
class APPException : public std::exception
{
public:
    // The UTF-8 copy is made once so what() can return a pointer that lives as long as the
    // exception.
    explicit APPException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Text of whatever was caught, as a handler shows it to the user.
inline QString exceptionText(const std::exception &e)
{
    // An APPException's message is returned as is, without a round trip through the bytes of
    // what().
    if (auto *app = dynamic_cast<const APPException *>(&e))
        return app->message();
    return QString::fromUtf8(e.what());
}

template<typename T>
struct Result
{
    std::optional<T> data;
    std::optional<QString> message;
    std::optional<ErrorType> errorType;
    std::optional<QString> stackTrace;
    bool failed = false;

    // A message or an error kind makes a failure whatever `failed` says.
    bool isFailure() const { return message.has_value() || errorType.has_value() || failed; }

    static Result success(T value)
    {
        Result r;
        r.data = std::move(value);
        return r;
    }
    static Result failure(std::optional<QString> message = std::nullopt,
                          std::optional<ErrorType> type = std::nullopt,
                          std::optional<QString> trace = std::nullopt)
    {
        Result r;
        // failed is set even when no message or kind is given, so failure() with no arguments
        // still reports a failure.
        r.failed = true;
        r.message = std::move(message);
        r.errorType = type;
        r.stackTrace = std::move(trace);
        return r;
    }
    static Result fromException(const std::exception &e, std::optional<ErrorType> type = std::nullopt)
    {
        // stackTrace receives the exception's typeid name, whose form depends on the compiler, not
        // a trace.
        return failure(exceptionText(e), type, QString::fromUtf8(typeid(e).name()));
    }
};

// Operations without a meaningful value carry 0.
using VoidResult = Result<int>;
inline VoidResult ok() { return VoidResult::success(0); }
