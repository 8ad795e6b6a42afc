// Four-panel pop-art portrait: analysis of the whole picture into roles and ink, then the window.
#include "painters/U_CPTazmere.h"
#include "core/U_ParallelFor.h"
#include "painters/U_CPColor.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPPlaneMap.h"
#include "painters/U_CPResample.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>

const uint32_t TazmereSchemes[8][3] = {
    {0xEC2A8C, 0xF6A6C4, 0x3DBFD2}, {0x1FA6A2, 0xF8C6D6, 0x3B6CC4}, {0xF7941D, 0xF9CFDA, 0x35B6C8},
    {0xE3262B, 0xF8BE96, 0x2F55B8}, {0x2E57C4, 0xF4A0BE, 0xEC2A8C}, {0x8DC63F, 0xE8B4D8, 0x7B3FA0},
    {0x7A3E9D, 0xFAC4A0, 0x1FA6A2}, {0x16A9E0, 0xF7A1C0, 0xF7941D},
};

int TazmereBase(int P4) { return std::clamp(P4, 0, 100) * 8 / 101; }

void TazmereAnalysisSize(int W, int H, int& PW, int& PH) {
    const int TW = (W + 1) / 2, TH = (H + 1) / 2;
    const double t = std::min(1.0, std::sqrt(1500000.0 / (double(TW) * double(TH))));
    PW = std::max(8, platform::RoundI(TW * t));
    PH = std::max(8, platform::RoundI(TH * t));
}

namespace {

constexpr uint32_t kFeatureColor = 0xFFE03C, kAccentColor = 0xE2231A;
constexpr float kShiftX[4] = {0.007f, -0.006f, 0.005f, -0.007f};
constexpr float kShiftY[4] = {0.005f, 0.007f, -0.006f, -0.004f};

inline float Ss(float a, float b, float x) {
    const float t = (x - a) / (b - a);
    return t <= 0 ? 0.0f : t >= 1 ? 1.0f : t * t * (3 - 2 * t);
}
inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

bool IsSkin(float R, float G, float B) {
    float h, s, v;
    RGBToHSV(R, G, B, h, s, v);
    const float hd = 360.0f * h;
    return (hd < 35 || hd > 340) && s > 0.07f && s < 0.7f && v > 0.25f;
}

// Per-region statistics of one segmentation.
struct TRegionStats {
    std::vector<int32_t> Count, Centre;
    std::vector<uint8_t> Border;
    std::vector<float> Row, D, R, G, B;
};

TRegionStats RegionStats(const TPlaneMap& map, int pw, int ph, const TCPPlane& D,
                         const std::array<TCPPlane, 3>& C, const std::vector<uint8_t>* Mask, TOPTeam& Team) {
    const size_t k = size_t(std::max(map.Count, 0));
    TRegionStats s;
    s.Count.assign(k, 0), s.Centre.assign(k, 0), s.Border.assign(k, 0);
    std::vector<double> sum(k * 5, 0.0);
    // In pixel order (the sums are Doubles); the border and centre tests per row and column. Each
    // member scans the whole picture for its own range of labels, so every label's sums are added
    // in pixel order whatever the team's size.
    std::vector<uint8_t> colFlag(static_cast<size_t>(pw)), colCentre(static_cast<size_t>(pw));
    for (int col = 0; col < pw; ++col) {
        colFlag[size_t(col)] = uint8_t((col == 0 ? 4 : 0) | (col == pw - 1 ? 8 : 0));
        colCentre[size_t(col)] = std::fabs(col - pw / 2.0) < 0.2 * pw;
    }
    const uint8_t* mask = Mask ? Mask->data() : nullptr;
    const int32_t* labels = map.Labels.data();
    auto scan = [&](size_t l0, size_t l1) {
        for (int row = 0; row < ph; ++row) {
            const uint8_t rowFlag = uint8_t((row == 0 ? 1 : 0) | (row == ph - 1 ? 2 : 0));
            const bool rowCentre = std::fabs(row - ph / 2.0) < 0.25 * ph;
            const size_t o = size_t(row) * size_t(pw);
            // A run of unmasked pixels of one label is added in registers, in the same order.
            for (int col = 0; col < pw;) {
                const size_t i = o + size_t(col);
                if (mask && mask[i]) {
                    ++col;
                    continue;
                }
                const size_t l = size_t(labels[i]);
                int end = col + 1;
                while (end < pw && size_t(labels[o + size_t(end)]) == l && !(mask && mask[o + size_t(end)])) ++end;
                if (l >= l0 && l < l1) {
                    double* p = &sum[l * 5];
                    double a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4];
                    uint8_t border = s.Border[l];
                    int32_t centre = 0;
                    for (int c = col; c < end; ++c) {
                        const size_t j = o + size_t(c);
                        a0 += row, a1 += D[j], a2 += C[0][j], a3 += C[1][j], a4 += C[2][j];
                        border |= uint8_t(rowFlag | colFlag[size_t(c)]);
                        centre += rowCentre && colCentre[size_t(c)];
                    }
                    p[0] = a0, p[1] = a1, p[2] = a2, p[3] = a3, p[4] = a4;
                    s.Count[l] += end - col;
                    s.Border[l] = border;
                    s.Centre[l] += centre;
                }
                col = end;
            }
        }
    };
    const int parts = int(std::min<size_t>(k, size_t(Team.Size())));
    if (parts <= 1) scan(0, k);
    else Team.Run(parts, [&](int m) { scan(k * size_t(m) / size_t(parts), k * size_t(m + 1) / size_t(parts)); });
    s.Row.assign(k, 0), s.D.assign(k, 0), s.R.assign(k, 0), s.G.assign(k, 0), s.B.assign(k, 0);
    for (size_t l = 0; l < k; ++l) {
        if (s.Count[l] == 0) continue;
        const double c = s.Count[l];
        s.Row[l] = float(sum[l * 5] / c), s.D[l] = float(sum[l * 5 + 1] / c);
        s.R[l] = float(sum[l * 5 + 2] / c), s.G[l] = float(sum[l * 5 + 3] / c), s.B[l] = float(sum[l * 5 + 4] / c);
    }
    return s;
}

