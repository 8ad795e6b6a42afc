// Gaussian blur: an exact sampled kernel for small sigmas, Deriche's fourth-order recursive filter
// (causal plus anti-causal pass) for larger ones, so the cost per pixel is constant. Clamp edges
// start the recursions in their steady state for the edge value, which equals extending the edge
// forever; decal edges start them at zero. The first pass keeps 8 fraction bits in a 16-bit buffer.
#include "gfx/Filters.h"
#include "gfx/Surface.h"
#include "gfx/Parallel.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

// ifunc resolvers run before the thread sanitizer's runtime starts, so TSan builds use one variant.
// Clang cannot combine clones with flatten; it inlines the small kernels on its own.
#if defined(__SANITIZE_THREAD__)
#define QL_AVX2_CLONES __attribute__((flatten))
#elif defined(__clang__)
#define QL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QL_AVX2_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#endif

namespace gfx {
namespace {

using T = double;

constexpr double kFirLimit = 1.0;  // below this sigma the sampled kernel is cheap and exact

struct Deriche {
    T b[4];   // causal feed-forward, x[n] .. x[n-3]
    T bm[5];  // anti-causal feed-forward, x[n+1] .. x[n+4] at [1..4]
    T a[5];   // feedback, y[n-1] .. y[n-4] at [1..4]
    T gainCausal, gainAnti;  // response to a constant 1
};

Deriche MakeDeriche(double sigma) {
    using C = std::complex<double>;
    const C alpha[4] = {{0.84, 1.8675}, {0.84, -1.8675}, {-0.34015, -0.1299}, {-0.34015, 0.1299}};
    const C lambda[4] = {{1.783, 0.6318}, {1.783, -0.6318}, {1.723, 1.997}, {1.723, -1.997}};
    C z[4];
    for (int k = 0; k < 4; ++k) z[k] = std::exp(-lambda[k] / sigma);
    // Denominator prod(1 - z_k x) and numerator sum alpha_k prod_{j != k}(1 - z_j x).
    C den[5] = {1, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int i = 4; i >= 1; --i) den[i] -= z[k] * den[i - 1];
    C num[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        C p[4] = {1, 0, 0, 0};
        for (int j = 0; j < 4; ++j) {
            if (j == k) continue;
            for (int i = 3; i >= 1; --i) p[i] -= z[j] * p[i - 1];
        }
        for (int i = 0; i < 4; ++i) num[i] += alpha[k] * p[i];
    }
    Deriche d{};
    double a1 = 1, bsum = 0;
    for (int i = 1; i <= 4; ++i) { d.a[i] = den[i].real(); a1 += d.a[i]; }
    for (int i = 0; i < 4; ++i) { d.b[i] = num[i].real(); bsum += d.b[i]; }
    for (int i = 1; i <= 4; ++i) d.bm[i] = (i < 4 ? d.b[i] : 0.0) - d.a[i] * d.b[0];
    double bmsum = d.bm[1] + d.bm[2] + d.bm[3] + d.bm[4];
    double total = (bsum + bmsum) / a1;
    for (auto& v : d.b) v /= total;
    for (int i = 1; i <= 4; ++i) d.bm[i] /= total;
    d.gainCausal = bsum / total / a1;
    d.gainAnti = bmsum / total / a1;
    return d;
}

std::vector<double> MakeKernel(double sigma) {
    int r = std::max(1, int(std::ceil(4.0 * sigma)));
    std::vector<double> k(static_cast<size_t>(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (auto& v : k) v /= sum;
    return k;
}

template <class Out>
inline Out Store(T v, T scale) {
    T s = v * scale + T(0.5);
    T hi = T(sizeof(Out) == 1 ? 255 : 65535);
    return Out(s <= 0 ? 0 : s >= hi ? hi : s);
}

// One line of n samples, each of nc contiguous channels; samples inStep / outStep elements apart.
// work holds n * nc + 8 * nc values.
template <class In, class Out>
void DericheLine(const In* in, ptrdiff_t inStep, Out* out, ptrdiff_t outStep, int n, int nc,
                 const Deriche& f, bool clamp, T scale, T* work) {
    T* yc = work;  // causal outputs
    T* st = work + size_t(n) * nc;
    T* r[4] = {st, st + nc, st + 2 * nc, st + 3 * nc};  // anti-causal y[n+1..n+4]
    auto X = [&](int i, int c) -> T {
        if (i < 0) return clamp ? T(in[c]) : T(0);
        if (i >= n) return clamp ? T(in[ptrdiff_t(n - 1) * inStep + c]) : T(0);
        return T(in[ptrdiff_t(i) * inStep + c]);
    };
    const int head = std::min(n, 4);
    for (int i = 0; i < head; ++i)
        for (int c = 0; c < nc; ++c) {
            T v = f.b[0] * X(i, c) + f.b[1] * X(i - 1, c) + f.b[2] * X(i - 2, c) + f.b[3] * X(i - 3, c);
            for (int k = 1; k <= 4; ++k)
                v -= f.a[k] * (i - k >= 0 ? yc[size_t(i - k) * nc + c] : clamp ? f.gainCausal * T(in[c]) : T(0));
            yc[size_t(i) * nc + c] = v;
        }
    const T b0 = f.b[0], b1 = f.b[1], b2 = f.b[2], b3 = f.b[3];
    const T a1 = f.a[1], a2 = f.a[2], a3 = f.a[3], a4 = f.a[4];
    for (int i = 4; i < n; ++i) {
        const In* x0 = in + ptrdiff_t(i) * inStep;
        const In* x1 = x0 - inStep;
        const In* x2 = x1 - inStep;
        const In* x3 = x2 - inStep;
        T* y = yc + size_t(i) * nc;
        const T* y1 = y - nc;
        const T* y2 = y1 - nc;
        const T* y3 = y2 - nc;
        const T* y4 = y3 - nc;
        for (int c = 0; c < nc; ++c)
            y[c] = b0 * T(x0[c]) + b1 * T(x1[c]) + b2 * T(x2[c]) + b3 * T(x3[c]) -
                   a1 * y1[c] - a2 * y2[c] - a3 * y3[c] - a4 * y4[c];
    }
    // Anti-causal pass, summed into the output.
    for (int c = 0; c < nc; ++c) {
        T ss = clamp ? f.gainAnti * X(n - 1, c) : T(0);
        r[0][c] = r[1][c] = r[2][c] = r[3][c] = ss;
    }
    const T m1 = f.bm[1], m2 = f.bm[2], m3 = f.bm[3], m4 = f.bm[4];
    for (int i = n - 1; i >= 0; --i) {
        T* y1 = r[0]; T* y2 = r[1]; T* y3 = r[2]; T* y4 = r[3];
        Out* o = out + ptrdiff_t(i) * outStep;
        const T* ycv = yc + size_t(i) * nc;
        if (i + 4 < n) {
            const In* x1 = in + ptrdiff_t(i + 1) * inStep;
            const In* x2 = x1 + inStep;
            const In* x3 = x2 + inStep;
            const In* x4 = x3 + inStep;
            for (int c = 0; c < nc; ++c) {
                T v = m1 * T(x1[c]) + m2 * T(x2[c]) + m3 * T(x3[c]) + m4 * T(x4[c]) -
                      a1 * y1[c] - a2 * y2[c] - a3 * y3[c] - a4 * y4[c];
                y4[c] = v;  // becomes y[n+1] after the rotation below
                o[c] = Store<Out>(ycv[c] + v, scale);
            }
        } else {
            for (int c = 0; c < nc; ++c) {
                T v = m1 * X(i + 1, c) + m2 * X(i + 2, c) + m3 * X(i + 3, c) + m4 * X(i + 4, c) -
                      a1 * y1[c] - a2 * y2[c] - a3 * y3[c] - a4 * y4[c];
                y4[c] = v;
                o[c] = Store<Out>(ycv[c] + v, scale);
            }
        }
        r[0] = y4; r[1] = y1; r[2] = y2; r[3] = y3;
    }
}

template <class In, class Out>
void FirLine(const In* in, ptrdiff_t inStep, Out* out, ptrdiff_t outStep, int n, int nc,
             const std::vector<double>& kern, bool clamp, T scale, T* acc) {
    const int r = int(kern.size() / 2);
    for (int i = 0; i < n; ++i) {
        std::fill(acc, acc + nc, T(0));
        if (i >= r && i + r < n) {
            for (int k = -r; k <= r; ++k) {
                const In* x = in + ptrdiff_t(i + k) * inStep;
                const T w = T(kern[size_t(k + r)]);
                for (int c = 0; c < nc; ++c) acc[c] += w * T(x[c]);
            }
        } else {
            for (int k = -r; k <= r; ++k) {
                int j = i + k;
                if (j < 0 || j >= n) {
                    if (!clamp) continue;
                    j = std::clamp(j, 0, n - 1);
                }
                const In* x = in + ptrdiff_t(j) * inStep;
                const T w = T(kern[size_t(k + r)]);
                for (int c = 0; c < nc; ++c) acc[c] += w * T(x[c]);
            }
        }
        Out* o = out + ptrdiff_t(i) * outStep;
        for (int c = 0; c < nc; ++c) o[c] = Store<Out>(acc[c], scale);
    }
}

struct Axis {
    double sigma;
    bool fir;
    Deriche d;
    std::vector<double> kern;
    explicit Axis(double s) : sigma(s), fir(s < kFirLimit), d{} {
        if (s <= 0) return;
        if (fir) kern = MakeKernel(s); else d = MakeDeriche(s);
    }
    size_t work(int n, int nc) const { return fir ? size_t(nc) : size_t(n + 8) * nc; }
    template <class In, class Out>
    void line(const In* in, ptrdiff_t inStep, Out* out, ptrdiff_t outStep, int n, int nc, bool clamp,
              T scale, T* work) const {
        if (sigma <= 0) {
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < nc; ++c)
                    out[ptrdiff_t(i) * outStep + c] = Store<Out>(T(in[ptrdiff_t(i) * inStep + c]), scale);
        } else if (fir) {
            FirLine(in, inStep, out, outStep, n, nc, kern, clamp, scale, work);
        } else {
            DericheLine(in, inStep, out, outStep, n, nc, d, clamp, scale, work);
        }
    }
};

constexpr int kStrip = 16;  // pixels per column strip of the vertical pass

// The two passes, compiled for AVX2 as well as the baseline and chosen at run time.
QL_AVX2_CLONES
void RowsPass(const Axis& ax, const uint8_t* src, size_t srcRowBytes, uint16_t* mid, int w, int y0, int y1, bool clamp,
              T* work) {
    for (int y = y0; y < y1; ++y)
        ax.line(src + y * srcRowBytes, 4, mid + size_t(y) * w * 4, 4, w, 4, clamp, T(256), work);
}

QL_AVX2_CLONES
void StripPass(const Axis& ay, const uint16_t* mid, int w, uint8_t* dst, size_t dstRowBytes, int h, int nx, bool clamp,
               T* work) {
    ay.line(mid, ptrdiff_t(w) * 4, dst, ptrdiff_t(dstRowBytes), h, nx * 4, clamp, T(1.0 / 256), work);
}

// Grey planes: four rows interleaved into one four-channel line for the horizontal pass, and
// column strips of one channel each for the vertical pass.
constexpr int kGreyStrip = 64;

QL_AVX2_CLONES
void GreyRowsPass(const Axis& ax, const uint8_t* src, size_t srcStride, uint16_t* mid, int w, int h, int g, bool clamp,
                  uint8_t* in, uint16_t* out, T* work) {
    const int y0 = 4 * g, nr = std::min(4, h - y0);
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = src + size_t(y0 + std::min(r, nr - 1)) * srcStride;
        for (int x = 0; x < w; ++x) in[size_t(x) * 4 + size_t(r)] = row[x];
    }
    ax.line(in, 4, out, 4, w, 4, clamp, T(256), work);
    for (int r = 0; r < nr; ++r) {
        uint16_t* m = mid + size_t(y0 + r) * size_t(w);
        for (int x = 0; x < w; ++x) m[x] = out[size_t(x) * 4 + size_t(r)];
    }
}

QL_AVX2_CLONES
void GreyStripPass(const Axis& ay, const uint16_t* mid, int w, uint8_t* dst, size_t dstStride, int h, int nx, bool clamp,
                   T* work) {
    ay.line(mid, ptrdiff_t(w), dst, ptrdiff_t(dstStride), h, nx, clamp, T(1.0 / 256), work);
}

}  // namespace

void GaussianBlurPixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                        int w, int h, float sigmaX, float sigmaY, TileMode edge) {
    if (w <= 0 || h <= 0) return;
    if (!(sigmaX > 0) && !(sigmaY > 0)) {
        if (src != dst)
            for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstRowBytes, src + y * srcRowBytes, size_t(w) * 4);
        return;
    }
    const bool clamp = edge != TileMode::Decal;
    const Axis ax(std::max(0.0f, sigmaX)), ay(std::max(0.0f, sigmaY));
    // Every sample is written by the row pass, so the buffer is left uncleared.
    std::unique_ptr<uint16_t[]> mid(new uint16_t[size_t(w) * h * 4]);
    ParallelRows(0, h, w, 8, [&](int lo, int hi) {
        std::vector<T> work(ax.work(w, 4));
        RowsPass(ax, src, srcRowBytes, mid.get(), w, lo, hi, clamp, work.data());
    });
    const int strips = (w + kStrip - 1) / kStrip;
    ParallelRows(0, strips, kStrip * h, 1, [&](int lo, int hi) {
        std::vector<T> work(ay.work(h, kStrip * 4));
        for (int s = lo; s < hi; ++s) {
            const int x0 = s * kStrip, nx = std::min(kStrip, w - x0);
            StripPass(ay, mid.get() + size_t(x0) * 4, w, dst + size_t(x0) * 4, dstRowBytes, h, nx, clamp, work.data());
            for (int y = 0; y < h; ++y) {  // rounding may leave a colour a step above its alpha
                uint8_t* p = dst + y * dstRowBytes + size_t(x0) * 4;
                for (int x = 0; x < nx; ++x, p += 4) {
                    p[0] = std::min(p[0], p[3]); p[1] = std::min(p[1], p[3]); p[2] = std::min(p[2], p[3]);
                }
            }
        }
    });
}

