#pragma once
// Small handlers of panels whose logic lives elsewhere: the print window's printer and scaling
// lists, the "Show original image" split view and the "100%" label of the side preview's zoom.
#include <functional>

class QComboBox;
class QWidget;
class TForm1;
class TPreviewImage;

// The printer list widens to 200 while the pointer is over it and returns to 130; the image
// resolution box is enabled exactly for the third scaling item ("Original Size"), and every
// change of scaling refreshes the preview.
void WirePrintPanelHandlers(QComboBox* cbPrinters, QComboBox* cbScaleMode, QWidget* nbImageDPI,
                            std::function<void()> updatePreview);
void cbScaleModeChange(QComboBox* cbScaleMode, QWidget* nbImageDPI, const std::function<void()>& updatePreview);
// The split divider shows exactly while checked; checking places it anew, unchecking leaves it.
void CheckBox1Change(TForm1& form, bool checked);
// The "100%" label: zoom 1, the zoomed preview redrawn, the debounce restarted, the label text.
// The label is clickable once wired.
void WirePreviewZoomLabel(TPreviewImage& preview);
void Label22Click(TPreviewImage& preview);
