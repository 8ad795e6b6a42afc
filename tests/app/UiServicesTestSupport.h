#pragma once
// One application object for the interface-service tests: the program's own, so an exception in
// an event handler meets the same handler as in the program.
#include "app/U_AppException.h"
#include <QApplication>

namespace qltest {

inline QApplication& UiServicesApp() {
    static int argc = 1;
    static char name[] = "quillory_ui_services_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                         : new TQuilloryApplication(argc, argv);
    return *app;
}

}  // namespace qltest
