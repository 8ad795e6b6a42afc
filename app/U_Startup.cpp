#include "app/U_Startup.h"
#include "app/Splash.h"
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>

QString StartupErrorText(const QString& message) {
    return QStringLiteral("Quillory startup error: ") + message + QStringLiteral("\n\n") +
           QStringLiteral("The application will now exit.");
}

int RunApplication(int& argc, char** argv) {
    std::unique_ptr<QApplication> app;
    try {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Quillory"));
        // The splash is the only window shown at first; its timer hands over to the main window.
        auto* splash = new TForm2();
        Form2 = splash;
        auto* main = new TForm1();
        splash->MainForm = main;
        splash->show();
        const int code = app->exec();
        delete main;
        delete splash;
        Form2 = nullptr;
        return code;
    } catch (const std::exception& e) {
        const QString text = StartupErrorText(QString::fromLocal8Bit(e.what()));
        DebugLogException(QStringLiteral("Startup"), e);
        if (app)
            QMessageBox::critical(nullptr, QStringLiteral("Quillory"), text);
        else
            fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    return 0;
}
