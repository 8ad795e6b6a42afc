/*
 * Turns exceptions that escape from event handling into a log line and a message. notify() catches
 * them around the normal delivery, hands them to AppException() and reports the event as not
 * handled.
 */
#include "app/U_AppException.h"
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include <QMessageBox>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {
// typeid on the reference gives the thrown type, not the base: "St13runtime_error" is shown as
// "std::runtime_error". The demangled text is allocated with malloc, hence std::free; if
// demangling fails, the raw name is used.
QString ClassName(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}
}  // namespace

void AppException(const std::exception* e) {
    try {
        const QString cls = e ? ClassName(*e) : QStringLiteral("unknown exception");
        const QString msg = e ? QString::fromUtf8(e->what()) : QString();
        DebugLogFmt("!!! UNHANDLED %s: %s", cls.toUtf8().constData(), msg.toUtf8().constData());
        const QString text = msg.isEmpty() ? cls : msg;
        if (Form1)
            Form1->ShowMessage(text);
        else
            QMessageBox::critical(nullptr, QStringLiteral("Quillory"), text);
    } catch (...) {
        // The handler itself must never end the program.
    }
}

bool TQuilloryApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        AppException(&e);
    } catch (...) {
        AppException(nullptr);
    }
    return false;
}
