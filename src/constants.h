#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Client version, "other" until the start-up reads it.
extern QString VERSION;

// The in-memory log the Logs screen shows (the list output of the logger).
class LogList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    using QObject::QObject;
    const QStringList &lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    int count() const { return m_lines.size(); }
    void append(const QString &line);
    Q_INVOKABLE void clear();

signals:
    void changed();

private:
    QStringList m_lines;
};
LogList &logTextList();

// Routes Qt's logging through the one formatter to the console and to logTextList.
// In a release build the filter drops every event.
namespace Logger {
void install();
bool passesFilter();
}

// The toast service: one toast at a time; QML shows `current`, tests read it.
class Toaster : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(int kind READ kind NOTIFY changed)
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
public:
    enum Kind { Plain = 0, Error = 1, Warning = 2 };
    Q_ENUM(Kind)
    static constexpr int kPlainCloseMs = 3000;

    explicit Toaster(QObject *parent = nullptr);
    QString text() const { return m_text; }
    int kind() const { return m_kind; }
    bool isVisible() const { return m_visible; }

    void show(const QString &message, bool isError, bool isWarnning);
    Q_INVOKABLE void dismiss();

signals:
    void changed();
    void shown(const QString &message, int kind);

private:
    QString m_text;
    int m_kind = Plain;
    bool m_visible = false;
    QTimer m_autoClose;
};
Toaster &toaster();

void showSnack(const QString &message, bool isError = false, bool isWarnning = false);
