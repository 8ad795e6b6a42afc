/*
 * Declares a QMainWindow subclass with its own meta-object, constructible without a parent.
 */
#pragma once
#include <QMainWindow>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};
