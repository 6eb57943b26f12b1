#pragma once
#include <QIcon>
#include <QObject>
#include <QPointer>

class GlobalProvider;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;

// Lumora's own icon (the drawing of assets/icon/lumora.svg), at the usual tray sizes.
QIcon appIcon();

// The window's life on the desktop: the tray icon with its keyed menu ("show",
// separator, "exit"), close-to-tray, and the custom URLs of later launches.
// Without a system tray a close request exits through destopQuit, since nothing
// could bring a hidden window back.
class DesktopShell : public QObject
{
    Q_OBJECT
public:
    DesktopShell(GlobalProvider &state, QWindow *window, bool trayAvailable, QObject *parent = nullptr);
    ~DesktopShell() override;

    static bool systemTrayAvailable();

    void showWindow();
    void hideWindow();
    // Called for a later launch's message ("" = no URL: only show the window).
    void onLaunchMessage(const QString &url);

    bool hasTray() const { return m_tray != nullptr; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QMenu *menu() const { return m_menu; }
    // The menu entry with this key ("show", "exit"), or null.
    QAction *menuAction(const QString &key) const;
    // Keys of the menu in order; "" for the separator.
    QStringList menuKeys() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void retranslate();
    void removeTrayIcon();

    GlobalProvider &m_state;
    QPointer<QWindow> m_window;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_menu = nullptr;
};

// The editor requests of `state` open App.qml's editor on `root`.
void connectEditorRequests(GlobalProvider &state, QObject *root);
