/*
 * Creates the widget application and hands control to runLumora.
 */
#include "app_setup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    return runLumora(app);
}
