#include "editing/U_FillGuidance.h"
#include "core/U_ParallelFor.h"
#include "core/U_Planes.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include "platform/ThreadPool.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <type_traits>

using platform::RoundI;

namespace {

inline int BinOf(uint32_t c) { return int((c >> 20) & 15) * 256 + int((c >> 12) & 15) * 16 + int((c >> 4) & 15); }
inline int LumaOf(uint32_t c) { return int(c & 255) + 2 * int((c >> 8) & 255) + int((c >> 16) & 255); }

// SearchAxes at the columns x0..x1 and rows y0..y1 only (a plane of that rectangle).
TPlane<TAxis> AxesPart(int level, const uint8_t* hole, int W, int H, int b, int x0, int x1, int y0, int y1) {
    const size_t N = size_t(W) * H;
    const int a = std::max(1, b >> (level + 1));
    // The blurred hole: the window sums of 0 and 1 are counts, which the running sums in doubles
    // hold exactly, so they are counted in integers, each row's and then each column's alone.
    TPlane<float> hm(N);
    {
        TPlane<int> hc(N);
        ParallelForRange(0, H, [&](int ya, int yb) {
            for (int y = ya; y < yb; ++y) {
                const uint8_t* s = hole + size_t(y) * W;
                int* o = &hc[size_t(y) * W];
                int acc = 0;
                for (int x = 0; x <= std::min(W - 1, a); ++x) acc += s[x] != 0;
                for (int x = 0; x < W; ++x) {
                    o[x] = acc;
                    if (x + a + 1 < W) acc += s[x + a + 1] != 0;
                    if (x - a >= 0) acc -= s[x - a] != 0;
                }
            }
        }, 16);
        const double div = double(2 * a + 1) * double(2 * a + 1);
        ParallelForRange(0, W, [&](int xa, int xb) {
            std::vector<int> acc(size_t(xb - xa), 0);
            for (int y = 0; y <= std::min(H - 1, a); ++y)
                for (int x = xa; x < xb; ++x) acc[size_t(x - xa)] += hc[size_t(y) * W + x];
            for (int y = 0; y < H; ++y) {
                const int* lo = y - a >= 0 ? &hc[size_t(y - a) * W] : nullptr;
                const int* hi = y + a + 1 < H ? &hc[size_t(y + a + 1) * W] : nullptr;
                for (int x = xa; x < xb; ++x) {
                    int& s = acc[size_t(x - xa)];
                    hm[size_t(y) * W + x] = float(double(s) / div);
                    if (hi) s += hi[x];
                    if (lo) s -= lo[x];
                }
            }
        }, 64);
    }
    // The structure tensor's three planes blurred together: each row's products are made once
    // into row buffers and summed as the blur of the whole plane would, in the same order.
    const int r = 2 * a, ow = x1 - x0 + 1, oh = y1 - y0 + 1;
    TPlane<double> hs[3];
    for (auto& h : hs) h.resize(size_t(ow) * H);
    ParallelForRange(0, H, [&](int ya, int yb) {
        std::vector<float> prod[3];
        for (auto& p : prod) p.assign(size_t(W), 0.f);
        for (int y = ya; y < yb; ++y) {
            const size_t o = size_t(y) * W;
            if (y >= 1 && y < H - 1)
                for (int x = 1; x < W - 1; ++x) {
                    const size_t i = o + x;
                    const float gx = hm[i + 1] - hm[i - 1], gy = hm[i + W] - hm[i - W];
                    prod[0][size_t(x)] = gx * gx, prod[1][size_t(x)] = gx * gy, prod[2][size_t(x)] = gy * gy;
                }
            else
                for (auto& p : prod) std::fill(p.begin(), p.end(), 0.f);
            for (int k = 0; k < 3; ++k) {
                const float* sr = prod[k].data();
                double* out = &hs[k][size_t(y) * ow];
                double acc = 0;
                for (int x = 0; x <= std::min(W - 1, r); ++x) acc += sr[x];
                for (int x = 0; x <= x1; ++x) {
                    if (x >= x0) out[x - x0] = acc;
                    if (x + r + 1 < W) acc += sr[x + r + 1];
                    if (x - r >= 0) acc -= sr[x - r];
                }
            }
        }
    }, 16);
    TPlane<float> xx(size_t(ow) * oh), xy(size_t(ow) * oh), yy(size_t(ow) * oh);
    {
        TPlane<float>* outs[3] = {&xx, &xy, &yy};
        const double div = double(2 * r + 1) * double(2 * r + 1);
        ParallelForRange(0, ow, [&](int xa, int xb) {
            std::vector<double> acc(size_t(xb - xa));
            for (int k = 0; k < 3; ++k) {
                const TPlane<double>& h = hs[k];
                float* out = outs[k]->data();
                std::fill(acc.begin(), acc.end(), 0.0);
                for (int y = 0; y <= std::min(H - 1, r); ++y)
                    for (int x = xa; x < xb; ++x) acc[size_t(x - xa)] += h[size_t(y) * ow + x];
                for (int y = 0; y <= y1; ++y)
                    for (int x = xa; x < xb; ++x) {
                        double& s = acc[size_t(x - xa)];
                        if (y >= y0) out[size_t(y - y0) * ow + x] = float(s / div);
                        if (y + r + 1 < H) s += h[size_t(y + r + 1) * ow + x];
                        if (y - r >= 0) s -= h[size_t(y - r) * ow + x];
                    }
            }
        }, 64);
    }
    const size_t ON = size_t(ow) * size_t(oh);
    TPlane<TAxis> ax(ON);
    ParallelForRange(0, y1 - y0 + 1, [&](int ya, int yb) {
        for (size_t i = size_t(ya) * ow; i < size_t(yb) * ow; ++i) {
            const float th = 0.5f * std::atan2(2 * xy[i], xx[i] - yy[i]);
            ax[i].X = -std::sin(th), ax[i].Y = std::cos(th);
            const float tr = xx[i] + yy[i];
            const float coh = tr > 1e-12f ? std::sqrt((xx[i] - yy[i]) * (xx[i] - yy[i]) + 4 * xy[i] * xy[i]) / tr : 0.f;
            ax[i].K = 1 + 2 * coh;
        }
    }, 8);
    return ax;
}

// GCC at -O2 vectorizes only loops that need no widening steps; this one loop is worth them.
#if defined(__GNUC__) && !defined(__clang__)
#define QL_VECTOR_COSTED __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define QL_VECTOR_COSTED
#endif

inline bool InRing(int dist, bool isHole, int b) { return !isHole && dist > 5 && dist <= GuidanceDistanceLimit(b); }

// The box that holds every ring pixel: a step costs at least 3, so a pixel more than limit / 3
// pixels from every hole pixel on either axis lies farther than the limit. Empty (Y1 < Y0) without
// a hole.
TByteBounds RingBox(const uint8_t* hole, int W, int H, int b) {
    const TByteBounds hb = NonzeroBounds(hole, W, H);
    if (hb.X1 < 0) return {0, 0, -1, -1};
    const int g = std::max(GuidanceDistanceLimit(b), 0) / 3 + 1;
    return {std::max(0, hb.X0 - g), std::max(0, hb.Y0 - g), std::min(W - 1, hb.X1 + g), std::min(H - 1, hb.Y1 + g)};
}

// 0.4 (b + g + r) / 3 for every sum of three bytes, made once: a division less per pixel.
const std::array<float, 766>& BrightnessTable() {
    static const std::array<float, 766> t = [] {
        std::array<float, 766> a{};
        for (int v = 0; v < 766; ++v) a[size_t(v)] = 0.4f * float(v) / 3.f;
        return a;
    }();
    return t;
}
inline TFeature FeatureOf(int bl, int gr, int rd) {
    return {float(rd - gr), float(bl - gr), BrightnessTable()[size_t(bl + gr + rd)]};
}
inline float Dist2(const TFeature& a, const TFeature& b) {
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

// The labels of a row of smoothed colours, and outside the hole the likelihood bytes they start
// from: every pixel alike, without a branch, so that the lanes run side by side. The feature and
// its distances are FeatureOf's and Dist2's operations in their order.
QL_AVX2_CLONES QL_VECTOR_COSTED void LabelRow(const std::array<uint8_t, 4>* sm, const uint8_t* hole, int n, const TFeature& c0, const TFeature& c1,
              const uint8_t known[3], uint8_t* lab, uint8_t* p0) {
    const float a0 = c0[0], a1 = c0[1], a2 = c0[2], b0 = c1[0], b1 = c1[1], b2 = c1[2];
    const uint8_t k0 = known[0], k1 = known[1], k2 = known[2];
    for (int x = 0; x < n; ++x) {
        const int bl = sm[x][0], gr = sm[x][1], rd = sm[x][2];
        const float f0 = float(rd - gr), f1 = float(bl - gr), f2 = 0.4f * float(bl + gr + rd) / 3.f;
        const float x0 = f0 - a0, y0 = f1 - a1, z0 = f2 - a2;
        const float x1 = f0 - b0, y1 = f1 - b1, z1 = f2 - b2;
        const float d0 = x0 * x0 + y0 * y0 + z0 * z0, d1 = x1 * x1 + y1 * y1 + z1 * z1;
        // 0 or 1 each, at most one of them 1; the hole's flag as 0 or 255.
        const uint8_t is0 = d1 > 2 * d0, is1 = uint8_t(d0 > 2 * d1) & uint8_t(is0 ^ 1u), h = uint8_t(-uint8_t(hole[x] != 0));
        lab[x] = uint8_t(255 - 255 * is0 - 254 * is1) | h;
        p0[x] = uint8_t(k2 + is0 * uint8_t(k0 - k2) + is1 * uint8_t(k1 - k2));
    }
}

}  // namespace

// Values of at least +0 order as their bits do: the top 16 bits are counted on the pool to find
// the bucket, then the low 16 bits of the bucket's values.
float KthSmallest(const std::vector<float>& v, size_t k) {
    auto bitsOf = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    constexpr int kBlock = 65536;
    const int blocks = int((v.size() + kBlock - 1) / kBlock);
    std::vector<std::vector<uint32_t>> part(static_cast<size_t>(blocks));
    auto count = [&](auto bucketOf, auto keep) {
        ParallelForRange(0, blocks, [&](int b0, int b1) {
            for (int bk = b0; bk < b1; ++bk) {
                std::vector<uint32_t>& h = part[size_t(bk)];
                h.assign(65536, 0);
                const size_t e = std::min(v.size(), size_t(bk + 1) * kBlock);
                for (size_t i = size_t(bk) * kBlock; i < e; ++i) {
                    const uint32_t u = bitsOf(v[i]);
                    if (keep(u)) ++h[bucketOf(u)];
                }
            }
        }, 1);
        std::vector<size_t> total(65536, 0);
        for (const auto& h : part)
            for (size_t j = 0; j < 65536; ++j) total[j] += h[j];
        return total;
    };
    const std::vector<size_t> high = count([](uint32_t u) { return u >> 16; }, [](uint32_t) { return true; });
    uint32_t hb = 0;
    for (; k >= high[hb]; ++hb) k -= high[hb];
    const std::vector<size_t> low = count([](uint32_t u) { return u & 0xFFFFu; }, [hb](uint32_t u) { return (u >> 16) == hb; });
    uint32_t lb = 0;
    for (; k >= low[lb]; ++lb) k -= low[lb];
    const uint32_t u = (hb << 16) | lb;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

TPlane<float> RarityMap(const uint32_t* px, const uint8_t* hole, int W, int H, int b,
                        const TPlane<int>* given) {
    const size_t N = size_t(W) * H;
    TPlane<float> rare(N);  // every pixel is set by step 4
    TPlane<int> own;
    if (!given) own = ChamferDistanceWithin(hole, W, H, GuidanceDistanceLimit(b));
    const TPlane<int>& dist = given ? *given : own;
    // The ring lies within its box; the plane is made and read only there.
    const TByteBounds rb = RingBox(hole, W, H, b);
    TPlane<uint8_t> ring(N);
    ParallelForRange(rb.Y0, rb.Y1 + 1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (size_t i = size_t(y) * W + size_t(rb.X0); i <= size_t(y) * W + size_t(rb.X1); ++i)
                ring[i] = InRing(dist[i], hole[i] != 0, b);
    }, 16);
    // Tiles by bands of tile rows: each tile is counted, listed and scored by one worker, over
    // its pixels in raster order, so every thread count gives the same lists and values.
    auto byTileRows = [&](int s, int TH, auto&& row) {
        ParallelForRange(0, TH, [&](int ty0, int ty1) {
            for (int y = ty0 * s; y < std::min(H, ty1 * s); ++y) row(y, y / s);
        }, 1);
    };
    // 1. Tiles.
    int s = std::max(8, b / 3), TW = 0, TH = 0;
    std::vector<int> tcount;
    for (;;) {
        TW = (W + s - 1) / s, TH = (H + s - 1) / s;
        tcount.assign(size_t(TW) * TH, 0);
        byTileRows(s, TH, [&](int y, int ty) {
            if (y < rb.Y0 || y > rb.Y1) return;
            for (int x = rb.X0; x <= rb.X1; ++x)
                if (ring[size_t(y) * W + x]) ++tcount[size_t(ty) * TW + x / s];
        });
        int numbered = 0;
        for (int c : tcount) numbered += c > 0;
        if (numbered <= 32768) break;
        s *= 2;
    }
    const size_t NT = tcount.size();
    // 2. Bins present in each tile of more than 7 ring pixels.
    std::vector<std::vector<int>> tilePixels(NT);
    byTileRows(s, TH, [&](int y, int ty) {
        if (y < rb.Y0 || y > rb.Y1) return;
        for (int x = rb.X0; x <= rb.X1; ++x)
            if (ring[size_t(y) * W + x]) tilePixels[size_t(ty) * TW + x / s].push_back(y * W + x);
    });
    std::vector<std::vector<uint16_t>> present(NT);
    ParallelForRange(0, int(NT), [&](int ta, int te) {
        std::vector<int> hist(4096, 0);
        std::vector<int> touched;
        for (size_t t = size_t(ta); t < size_t(te); ++t) {
            if (tcount[t] <= 7) continue;
            touched.clear();
            auto add = [&](int bin) {
                if (hist[bin] == 0) touched.push_back(bin);
                if (hist[bin] < 65535) ++hist[bin];
            };
            for (int i : tilePixels[t]) {
                const int bin = BinOf(px[i]);
                const int r = bin >> 8, g = (bin >> 4) & 15, bl = bin & 15;
                add(bin);
                if (r > 0) add(bin - 256);
                if (r < 15) add(bin + 256);
                if (g > 0) add(bin - 16);
                if (g < 15) add(bin + 16);
                if (bl > 0) add(bin - 1);
                if (bl < 15) add(bin + 1);
            }
            const int lim = std::max(2, tcount[t] / 50);
            std::sort(touched.begin(), touched.end());
            for (int bin : touched) {
                if (hist[bin] >= lim) present[t].push_back(uint16_t(bin));
                hist[bin] = 0;
            }
        }
    }, 1);
    // 3. Neighbourhoods.
    const double e = 1.5 * b + 2.0 * s, er = e / s;
    const int tr = int(std::ceil(er));
    std::vector<std::vector<int>> nbh(NT);
    for (int ty = 0; ty < TH; ++ty)
        for (int tx = 0; tx < TW; ++tx)
            for (int dy = -tr; dy <= tr; ++dy)
                for (int dx = -tr; dx <= tr; ++dx) {
                    const int ux = tx + dx, uy = ty + dy;
                    if (ux < 0 || uy < 0 || ux >= TW || uy >= TH) continue;
                    if (tcount[size_t(uy) * TW + ux] <= 7) continue;
                    if (std::sqrt(double(dx * dx + dy * dy)) > er) continue;
                    nbh[size_t(ty) * TW + tx].push_back(uy * TW + ux);
                }
    // 4. Rarity against the bins common in the neighbourhood (tiles apart: each starts from
    // cleared counts).
    ParallelForRange(0, int(NT), [&](int ta, int te) {
        std::vector<int> cnt(4096, 0);
        std::vector<float> val(4096);
        std::vector<int> touched;
        for (int k = ta; k < te; ++k) {
            const int ty = k / TW, tx = k % TW;
            const size_t t = size_t(k);
            const int B = int(nbh[t].size());
            std::fill(val.begin(), val.end(), 1.f);
            if (B > 0) {
                touched.clear();
                for (int u : nbh[t])
                    for (uint16_t bin : present[u]) {
                        if (cnt[bin] == 0) touched.push_back(bin);
                        ++cnt[bin];
                    }
                std::sort(touched.begin(), touched.end());
                for (int bin : touched) {
                    const float frac = float(cnt[bin]) / float(B);
                    cnt[bin] = 0;
                    if (frac < 0.2f) continue;
                    const float w = 1.f - std::clamp((frac - 0.2f) / 0.3f, 0.f, 1.f);
                    const int r = bin >> 8, g = (bin >> 4) & 15, bl = bin & 15;
                    // Farther than two bins the value is at least 1 already.
                    for (int dr = -2; dr <= 2; ++dr)
                        for (int dg = -2; dg <= 2; ++dg)
                            for (int db = -2; db <= 2; ++db) {
                                const int rr = r + dr, gg = g + dg, bb = bl + db;
                                if (rr < 0 || gg < 0 || bb < 0 || rr > 15 || gg > 15 || bb > 15) continue;
                                const int d = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
                                float& vv = val[size_t(rr * 256 + gg * 16 + bb)];
                                vv = std::min(vv, w + float(std::max(0, d - 1)) / 2.f);
                            }
                }
            }
            const int yEnd = std::min(H, (ty + 1) * s), xEnd = std::min(W, (tx + 1) * s);
            for (int y = ty * s; y < yEnd; ++y)
                for (int x = tx * s; x < xEnd; ++x) {
                    const size_t i = size_t(y) * W + x;
                    rare[i] = hole[i] ? 0.f : std::min(1.f, val[size_t(BinOf(px[i]))]);
                }
        }
    }, 1);
    // 5. Strong texture counts as rare.
    {
        // The mean luma step over the clipped 5 x 5 window: the blur of the steps divided by the
        // blur of ones. Both sum whole numbers, which the running sums in doubles hold exactly, so
        // each band of rows sums its window in integers, from the steps of its own rows and two
        // more on either side, and the count of the clipped window is its width times its height.
        TPlane<float> gs(N);
        ParallelForRange(0, H, [&](int ya, int yb) {
            const int ra = std::max(0, ya - 2);
            // The row window sums of the five rows of the window: a row's slot is taken by the
            // row five below once it has left the sums. Rows are made in order, each from its
            // lumas and the row above's.
            constexpr int kRows = 5;
            std::vector<int> hsum(size_t(kRows) * W);
            std::vector<int> rowStep(static_cast<size_t>(W)), step(static_cast<size_t>(W));  // a row's steps; the window's sums
            std::vector<int> luma(static_cast<size_t>(W)), above(static_cast<size_t>(W));
            if (ra > 0)
                for (int x = 0; x < W; ++x) above[size_t(x)] = LumaOf(px[size_t(ra - 1) * W + x]);
            auto rowSums = [&](int y) {
                const uint32_t* pr = px + size_t(y) * W;
                for (int x = 0; x < W; ++x) luma[size_t(x)] = LumaOf(pr[x]);
                for (int x = 0; x < W; ++x) {
                    const int l = luma[size_t(x)];
                    int v = 0;
                    if (x > 0) v += std::abs(l - luma[size_t(x - 1)]);
                    if (y > 0) v += std::abs(l - above[size_t(x)]);
                    rowStep[size_t(x)] = v;
                }
                std::swap(luma, above);
                int* hr = &hsum[size_t(y % kRows) * W];
                int acc = 0;
                for (int x = 0; x <= std::min(W - 1, 2); ++x) acc += rowStep[size_t(x)];
                for (int x = 0; x < W; ++x) {
                    hr[x] = acc;
                    if (x + 3 < W) acc += rowStep[size_t(x + 3)];
                    if (x - 2 >= 0) acc -= rowStep[size_t(x - 2)];
                }
            };
            std::fill(step.begin(), step.end(), 0);
            auto addRow = [&](int yy, int sign) {
                const int* hr = &hsum[size_t(yy % kRows) * W];
                for (int x = 0; x < W; ++x) step[size_t(x)] += sign * hr[x];
            };
            for (int yy = ra; yy <= std::min(H - 1, ya + 2); ++yy) rowSums(yy), addRow(yy, 1);
            for (int y = ya; y < yb; ++y) {
                if (y > ya) {
                    if (y - 3 >= 0) addRow(y - 3, -1);
                    if (y + 2 < H) rowSums(y + 2), addRow(y + 2, 1);
                }
                const int w0 = std::max(0, y - 2), w1 = std::min(H - 1, y + 2);
                const int ch = w1 - w0 + 1;
                // The clipped window's share of 25 per width; a full window's is 1, which divides
                // nothing away.
                float count[6];
                for (int cw = 0; cw <= 5; ++cw) count[cw] = float(double(cw * ch) / 25.0);
                float* g = &gs[size_t(y) * W];
                for (int x = 0; x < W; ++x) {
                    const int cw = std::min(W - 1, x + 2) - std::max(0, x - 2) + 1;
                    const float blur = float(double(step[size_t(x)]) / 25.0), c = count[cw];
                    g[x] = c == 1.f ? blur : c > 0 ? blur / c : 0.f;
                }
            }
        }, 32);
        // The ring's values, tile by tile (the order does not change the chosen value).
        std::vector<size_t> first(NT + 1, 0);
        for (size_t t = 0; t < NT; ++t) first[t + 1] = first[t] + tilePixels[t].size();
        std::vector<float> ringVals(first[NT]);
        ParallelForRange(0, int(NT), [&](int ta, int te) {
            for (size_t t = size_t(ta); t < size_t(te); ++t)
                for (size_t j = 0; j < tilePixels[t].size(); ++j) ringVals[first[t] + j] = gs[size_t(tilePixels[t][j])];
        }, 16);
        if (!ringVals.empty()) {
            const size_t k = ringVals.size() * 7 / 10;
            const float A = KthSmallest(ringVals, k);
            // A step at most twice A + 4 adds nothing: the clamped value is 0 (or -0, which the
            // maximum with a rarity of at least +0 drops), so its second division is spared.
            ParallelForRange(0, H, [&](int y0, int y1) {
                for (size_t i = size_t(y0) * W; i < size_t(y1) * W; ++i) {
                    if (hole[i]) continue;
                    const float t = gs[i] / (A + 4.f) - 2.f;
                    if (t > 0.f) rare[i] = std::max(rare[i], std::clamp(t / 1.5f, 0.f, 1.f));
                }
            }, 16);
        }
    }
    // 6. Local normalisation.
    std::vector<double> tmean(NT, 0.0);
    ParallelForRange(0, int(NT), [&](int ta, int te) {
        for (size_t t = size_t(ta); t < size_t(te); ++t) {
            if (tilePixels[t].empty()) continue;
            double sum = 0;
            for (int i : tilePixels[t]) sum += rare[size_t(i)];
            tmean[t] = sum / double(tilePixels[t].size());
        }
    }, 1);
    ParallelForRange(0, int(NT), [&](int ta, int te) {
        for (int k = ta; k < te; ++k) {
            const int ty = k / TW, tx = k % TW;
            const size_t t = size_t(k);
            if (nbh[t].empty()) continue;
            double m = 0;
            for (int u : nbh[t]) m += tmean[size_t(u)];
            const float P = float(std::min(0.9, 1.5 * m / double(nbh[t].size())));
            const int yEnd = std::min(H, (ty + 1) * s), xEnd = std::min(W, (tx + 1) * s);
            for (int y = ty * s; y < yEnd; ++y)
                for (int x = tx * s; x < xEnd; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (!hole[i]) rare[i] = std::max(0.f, (rare[i] - P) / (1.f - P));
                }
        }
    }, 1);
    return rare;
}

TPlane<TAxis> SearchAxes(int level, const uint8_t* hole, int W, int H, int b) {
    return AxesPart(level, hole, W, H, b, 0, W - 1, 0, H - 1);
}

TAxesBox SearchAxesNearHole(int level, const uint8_t* hole, int W, int H, int b, int grow) {
    const TByteBounds hb = NonzeroBounds(hole, W, H);
    const int x0 = hb.X0, x1 = hb.X1, y0 = hb.Y0, y1 = hb.Y1;
    TAxesBox box;
    if (x1 < 0) {
        box.W = W, box.H = H, box.A = SearchAxes(level, hole, W, H, b);
        return box;
    }
    // The blurred hole reaches a pixels past the hole, its gradient one more: from a + 2 on, rows
    // and columns are zero in every plane, so a box that wide sums exactly what the level sums.
    // The planes are made over that wider box, the axes only within grow of the hole.
    const int a = std::max(1, b >> (level + 1));
    const int m = std::max(grow, a + 2);
    const int sx0 = std::max(0, x0 - m), sy0 = std::max(0, y0 - m);
    const int sw = std::min(W - 1, x1 + m) - sx0 + 1, sh = std::min(H - 1, y1 + m) - sy0 + 1;
    TPlane<uint8_t> sub(size_t(sw) * sh);
    for (int y = 0; y < sh; ++y) std::copy_n(hole + size_t(sy0 + y) * W + sx0, sw, &sub[size_t(y) * sw]);
    box.X0 = std::max(0, x0 - grow), box.Y0 = std::max(0, y0 - grow);
    box.W = std::min(W - 1, x1 + grow) - box.X0 + 1, box.H = std::min(H - 1, y1 + grow) - box.Y0 + 1;
    box.A = AxesPart(level, sub.data(), sw, sh, b, box.X0 - sx0, box.X0 - sx0 + box.W - 1, box.Y0 - sy0,
                     box.Y0 - sy0 + box.H - 1);
    return box;
}

TPlane<int> SegmentMap(int level, const std::vector<TSeg>& segs, int W, int H) {
    TPlane<int> map(size_t(W) * H, 0);
    if (segs.empty()) return map;
    TPlane<float> perp(map.size(), 0.f);
    const float sc = float(1 << level);
    for (size_t k = 0; k < segs.size(); ++k) {
        const TSeg& s = segs[k];
        const float ax = (s.X1 + 0.5f) / sc - 0.5f, ay = (s.Y1 + 0.5f) / sc - 0.5f;
        const float bx = (s.X2 + 0.5f) / sc - 0.5f, by = (s.Y2 + 0.5f) / sc - 0.5f;
        const float len = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        const int x0 = std::max(0, int(std::floor(std::min(ax, bx))) - 7), x1 = std::min(W - 1, int(std::ceil(std::max(ax, bx))) + 7);
        const int y0 = std::max(0, int(std::floor(std::min(ay, by))) - 7), y1 = std::min(H - 1, int(std::ceil(std::max(ay, by))) + 7);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float qx = x - ax, qy = y - ay;
                const float al = qx * s.DX + qy * s.DY, pd = std::fabs(qx * s.DY - qy * s.DX);
                if (al < -2 || al > len + 2 || pd > 4.5f) continue;
                const size_t i = size_t(y) * W + x;
                if (map[i] == 0 || perp[i] > pd) map[i] = int(k) + 1, perp[i] = pd;
            }
    }
    return map;
}

