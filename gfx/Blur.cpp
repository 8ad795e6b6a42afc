// Gaussian blur: an exact sampled kernel for small sigmas, Deriche's fourth-order recursive filter
// (causal plus anti-causal pass) for larger ones, so the cost per pixel is constant. Clamp edges
// start the recursions in their steady state for the edge value, which equals extending the edge
// forever; decal edges start them at zero. The first pass keeps 8 fraction bits in a 16-bit buffer.
#include "gfx/Filters.h"
#include "gfx/Surface.h"
#include "gfx/Parallel.h"
#include "platform/CpuClones.h"
#include "platform/System.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>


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

// The sample a kernel tap at line position j reads, into src; false for a decal tap outside the line.
inline bool TapSource(int j, int n, bool clamp, int& src) {
    src = j;
    if (j >= 0 && j < n) return true;
    if (!clamp) return false;
    src = std::clamp(j, 0, n - 1);
    return true;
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
                int j;
                if (!TapSource(i + k, n, clamp, j)) continue;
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

// Lines in groups: G lines of four channels each are filtered side by side, one vector of four
// doubles per line, so the recursions of different lines overlap instead of waiting on each other.
// Every value goes through the same operations in the same order as in the one-line routines
// above, so the bytes are the same.

// Everything here is internal and inlined, so the baseline clone's vector calling convention does
// not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double V4 __attribute__((vector_size(32)));
typedef int I4 __attribute__((vector_size(16)));

typedef uint8_t B16 __attribute__((vector_size(16)));
typedef uint16_t H8 __attribute__((vector_size(16)));

// Four channels widened with shifts in vector lanes, which compilers turn into a few vector
// instructions rather than one conversion per channel.
__attribute__((always_inline)) inline V4 Load4(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    const I4 v = I4{} + int32_t(w);
    return __builtin_convertvector((v >> I4{0, 8, 16, 24}) & 255, V4);
}
__attribute__((always_inline)) inline V4 Load4(const uint16_t* p) {
    uint32_t w[2];
    std::memcpy(w, p, 8);
    const I4 v = I4{int32_t(w[0]), int32_t(w[0]), int32_t(w[1]), int32_t(w[1])};
    return __builtin_convertvector((v >> I4{0, 16, 0, 16}) & 65535, V4);
}

// Premul: the channels are premultiplied colour with alpha last, kept at most the alpha.
template <class Out, bool Premul>
inline void Store4(Out* o, V4 v, V4 scale) {
    const T hi = T(sizeof(Out) == 1 ? 255 : 65535);
    V4 s = v * scale + T(0.5);
    s = s <= 0 ? V4{} : s;
    s = s >= hi ? V4{} + hi : s;
    I4 q = __builtin_convertvector(s, I4);
    if constexpr (Premul) {
        const I4 a = __builtin_shufflevector(q, q, 3, 3, 3, 3);
        q = q < a ? q : a;
    }
    if constexpr (sizeof(Out) == 1) {
        const B16 b = reinterpret_cast<B16>(q);
        const auto o4 = __builtin_shufflevector(b, b, 0, 4, 8, 12);
        std::memcpy(o, &o4, 4);
    } else {
        const H8 h = reinterpret_cast<H8>(q);
        const auto o4 = __builtin_shufflevector(h, h, 0, 2, 4, 6);
        std::memcpy(o, &o4, 8);
    }
}

template <int G, bool Premul, class In, class Out>
struct Lines {
    const In* in;
    ptrdiff_t inGroup, inStep;  // in elements
    Out* out;
    ptrdiff_t outGroup, outStep;
    int n;
    bool clamp;
    V4 scale;

    const In* at(int g, int i) const { return in + g * inGroup + ptrdiff_t(i) * inStep; }
    // A sample with the edge rule applied.
    __attribute__((always_inline)) V4 x(int g, int i) const {
        if (i < 0) return clamp ? Load4(at(g, 0)) : V4{};
        if (i >= n) return clamp ? Load4(at(g, n - 1)) : V4{};
        return Load4(at(g, i));
    }
    void put(int g, int i, V4 v) const { Store4<Out, Premul>(out + g * outGroup + ptrdiff_t(i) * outStep, v, scale); }

    void copy() const {
        for (int i = 0; i < n; ++i)
            for (int g = 0; g < G; ++g) put(g, i, Load4(at(g, i)));
    }

    void fir(const std::vector<double>& kern) const {
        const int r = int(kern.size() / 2);
        for (int i = 0; i < n; ++i) {
            V4 acc[G];
            for (int g = 0; g < G; ++g) acc[g] = V4{};
            if (i >= r && i + r < n) {
                for (int k = -r; k <= r; ++k) {
                    const T w = T(kern[size_t(k + r)]);
                    for (int g = 0; g < G; ++g) acc[g] += w * Load4(at(g, i + k));
                }
            } else {
                for (int k = -r; k <= r; ++k) {
                    int j;
                    if (!TapSource(i + k, n, clamp, j)) continue;
                    const T w = T(kern[size_t(k + r)]);
                    for (int g = 0; g < G; ++g) acc[g] += w * Load4(at(g, j));
                }
            }
            for (int g = 0; g < G; ++g) put(g, i, acc[g]);
        }
    }

    // yc holds n * G vectors.
    void deriche(const Deriche& f, V4* yc) const {
        const T b0 = f.b[0], b1 = f.b[1], b2 = f.b[2], b3 = f.b[3];
        const T a1 = f.a[1], a2 = f.a[2], a3 = f.a[3], a4 = f.a[4];
        const int head = std::min(n, 4);
        for (int i = 0; i < head; ++i)
            for (int g = 0; g < G; ++g) {
                V4 v = f.b[0] * x(g, i) + f.b[1] * x(g, i - 1) + f.b[2] * x(g, i - 2) + f.b[3] * x(g, i - 3);
                for (int k = 1; k <= 4; ++k)
                    v -= f.a[k] * (i - k >= 0 ? yc[size_t(i - k) * G + size_t(g)] : clamp ? f.gainCausal * Load4(at(g, 0)) : V4{});
                yc[size_t(i) * G + size_t(g)] = v;
            }
        if (n > 4) {
            V4 y1[G], y2[G], y3[G], y4[G];
            for (int g = 0; g < G; ++g) {
                y1[g] = yc[3 * G + g]; y2[g] = yc[2 * G + g]; y3[g] = yc[size_t(G + g)]; y4[g] = yc[g];
            }
            for (int i = 4; i < n; ++i)
                for (int g = 0; g < G; ++g) {
                    const In* p = at(g, i);
                    const V4 v = b0 * Load4(p) + b1 * Load4(p - inStep) + b2 * Load4(p - 2 * inStep) +
                                 b3 * Load4(p - 3 * inStep) - a1 * y1[g] - a2 * y2[g] - a3 * y3[g] - a4 * y4[g];
                    yc[size_t(i) * G + size_t(g)] = v;
                    y4[g] = y3[g]; y3[g] = y2[g]; y2[g] = y1[g]; y1[g] = v;
                }
        }
        // Anti-causal pass, summed into the output.
        const T m1 = f.bm[1], m2 = f.bm[2], m3 = f.bm[3], m4 = f.bm[4];
        V4 x1[G], x2[G], x3[G], x4[G], y1[G], y2[G], y3[G], y4[G];
        for (int g = 0; g < G; ++g) {
            const V4 ss = clamp ? f.gainAnti * x(g, n - 1) : V4{};
            y1[g] = y2[g] = y3[g] = y4[g] = ss;
            x1[g] = x(g, n); x2[g] = x(g, n + 1); x3[g] = x(g, n + 2); x4[g] = x(g, n + 3);
        }
        for (int i = n - 1; i >= 0; --i)
            for (int g = 0; g < G; ++g) {
                const V4 v = m1 * x1[g] + m2 * x2[g] + m3 * x3[g] + m4 * x4[g] - a1 * y1[g] - a2 * y2[g] - a3 * y3[g] -
                             a4 * y4[g];
                put(g, i, yc[size_t(i) * G + size_t(g)] + v);
                x4[g] = x3[g]; x3[g] = x2[g]; x2[g] = x1[g]; x1[g] = Load4(at(g, i));
                y4[g] = y3[g]; y3[g] = y2[g]; y2[g] = y1[g]; y1[g] = v;
            }
    }

    void run(const Axis& a, V4* yc) const {
        if (a.sigma <= 0) copy();
        else if (a.fir) fir(a.kern);
        else deriche(a.d, yc);
    }
};

// count lines of four channels, G at a time and the rest one by one; yc holds n * G vectors.
template <int G, bool Premul, class In, class Out>
void LineGroups(const Axis& a, const In* in, ptrdiff_t inGroup, ptrdiff_t inStep, Out* out, ptrdiff_t outGroup,
                ptrdiff_t outStep, int n, int count, bool clamp, T scale, V4* yc) {
    const V4 sc = V4{} + scale;
    int l = 0;
    for (; l + G <= count; l += G)
        Lines<G, Premul, In, Out>{in + l * inGroup, inGroup, inStep, out + l * outGroup, outGroup, outStep, n, clamp, sc}
            .run(a, yc);
    for (; l < count; ++l)
        Lines<1, Premul, In, Out>{in + l * inGroup, inGroup, inStep, out + l * outGroup, outGroup, outStep, n, clamp, sc}
            .run(a, yc);
}

constexpr int kRowGroup = 4;  // rows filtered side by side in the horizontal pass
constexpr int kStrip = 4;     // pixels per column strip of the vertical pass

// Room for n * g vectors, aligned to a vector.
struct GroupWork {
    std::vector<T> buf;
    GroupWork(const Axis& a, int n, int g) : buf(a.fir || a.sigma <= 0 ? 0 : size_t(n) * size_t(g) * 4 + 4) {}
    V4* data() {
        const uintptr_t p = uintptr_t(buf.data());
        return reinterpret_cast<V4*>((p + sizeof(V4) - 1) & ~uintptr_t(sizeof(V4) - 1));
    }
};

// The two passes, compiled for AVX2 as well as the baseline and chosen at run time.
QL_AVX2_CLONES __attribute__((flatten))
void RowsPass(const Axis& ax, const uint8_t* src, size_t srcRowBytes, uint16_t* mid, int w, int y0, int y1, bool clamp,
              V4* work) {
    LineGroups<kRowGroup, false>(ax, src + size_t(y0) * srcRowBytes, ptrdiff_t(srcRowBytes), 4, mid + size_t(y0) * w * 4,
                                 ptrdiff_t(w) * 4, 4, w, y1 - y0, clamp, T(256), work);
}

QL_AVX2_CLONES __attribute__((flatten))
void StripPass(const Axis& ay, const uint16_t* mid, int w, uint8_t* dst, size_t dstRowBytes, int h, int nx, bool clamp,
               V4* work) {
    // Rounding may leave a colour a step above its alpha: the store keeps it at most the alpha.
    LineGroups<kStrip, true>(ay, mid, 4, ptrdiff_t(w) * 4, dst, 4, ptrdiff_t(dstRowBytes), h, nx, clamp, T(1.0 / 256),
                             work);
}

// Grey planes: sixteen rows interleaved into four four-channel lines for the horizontal pass, and
// column strips cut into groups of four pixels for the vertical pass (the last few pixels of a
// plane whose width is not a multiple of four go one line of their own).
constexpr int kGreyRows = 16;
constexpr int kGreyStrip = 64;

QL_AVX2_CLONES __attribute__((flatten))
void GreyRowsPass(const Axis& ax, const uint8_t* src, size_t srcStride, uint16_t* mid, int w, int h, int g, bool clamp,
                  uint8_t* in, uint16_t* out, V4* work) {
    const int y0 = kGreyRows * g, nr = std::min(kGreyRows, h - y0);
    for (int r = 0; r < kGreyRows; ++r) {
        const uint8_t* row = src + size_t(y0 + std::min(r, nr - 1)) * srcStride;
        for (int x = 0; x < w; ++x) in[size_t(x) * kGreyRows + size_t(r)] = row[x];
    }
    LineGroups<kGreyRows / 4, false>(ax, in, 4, kGreyRows, out, 4, kGreyRows, w, kGreyRows / 4, clamp, T(256), work);
    for (int r = 0; r < nr; ++r) {
        uint16_t* m = mid + size_t(y0 + r) * size_t(w);
        for (int x = 0; x < w; ++x) m[x] = out[size_t(x) * kGreyRows + size_t(r)];
    }
}

QL_AVX2_CLONES __attribute__((flatten))
void GreyStripPass(const Axis& ay, const uint16_t* mid, int w, uint8_t* dst, size_t dstStride, int h, int nx, bool clamp,
                   V4* work) {
    const int quads = nx / 4;
    LineGroups<4, false>(ay, mid, 4, ptrdiff_t(w), dst, 4, ptrdiff_t(dstStride), h, quads, clamp, T(1.0 / 256), work);
    if (nx > quads * 4) {
        std::vector<T> rest(ay.work(h, nx - quads * 4));
        ay.line(mid + quads * 4, ptrdiff_t(w), dst + quads * 4, ptrdiff_t(dstStride), h, nx - quads * 4, clamp,
                T(1.0 / 256), rest.data());
    }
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
    platform::AdviseHugePages(mid.get(), size_t(w) * h * 4 * sizeof(uint16_t));
    ParallelRows(0, h, w, 8, [&](int lo, int hi) {
        GroupWork work(ax, w, kRowGroup);
        RowsPass(ax, src, srcRowBytes, mid.get(), w, lo, hi, clamp, work.data());
    });
    const int strips = (w + kStrip - 1) / kStrip;
    ParallelRows(0, strips, kStrip * h, 1, [&](int lo, int hi) {
        GroupWork work(ay, h, kStrip);
        for (int s = lo; s < hi; ++s) {
            const int x0 = s * kStrip, nx = std::min(kStrip, w - x0);
            StripPass(ay, mid.get() + size_t(x0) * 4, w, dst + size_t(x0) * 4, dstRowBytes, h, nx, clamp, work.data());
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
    platform::AdviseHugePages(mid.get(), size_t(w) * size_t(h) * sizeof(uint16_t));
    ParallelRows(0, (h + kGreyRows - 1) / kGreyRows, kGreyRows * w, 1, [&](int lo, int hi) {
        GroupWork work(ax, w, kGreyRows / 4);
        std::vector<uint8_t> in(size_t(w) * kGreyRows);
        std::vector<uint16_t> out(size_t(w) * kGreyRows);
        for (int g = lo; g < hi; ++g)
            GreyRowsPass(ax, src, srcStride, mid.get(), w, h, g, clamp, in.data(), out.data(), work.data());
    });
    const int strips = (w + kGreyStrip - 1) / kGreyStrip;
    ParallelRows(0, strips, kGreyStrip * h, 1, [&](int lo, int hi) {
        GroupWork work(ay, h, 4);
        for (int s = lo; s < hi; ++s) {
            const int x0 = s * kGreyStrip, nx = std::min(kGreyStrip, w - x0);
            GreyStripPass(ay, mid.get() + x0, w, dst + x0, dstStride, h, nx, clamp, work.data());
        }
    });
}

}  // namespace gfx
