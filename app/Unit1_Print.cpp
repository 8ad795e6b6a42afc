// Printing the displayed picture on one page: the print window with its page preview, and the
// page painting shared with the PDF printer.
#include "app/Unit1.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_PanelHandlers.h"
#include "core/U_WorkState.h"
#include "core/U_dictionary.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Dots per inch for the printed page: at 300, a 210 mm wide sheet is about 2480 pixels across.
constexpr int kPrintDpi = 300;

// The page preview: a sheet with the picture placed as it will print.
class TPagePreview : public QWidget {
public:
    // Called on every paint, so the preview follows the current state of the controls; a control
    // only has to request an update.
    std::function<TPrintPreview(QSizeF)> Layout;
    gfx::ImagePtr Picture;
    TPagePreview(QWidget* parent) : QWidget(parent) { setFixedSize(309, 323); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!Picture || !Layout) return;
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(0x01314158));
        const TPrintPreview l = Layout(size());
        p.fillRect(l.paper, Qt::white);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(l.paper);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Whatever reaches past the printable area is cut off here too; the save and restore
        // around it keep the clip from outliving the picture.
        p.setClipRect(l.printable, Qt::IntersectClip);
        p.drawImage(l.picture, Picture->qimage());
        p.restore();
    }
};

// Falls back to A4, turned to match the orientation, when the printer reports no usable page size.
QSizeF PaperMm(QPrinter& printer, bool landscape) {
    const QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    if (mm.width() > 1 && mm.height() > 1) return mm;
    return landscape ? QSizeF(297, 210) : QSizeF(210, 297);
}

}  // namespace

// Flattens the picture onto a white sheet of its own size, then scales that into the rectangle
// computed for the mode. Returns without printing or a message if painting on the printer cannot
// begin.
void PrintPicture(QPrinter& printer, const gfx::Image& img, TPrintScale mode, double marginMm, int imageDpi) {
    printer.setResolution(kPrintDpi);
    // Puts the origin at the paper's corner instead of the printable area's, which matches the
    // full paper size used for the layout below.
    printer.setFullPage(true);
    QPainter p;
    if (!p.begin(&printer)) return;
    // Transparent areas print white.
    QImage sheet(img.width(), img.height(), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    {
        // The inner scope ends this painter before the sheet is drawn on the page.
        QPainter sp(&sheet);
        sp.drawImage(0, 0, img.qimage());
    }
    const QRectF page = printer.paperRect(QPrinter::DevicePixel);
    const QRectF r = PrintPictureRect(mode, page.size(), printer.logicalDpiX(), printer.logicalDpiY(), marginMm, imageDpi,
                                      QSize(img.width(), img.height()));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(r, sheet);
    p.end();
}

// Builds a modal dialog around one QPrinter that the controls, the preview and the final print
// share. Does nothing while an effect runs or when there is no picture.
void SpeedButton7Click(TForm1& f) {
    TWorkState& w = Work();
    if (f.IsEffectRunning() || !w.VAzImage) return;
    // Scaling and margin are remembered between openings while the program runs; the image DPI
    // starts at 300 each time.
    static int lastMode = 0;
    static double lastMargin = 10;
    QDialog dlg(&f);
    dlg.setWindowTitle(Translate("Print"));
    auto* form = new QFormLayout;
    auto* printers = new QComboBox(&dlg);
    const QStringList names = QPrinterInfo::availablePrinterNames();
    printers->addItems(names);
    const QString def = QPrinterInfo::defaultPrinterName();
    if (names.contains(def)) printers->setCurrentText(def);
    auto* setup = new QPushButton(Translate("Printer"), &dlg);
    auto* landscape = new QCheckBox(Translate("Landscape"), &dlg);
    landscape->setChecked(w.FOrientationLandscape);
    auto* mode = new QComboBox(&dlg);
    // The order matters: the index is cast straight to TPrintScale, and the third item is the one
    // that enables the DPI box.
    mode->addItems({Translate("Best Fit"), Translate("Stretch to Fill"), Translate("Original Size")});
    // Chosen before the handlers are wired, since the wiring reads this index for the DPI box's
    // first state.
    mode->setCurrentIndex(lastMode);
    auto* margin = new QDoubleSpinBox(&dlg);
    margin->setRange(0, 100);
    margin->setValue(lastMargin);
    auto* dpi = new QSpinBox(&dlg);
    dpi->setRange(10, 2400);
    dpi->setValue(300);
    auto* preview = new TPagePreview(&dlg);
    preview->Picture = w.VAzImage;
    QPrinter printer(QPrinter::HighResolution);
    // Copies the chosen name and orientation into the printer and repaints the preview. With no
    // printers listed the index is -1 and the name is left alone.
    const auto choosePrinter = [&] {
        if (printers->currentIndex() >= 0) printer.setPrinterName(printers->currentText());
        printer.setPageOrientation(landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
        preview->update();
    };
    preview->Layout = [&](QSizeF view) {
        return PrintPreviewLayout(TPrintScale(mode->currentIndex()), view, PaperMm(printer, landscape->isChecked()),
                                  margin->value(), dpi->value(), QSize(w.VAzImage->width(), w.VAzImage->height()));
    };
    QObject::connect(printers, &QComboBox::currentIndexChanged, &dlg, choosePrinter);
    QObject::connect(landscape, &QCheckBox::toggled, &dlg, [&](bool on) {
        w.FOrientationLandscape = on;
        choosePrinter();
    });
    WirePrintPanelHandlers(printers, mode, dpi, [preview] { preview->update(); });
    QObject::connect(margin, &QDoubleSpinBox::valueChanged, preview, qOverload<>(&QWidget::update));
    QObject::connect(dpi, &QSpinBox::valueChanged, preview, qOverload<>(&QWidget::update));
    QObject::connect(setup, &QPushButton::clicked, &dlg, [&] {
        QPrintDialog pd(&printer, &dlg);
        if (pd.exec() != QDialog::Accepted) return;
        // Refilling the list selects its first entry. Unblocked, that would run choosePrinter and
        // overwrite the printer just picked in the system dialog before its name is read below.
        const QSignalBlocker block(printers);
        printers->clear();
        printers->addItems(QPrinterInfo::availablePrinterNames());
        printers->setCurrentText(printer.printerName());
        // If this changes the box, its toggled handler also stores the orientation and applies it
        // to the printer; the list already shows the right name by then.
        landscape->setChecked(printer.pageLayout().orientation() == QPageLayout::Landscape);
        preview->update();
    });
    form->addRow(Translate("Printer"), printers);
    form->addRow(QString(), setup);
    form->addRow(QString(), landscape);
    form->addRow(Translate("Scaling"), mode);
    form->addRow(Translate("Margin (mm)"), margin);
    form->addRow(Translate("Image DPI"), dpi);
    auto* buttons = new QDialogButtonBox(&dlg);
    buttons->addButton(Translate("Print"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Translate("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto* row = new QHBoxLayout(&dlg);
    auto* left = new QVBoxLayout;
    left->addLayout(form);
    left->addStretch();
    left->addWidget(buttons);
    row->addLayout(left);
    row->addWidget(preview);
    // Applies the initial list entry and orientation, which were set before the signals were
    // connected.
    choosePrinter();
    const bool print = dlg.exec() == QDialog::Accepted;
    // Kept after Cancel as well as after Print.
    lastMode = mode->currentIndex();
    lastMargin = margin->value();
    // The picture is checked again because the dialog ran its own event loop since the first
    // check.
    if (print && w.VAzImage) PrintPicture(printer, *w.VAzImage, TPrintScale(lastMode), margin->value(), dpi->value());
}
