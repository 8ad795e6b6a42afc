#include "effects/painting/U_BrushAlpha.h"
#include "core/U_ImageHelpers.h"
#include "platform/Numeric.h"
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
