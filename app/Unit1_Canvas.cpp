// Showing the displayed picture.
#include "app/Unit1.h"
#include "app/U_Canvas.h"
#include "core/U_WorkState.h"
#include <QLabel>

void TForm1::RedrawCanvas() {
    SkPaintBox1->SetImage(Work().VAzImage);
    DropZoneRect->setVisible(!Work().VAzImage);
}

void TForm1::DisplayedImageChanged() { RedrawCanvas(); }
