#pragma once
// The backdrop behind an overlay panel: the window's snapshot blurred (sigma 10 device pixels),
// clipped to the window's rounded corners (radius 15 units) and veiled black at alpha 100.
#include <QImage>

namespace tools {
// shot is the window at device resolution (a grab's opaque RGB is read as it is, other formats are
// converted); scale is device pixels per unit.
// A null image when shot is null.
QImage MakeOverlayBackdrop(const QImage& shot, double scale);
}  // namespace tools