// The value at which the region counts, taken in value order, reach half their total.
float WMedian(const std::vector<float>& V, const std::vector<int32_t>& Count) {
    std::vector<int32_t> o(V.size());
    std::iota(o.begin(), o.end(), 0);
    std::stable_sort(o.begin(), o.end(), [&](int32_t a, int32_t b) { return V[size_t(a)] < V[size_t(b)]; });
    int64_t total = 0, run = 0;
    for (int32_t c : Count) total += c;
    for (int32_t i : o) {
        run += Count[size_t(i)];
        if (2 * run >= total && total > 0) return V[size_t(i)];
    }
    return 0;
}

// Index of the first histogram bin at which the running count reaches Share of the total, / Scale.
float HistQuantile(const std::vector<int64_t>& Hist, double Share, double Scale) {
    int64_t total = 0, run = 0;
    for (int64_t h : Hist) total += h;
    for (size_t i = 0; i < Hist.size(); ++i) {
        run += Hist[i];
        if (total > 0 && double(run) >= Share * double(total)) return float(double(i) / Scale);
    }
    return 0;
}

// A 1,024-bin histogram of Bin(i) over the pixels (negative: not counted), rows in bands; the
// counts are integers, so the bands' order does not matter.
template <class FBin>
std::vector<int64_t> Histogram(TOPTeam& Team, int pw, int ph, const FBin& Bin) {
    std::vector<int64_t> hist(1024, 0);
    std::mutex m;
    ParBands(&Team, ph, [&](int y0, int y1) {
        std::vector<int64_t> h(1024, 0);
        for (size_t i = size_t(y0) * size_t(pw), e = size_t(y1 + 1) * size_t(pw); i < e; ++i)
            if (const int b = Bin(i); b >= 0) ++h[size_t(b)];
        std::lock_guard<std::mutex> g(m);
        for (size_t k = 0; k < 1024; ++k) hist[k] += h[k];
    });
    return hist;
}

void Report(const TCPPercentProgress& P, int v) {
    if (P) P(v);
}

// The analysis of one picture and the three sliders it depends on.
struct TTazmereAnalysis {
    std::vector<uint8_t> RoleA;
    TCPPlane F;
};

