#include "gfx/Filters.h"
#include "gfx/Pixel.h"
#include "gfx/Parallel.h"
#include "platform/CpuClones.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>

namespace gfx {

ColorMatrix ColorMatrix::Saturation(float s) {
    const float R = 0.213f * (1 - s), G = 0.715f * (1 - s), B = 0.072f * (1 - s);
    ColorMatrix c;
    c.m = {R + s, G, B, 0, 0,  R, G + s, B, 0, 0,  R, G, B + s, 0, 0,  0, 0, 0, 1, 0};
    return c;
}

ColorMatrix ColorMatrix::operator*(const ColorMatrix& o) const {
    ColorMatrix r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 5; ++j) {
            float v = j == 4 ? m[size_t(i * 5 + 4)] : 0.0f;
            for (int k = 0; k < 4; ++k) v += m[size_t(i * 5 + k)] * o.m[size_t(k * 5 + j)];
            r.m[size_t(i * 5 + j)] = v;
        }
    }
    return r;
}

bool ColorMatrix::isIdentity() const { return m == ColorMatrix{}.m; }

namespace {


// Everything here is internal and inlined, so the baseline clone's vector calling convention does
// not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint8_t B8 __attribute__((vector_size(8)));

// c * a div 255 for c * a up to 65535.
__attribute__((always_inline)) inline I8 Premul8(const I8& c, const I8& a) {
    const I8 v = c * a;
    return (v + (v >> 8) + 1) >> 8;
}

// Unpremul(c, a) at [a * 256 + c].
const uint8_t* UnpremulTable() {
    static const std::vector<uint8_t> t = [] {
        std::vector<uint8_t> v(65536);
        for (int a = 0; a < 256; ++a)
            for (int c = 0; c < 256; ++c) v[size_t(a * 256 + c)] = Unpremul(uint8_t(c), uint8_t(a));
        return v;
    }();
    return t.data();
}

inline uint8_t Clamp255(float v) {
    v = v * 255.0f + 0.5f;
    return uint8_t(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
}

__attribute__((always_inline)) inline I8 Clamp255(const F8& in) {
    F8 v = in * 255.0f + 0.5f;
    v = v <= 0 ? F8{} : v;
    v = v >= 255 ? F8{} + 255.0f : v;
    return __builtin_convertvector(v, I8);
}

// One row, eight pixels at a time with the same operations per lane as the pixel loop of the rest.
QL_AVX2_CLONES
void ColorMatrixRow(const uint8_t* s, uint8_t* d, int w, const ColorMatrix& cm, const uint8_t* unpremul) {
    const auto& m = cm.m;
    const float k = 1.0f / 255.0f;
    int x = 0;
    for (; x + 8 <= w; x += 8, s += 32, d += 32) {
        I8 ub, ug, ur, ua;
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = s + i * 4;
            const uint8_t* t = unpremul + size_t(p[3]) * 256;
            ub[i] = t[p[0]]; ug[i] = t[p[1]]; ur[i] = t[p[2]]; ua[i] = p[3];
        }
        const F8 b = __builtin_convertvector(ub, F8) * k, g = __builtin_convertvector(ug, F8) * k;
        const F8 r = __builtin_convertvector(ur, F8) * k, a = __builtin_convertvector(ua, F8) * k;
        const I8 R = Clamp255(m[0] * r + m[1] * g + m[2] * b + m[3] * a + m[4]);
        const I8 G = Clamp255(m[5] * r + m[6] * g + m[7] * b + m[8] * a + m[9]);
        const I8 B = Clamp255(m[10] * r + m[11] * g + m[12] * b + m[13] * a + m[14]);
        const I8 A = Clamp255(m[15] * r + m[16] * g + m[17] * b + m[18] * a + m[19]);
        const I8 pb = Premul8(B, A), pg = Premul8(G, A), pr = Premul8(R, A);
        for (int i = 0; i < 8; ++i) {
            d[i * 4 + 0] = uint8_t(pb[i]); d[i * 4 + 1] = uint8_t(pg[i]); d[i * 4 + 2] = uint8_t(pr[i]);
            d[i * 4 + 3] = uint8_t(A[i]);
        }
    }
    for (; x < w; ++x, s += 4, d += 4) {
        const uint8_t a8 = s[3];
        const uint8_t* t = unpremul + size_t(a8) * 256;
        const float b = t[s[0]] * k, g = t[s[1]] * k, r = t[s[2]] * k;
        const float a = a8 * k;
        const uint8_t R = Clamp255(m[0] * r + m[1] * g + m[2] * b + m[3] * a + m[4]);
        const uint8_t G = Clamp255(m[5] * r + m[6] * g + m[7] * b + m[8] * a + m[9]);
        const uint8_t B = Clamp255(m[10] * r + m[11] * g + m[12] * b + m[13] * a + m[14]);
        const uint8_t A = Clamp255(m[15] * r + m[16] * g + m[17] * b + m[18] * a + m[19]);
        d[0] = Premul(B, A); d[1] = Premul(G, A); d[2] = Premul(R, A); d[3] = A;
    }
}

}  // namespace

void ApplyColorMatrixPixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                            int w, int h, const ColorMatrix& cm) {
    const uint8_t* unpremul = UnpremulTable();
    ParallelRows(0, h, w, 16, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) ColorMatrixRow(src + y * srcRowBytes, dst + y * dstRowBytes, w, cm, unpremul);
    });
}

ImagePtr ApplyColorMatrix(const Image& src, const ColorMatrix& cm) {
    QImage out = NewRaster(src.width(), src.height());
    if (out.isNull()) return nullptr;
    ApplyColorMatrixPixels(src.pixels(), src.rowBytes(), out.bits(), size_t(out.bytesPerLine()), src.width(),
                           src.height(), cm);
    return Image::FromQImage(std::move(out));
}

namespace {

typedef uint8_t B32 __attribute__((vector_size(32)));

// Two pixels' channels widened with shifts in vector lanes, which compilers turn into a few vector
// instructions rather than one conversion per channel.
__attribute__((always_inline)) inline I8 Widen2(const uint8_t* p) {
    uint32_t w[2];
    std::memcpy(w, p, 8);
    const int32_t a = int32_t(w[0]), b = int32_t(w[1]);
    return (I8{a, a, a, a, b, b, b, b} >> I8{0, 8, 16, 24, 0, 8, 16, 24}) & 255;
}

__attribute__((always_inline)) inline F8 Load2(const uint8_t* p) { return __builtin_convertvector(Widen2(p), F8); }

// v * gain + bias + 0.5, clamped to 0..255 and truncated.
__attribute__((always_inline)) inline I8 Quant(const F8& in, const F8& gain, const F8& bias) {
    F8 v = in * gain + bias + 0.5f;
    v = v <= 0 ? F8{} : v;
    v = v >= 255 ? F8{} + 255.0f : v;
    return __builtin_convertvector(v, I8);
}

// Rows as the kernel reads them: one pixel of the edge rule on either side and room to read two
// pixels past the end; unpremultiplied when the kernel leaves alpha alone.
constexpr int kPad = 4;

void PrepareRow(const uint8_t* s, int w, TileMode edge, bool unpremul, uint8_t* out) {
    if (!s) {
        std::memset(out, 0, size_t(w + kPad) * 4);
        return;
    }
    uint8_t* px = out + 4;
    if (unpremul) {
        // From the table rather than three divisions a pixel.
        const uint8_t* table = UnpremulTable();
        uint8_t* o = px;
        for (int x = 0; x < w; ++x, s += 4, o += 4) {
            const uint8_t* t = table + size_t(s[3]) * 256;
            o[0] = t[s[0]]; o[1] = t[s[1]]; o[2] = t[s[2]]; o[3] = s[3];
        }
    } else {
        std::memcpy(px, s, size_t(w) * 4);
    }
    uint8_t* right = px + size_t(w) * 4;
    if (edge == TileMode::Decal) {
        std::memset(out, 0, 4);
        std::memset(right, 0, 4);
    } else if (edge == TileMode::Repeat) {
        std::memcpy(out, px + size_t(w - 1) * 4, 4);
        std::memcpy(right, px, 4);
    } else {  // clamp, and mirror, which is the same one pixel out
        std::memcpy(out, px, 4);
        std::memcpy(right, px + size_t(w - 1) * 4, 4);
    }
    std::memset(right + 4, 0, size_t(kPad - 2) * 4);
}

// The source row that row index y reads under the edge rule; -1 for transparent.
int EdgeRow(int y, int h, TileMode edge) {
    if (y >= 0 && y < h) return y;
    if (edge == TileMode::Decal) return -1;
    if (edge == TileMode::Repeat) return (y + h) % h;
    return std::clamp(y, 0, h - 1);
}

// One output row from three prepared rows, two pixels at a time. Each channel sums its nine
// products in reading order, as a plain loop over the taps would, so the bytes are those of scalar
// code.
QL_AVX2_CLONES
void ConvolveRow(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, uint8_t* d, int w, const Kernel3x3& kn,
                 float bias) {
    F8 k[9];
    for (int i = 0; i < 9; ++i) k[i] = F8{} + kn.k[size_t(i)];
    const F8 gain = F8{} + kn.gain, vb = F8{} + bias;
    const uint8_t* rows[3] = {r0, r1, r2};
    for (int x = 0; x < w; x += 2) {
        F8 acc{};
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) acc += k[j * 3 + i] * Load2(rows[j] + size_t(x + i) * 4);
        const I8 q = Quant(acc, gain, vb);
        I8 out;
        if (kn.convolveAlpha) {
            const I8 a = __builtin_shufflevector(q, q, 3, 3, 3, 3, 7, 7, 7, 7);
            out = q < a ? q : a;
        } else {
            // Colour times the centre's alpha, which stays.
            const I8 c = Widen2(r1 + size_t(x + 1) * 4);
            const I8 a = __builtin_shufflevector(c, c, 3, 3, 3, 3, 7, 7, 7, 7);
            out = __builtin_shufflevector(Premul8(q, a), a, 0, 1, 2, 11, 4, 5, 6, 15);
        }
        const B32 bytes = reinterpret_cast<B32>(out);
        const B8 b = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
        std::memcpy(d + size_t(x) * 4, &b, x + 1 < w ? 8 : 4);
    }
}

}  // namespace

