// Window chrome, layout, menus and languages: the least the start-up needs. The window-chrome unit
// replaces this file.
#include "app/Unit1.h"
#include "app/U_Expander.h"
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>

void TForm1::LayoutWindowButtons() {}
void TForm1::RepositionPictos() {}
void TForm1::UpdateMinConstraintsForWorkArea() { setMinimumSize(1000, 640); }
void TForm1::UpdateScaleForCurrentMonitor() {}
void TForm1::UpdateUIZoomMenuLabel() {}
double TForm1::ComputeAutoUIZoom() { return 1.0; }

// With the system's decorations the window manager maximises the frame, so the title bar stays
// on the screen (a client geometry of the whole work area pushed it off the top) and the window
// can still be moved, resized and restored.
void TForm1::MaxButtonClick() { setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized); }
void TForm1::MaximizeToPhysicalWorkArea() { MaxButtonClick(); }

void TForm1::SetupUILabelMarquee() {}
void TForm1::SetupExpanderMarquee() {}
void TForm1::FitButtonTexts() {}
void TForm1::SyncExpanderArrows() {}
void TForm1::FitHistoryToggleWidth() {}
void TForm1::ScrollToOpenedCategory(TExpander* expander) {
    if (expander && expander->IsExpanded()) LeftPanel->ensureWidgetVisible(expander, 0, 0);
}
void TForm1::SwitchLanguage(const QString&) {}
void TForm1::DetectAndSetSystemLanguage() {}
void TForm1::Check4Update(bool) {}
void TForm1::MonitorCheckTimerTimer() {}
