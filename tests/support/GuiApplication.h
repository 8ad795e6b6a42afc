#pragma once
// The application object that picture decoding and fonts need, made once per test program.
#include <QGuiApplication>

namespace qltest {

inline void EnsureGuiApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
}

}  // namespace qltest
