#include "app/U_Startup.h"
#include "app/Splash.h"
#include "app/U_AppException.h"
#include "app/Unit1.h"
#include "app/U_StartupClock.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_ThemeUI.h"
#include "app/U_ZoomView.h"
#include "app/doc/U_WindowChrome.h"
#include "core/U_Settings.h"
#include "assets/U_repository.h"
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
    std::unique_ptr<TQuilloryApplication> app;
    try {
        PrepareUIZoomBeforeApplication();
        // Qt's own dialogs take the theme's palette and style sheet; a desktop's native ones would not.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        app = std::make_unique<TQuilloryApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Quillory"));
        // Docks match the window to the installed desktop entry and its icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("quillory"));
        QApplication::setWindowIcon(ProgramIcon());
        TForm2::ApplyInterFontToAllForms();
        // A zoom below 100 % set in the settings shows the splash at it already (the automatic one
        // is known once the main window shows).
        if (RunningUIZoom() == 1.0)
            StageWindowsAt(chrome::ViewZoomForZoom(chrome::UIZoomFromSetting(GetSetting(QStringLiteral("uizoom")), 1.0)));
        // The splash is the only window shown at first; its timer hands over to the main window.
        auto* splash = new TForm2();
        Form2 = splash;
        // Painted before the other windows are built, so it stands while the repository loads.
        splash->show();
        QApplication::processEvents();
        auto* main = new TForm1();
        const qint64 mainMs = StartupTimingMark("main window built");
        // Only the start picture is decoded now; the rest of the repository follows on a worker.
        StartForm3([] { StartupTimingMark("repository loaded on its worker"); });
        const qint64 repoMs = StartupTimingMark("start picture ready");
        DebugLogFmt("Startup: main window built at %lld ms, start picture at %lld ms", mainMs, repoMs);
        splash->MainForm = main;
        const int code = app->exec();
        delete main;
        DestroyForm3();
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