bool Regions(const uint32_t* px, const uint8_t* hole, int W, int H, int b, const uint32_t* net,
             TRegionSplit& out, const TPlane<int>* given) {
    const size_t N = size_t(W) * H;
    TPlane<int> own;
    if (!given) own = ChamferDistanceWithin(hole, W, H, GuidanceDistanceLimit(b));
    const TPlane<int>& dist = given ? *given : own;
    // 1. Smoothed colours of known pixels: the rounded mean of the known pixels of the clipped
    // 5 x 5 window per channel. Whole numbers: each band of rows sums its windows from the row
    // sums of its own rows and two more on either side, the three channels and the count together.
    // The means fit a byte.
    TPlane<std::array<uint8_t, 4>> sm(N);
    {
        constexpr int r = 2;
        // (v + n / 2) / n as a product with the reciprocal rounded up: exact for v below 2^16.
        uint64_t inv[26] = {0};
        for (int k = 1; k <= 25; ++k) inv[k] = ((uint64_t(1) << 32) + uint64_t(k) - 1) / uint64_t(k);
        ParallelForRange(0, H, [&](int ya, int yb) {
            KnownBoxSums(px, hole, W, H, r, 0, W, ya, yb, [&](int y, const uint64_t* acc) {
                const size_t o = size_t(y) * W;
                for (int x = 0; x < W; ++x) {
                    const uint64_t a = acc[x];
                    const int n = int(a >> 48);
                    const bool use = !hole[o + x] && n > 0;
                    std::array<uint8_t, 4>& m = sm[o + x];
                    for (int k = 0; k < 3; ++k)
                        m[size_t(k)] = use ? uint8_t((uint64_t(((a >> (16 * k)) & 0xFFFF) + uint64_t(n / 2)) * inv[n]) >> 32) : 0;
                    m[3] = 0;
                }
            });
        }, 64);
    }
    auto feat = [&](size_t i) { return FeatureOf(sm[i][0], sm[i][1], sm[i][2]); };
    // 2. Ring, in raster order, with its features (rows apart, joined top to bottom).
    std::vector<size_t> ringIdx;
    {
        std::vector<std::vector<size_t>> rows(size_t(std::max(0, H)));
        const TByteBounds rb = RingBox(hole, W, H, b);
        ParallelForRange(rb.Y0, rb.Y1 + 1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (size_t i = size_t(y) * W + size_t(rb.X0); i <= size_t(y) * W + size_t(rb.X1); ++i)
                    if (InRing(dist[i], hole[i] != 0, b)) rows[size_t(y)].push_back(i);
        }, 16);
        std::vector<size_t> first(rows.size() + 1, 0);
        for (size_t y = 0; y < rows.size(); ++y) first[y + 1] = first[y] + rows[y].size();
        ringIdx.resize(first.back());
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) std::copy(rows[size_t(y)].begin(), rows[size_t(y)].end(), ringIdx.begin() + std::ptrdiff_t(first[size_t(y)]));
        }, 16);
    }
    if (ringIdx.size() <= 63) return false;
    const double n = double(ringIdx.size());
    TPlane<TFeature> ringF(ringIdx.size());
    ParallelForRange(0, int(ringIdx.size()), [&](int a, int e) {
        for (int k = a; k < e; ++k) ringF[size_t(k)] = feat(ringIdx[size_t(k)]);
    }, 4096);
    // The sums of the ring's features are exact while it holds fewer than 2^27 / 102 pixels (see
    // the two-means below): then blocks of it may be summed apart and added in any order.
    const bool exactSums = ringF.size() < 1300000;
    constexpr int kBlock = 8192;
    const int blocks = int((ringF.size() + kBlock - 1) / kBlock);
    // 3. Principal direction of the ring's features.
    double mu[3] = {0, 0, 0};
    if (exactSums) {
        std::vector<std::array<double, 3>> part(static_cast<size_t>(blocks));
        ParallelForRange(0, blocks, [&](int b0, int b1) {
            for (int bk = b0; bk < b1; ++bk) {
                double m[3] = {0, 0, 0};
                for (size_t j = size_t(bk) * kBlock; j < std::min(ringF.size(), size_t(bk + 1) * kBlock); ++j)
                    for (int k = 0; k < 3; ++k) m[k] += ringF[j][size_t(k)];
                part[size_t(bk)] = {m[0], m[1], m[2]};
            }
        }, 1);
        for (const auto& m : part)
            for (int k = 0; k < 3; ++k) mu[k] += m[size_t(k)];
    } else {
        for (const TFeature& f : ringF) {
            for (int k = 0; k < 3; ++k) mu[k] += f[size_t(k)];
        }
    }
    for (double& m : mu) m /= n;
    // In ring order; the lower entries mirror the upper ones (the same products, in the same order).
    double C[3][3] = {};
    for (const TFeature& f : ringF) {
        double d[3] = {f[0] - mu[0], f[1] - mu[1], f[2] - mu[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = r; c < 3; ++c) C[r][c] += d[r] * d[c];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < r; ++c) C[r][c] = C[c][r];
    double v[3] = {1, 1, 1}, wn = 0;
    for (int step = 0; step < 12; ++step) {
        double w[3];
        for (int r = 0; r < 3; ++r) w[r] = C[r][0] * v[0] + C[r][1] * v[1] + C[r][2] * v[2];
        wn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (wn == 0) return false;
        for (int r = 0; r < 3; ++r) v[r] = w[r] / wn;
    }
    const double sigma = std::sqrt(wn / n);
    TFeature c0, c1;
    for (int k = 0; k < 3; ++k) c0[size_t(k)] = float(mu[k] - sigma * v[k]), c1[size_t(k)] = float(mu[k] + sigma * v[k]);
    // 4. Two-means.
    size_t n0 = 0, n1 = 0;
    // The sums of a side run in ring order. The first two features are whole numbers below 256 in
    // size; the third, 0.4 (b + g + r) / 3 as floats, is at most 102 and a multiple of 2^-26. So
    // while the ring holds fewer than 2^27 / 102 pixels every partial sum is a double exactly, and
    // the sums of consecutive blocks, added in any order, are the ring order's. Larger rings sum
    // in ring order on one thread.
    struct TSums {
        double S0[3], S1[3];
        size_t N0, N1;
    };
    std::vector<TSums> part(size_t(std::max(blocks, 1)));
    for (int it = 0; it < 8; ++it) {
        // The sides and sums of the ring's entries a..e - 1, in ring order.
        auto sumRange = [&](size_t a, size_t e) {
            TSums t{{0, 0, 0}, {0, 0, 0}, 0, 0};
            for (size_t j = a; j < e; ++j) {
                const TFeature& f = ringF[j];
                const bool to0 = Dist2(f, c1) >= Dist2(f, c0);
                double* s = to0 ? t.S0 : t.S1;
                (to0 ? t.N0 : t.N1)++;
                for (int k = 0; k < 3; ++k) s[k] += f[size_t(k)];
            }
            return t;
        };
        auto sumBlocks = [&](int b0, int b1) {
            for (int bk = b0; bk < b1; ++bk)
                part[size_t(bk)] = sumRange(size_t(bk) * kBlock, std::min(ringF.size(), size_t(bk + 1) * kBlock));
        };
        double s0[3] = {0, 0, 0}, s1[3] = {0, 0, 0};
        n0 = n1 = 0;
        if (exactSums) {
            ParallelForRange(0, blocks, sumBlocks, 1);
            for (int bk = 0; bk < blocks; ++bk) {
                const TSums& t = part[size_t(bk)];
                for (int k = 0; k < 3; ++k) s0[k] += t.S0[k], s1[k] += t.S1[k];
                n0 += t.N0, n1 += t.N1;
            }
        } else {
            // One block holding the whole ring: its sums are the ring order's.
            const TSums t = sumRange(0, ringF.size());
            for (int k = 0; k < 3; ++k) s0[k] = t.S0[k], s1[k] = t.S1[k];
            n0 = t.N0, n1 = t.N1;
        }
        if (n0 == 0 || n1 == 0) return false;
        for (int k = 0; k < 3; ++k) c0[size_t(k)] = float(s0[k] / double(n0)), c1[size_t(k)] = float(s1[k] / double(n1));
    }
    const float D = std::sqrt(Dist2(c0, c1));
    double sp = 0;
    for (const TFeature& f : ringF) {
        sp += std::min(Dist2(f, c0), Dist2(f, c1));
    }
    const float spread = float(std::sqrt(sp / n));
    if (2 * spread > D || D < 24 || double(std::min(n0, n1)) < n / 8) return false;
    // 5. Labels, and outside the hole the likelihood's bytes, which the solve below leaves as the
    // labels made them.
    auto likelihoodByte = [](float u) {
        return uint8_t(platform::RoundEven(std::clamp((u - 0.5f) * 1.5f + 0.5f, 0.f, 1.f) * 255.f));
    };
    auto startOf = [](uint8_t l) { return l == 0 ? 1.f : l == 1 ? 0.f : 0.5f; };
    const uint8_t knownByte[3] = {likelihoodByte(startOf(0)), likelihoodByte(startOf(1)), likelihoodByte(startOf(255))};
    TBytes lab(N);
    TBytes p0(N);
    ParallelForRange(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const size_t o = size_t(y) * W;
            LabelRow(&sm[o], hole + o, W, c0, c1, knownByte, &lab[o], &p0[o]);
        }
    }, 16);
    // 6.-7. Majority labels around the hole: a clean split changes label only a few times.
    {
        // The label counts of the clipped 5 x 5 window, taken only where they are read (just
        // outside the hole).
        auto majority = [&](int x, int y) -> uint8_t {
            int a0 = 0, a1 = 0;
            for (int yy = std::max(0, y - 2); yy <= std::min(H - 1, y + 2); ++yy)
                for (int xx = std::max(0, x - 2); xx <= std::min(W - 1, x + 2); ++xx) {
                    const uint8_t l = lab[size_t(yy) * W + xx];
                    a0 += l == 0, a1 += l == 1;
                }
            return a0 > a1 ? 0 : a1 > a0 ? 1 : 255;
        };
        // The centroid's sums are of whole numbers, exact in doubles: rows add up apart.
        std::vector<std::array<int64_t, 3>> rowSums(size_t(std::max(0, H)));
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                int64_t sx = 0, n = 0;
                for (int x = 0; x < W; ++x)
                    if (hole[size_t(y) * W + x]) sx += x, ++n;
                rowSums[size_t(y)] = {sx, int64_t(y) * n, n};
            }
        }, 32);
        int64_t sx = 0, sy = 0, sn = 0;
        for (const auto& r : rowSums) sx += r[0], sy += r[1], sn += r[2];
        double cx = double(sx), cy = double(sy);
        const double hn = double(sn);
        if (hn > 0) cx /= hn, cy /= hn;
        struct TP {
            double ang;
            uint8_t lab;
        };
        // Rows apart, their lists joined top to bottom.
        std::vector<std::vector<TP>> rowInner(size_t(std::max(0, H)));
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (hole[i] || dist[i] <= 5 || dist[i] >= 10) continue;
                    const uint8_t m = majority(x, y);
                    if (m == 255) continue;
                    rowInner[size_t(y)].push_back({std::atan2(y - cy, x - cx), m});
                }
        }, 16);
        std::vector<TP> inner;
        for (const auto& r : rowInner) inner.insert(inner.end(), r.begin(), r.end());
        if (inner.size() <= 15) return false;
        std::stable_sort(inner.begin(), inner.end(), [](const TP& a, const TP& b) { return a.ang < b.ang; });
        int longRuns = 0;
        size_t run = 1;
        for (size_t i = 1; i <= inner.size(); ++i) {
            if (i < inner.size() && inner[i].lab == inner[i - 1].lab) {
                ++run;
                continue;
            }
            if (run > 5) ++longRuns;
            run = 1;
        }
        if (longRuns > 4) return false;
    }
    // 8. Likelihood of region 0 inside the hole, solved on a window around the hole: its corner on
    // the coarse levels' grid, its sides the solver's reach past the hole's box or the picture's
    // edges.
    {
        const TByteBounds hb = NonzeroBounds(hole, W, H);
        const int mr = MembraneReach(W, H, b), ma = MembraneAlign(W, H, b);
        const int cx0 = std::max(0, hb.X0 - mr) / ma * ma, cx1 = std::min(W, hb.X1 + 1 + mr);
        const int cy0 = std::max(0, hb.Y0 - mr) / ma * ma, cy1 = std::min(H, hb.Y1 + 1 + mr);
        const int cw = hb.X1 < 0 ? 0 : cx1 - cx0, ch = hb.X1 < 0 ? 0 : cy1 - cy0;
        TPlane<uint8_t> cutHole(size_t(cw) * size_t(ch));
        TPlane<float> u(cutHole.size());
        ParallelForRange(0, ch, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                const size_t o = size_t(cy0 + r) * W + size_t(cx0), a = size_t(r) * size_t(cw);
                for (int x = 0; x < cw; ++x) {
                    cutHole[a + x] = hole[o + x];
                    u[a + x] = hole[o + x] ? 0.f : startOf(lab[o + x]);
                }
            }
        }, 16);
        float* const vv[3] = {u.data(), nullptr, nullptr};
        const float* const zero[3] = {nullptr, nullptr, nullptr};
        SolveMembraneCut(cutHole.data(), cw, ch, zero, zero, vv, b, W, H);
        ParallelForRange(0, ch, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                const size_t o = size_t(cy0 + r) * W + size_t(cx0), a = size_t(r) * size_t(cw);
                for (int x = 0; x < cw; ++x)
                    if (hole[o + x]) p0[o + x] = likelihoodByte(u[a + x]);
            }
        }, 16);
    }
    // 9. The network's picture sharpens the split inside the hole.
    if (net) {
        std::vector<float> rv(N, 0.f);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (!hole[i]) continue;
                int s[3] = {0, 0, 0}, c = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
                        const uint32_t p = net[size_t(yy) * W + xx];
                        for (int k = 0; k < 3; ++k) s[k] += int((p >> (8 * k)) & 255);
                        ++c;
                    }
                const TFeature f = FeatureOf((s[0] + c / 2) / c, (s[1] + c / 2) / c, (s[2] + c / 2) / c);
                const float d0 = std::sqrt(Dist2(f, c0)), d1 = std::sqrt(Dist2(f, c1));
                const float P = p0[i];
                if (std::min(d0, d1) > 0.75f * D) {
                    rv[i] = 127.5f;
                } else {
                    const float E = std::clamp((std::fabs(d0 - d1) / (d0 + d1 + 0.001f) - 0.15f) / 0.35f, 0.f, 1.f);
                    rv[i] = d1 > d0 ? P + E * (255 - P) : P - E * P;
                }
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (!hole[i]) continue;
                float s = 0;
                int c = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= W || yy >= H || !hole[size_t(yy) * W + xx]) continue;
                        s += rv[size_t(yy) * W + xx], ++c;
                    }
                p0[i] = uint8_t(RoundI(s / c));
            }
    }
    out.P0 = std::move(p0);
    out.Lab = std::move(lab);
    out.C0 = c0, out.C1 = c1;
    return true;
}

