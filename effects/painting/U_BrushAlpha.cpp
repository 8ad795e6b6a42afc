/*
 * Prepares brush masks as plain alpha bytes. LoadBrushAlpha fills a mask from an image or builds a
 * round soft one, and AppendHalvedLevels extends a list of square masks with ever smaller copies.
 */
#include "effects/painting/U_BrushAlpha.h"
#include "core/U_ImageHelpers.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

void LoadBrushAlpha(const gfx::ImagePtr& Image, std::vector<uint8_t>& Alpha, int& W, int& H) {
    if (Image && Image->width() > 0 && Image->height() > 0) {
        W = Image->width();
        H = Image->height();
        Alpha.assign(size_t(W) * size_t(H), 0);
        for (int y = 0; y < H; ++y) {
            const uint8_t* row = Image->row(y);
            uint8_t* out = Alpha.data() + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) out[x] = row[4 * x + 3];
        }
        return;
    }
    // Without a usable image the mask is a cone, 255 at pixel (16, 16) and falling linearly to 0
    // at distance 16; distance 4 gives 191.
    W = 32;
    H = 32;
    Alpha.assign(size_t(W) * size_t(H), 0);
    const int r = W / 2;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int dx = x - W / 2, dy = y - H / 2;
            const double d = std::sqrt(double(dx * dx + dy * dy));
            if (d < r) Alpha[size_t(y) * W + x] = ClampByte(platform::RoundI(255.0 * (1.0 - d / r)));
        }
}

// Both lists must start non-empty, with Side.back() the side of the last mask. Side 32 appends 16,
// 8, 4, 2 and 1.
void AppendHalvedLevels(std::vector<std::vector<uint8_t>>& Levels, std::vector<int>& Side) {
    while (Side.back() > 1) {
        const int s = Side.back(), n = std::max(1, s / 2);
        const std::vector<uint8_t>& src = Levels.back();
        std::vector<uint8_t> dst(size_t(n) * n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // An odd side loses its last row and column: 5 becomes 2, which reads columns 0 to
                // 3.
                const int x0 = std::min(2 * x, s - 1), x1 = std::min(2 * x + 1, s - 1);
                const int y0 = std::min(2 * y, s - 1), y1 = std::min(2 * y + 1, s - 1);
                dst[size_t(y) * n + x] = uint8_t((src[size_t(y0) * s + x0] + src[size_t(y0) * s + x1] +
                                                  src[size_t(y1) * s + x0] + src[size_t(y1) * s + x1] + 2) >> 2);
            }
        Levels.push_back(std::move(dst));
        Side.push_back(n);
    }
}