// The serial merge of a plane map, on a thread of its own when Aside is set (else at once), so
// that the team meanwhile does other work; Wait returns when it has ended and raises its error.
class TMergeAside {
public:
    TMergeAside(TPlaneMapBuild& B, bool Aside) {
        if (Aside) {
            try {
                f_ = std::async(std::launch::async, [&B] { MergePlaneMap(B); });
                return;
            } catch (const std::system_error&) {  // no thread to be had: merge here
            }
        }
        MergePlaneMap(B);
    }
    TMergeAside(const TMergeAside&) = delete;
    TMergeAside& operator=(const TMergeAside&) = delete;
    ~TMergeAside() {
        if (f_.valid()) f_.wait();
    }
    void Wait() {
        if (f_.valid()) f_.get();
    }

private:
    std::future<void> f_;
};

// Roles and ink of the whole picture at the analysis size; progress 5, 25 and 45 on the way.
// With Beside a team of its own (one member less than Full), the two plane maps' merges run beside
// the team's work, which meanwhile goes to Beside; the rest goes to Full. With Beside the same team
// as Full, the merges run in turn.
void Analyse(const TOPImage& AImg, int pw, int ph, int P1, int P2, int P3, TOPTeam& Full, TOPTeam& Beside,
             const TCPPercentProgress& AProgress, TTazmereAnalysis& Out) {
    const bool Aside = &Beside != &Full;
    TOPTeam* team = &Full;  // the team of the current stage (the banded passes below follow it)
    const size_t N = size_t(pw) * size_t(ph);
    const float Uw = float(std::max(pw, ph) / 1600.0);
    // Per-pixel passes in row bands (each pixel's value alone, so any split gives the same bits).
    auto pixels = [&](const std::function<void(size_t, size_t)>& f) {
        ParBands(team, ph, [&](int y0, int y1) { f(size_t(y0) * size_t(pw), size_t(y1 + 1) * size_t(pw)); });
    };
    std::array<TCPPlane, 3> C;
    TCPPlane L(N);
    {
        const TOPImage small = DownsampleImage(AImg, pw, ph, team);
        for (int c = 0; c < 3; ++c) C[c].resize(N);
        pixels([&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i) {
                for (int c = 0; c < 3; ++c) C[c][i] = float(small.Px[3 * i + 2 - size_t(c)]) / 255.0f;
                L[i] = Luma(C[0][i], C[1][i], C[2][i]);
            }
        });
    }
    Report(AProgress, 5);
    // Grey when the mean chroma, summed in pixel order, is below 0.06. The sums of bands differ
    // from that sum by far less than a millionth of it, so they decide unless they land that close
    // to the threshold; there the sum in pixel order does.
    auto chromaAt = [&](size_t i) {
        return std::max({C[0][i], C[1][i], C[2][i]}) - std::min({C[0][i], C[1][i], C[2][i]});
    };
    double banded = 0;
    std::mutex bandLock;
    pixels([&](size_t a, size_t b) {
        double part = 0;
        for (size_t i = a; i < b; ++i) part += chromaAt(i);
        std::lock_guard<std::mutex> g(bandLock);
        banded += part;
    });
    const double meanChroma = banded / double(N);
    bool gray = meanChroma < 0.06;
    if (std::fabs(meanChroma - 0.06) <= 1e-6 * 0.06) {
        double chroma = 0;  // in pixel order
        for (size_t i = 0; i < N; ++i) chroma += chromaAt(i);
        gray = chroma / double(N) < 0.06;
    }
    TCPPlane D = GaussBlurred(L.data(), pw, ph, 2.5f * Uw, team);
    pixels([&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) D[i] = std::fabs(L[i] - D[i]);
    });
    TCPPlane().swap(L);
    const float* planes[3] = {C[0].data(), C[1].data(), C[2].data()};
    // The two segmentations: the background's merges while the regions' superpixels are made,
    // the regions' merges while the background is sorted out and the ink's smoothing runs.
    TPlaneMapBuild b1, b2;
    BeginPlaneMap(planes, pw, ph, 8 * Uw, 9, (20 * Uw) * (20 * Uw), 4 * Uw, 0, team, 0, 0, 0, 0, b1);
    TPlaneMap map1, map2;
    {
        TMergeAside m1(b1, Aside);
        team = &Beside;
        const float s2 = float(std::pow(2.0, (P1 - 50) / 50.0));
        BeginPlaneMap(planes, pw, ph, 12 * Uw, 20 * s2, (45 * Uw * s2) * (45 * Uw * s2), 6 * Uw, 0, team, 0, 0, 0, 0,
                      b2);
        m1.Wait();
        team = &Full;
    }
    FinishPlaneMap(b1, team, map1);
    TMergeAside m2(b2, Aside);
    team = &Beside;
    // Background.
    std::vector<uint8_t> bg(N, 0);
    {
        const TRegionStats s = RegionStats(map1, pw, ph, D, C, nullptr, *team);
        const float medD = WMedian(s.D, s.Count);
        std::vector<uint8_t> isBg(s.Count.size(), 0);
        for (size_t l = 0; l < s.Count.size(); ++l) {
            const bool edge = (s.Border[l] & 1) || ((s.Border[l] & 12) && s.Row[l] < 0.6f * ph);
            isBg[l] = edge && double(s.Count[l]) > 0.003 * double(N) && s.D[l] <= 1.5f * medD &&
                      s.Centre[l] < s.Count[l] / 4.0 && (gray || !IsSkin(s.R[l], s.G[l], s.B[l]));
        }
        pixels([&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i) bg[i] = isBg[size_t(map1.Labels[i])];
        });
        map1 = TPlaneMap{};
    }
    Report(AProgress, 25);
    // Ink, first part: the smoothed picture's luminance, its surroundings and the shadow level.
    TCPPlane Lt(N), Lb;
    float Q = 0;
    {
        {  // the smoothed planes go before Lb is made, which then takes one of theirs
            std::array<TCPPlane, 3> sm;
            for (int c = 0; c < 3; ++c) sm[size_t(c)].resize(N);
            pixels([&](size_t a, size_t b) {
                for (int c = 0; c < 3; ++c) std::copy(C[c].begin() + ptrdiff_t(a), C[c].begin() + ptrdiff_t(b), sm[size_t(c)].begin() + ptrdiff_t(a));
            });
            float* smp[3] = {sm[0].data(), sm[1].data(), sm[2].data()};
            DomainTransform(std::span<float* const>(smp, 3), pw, ph, 4 * Uw, 0.1f, team);
            pixels([&](size_t a, size_t b) {
                for (size_t i = a; i < b; ++i) Lt[i] = Luma(sm[0][i], sm[1][i], sm[2][i]);
            });
        }
        Lb = GaussBlurred(Lt.data(), pw, ph, 12 * Uw, team);
        const double share = std::clamp(std::pow(2.0, (P3 - 50) / 50.0) * 0.28, 0.03, 0.75);
        const std::vector<int64_t> hist =
            Histogram(*team, pw, ph, [&](size_t i) { return bg[i] ? -1 : std::clamp(int(Lt[i] * 1023.0f), 0, 1023); });
        Q = HistQuantile(hist, share, 1023.0);
    }
    m2.Wait();
    team = &Full;
    FinishPlaneMap(b2, team, map2);
    Report(AProgress, 45);
    // Regions and roles.
    std::vector<uint8_t> roleA(N, 0);
    {
        const TRegionStats s = RegionStats(map2, pw, ph, D, C, &bg, *team);
        const size_t k = s.Count.size();
        std::vector<float> PL(k);
        int64_t fg = 0;
        for (size_t l = 0; l < k; ++l) PL[l] = Luma(s.R[l], s.G[l], s.B[l]), fg += s.Count[l];
        const float medL = WMedian(PL, s.Count), medD = WMedian(s.D, s.Count);
        std::vector<uint8_t> skin(k, 0), role(k, 3);
        double skinCount = 0, ySum = 0, yySum = 0;
        for (size_t l = 0; l < k; ++l) {
            if (double(s.Count[l]) < 0.002 * double(N)) continue;
            skin[l] = gray ? (PL[l] >= medL && s.D[l] <= medD) : (IsSkin(s.R[l], s.G[l], s.B[l]) && s.D[l] <= 1.3f * medD);
            if (skin[l]) skinCount += s.Count[l], ySum += double(s.Count[l]) * s.Row[l], yySum += double(s.Count[l]) * s.Row[l] * s.Row[l];
        }
        const bool hasSkin = skinCount >= 0.02 * double(fg) && skinCount > 0;
        if (hasSkin) {
            const double ym = ySum / skinCount, ys = std::sqrt(std::max(0.0, yySum / skinCount - ym * ym));
            for (size_t l = 0; l < k; ++l)
                role[l] = skin[l] ? 1 : (s.Row[l] < ym + 0.5 * ys && double(s.Count[l]) >= 0.004 * double(N)) ? 2 : 3;
        } else {
            std::vector<int32_t> o(k);
            std::iota(o.begin(), o.end(), 0);
            std::stable_sort(o.begin(), o.end(), [&](int32_t a, int32_t b) { return PL[size_t(a)] > PL[size_t(b)]; });
            int64_t c = 0;
            for (int32_t l : o) {
                role[size_t(l)] = double(c) < 0.45 * double(fg) ? 1 : double(c) < 0.8 * double(fg) ? 2 : 3;
                c += s.Count[size_t(l)];
            }
        }
        for (size_t l = 0; l < k; ++l)
            if (s.R[l] - std::max(s.G[l], s.B[l]) > 0.15f && s.R[l] > 0.35f && double(s.Count[l]) < 0.03 * double(N))
                role[l] = 4;
        pixels([&](size_t a, size_t b) {
            for (size_t i = a; i < b; ++i) roleA[i] = bg[i] ? 0 : role[size_t(map2.Labels[i])];
        });
        // Features inside the skin: detailed or off-skin spots become hair-and-features fields.
        if (hasSkin) {
            // C and D are not needed after this: blurred in place, so that no fresh planes are taken.
            std::array<TCPPlane, 3>& Cs = C;
            for (int c = 0; c < 3; ++c) GaussBlur(Cs[c].data(), pw, ph, 4 * Uw, team);
            const TCPPlane& Ds = D;
            GaussBlur(D.data(), pw, ph, 4 * Uw, team);
            const std::vector<int64_t> hist = Histogram(
                *team, pw, ph, [&](size_t i) { return roleA[i] == 1 ? std::clamp(int(Ds[i] * 10230.0f), 0, 1023) : -1; });
            const float medDs = HistQuantile(hist, 0.5, 10230.0);
            TCPPlane feat(N);
            pixels([&](size_t a, size_t b) {
                for (size_t i = a; i < b; ++i)
                    feat[i] = roleA[i] == 1 && (Ds[i] > 2.2f * medDs || (!gray && !IsSkin(Cs[0][i], Cs[1][i], Cs[2][i])))
                                  ? 1.0f : 0.0f;
            });
            GaussBlur(feat.data(), pw, ph, 4 * Uw, team);
            pixels([&](size_t a, size_t b) {
                for (size_t i = a; i < b; ++i)
                    if (roleA[i] == 1 && feat[i] > 0.5f) roleA[i] = 2;
            });
        }
    }
    // Ink: where the smoothed picture is darker than the shadow level or than its surroundings.
    TCPPlane F(N);
    const float off = float(std::pow(2.0, (50 - P2) / 50.0) * 0.07);
    pixels([&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i)
            F[i] = (roleA[i] == 0 || roleA[i] == 4) ? Lb[i] - 2 * off - Lt[i] : std::max(Q - Lt[i], Lb[i] - off - Lt[i]);
    });
    Out.RoleA = std::move(roleA);
    Out.F = std::move(F);
}