TBytes CoarseLabels(const uint32_t* px, const uint8_t* hole, int W, int H, const TFeature& c0, const TFeature& c1) {
    const size_t N = size_t(W) * H;
    TBytes lab(N, 255);
    // Every pixel alone: rows run apart.
    ParallelForRange(0, H, [&](int ya, int yb) {
        for (size_t i = size_t(ya) * W; i < size_t(yb) * W; ++i) {
            if (hole[i]) continue;
            const uint32_t c = px[i];
            const TFeature f = FeatureOf(int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255));
            const float d0 = Dist2(f, c0), d1 = Dist2(f, c1);
            lab[i] = 2 * d0 < d1 ? 0 : d0 > 2 * d1 ? 1 : 255;
        }
    }, 32);
    return lab;
}

namespace {

// Levels of coarser problems below one of this size.
int MembraneDepth(int W, int H, int n) {
    int d = 0;
    for (; std::min(W, H) >= 12 && n >= 7; ++d) W = (W + 1) / 2, H = (H + 1) / 2, n /= 2;
    return d;
}

// Rows of the masked box in strips of kStripRows, each strip's rows visited skewed.
constexpr int kStripRows = 8;
struct TStrips {
    int Y0 = 0, Rows = 0;
    std::vector<int> RowX0, RowX1;  // masked columns of each row (empty: x0 > x1)
    std::vector<int> X0, X1;        // each strip's skewed column span
};

TStrips MakeStrips(const uint8_t* mask, int W, const TByteBounds& box) {
    TStrips s;
    s.Y0 = box.Y0, s.Rows = box.Y1 - box.Y0 + 1;
    s.RowX0.assign(size_t(s.Rows), box.X1 + 1), s.RowX1.assign(size_t(s.Rows), box.X0 - 1);
    for (int y = box.Y0; y <= box.Y1; ++y)
        for (int x = box.X0; x <= box.X1; ++x)
            if (mask[size_t(y) * W + x]) {
                s.RowX0[size_t(y - box.Y0)] = std::min(s.RowX0[size_t(y - box.Y0)], x);
                s.RowX1[size_t(y - box.Y0)] = x;
            }
    for (int r0 = 0; r0 < s.Rows; r0 += kStripRows) {
        int sx0 = box.X1 + 1, sx1 = box.X0 - 1;
        for (int r = 0; r < std::min(kStripRows, s.Rows - r0); ++r)
            sx0 = std::min(sx0, s.RowX0[size_t(r0 + r)]), sx1 = std::max(sx1, s.RowX1[size_t(r0 + r)] + r);
        s.X0.push_back(sx0);
        s.X1.push_back(sx1);
    }
    return s;
}

// One over-relaxation sweep of strip j of one channel. A pixel with all four neighbours inside
// the picture takes the mean of their sums as the product with 1/4, which is the quotient by 4
// to the bit; the others divide by their count.
template <bool kGx, bool kGy>
void SweepStrip(const TStrips& st, const uint8_t* mask, int W, int H, float omega, const float* hx,
                const float* hy, float* p, int j) {
    const int r0 = j * kStripRows, nr = std::min(kStripRows, st.Rows - r0);
    int lo[kStripRows], hi[kStripRows];
    bool innerRow[kStripRows];
    for (int r = 0; r < nr; ++r) {
        lo[r] = st.RowX0[size_t(r0 + r)], hi[r] = st.RowX1[size_t(r0 + r)];
        const int y = st.Y0 + r0 + r;
        innerRow[r] = y > 0 && y + 1 < H;
    }
    const int sx0 = st.X0[size_t(j)], sx1 = st.X1[size_t(j)];
    for (int x = sx0; x <= sx1; ++x)
        for (int r = 0; r < nr; ++r) {
            const int xx = x - r, y = st.Y0 + r0 + r;
            if (xx < lo[r] || xx > hi[r]) continue;
            const int i = y * W + xx;
            if (!mask[i]) continue;
            float sum = 0;
            if (innerRow[r] && xx > 0 && xx + 1 < W) {
                sum += p[i - 1] + (kGx ? hx[i - 1] : 0.f);
                sum += p[i + 1] - (kGx ? hx[i] : 0.f);
                sum += p[i - W] + (kGy ? hy[i - W] : 0.f);
                sum += p[i + W] - (kGy ? hy[i] : 0.f);
                p[i] += omega * (sum * 0.25f - p[i]);
                continue;
            }
            int cnt = 0;
            if (xx > 0) sum += p[i - 1] + (kGx ? hx[i - 1] : 0.f), ++cnt;
            if (xx + 1 < W) sum += p[i + 1] - (kGx ? hx[i] : 0.f), ++cnt;
            if (y > 0) sum += p[i - W] + (kGy ? hy[i - W] : 0.f), ++cnt;
            if (y + 1 < H) sum += p[i + W] - (kGy ? hy[i] : 0.f), ++cnt;
            if (cnt) p[i] += omega * (sum / cnt - p[i]);
        }
}

// One level with depth coarser levels below it. Reads the planes only within 2^(depth+1) - 1
// pixels of the box (the sweeps one pixel, each coarse pixel its own four) and writes masked
// pixels only, so the coarse planes are made just where some level reads them.
void Membrane(const uint8_t* mask, int W, int H, const float* const gx[3], const float* const gy[3],
              float* const v[3], int n, const TByteBounds& box, int depth) {
    int sweeps;
    float omega;
    if (depth == 0) {
        sweeps = std::clamp(4 * n, 40, 400);
        const int m = n < 4 ? 5 : n + 1;
        omega = float(2.0 / (1.0 + std::sin(3.14159265358979323846 / m)));
    } else {
        // Coarse problem first: its solution is the start of the fine sweeps.
        const int cw = (W + 1) / 2, ch = (H + 1) / 2;
        const size_t CN = size_t(cw) * ch;
        const TByteBounds cbox{box.X0 / 2, box.Y0 / 2, box.X1 / 2, box.Y1 / 2};
        const int reach = (1 << depth) - 1;  // what the coarse level reads around its box
        const int rx0 = std::max(0, cbox.X0 - reach), rx1 = std::min(cw - 1, cbox.X1 + reach);
        const int ry0 = std::max(0, cbox.Y0 - reach), ry1 = std::min(ch - 1, cbox.Y1 + reach);
        TPlane<uint8_t> cm(CN);
        TPlane<float> cv[3], cgx[3], cgy[3];
        const float* cgxp[3] = {nullptr, nullptr, nullptr};
        const float* cgyp[3] = {nullptr, nullptr, nullptr};
        float* cvp[3];
        for (int c = 0; c < 3; ++c) {
            cvp[c] = nullptr;
            if (!v[c]) continue;
            cv[c].resize(CN);
            if (gx[c]) cgx[c].resize(CN), cgxp[c] = cgx[c].data();
            if (gy[c]) cgy[c].resize(CN), cgyp[c] = cgy[c].data();
            cvp[c] = cv[c].data();
        }
        // Each coarse pixel is summed alone, in the same order, so rows run apart. A channel at a
        // time, with the planes it has chosen once, so that its sums stay in registers.
        ParallelForRange(ry0, ry1 + 1, [&](int Y0, int Y1) {
            const int nx = rx1 - rx0 + 1;
            std::vector<int> known(size_t(std::max(0, nx))), all(size_t(std::max(0, nx)));
            for (int Y = Y0; Y < Y1; ++Y) {
                for (int X = rx0; X <= rx1; ++X) {
                    uint8_t any = 0;
                    int kn = 0, al = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) {
                            const int x = 2 * X + dx, y = 2 * Y + dy;
                            if (x >= W || y >= H) continue;
                            const uint8_t m = mask[size_t(y) * W + x];
                            any |= uint8_t(m != 0);
                            ++al;
                            kn += !m;
                        }
                    cm[size_t(Y) * cw + X] = any;
                    known[size_t(X - rx0)] = kn, all[size_t(X - rx0)] = al;
                }
                auto channel = [&](int c, auto hasX, auto hasY) {
                    const float* vc = v[c];
                    const float* gxc = gx[c];
                    const float* gyc = gy[c];
                    for (int X = rx0; X <= rx1; ++X) {
                        float ks = 0, as = 0, sx = 0, sy = 0;
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx) {
                                const int x = 2 * X + dx, y = 2 * Y + dy;
                                if (x >= W || y >= H) continue;
                                const size_t i = size_t(y) * W + x;
                                as += vc[i];
                                if (!mask[i]) ks += vc[i];
                                if constexpr (hasX()) sx += gxc[i];
                                if constexpr (hasY()) sy += gyc[i];
                            }
                        const size_t ci = size_t(Y) * cw + X;
                        const int kn = known[size_t(X - rx0)];
                        cv[c][ci] = kn ? ks / kn : as / all[size_t(X - rx0)];
                        if constexpr (hasX()) cgx[c][ci] = sx / 2;
                        if constexpr (hasY()) cgy[c][ci] = sy / 2;
                    }
                };
                for (int c = 0; c < 3; ++c) {
                    if (!v[c]) continue;
                    if (gx[c] && gy[c]) channel(c, std::true_type{}, std::true_type{});
                    else if (gx[c]) channel(c, std::true_type{}, std::false_type{});
                    else if (gy[c]) channel(c, std::false_type{}, std::true_type{});
                    else channel(c, std::false_type{}, std::false_type{});
                }
            }
        }, 8);
        Membrane(cm.data(), cw, ch, cgxp, cgyp, cvp, n / 2, cbox, depth - 1);
        ParallelForRange(box.Y0, box.Y1 + 1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = box.X0; x <= box.X1; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (!mask[i]) continue;
                    const size_t ci = size_t(y / 2) * cw + x / 2;
                    for (int c = 0; c < 3; ++c)
                        if (v[c]) v[c][i] = cv[c][ci];
                }
        }, 16);
        sweeps = 12, omega = 1.5f;
    }
    // Within a sweep a pixel reads its left and upper neighbours as updated and its right and lower
    // ones as they were: any order that updates each pixel after its masked left and upper
    // neighbours and before its right and lower ones gives the raster order's values. Strips of
    // kStripRows rows run skewed, row r of a strip one pixel behind row r - 1, so the strip's rows
    // make independent chains of updates instead of one.
    const TStrips strips = MakeStrips(mask, W, box);
    const int nStrips = int(strips.X0.size());
    std::vector<int> chans;
    for (int c = 0; c < 3; ++c)
        if (v[c]) chans.push_back(c);
    auto sweepStrip = [&](int c, int j) {
        if (gx[c] && gy[c]) SweepStrip<true, true>(strips, mask, W, H, omega, gx[c], gy[c], v[c], j);
        else if (gx[c]) SweepStrip<true, false>(strips, mask, W, H, omega, gx[c], nullptr, v[c], j);
        else if (gy[c]) SweepStrip<false, true>(strips, mask, W, H, omega, nullptr, gy[c], v[c], j);
        else SweepStrip<false, false>(strips, mask, W, H, omega, nullptr, nullptr, v[c], j);
    };
    const int items = int(chans.size()) * sweeps;
    const int64_t area = int64_t(box.X1 - box.X0 + 1) * (box.Y1 - box.Y0 + 1);
    if (PoolThreadLimit() <= 1 || nStrips < 4 || area < 8192) {
        for (int c : chans)
            for (int s = 0; s < sweeps; ++s)
                for (int j = 0; j < nStrips; ++j) sweepStrip(c, j);
        return;
    }
    // The sweeps of a channel run pipelined: sweep s may run strip j once sweep s - 1 has finished
    // strip j + 1 (the row below j as it was) and, as it runs in order, after its own strip j - 1
    // (the row above as updated); sweep s - 1 never comes back to rows sweep s reads. So every
    // pixel sees the values of the plain order. Workers take the (sweep, channel) items in order
    // and wait only for the sweep before theirs, taken earlier by a running worker. The channels
    // take turns, so that a few threads work on different channels, without waiting.
    const int nc = int(chans.size());
    platform::RunWavefront(items, nStrips, nc, [&](int k, int j) { sweepStrip(chans[size_t(k % nc)], j); });
}

}  // namespace

