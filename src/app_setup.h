#pragma once
#include <QStringList>

class QApplication;
class QQmlApplicationEngine;
class GlobalProvider;

// True when the arguments hold the exact element "--autostart".
bool isAutostart(const QStringList &arguments);

// Makes the backend objects known to QML (the GlobalProvider instance keeps C++ ownership).
void registerQmlBackend(GlobalProvider &provider);

// The whole client: state, window, event loop. Returns the exit code.
int runLumora(QApplication &app);
