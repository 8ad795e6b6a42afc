/*
 * Works out window rectangles, title-bar button positions, interface zoom and the steam
 * animation's counters as plain arithmetic, without touching a window. Callers pass in the screen
 * and work area, the current bounds or the saved setting and apply the result themselves. The
 * functions hold no shared state; TSteam alone keeps values between calls, with Start setting the
 * countdown that Tick uses up.
 */
#include "app/doc/U_WindowChrome.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace chrome {

// Tags 1 to 4 are the top, bottom, left and right edges; 5 to 8 are the top-left, top-right,
// bottom-left and bottom-right corners, which therefore appear in two of these tests.
bool GripMovesLeft(int tag) { return tag == 3 || tag == 5 || tag == 7; }
bool GripMovesRight(int tag) { return tag == 4 || tag == 6 || tag == 8; }
bool GripMovesTop(int tag) { return tag == 1 || tag == 5 || tag == 6; }
bool GripMovesBottom(int tag) { return tag == 2 || tag == 7 || tag == 8; }

// The delta counts from the start of the drag, not from the last mouse move. The opposite edge
// stays fixed when the minimum is hit: with 0..800, minW 600 and the left grip moved by 500, left
// becomes 200.
QRectF ComputeResizeBounds(int tag, const QRectF& start, QPointF delta, double minW, double minH) {
    double left = start.left(), top = start.top(), right = start.right(), bottom = start.bottom();
    if (GripMovesLeft(tag)) {
        left = start.left() + delta.x();
        if (start.right() - left < minW) left = start.right() - minW;
    }
    if (GripMovesRight(tag)) {
        right = start.right() + delta.x();
        if (right - start.left() < minW) right = start.left() + minW;
    }
    if (GripMovesTop(tag)) {
        top = start.top() + delta.y();
        if (start.bottom() - top < minH) top = start.bottom() - minH;
    }
    if (GripMovesBottom(tag)) {
        bottom = start.bottom() + delta.y();
        if (bottom - start.top() < minH) bottom = start.top() + minH;
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Rounds width and height themselves, not the far edges, so moving a window by fractions does not
// change its size.
QRect RoundedBounds(const QRectF& r) {
    return QRect(platform::RoundI(r.left()), platform::RoundI(r.top()), platform::RoundI(r.width()),
                 platform::RoundI(r.height()));
}

std::optional<QSize> MinSizeForWorkArea(const QSize& work, double viewZoom) {
    if (work.width() <= 0 || work.height() <= 0) return std::nullopt;
    return QSize(std::min(work.width() - 16, platform::RoundI(kDesignMinWidth * viewZoom)),
                 std::min(work.height() - 16, platform::RoundI(kDesignMinHeight * viewZoom)));
}

QRect StartBounds(const QRect& screen, const QRect& work) {
    const int w = platform::RoundI(0.98 * screen.width());
    const int h = platform::RoundI(0.98 * screen.height());
    return QRect(work.left() + (work.width() - w) / 2, work.top() + (work.height() - h) / 2, w, h);
}

QRect FirstRestoreBounds(const QRect& work, const QSize& minSize) {
    // The work area has the last word: in a width of 1000, a minimum of 950 gives 950, but one of
    // 1100 gives 1000.
    const double w = std::min(std::max(0.9 * work.width(), double(minSize.width())), double(work.width()));
    const double h = std::min(std::max(0.9 * work.height(), double(minSize.height())), double(work.height()));
    return QRect(platform::RoundI(work.left() + (work.width() - w) / 2), platform::RoundI(work.top() + (work.height() - h) / 2),
                 platform::RoundI(w), platform::RoundI(h));
}

QRect RestoreTarget(const QRect& remembered, const QRect& work) {
    if (remembered.width() > 100 && remembered.height() > 100) return remembered;
    return QRect(work.left() + 50, work.top() + 50, work.width() - 100, work.height() - 100);
}

QRect FitToWorkArea(const QRect& bounds, const QRect& work) {
    // One side too large is enough to replace both: 2000 x 500 in a 1920 x 1040 area becomes 1882
    // x 1019, centred.
    if (bounds.width() <= work.width() && bounds.height() <= work.height()) return bounds;
    const int w = platform::RoundI(work.width() * 0.98);
    const int h = platform::RoundI(work.height() * 0.98);
    return QRect(platform::RoundI(work.left() + (work.width() - w) / 2.0), platform::RoundI(work.top() + (work.height() - h) / 2.0),
                 w, h);
}

// Placed from right to left, each from its neighbour. Width 1000 with a close button of 45, not
// maximised, gives 950, 910, 870 and 843.
TWindowButtons LayoutWindowButtons(int formWidth, int closeWidth, bool maximised) {
    TWindowButtons b{};
    b.Close = formWidth - closeWidth - (maximised ? 0 : 5);
    b.Max = b.Close - 40;
    b.Min = b.Max - 40;
    b.Theme = b.Min - 27;
    return b;
}

double ClampUIZoom(double zoom) { return std::clamp(zoom, kMinUIZoom, kMaxUIZoom); }

double AutoUIZoom(const QSizeF& work) {
    if (work.width() <= 0 || work.height() <= 0) return 1.0;
    const double z = std::min((work.width() - 16) / kDesignWidth, (work.height() - 16) / kDesignHeight);
    // Capped at 1, so the automatic zoom shrinks the design for small screens but never enlarges
    // it.
    return std::clamp(z, kMinUIZoom, 1.0);
}

double UIZoomFromSetting(const QString& setting, double autoZoom) {
    if (setting.isEmpty()) return ClampUIZoom(autoZoom);
    bool ok = false;
    const int v = setting.trimmed().toInt(&ok);
    // Text that is no number counts as 100 percent, not as the automatic zoom.
    return ClampUIZoom((ok ? v : 100) / 100.0);
}

// Zoom is split in two: this factor carries enlargement and ViewZoomForZoom carries reduction. At
// least one of them is 1, and their product is the clamped zoom.
double ScaleFactorForZoom(double zoom) { return std::max(1.0, ClampUIZoom(zoom)); }

double ViewZoomForZoom(double zoom) { return std::min(1.0, ClampUIZoom(zoom)); }

int ZoomPercent(double zoom) { return platform::RoundI(zoom * 100); }

QString UIZoomLabel(const QString& caption, double zoom) {
    return caption + QStringLiteral(": ") + QString::number(ZoomPercent(zoom)) + QLatin1Char('%');
}

bool TSteam::Start(int durationMs) {
    const bool idle = TicksLeft == 0;
    if (idle) Progress = 0;
    // A second start can lengthen a running countdown but not shorten it, and Progress carries on
    // without a jump.
    TicksLeft = std::max(TicksLeft, durationMs / kSteamTickMs);
    return idle;
}

bool TSteam::Tick(bool busy) {
    // While busy, neither the countdown nor Progress moves, so the remaining ticks are kept for
    // later.
    if (busy) return TicksLeft > 0;
    if (TicksLeft <= 0) return false;
    --TicksLeft;
    Progress += kSteamStep;
    // Subtracting keeps the part beyond 1, so the cycle does not lose a fraction at each wrap.
    if (Progress >= 1) Progress -= 1;
    return true;
}

int NextSaveCount(const QString& saves) {
    bool ok = false;
    const int n = saves.trimmed().toInt(&ok);
    return (ok ? n : 0) + 1;
}

// Fires at 20, 40, 60 and so on; zero needs its own test because 0 % 20 is also 0.
int SteamAfterSave(int saveCount) { return saveCount > 0 && saveCount % 20 == 0 ? kSaveSteamMs : 0; }

uint8_t SignatureWhite(uint8_t alpha) {
    // An exponent below 1 lifts the middle values: 128 becomes 155, while 0 and 255 stay put.
    return uint8_t(platform::RoundI(255.0 * std::pow(alpha / 255.0, 0.72)));
}

}  // namespace chrome