int MembraneReach(int W, int H, int n) {
    if (W <= 0 || H <= 0) return 0;
    return (2 << std::min(MembraneDepth(W, H, n), 29)) - 1;
}

int MembraneAlign(int W, int H, int n) {
    if (W <= 0 || H <= 0) return 1;
    return 1 << std::min(MembraneDepth(W, H, n), 29);
}

// Every level works within the masked box and its reach, and its coarse grid is the picture's on
// a window at a multiple of its cell, so the window's own edges are never met.
void SolveMembraneCut(const uint8_t* mask, int w, int h, const float* const gx[3], const float* const gy[3],
                      float* const v[3], int n, int W, int H) {
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return;
    const TByteBounds box = NonzeroBounds(mask, w, h);
    if (box.X1 < 0) return;
    Membrane(mask, w, h, gx, gy, v, n, box, MembraneDepth(W, H, n));
}

void SolveMembrane(const uint8_t* mask, int W, int H, const float* const gx[3], const float* const gy[3],
                   float* const v[3], int n) {
    if (W <= 0 || H <= 0) return;
    const TByteBounds box = NonzeroBounds(mask, W, H);
    // Nothing masked: every level would sweep no pixel and copy none.
    if (box.X1 < 0) return;
    Membrane(mask, W, H, gx, gy, v, n, box, MembraneDepth(W, H, n));
}
