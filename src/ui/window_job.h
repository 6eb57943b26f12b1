#pragma once
#include <QObject>

// An operation the window started and waits for (a save, the shop load). Handed to
// QML without a parent, so QML owns it; the operation holds it through a QPointer.
class UiJob : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool done READ done NOTIFY finished)
    Q_PROPERTY(bool ok READ ok NOTIFY finished)
public:
    using QObject::QObject;
    bool done() const { return m_done; }
    bool ok() const { return m_ok; }
    void finish(bool ok)
    {
        if (m_done)
            return;
        m_done = true;
        m_ok = ok;
        emit finished(ok);
    }

signals:
    void finished(bool ok);

private:
    bool m_done = false;
    bool m_ok = false;
};