// The last analysis, so that previews of other parts of the same picture, and changes of the
// scheme and weave sliders, only render. Keyed by the picture's size and a digest of its pixels.
struct TTazmereCache {
    std::mutex M;
    uint64_t Digest = 0;
    int W = 0, H = 0, P1 = -1, P2 = -1, P3 = -1;
    std::shared_ptr<const TTazmereAnalysis> A;
};
TTazmereCache& Cache() {
    static TTazmereCache c;
    return c;
}

// Four interleaved lanes of a multiply-xor mix over 8-byte words, then the tail bytes.
uint64_t BytesDigest(const uint8_t* p, size_t n) {
    const size_t words = n / 8;
    uint64_t h[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
    size_t i = 0;
    for (; i + 4 <= words; i += 4)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, p + 8 * (i + size_t(k)), 8);
            h[k] = (h[k] ^ w) * 0x100000001B3ull;
            h[k] ^= h[k] >> 29;
        }
    uint64_t r = h[0] ^ (h[1] * 3) ^ (h[2] * 5) ^ (h[3] * 7) ^ n;
    for (size_t b = i * 8; b < n; ++b) r = (r ^ p[b]) * 0x100000001B3ull;
    return r ^ (r >> 31);
}

// The digests of a fixed number of pieces, on the pool, folded in order: the key is the same at
// every thread count.
uint64_t PixelDigest(const TOPImage& Img) {
    constexpr int kPieces = 64;
    const uint8_t* p = Img.Px.data();
    const size_t n = Img.Px.size();
    std::array<uint64_t, kPieces> part{};
    ParallelForRange(0, kPieces, [&](int a, int b) {
        for (int k = a; k < b; ++k) {
            const size_t from = n * size_t(k) / kPieces / 32 * 32, to = k + 1 == kPieces ? n : n * size_t(k + 1) / kPieces / 32 * 32;
            part[size_t(k)] = BytesDigest(p + from, to - from);
        }
    });
    uint64_t r = n;
    for (uint64_t h : part) r = ((r ^ h) * 0x100000001B3ull) ^ (r >> 29);
    return r;
}

}  // namespace

