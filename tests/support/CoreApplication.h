#pragma once
// The application object that networking and event loops need, made once per test program.
#include <QCoreApplication>

namespace qltest {

inline QCoreApplication& CoreApp() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

}  // namespace qltest
