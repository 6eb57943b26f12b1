/*
 * Draws the application icon at several sizes and builds a desktop shell that keeps the window
 * behind a tray icon with a two-entry menu. DesktopShell's constructor builds the menu and keys
 * each action by object name, so retranslate and menuAction find the actions without keeping
 * pointers to them. It also installs itself as an event filter on the window: a close request then
 * hides the window when a tray exists, or starts the quit when there is none. The provider's
 * exiting signal hides the tray icon. connectEditorRequests forwards editor requests to a QML root
 * object by method name.
 */
#include "ui/tray.h"
#include "foundation/log.h"
#include "global_state.h"
#include "l10n/app_localizations.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

// Same geometry as assets/icon/lumora.svg, on a 256-unit canvas.
QImage drawIcon(int size)
{
    // Premultiplied ARGB filled with transparency keeps everything outside the rounded tile
    // see-through.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by size/256 lets every coordinate below stay on the 256-unit canvas; at size 32 the
    // factor is 0.125, so the 240-unit tile becomes 30 pixels.
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient tile(8, 8, 248, 248);
    tile.setColorAt(0, QColor(0x39, 0x49, 0xAB));
    tile.setColorAt(1, QColor(0x00, 0x89, 0x7B));
    QPainterPath square;
    square.addRoundedRect(QRectF(8, 8, 240, 240), 56, 56);
    p.fillPath(square, tile);

    // save/restore confines the translate and rotate to the tilted ellipse, so the circles after
    // it use unrotated canvas coordinates.
    p.save();
    p.translate(128, 136);
    p.rotate(-28);
    QColor orbit(Qt::white);
    orbit.setAlphaF(0.55);
    p.setPen(QPen(orbit, 10));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), 84, 38);
    p.restore();

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xF8, 0xE1));
    p.drawEllipse(QPointF(128, 132), 40, 40);
    p.setBrush(QColor(0xFF, 0xD5, 0x4F));
    p.drawEllipse(QPointF(128, 132), 26, 26);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(194, 92), 14, 14);
    return image;
}

} // namespace

QIcon appIcon()
{
    // The lambda runs once, on the first call, and renders all eight sizes; later calls return the
    // same QIcon, which picks the closest pixmap for each requested size.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            i.addPixmap(QPixmap::fromImage(drawIcon(size)));
        return i;
    }();
    return icon;
}

DesktopShell::DesktopShell(GlobalProvider &state, QWindow *window, bool trayAvailable, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_window(window)
{
    // Without a tray, m_menu and m_tray stay null; menuAction, retranslate, removeTrayIcon and
    // eventFilter all check for that.
    if (trayAvailable) {
        // The menu has no parent, so the destructor deletes it explicitly.
        m_menu = new QMenu;
        // Created with empty text, which retranslate fills; the object names are the keys that
        // menuAction and menuKeys report.
        QAction *show = m_menu->addAction(QString());
        show->setObjectName(QStringLiteral("show"));
        QAction *separator = m_menu->addSeparator();
        separator->setEnabled(false);
        QAction *exit = m_menu->addAction(QString());
        exit->setObjectName(QStringLiteral("exit"));
        connect(show, &QAction::triggered, this, &DesktopShell::showWindow);
        connect(exit, &QAction::triggered, &m_state, &GlobalProvider::startDestopQuit);

        m_tray = new QSystemTrayIcon(appIcon(), this);
        m_tray->setToolTip(QStringLiteral("Orvane"));
        m_tray->setContextMenu(m_menu);
        // The right button opens the context menu by itself; the left one does the same here.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is the plain click; other activation reasons are left to the platform.
            if (reason == QSystemTrayIcon::Trigger)
                m_menu->popup(QCursor::pos());
        });
        // Run once here so the entries have text before the icon shows, then again on every
        // language change.
        retranslate();
        connect(&L10nBridge::instance(), &L10nBridge::changed, this, &DesktopShell::retranslate);
        m_tray->show();
    } else {
        qCInfo(lcUi) << "no system tray: closing the window exits";
    }
    // Connected even without a tray, where removeTrayIcon does nothing.
    connect(&m_state, &GlobalProvider::exiting, this, &DesktopShell::removeTrayIcon);
    // With no window, no filter is installed and close events reach the window unchanged.
    if (m_window)
        m_window->installEventFilter(this);
}

DesktopShell::~DesktopShell()
{
    // Hides the icon before the QSystemTrayIcon child is destroyed with this object.
    removeTrayIcon();
    delete m_menu;
}

bool DesktopShell::systemTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopShell::retranslate()
{
    if (QAction *a = menuAction(QStringLiteral("show")))
        a->setText(appLocalizations().show());
    if (QAction *a = menuAction(QStringLiteral("exit")))
        a->setText(appLocalizations().exit());
}

void DesktopShell::removeTrayIcon()
{
    if (m_tray)
        m_tray->hide();
}

QAction *DesktopShell::menuAction(const QString &key) const
{
    if (!m_menu)
        return nullptr;
    const auto actions = m_menu->actions();
    // Separators are skipped explicitly, so a key of "" returns null rather than the separator.
    for (QAction *a : actions)
        if (!a->isSeparator() && a->objectName() == key)
            return a;
    return nullptr;
}

QStringList DesktopShell::menuKeys() const
{
    QStringList keys;
    if (!m_menu)
        return keys;
    const auto actions = m_menu->actions();
    for (QAction *a : actions)
        keys << (a->isSeparator() ? QString() : a->objectName());
    return keys;
}

void DesktopShell::showWindow()
{
    if (!m_window)
        return;
    // hideWindow sets Qt::Tool after hiding and this clears it before showing, so the flag is set
    // only while the window is hidden.
    m_window->setFlag(Qt::Tool, false);
    m_window->show();
    m_window->raise();
    // raise and requestActivate bring the window forward and ask for focus; the window system may
    // still refuse activation.
    m_window->requestActivate();
}

void DesktopShell::hideWindow()
{
    if (!m_window)
        return;
    m_window->hide();
    m_window->setFlag(Qt::Tool, true);
}

void DesktopShell::onLaunchMessage(const QString &url)
{
    showWindow();
    // An empty message only shows the window.
    if (!url.isEmpty())
        m_state.onProtocolUrlReceived(url);
}

bool DesktopShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // Ignoring the event and returning true keeps the window from closing itself; instead it
        // is hidden, or the quit is started when there is no tray to bring it back.
        event->ignore();
        if (m_tray)
            hideWindow();
        else
            m_state.startDestopQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void connectEditorRequests(GlobalProvider &state, QObject *root)
{
    // The QPointer makes the lambda do nothing once root is destroyed; root as the connection
    // context also drops the connection then.
    QPointer<QObject> target(root);
    QObject::connect(&state, &GlobalProvider::openEditorRequested, root, [target](const QString &name, const QString &url) {
        if (!target)
            return;
        // Called by name with four QVariant arguments (empty string, true, name, url); if root has
        // no such method, invokeMethod returns false and nothing happens.
        QMetaObject::invokeMethod(target, "openEditor", Q_ARG(QVariant, QString()), Q_ARG(QVariant, true),
                                  Q_ARG(QVariant, name), Q_ARG(QVariant, url));
    });
}
