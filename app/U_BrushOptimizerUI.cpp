/*
 * Runs the brush optimiser inside an overlay panel and shows its progress. Run takes the masks and
 * steps once, then a timer calls Step, which passes the elapsed time to the optimiser, shows the
 * frame it gives back and calls Finish when no work is left. A non-null FOptimizer is what marks a
 * run as going, so Run, Step and Skip all test it first. Finish gives the brushes to the callback
 * and queues the closing of the overlay; the destructor only stops the timer and puts the cursor
 * back.
 */
#include "app/U_BrushOptimizerUI.h"
#include "app/U_GalleryFrame.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr uint32_t kBackground = 0xFF111827, kCellColour = 0xFF2A3648, kTextColour = 0xFFD5D5D5;
constexpr int kImageW = 496, kImageH = 240;
}  // namespace

using overlay_ui::InterFont;

TFrameBrushOptimizer::TFrameBrushOptimizer(TForm1* owner) : QFrame(owner), FOwner(owner) {
    setObjectName(QStringLiteral("BrushOptimizer"));
    setFixedSize(600, 420);
    setFocusPolicy(Qt::StrongFocus);
    SetDesignStyleSheet(this, QStringLiteral("QFrame#BrushOptimizer { background: %1; border-radius: 15px; }"
                                             "QFrame#BrushOptimizerCell { background: %2; border-radius: 8px; }"
                                             "QLabel { background: transparent; color: %3; }")
                                  .arg(CssColor(kBackground), CssColor(kCellColour), CssColor(kTextColour)));
    auto* title = new QLabel(UiText("Optimizing brushes"), this);
    title->setGeometry(44, 22, 512, 17);
    title->setFont(InterFont(14));
    FCell = new QFrame(this);
    FCell->setObjectName(QStringLiteral("BrushOptimizerCell"));
    FCell->setGeometry(44, 56, 512, 256);
    FImage = new QLabel(FCell);
    FImage->setGeometry(8, 8, kImageW, kImageH);
    FImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    FInfo = new QLabel(this);
    FInfo->setGeometry(44, 324, 512, 17);
    FInfo->setFont(InterFont(13));
    FSkipBtn = new QPushButton(UiText("Skip"), this);
    FSkipBtn->setGeometry(436, 356, 120, 47);
    FSkipBtn->setCursor(Qt::PointingHandCursor);
    SetStyleName(FSkipBtn, QStringLiteral("ghostbuttonstyle"));
    connect(FSkipBtn, &QPushButton::clicked, this, &TFrameBrushOptimizer::SkipBtnClick);
    FTimer = new QTimer(this);
    FTimer->setInterval(kTickMs);
    connect(FTimer, &QTimer::timeout, this, &TFrameBrushOptimizer::Step);
}

TFrameBrushOptimizer::~TFrameBrushOptimizer() {
    // Closed mid-run (the overlay or the window): the run ends here and hands nothing over.
    FTimer->stop();
    // The wait cursor sits on the owner, not on this panel, so it would outlast the panel if it
    // were not undone here.
    RestoreCursor();
}

bool TFrameBrushOptimizer::Run(std::vector<std::vector<uint8_t>> Masks, TDone Done) {
    if (FOptimizer) {
        DebugLog(QStringLiteral("Brush optimiser: refused, a run is going"));
        return false;
    }
    FOptimizer = std::make_unique<TBrushOptimizer>(std::move(Masks));
    FDone = std::move(Done);
    FSkipBtn->setFocus();
    if (FOwner) {
        FOwner->setCursor(Qt::WaitCursor);
        FCursorSet = true;
    }
    FClock.start();
    Step();  // the first frame at once; an empty list ends here
    // Step may already have finished the run and cleared FOptimizer; starting the timer regardless
    // would leave it ticking with nothing to do.
    if (FOptimizer) FTimer->start();
    return true;
}

// Only tells the optimiser. The run still ends through Step and Finish, so the callback gets its
// brushes after a skip too.
void TFrameBrushOptimizer::SkipBtnClick() {
    if (FOptimizer) FOptimizer->Skip();
}

void TFrameBrushOptimizer::Step() {
    if (!FOptimizer) return;
    TBrushOptimizer::TFrame f;
    const bool more = FOptimizer->Tick(uint32_t(FClock.elapsed()), f);
    // Shown before the end is handled, so a frame that comes with the last step still reaches the
    // screen.
    if (f.Show) ShowBrush(f.Brush, f.Index, f.Count);
    if (!more) Finish();
}

void TFrameBrushOptimizer::ShowBrush(const TOPBrush& b, int Index, int Count) {
    // Keeps the loops below inside Px. A brush that fails the test leaves the previous picture
    // standing, while the text under it is still updated.
    if (b.W > 0 && b.H > 0 && b.Px.size() >= size_t(b.W) * size_t(b.H) * 4) {
        // White mask on a transparent picture, over the cell's colour.
        QImage img(kImageW, kImageH, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < kImageH; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            // Nearest-row lookup that stretches the brush to the whole image: with b.H = 120, y =
            // 239 gives row 239 * 120 / 240 = 119, the last one, so the index stays below b.H.
            const uint8_t* src = b.Px.data() + size_t(y * b.H / kImageH) * size_t(b.W) * 4;
            for (int x = 0; x < kImageW; ++x) {
                const uint32_t m = src[size_t(x * b.W / kImageW) * 4 + 3];
                // Copies the mask into all four bytes: 0x80 becomes 0x80808080, which is white at
                // half alpha in premultiplied form.
                row[x] = m * 0x01010101u;
            }
        }
        FImage->setPixmap(QPixmap::fromImage(img));
    }
    FInfo->setText(TBrushOptimizer::InfoText(b, Index, Count));
}

void TFrameBrushOptimizer::Finish() {
    FTimer->stop();
    RestoreCursor();
    // Moved to a local so that Running() is already false inside the callback, while the brushes
    // it gets by reference live until this method returns.
    const std::unique_ptr<TBrushOptimizer> done = std::move(FOptimizer);
    DebugLog(QStringLiteral("Brush optimiser: %1 brushes in %2 ms").arg(done->Result().size()).arg(FClock.elapsed()));
    const TDone hand = std::move(FDone);
    FDone = nullptr;
    if (hand) hand(done->Result());
    overlay_ui::QueueOverlayClose(FOwner);
}

void TFrameBrushOptimizer::RestoreCursor() {
    if (FCursorSet && FOwner) FOwner->unsetCursor();
    FCursorSet = false;
}

bool TFrameBrushOptimizer::event(QEvent* e) {
    if (overlay_ui::ClaimEnterAndEscape(e)) return true;
    return QFrame::event(e);
}

void TFrameBrushOptimizer::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // Same path as the button. With no run going, the key is still accepted and does nothing.
        SkipBtnClick();
        e->accept();
        return;
    }
    QFrame::keyPressEvent(e);
}
