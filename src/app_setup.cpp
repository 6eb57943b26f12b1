#include "app_setup.h"
#include "constants.h"
#include "foundation/log.h"
#include "global_state.h"
#include "l10n/app_localizations.h"
#include "models/profile_list_model.h"
#include "platform/json_file_store.h"
#include "platform/single_instance.h"
#include "ui/desktop_backend.h"
#include "ui/tray.h"
#include "ui/window_setup.h"

#include <QApplication>
#include <QPalette>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(LumoraPlugin)

bool isAutostart(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--autostart"));
}

void registerQmlBackend(GlobalProvider &provider)
{
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "GlobalProvider", &provider);
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "Toaster", &toaster());
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "L10n", &L10nBridge::instance());
    qmlRegisterSingletonInstance("Lumora.Backend", 1, 0, "LogList", &logTextList());
    qmlRegisterUncreatableType<ProfileListModel>("Lumora.Backend", 1, 0, "ProfileListModel", QStringLiteral("owned by GlobalProvider"));
    qmlRegisterUncreatableType<ProfileItem>("Lumora.Backend", 1, 0, "ProfileItem", QStringLiteral("owned by GlobalProvider"));
    registerUiBackend(provider);
    registerDesktopBackend(provider);
}

namespace {
bool platformIsDark()
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}
} // namespace

int runLumora(QApplication &app)
{
    Logger::install();
    QApplication::setApplicationName(QStringLiteral("lumora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication::setWindowIcon(appIcon());

    // One instance per user: a later launch hands its custom URL over and ends.
    SingleInstance instance;
    const QString launchUrl = SingleInstance::urlArgument(app.arguments());
    if (instance.sendToRunning(launchUrl))
        return 0;
    instance.listen();

    JsonFileStore store(JsonFileStore::defaultPath());
    GlobalProvider::Options options;
    options.store = &store;
    options.platformDark = platformIsDark();
    GlobalProvider provider(options);
    registerQmlBackend(provider);

    QQmlApplicationEngine engine;
    const bool hidden = isAutostart(app.arguments());
    engine.setInitialProperties({{QStringLiteral("startHidden"), hidden}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Lumora/App.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (window) {
        if (hidden) {
            // Out of the taskbar until the user asks for the window.
            window->setFlag(Qt::Tool, true);
            window->hide();
        } else {
            window->show();
        }
        QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
            if (visible)
                window->setFlag(Qt::Tool, false);
        });
    }
    DesktopShell shell(provider, window, DesktopShell::systemTrayAvailable());
    connectEditorRequests(provider, engine.rootObjects().constFirst());
    QObject::connect(&instance, &SingleInstance::messageReceived, &shell, &DesktopShell::onLaunchMessage);
    if (!launchUrl.isEmpty())
        QTimer::singleShot(0, &provider, [&provider, launchUrl] { provider.onProtocolUrlReceived(launchUrl); });
    return app.exec();
}
