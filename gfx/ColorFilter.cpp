#include "gfx/Filters.h"
#include "gfx/Pixel.h"
#include "gfx/Parallel.h"
#include <immintrin.h>
#include <algorithm>
#include <cmath>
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
inline uint8_t Clamp255(float v) {
    v = v * 255.0f + 0.5f;
    return uint8_t(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
}
}  // namespace

void ApplyColorMatrixPixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                            int w, int h, const ColorMatrix& cm) {
    const auto& m = cm.m;
    const float k = 1.0f / 255.0f;
    ParallelRows(0, h, w, 16, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* s = src + y * srcRowBytes;
            uint8_t* d = dst + y * dstRowBytes;
            for (int x = 0; x < w; ++x, s += 4, d += 4) {
                const uint8_t a8 = s[3];
                const float b = Unpremul(s[0], a8) * k, g = Unpremul(s[1], a8) * k, r = Unpremul(s[2], a8) * k;
                const float a = a8 * k;
                const uint8_t R = Clamp255(m[0] * r + m[1] * g + m[2] * b + m[3] * a + m[4]);
                const uint8_t G = Clamp255(m[5] * r + m[6] * g + m[7] * b + m[8] * a + m[9]);
                const uint8_t B = Clamp255(m[10] * r + m[11] * g + m[12] * b + m[13] * a + m[14]);
                const uint8_t A = Clamp255(m[15] * r + m[16] * g + m[17] * b + m[18] * a + m[19]);
                d[0] = Premul(B, A); d[1] = Premul(G, A); d[2] = Premul(R, A); d[3] = A;
            }
        }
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

// v * gain + bias + 0.5, clamped to 0..255 and truncated, then times alpha div 255.
__attribute__((target("avx2"))) inline __m256i QuantPremul8(__m256 v, __m256 gain, __m256 bias, __m256i a) {
    v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v, gain), bias), _mm256_set1_ps(0.5f));
    const __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
    const __m256i x = _mm256_mullo_epi32(t, a);  // at most 65025: (x + (x >> 8) + 1) >> 8 is x div 255
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(x, 8)), _mm256_set1_epi32(1)), 8);
}

