#pragma once
// One QApplication for the interface-service tests.
#include <QApplication>

namespace qltest {

inline QApplication& UiServicesApp() {
    static int argc = 1;
    static char name[] = "quillory_ui_services_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? static_cast<QApplication*>(QApplication::instance())
                                                         : new QApplication(argc, argv);
    return *app;
}

}  // namespace qltest