void CPTazmere(const TOPImage& AImg, TOPImage& ADst, int P1, int P2, int P3, int P4, int P5, int AX, int AY, int AW,
               int AH, const TCPPercentProgress& AProgress) {
    const int W = AImg.W, H = AImg.H;
    if (W < 1 || H < 1 || AImg.Px.size() < size_t(W) * size_t(H) * 3) return;
    // Setup.
    if (AW <= 0) AX = 0, AY = 0, AW = W, AH = H;
    AH = std::max(AH, 0);
    const int TW = (W + 1) / 2, TH = (H + 1) / 2;
    int pw, ph;
    TazmereAnalysisSize(W, H, pw, ph);
    const float Uo = float(std::max(TW, TH) / 1600.0);
    const uint64_t digest = PixelDigest(AImg);
    std::shared_ptr<const TTazmereAnalysis> an;
    std::optional<TOPTeam> full;  // the analysis's team, then the window's
    {
        TTazmereCache& c = Cache();
        std::lock_guard<std::mutex> g(c.M);
        if (c.A && c.Digest == digest && c.W == W && c.H == H && c.P1 == P1 && c.P2 == P2 && c.P3 == P3) an = c.A;
    }
    if (an) {
        for (int v : {5, 25, 45}) Report(AProgress, v);
    } else {
        auto fresh = std::make_shared<TTazmereAnalysis>();
        // From three workers on, one of them runs the plane maps' merges beside a team of one less.
        const bool aside = WorkerCount() >= 3;
        full.emplace(0);
        std::optional<TOPTeam> beside;
        if (aside) beside.emplace(1);
        Analyse(AImg, pw, ph, P1, P2, P3, *full, aside ? *beside : *full, AProgress, *fresh);
        an = fresh;
        TTazmereCache& c = Cache();
        std::lock_guard<std::mutex> g(c.M);
        c.Digest = digest, c.W = W, c.H = H, c.P1 = P1, c.P2 = P2, c.P3 = P3, c.A = an;
    }
    const std::vector<uint8_t>& roleA = an->RoleA;
    const TCPPlane& F = an->F;
    Report(AProgress, 65);
    // Output.
    int WN = 0;
    const std::vector<float> Wv = BuildWeavePattern(4 * Uo, WN);
    const float amt = float(std::clamp(P5, 0, 100)) / 100.0f;
    const int base = TazmereBase(P4);
    if (!full) full.emplace(0);
    TOPTeam& team = *full;
    TOPImage res;
    InitOPImage(res, AW, AH);
    // What depends on the column alone (for both rows of panels) or on the row alone is worked out
    // once, with the same expressions as per pixel.
    struct TColumn {
        int Panel, X0, WX, RX[2];
        float AX;
        TNoiseAxis GX, NX;
    };
    std::vector<TColumn> cols(size_t(std::max(AW, 0)));
    for (int i = 0; i < AW; ++i) {
        TColumn& c = cols[size_t(i)];
        const int X = AX + i;
        c.Panel = X >= TW ? 1 : 0;
        const int x = X >= TW ? X - TW : X;
        const float bx = float((x + 0.5) * pw / TW - 0.5);
        for (int py = 0; py < 2; ++py)
            c.RX[py] = std::clamp(platform::RoundI(double(bx) - double(kShiftX[c.Panel + 2 * py]) * pw), 0, pw - 1);
        const float fx = std::clamp(bx, 0.0f, pw - 1.001f);
        c.X0 = int(fx);
        c.AX = fx - c.X0;
        c.GX = NoiseAxis(float(X / (2.5 * Uo)));
        c.NX = NoiseAxis(float(X / (50 * Uo)));
        c.WX = ((X % WN) + WN) % WN;
    }
    auto renderRows = [&](int r0, int r1) {
        for (int r = r0; r <= r1; ++r) {
            uint8_t* out = OPImageRow(res, r);
            const int Y = AY + r;
            const int py = Y >= TH ? 2 : 0;
            const int y = Y >= TH ? Y - TH : Y;
            const float by = float((y + 0.5) * ph / TH - 0.5);
            int ryOf[2];
            for (int px = 0; px < 2; ++px)
                ryOf[px] = std::clamp(platform::RoundI(double(by) - double(kShiftY[px + py]) * ph), 0, ph - 1);
            const float fy = std::clamp(by, 0.0f, ph - 1.001f);
            const int y0 = int(fy);
            const float ay = fy - y0;
            const TNoiseAxis gy = NoiseAxis(float(Y / (2.5 * Uo))), ny = NoiseAxis(float(Y / (50 * Uo)));
            const int wy = ((Y % WN) + WN) % WN;
            const float* wrow = &Wv[size_t(wy) * WN];
            for (int i = 0; i < AW; ++i) {
                const TColumn& c = cols[size_t(i)];
                const int p = c.Panel + py;
                const int rx = c.RX[py >> 1], ry = ryOf[c.Panel];
                const int role = roleA[size_t(ry) * pw + rx];
                const uint32_t* scheme = TazmereSchemes[(base + p) % 8];
                const uint32_t col = role == 0 ? scheme[0] : role == 1 ? scheme[1] : role == 3 ? scheme[2]
                                     : role == 2 ? kFeatureColor : kAccentColor;
                const int x0 = c.X0;
                const float ax = c.AX;
                const float* f0 = &F[size_t(y0) * pw + x0];
                const float fv = (f0[0] * (1 - ax) + f0[1] * ax) * (1 - ay) + (f0[pw] * (1 - ax) + f0[pw + 1] * ax) * ay;
                const float o = Ss(-0.01f, 0.01f, fv);
                const float g = ValueNoiseAt(c.GX, gy, p + 91);
                const float nz = ValueNoiseAt(c.NX, ny, p + 95);
                const float u = wrow[c.WX];
                const float v = o * (0.84f + 0.16f * g);
                const float weave = 1 - 0.14f * amt * (1 - u);
                for (int ch3 = 0; ch3 < 3; ++ch3) {
                    const float ch = float((col >> (8 * ch3)) & 255) / 255.0f;  // B, G, R
                    const float val = std::clamp((ch * (1 + 0.05f * (nz - 0.5f)) * (1 - v) + 0.07f * v) * weave, 0.0f, 1.0f);
                    out[3 * i + ch3] = uint8_t(platform::RoundI(255.0f * val));
                }
            }
        }
    };
    for (int k = 0; k < 4; ++k) {
        const int y1 = AH * k / 4, rows = AH * (k + 1) / 4 - y1;
        ParBands(&team, rows, [&](int a, int b) { renderRows(a + y1, b + y1); });
        Report(AProgress, 65 + 35 * (k + 1) / 4);
    }
    ADst = std::move(res);
}
