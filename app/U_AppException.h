#pragma once
// The program's handler of exceptions that no event handler caught: the application object
// catches them around every event it delivers, logs them and shows their message; the program
// goes on with the user's picture.
#include <QApplication>
#include <exception>

class TQuilloryApplication : public QApplication {
public:
    TQuilloryApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// Logs "!!! UNHANDLED <class>: <message>" and shows the message (through the main window when it
// exists). Never throws.
void AppException(const std::exception* e);