ImagePtr GaussianBlur(const Image& src, float sigmaX, float sigmaY, TileMode edge) {
    QImage out = NewRaster(src.width(), src.height());
    if (out.isNull()) return nullptr;
    GaussianBlurPixels(src.pixels(), src.rowBytes(), out.bits(), size_t(out.bytesPerLine()), src.width(),
                       src.height(), sigmaX, sigmaY, edge);
    return Image::FromQImage(std::move(out));
}

void GaussianBlurSurface(Surface& s, float sigmaX, float sigmaY, TileMode edge) {
    uint8_t* p = s.pixels();
    GaussianBlurPixels(p, s.rowBytes(), p, s.rowBytes(), s.width(), s.height(), sigmaX, sigmaY, edge);
}

void GaussianBlurGrey(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h,
                       float sigmaX, float sigmaY, TileMode edge) {
    if (w <= 0 || h <= 0) return;
    if (!(sigmaX > 0) && !(sigmaY > 0)) {
        if (src != dst)
            for (int y = 0; y < h; ++y) std::memmove(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(w));
        return;
    }
    const bool clamp = edge != TileMode::Decal;
    const Axis ax(std::max(0.0f, sigmaX)), ay(std::max(0.0f, sigmaY));
    std::unique_ptr<uint16_t[]> mid(new uint16_t[size_t(w) * size_t(h)]);
    ParallelRows(0, (h + 3) / 4, 4 * w, 2, [&](int lo, int hi) {
        std::vector<T> work(ax.work(w, 4));
        std::vector<uint8_t> in(size_t(w) * 4);
        std::vector<uint16_t> out(size_t(w) * 4);
        for (int g = lo; g < hi; ++g)
            GreyRowsPass(ax, src, srcStride, mid.get(), w, h, g, clamp, in.data(), out.data(), work.data());
    });
    const int strips = (w + kGreyStrip - 1) / kGreyStrip;
    ParallelRows(0, strips, kGreyStrip * h, 1, [&](int lo, int hi) {
        std::vector<T> work(ay.work(h, kGreyStrip));
        for (int s = lo; s < hi; ++s) {
            const int x0 = s * kGreyStrip, nx = std::min(kGreyStrip, w - x0);
            GreyStripPass(ay, mid.get() + x0, w, dst + x0, dstStride, h, nx, clamp, work.data());
        }
    });
}

}  // namespace gfx
