// The pause button of the program bar. The pause-and-cancel unit replaces this file.
#include "app/Unit1.h"
#include <QPushButton>

void TForm1::ShowPauseButton(bool show) {
    if (show) {
        QWidget* bar = PauseRect->parentWidget();
        PauseRect->move(bar->width() - PauseRect->width() - 16, (bar->height() - PauseRect->height()) / 2);
        PauseRect->show();
    } else {
        PauseRect->hide();
    }
}
