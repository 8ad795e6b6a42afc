/*
 * Gives the main window its title and starting size.
 */
#include "app/MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Quillory"));
    resize(1280, 800);
}