void Convolve3x3Pixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                       int w, int h, const Kernel3x3& kn) {
    if (w <= 0 || h <= 0) return;
    const bool unpremul = !kn.convolveAlpha;
    const float bias = kn.bias * 255.0f;
    const size_t rowLen = size_t(w + kPad) * 4;
    // Bands of rows, each with three prepared rows. Working in place, a band reads the rows just
    // outside it from copies taken before any band writes.
    constexpr int kBand = 32;
    const int bands = (h + kBand - 1) / kBand;
    const uintptr_t s0 = uintptr_t(src), s1 = s0 + (size_t(h) - 1) * srcRowBytes + size_t(w) * 4;
    const uintptr_t d0 = uintptr_t(dst), d1 = d0 + (size_t(h) - 1) * dstRowBytes + size_t(w) * 4;
    const bool inPlace = s0 < d1 && d0 < s1;
    std::vector<uint8_t> edges;
    auto prepare = [&](int y, uint8_t* out) {
        const int r = EdgeRow(y, h, kn.edge);
        PrepareRow(r < 0 ? nullptr : src + size_t(r) * srcRowBytes, w, kn.edge, unpremul, out);
    };
    if (inPlace) {
        edges.resize(size_t(bands) * 2 * rowLen);
        ParallelRows(0, bands, 2 * w, 1, [&](int lo, int hi) {
            for (int b = lo; b < hi; ++b) {
                prepare(b * kBand - 1, edges.data() + size_t(b) * 2 * rowLen);
                prepare(std::min(h, (b + 1) * kBand), edges.data() + (size_t(b) * 2 + 1) * rowLen);
            }
        });
    }
    ParallelRows(0, bands, kBand * w, 1, [&](int lo, int hi) {
        std::vector<uint8_t> ring(3 * rowLen);
        for (int b = lo; b < hi; ++b) {
            const int y0 = b * kBand, y1 = std::min(h, y0 + kBand);
            // Rows of the band are prepared before the band writes them.
            auto prepared = [&](int y, int slot) -> const uint8_t* {
                if (inPlace && (y < y0 || y >= y1)) return edges.data() + (size_t(b) * 2 + (y < y0 ? 0 : 1)) * rowLen;
                uint8_t* out = ring.data() + size_t(slot) * rowLen;
                prepare(y, out);
                return out;
            };
            int slotAbove = 0, slotHere = 1, slotBelow = 2;
            const uint8_t* above = prepared(y0 - 1, slotAbove);
            const uint8_t* here = prepared(y0, slotHere);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* below = prepared(y + 1, slotBelow);
                ConvolveRow(above, here, below, dst + size_t(y) * dstRowBytes, w, kn, bias);
                std::swap(slotAbove, slotHere);  // the row above's slot takes the next row below
                std::swap(slotHere, slotBelow);
                above = here;
                here = below;
            }
        }
    });
}

ImagePtr Convolve3x3(const Image& src, const Kernel3x3& k) {
    QImage out = NewRaster(src.width(), src.height());
    if (out.isNull()) return nullptr;
    Convolve3x3Pixels(src.pixels(), src.rowBytes(), out.bits(), size_t(out.bytesPerLine()), src.width(),
                      src.height(), k);
    return Image::FromQImage(std::move(out));
}

}  // namespace gfx
