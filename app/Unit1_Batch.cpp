// The main window's entry to batch processing: the panel and loop live in app/U_BatchMode, made
// on the first opening as a child of the window.
#include "app/U_BatchMode.h"
#include "app/Unit1.h"

TBatchMode* TForm1::BatchMode() const { return findChild<TBatchMode*>(QStringLiteral("BatchMode"), Qt::FindDirectChildrenOnly); }

void TForm1::StartBatchMode() {
    if (QWidget* menu = findChild<QWidget*>(QStringLiteral("MenuContainer"))) menu->hide();
    TBatchMode* b = BatchMode();
    if (!b) b = new TBatchMode(*this);
    b->Open();
}