// Unpremultiplied colour kernel on eight inner pixels at once, from the unpremultiplied copy un
// (stride in pixels). Each lane sums the nine products in the same order as the pixel loop, and the
// clamp and truncation match it, so the bytes are the same.
__attribute__((target("avx2"))) void ConvolveUnpremul8(const uint32_t* un, ptrdiff_t stride, uint8_t* d,
                                                       const Kernel3x3& kn, float bias) {
    const __m256i k255 = _mm256_set1_epi32(255);
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0;
    const ptrdiff_t off[9] = {-stride - 1, -stride, -stride + 1, -1, 0, 1, stride - 1, stride, stride + 1};
    for (int i = 0; i < 9; ++i) {
        const __m256 kv = _mm256_set1_ps(kn.k[size_t(i)]);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(un + off[i]));
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(kv, _mm256_cvtepi32_ps(_mm256_and_si256(p, k255))));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(kv, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), k255))));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(kv, _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), k255))));
    }
    const __m256 gain = _mm256_set1_ps(kn.gain), vb = _mm256_set1_ps(bias);
    const __m256i a = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(un)), 24);
    const __m256i out = _mm256_or_si256(_mm256_or_si256(QuantPremul8(a0, gain, vb, a), _mm256_slli_epi32(QuantPremul8(a1, gain, vb, a), 8)),
                                        _mm256_or_si256(_mm256_slli_epi32(QuantPremul8(a2, gain, vb, a), 16), _mm256_slli_epi32(a, 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}

}  // namespace

void Convolve3x3Pixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                       int w, int h, const Kernel3x3& kn) {
    if (w <= 0 || h <= 0) return;
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t* base = src;
    size_t stride = srcRowBytes;
    // Without alpha in the kernel every tap reads the colour unpremultiplied: undo the
    // premultiplication once per pixel into a copy (which also serves when working in place).
    const bool unpremul = !kn.convolveAlpha;
    if (unpremul) {
        copy.reset(new uint8_t[size_t(w) * h * 4]);
        ParallelRows(0, h, w, 32, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const uint8_t* s = src + y * srcRowBytes;
                uint8_t* o = copy.get() + size_t(y) * w * 4;
                for (int x = 0; x < w; ++x, s += 4, o += 4) {
                    o[0] = Unpremul(s[0], s[3]); o[1] = Unpremul(s[1], s[3]); o[2] = Unpremul(s[2], s[3]);
                    o[3] = s[3];
                }
            }
        });
        base = copy.get();
        stride = size_t(w) * 4;
    } else {
        // src and dst may be the same buffer: then the rows are read from a copy.
        const uintptr_t s0 = uintptr_t(src), s1 = s0 + (size_t(h) - 1) * srcRowBytes + size_t(w) * 4;
        const uintptr_t d0 = uintptr_t(dst), d1 = d0 + (size_t(h) - 1) * dstRowBytes + size_t(w) * 4;
        if (s0 < d1 && d0 < s1) {
            copy.reset(new uint8_t[size_t(w) * h * 4]);
            ParallelRows(0, h, w, 64, [&](int lo, int hi) {
                for (int y = lo; y < hi; ++y)
                    std::copy_n(src + y * srcRowBytes, size_t(w) * 4, copy.get() + size_t(y) * w * 4);
            });
            base = copy.get();
            stride = size_t(w) * 4;
        }
    }
    const bool decal = kn.edge == TileMode::Decal;
    const float bias = kn.bias * 255.0f;
    const bool simd = unpremul && __builtin_cpu_supports("avx2");
    ParallelRows(0, h, w, 16, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint8_t* d = dst + y * dstRowBytes;
            const bool innerRow = y > 0 && y < h - 1 && kn.convolveAlpha;
            for (int x = 0; x < w; ++x, d += 4) {
                if (simd && y > 0 && y < h - 1 && x > 0 && x + 8 < w) {
                    ConvolveUnpremul8(reinterpret_cast<const uint32_t*>(base + y * stride) + x,
                                      ptrdiff_t(w), d, kn, bias);
                    x += 7; d += 28;
                    continue;
                }
                if (innerRow && x > 0 && x < w - 1) {  // no edge handling needed
                    const uint8_t* c = base + y * stride + size_t(x) * 4;
                    const ptrdiff_t st = ptrdiff_t(stride);
                    const uint8_t* t[9] = {c - st - 4, c - st, c - st + 4, c - 4, c, c + 4, c + st - 4, c + st, c + st + 4};
                    float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
                    for (int i = 0; i < 9; ++i) {
                        const float kv = kn.k[size_t(i)];
                        a0 += kv * t[i][0]; a1 += kv * t[i][1]; a2 += kv * t[i][2]; a3 += kv * t[i][3];
                    }
                    auto q = [&](float v) {
                        v = v * kn.gain + bias + 0.5f;
                        return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
                    };
                    const uint8_t a = q(a3);
                    d[3] = a; d[0] = std::min(q(a0), a); d[1] = std::min(q(a1), a); d[2] = std::min(q(a2), a);
                    continue;
                }
                float acc[4] = {0, 0, 0, 0};
                for (int j = -1; j <= 1; ++j) {
                    for (int i = -1; i <= 1; ++i) {
                        int sx = x + i, sy = y + j;
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
                            if (decal) continue;
                            switch (kn.edge) {
                                case TileMode::Repeat: sx = (sx + w) % w; sy = (sy + h) % h; break;
                                case TileMode::Mirror:
                                    sx = sx < 0 ? -sx - 1 : sx >= w ? 2 * w - sx - 1 : sx;
                                    sy = sy < 0 ? -sy - 1 : sy >= h ? 2 * h - sy - 1 : sy;
                                    sx = std::clamp(sx, 0, w - 1); sy = std::clamp(sy, 0, h - 1);
                                    break;
                                default: sx = std::clamp(sx, 0, w - 1); sy = std::clamp(sy, 0, h - 1);
                            }
                        }
                        const uint8_t* p = base + sy * stride + size_t(sx) * 4;
                        const float kv = kn.k[size_t((j + 1) * 3 + i + 1)];
                        if (kn.convolveAlpha) {
                            for (int c = 0; c < 4; ++c) acc[c] += kv * p[c];
                        } else {
                            for (int c = 0; c < 3; ++c) acc[c] += kv * p[c];  // already unpremultiplied
                        }
                    }
                }
                auto q = [&](float v) {
                    v = v * kn.gain + bias + 0.5f;
                    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
                };
                if (kn.convolveAlpha) {
                    const uint8_t a = q(acc[3]);
                    d[3] = a;
                    for (int c = 0; c < 3; ++c) d[c] = std::min(q(acc[c]), a);
                } else {
                    const uint8_t a = base[y * stride + size_t(x) * 4 + 3];
                    for (int c = 0; c < 3; ++c) d[c] = Premul(q(acc[c]), a);
                    d[3] = a;
                }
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
