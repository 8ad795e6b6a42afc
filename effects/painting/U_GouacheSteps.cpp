// The gouache steps around the patches: relief strokes and shading, the gap fill of a cleared
// canvas, the contour lines and the per-pass diagnostic files.
#include "assets/U_repository.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectProgress.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "effects/painting/U_BrushAlpha.h"
#include "effects/painting/U_GouacheState.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include <QDir>
#include <algorithm>
#include <cmath>
#include <numbers>

using platform::RoundI;

void RemoveSmallSpecks(std::vector<uint8_t>& Mask, int W, int H, int MinCount) {
    if (W <= 0 || H <= 0 || MinCount <= 1) return;
    const size_t n = size_t(W) * size_t(H);
    if (Mask.size() < n) return;
    std::vector<uint8_t> visited(n, 0);
    std::vector<int32_t> group;
    for (size_t start = 0; start < n; ++start) {
        if (Mask[start] == 0 || visited[start]) continue;
        group.clear();
        group.push_back(int32_t(start));
        visited[start] = 1;
        for (size_t k = 0; k < group.size(); ++k) {
            const int x = group[k] % W, y = group[k] / W;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    const size_t j = size_t(ny) * W + nx;
                    if (Mask[j] == 0 || visited[j]) continue;
                    visited[j] = 1;
                    group.push_back(int32_t(j));
                }
        }
        if (int64_t(group.size()) < MinCount)
            for (int32_t j : group) Mask[size_t(j)] = 0;
    }
}

namespace gouache {

namespace {

constexpr int kMaxStrokes = 300;
constexpr int kMaxHeight = 3000;

// Colour channels of a premultiplied pixel stay at or below its alpha.
inline uint32_t WithChannels(uint32_t p, int r, int g, int b) {
    const int a = Ca(p);
    r = std::clamp(r, 0, a);
    g = std::clamp(g, 0, a);
    b = std::clamp(b, 0, a);
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

}  // namespace

// ---- relief ----

void TGouacheState::ReliefSetUp() {
    gfx::ImagePtr tip;
    RunOnUiSync([&tip] {
        if (Form3) tip = Form3->PaintBrushSim2;
    });
    LoadBrushAlpha(tip, BrAlpha, BrW, BrH);  // the cone without a tip
    RemoveSmallSpecks(BrAlpha, BrW, BrH, 10);
    BrArea = BrW * BrH;
    const size_t cells = size_t(BrArea) * kMaxStrokes;
    GrainR.assign(cells, 0);
    GrainG.assign(cells, 0);
    GrainB.assign(cells, 0);
    HgtInc.assign(cells, 0);
    AlphaLUT.assign(cells, 0);
    StBrW2.assign(kMaxStrokes, 0);
    StBrH2.assign(kMaxStrokes, 0);
    StStart.assign(kMaxStrokes, 0);
    StCount.assign(kMaxStrokes, 0);
    StampX.reserve(33000);
    StampY.reserve(33000);
    if (Hgt.size() != size_t(w) * size_t(h)) Hgt.assign(size_t(w) * size_t(h), 0);
    BuildOrientationField();
}

void TGouacheState::BuildOrientationField() {
    FGW = (w + 7) / 8;
    FGH = (h + 7) / 8;
    const size_t blocks = size_t(FGW) * size_t(FGH);
    FldX.assign(blocks, 0.0f);
    FldY.assign(blocks, 0.0f);
    const uint8_t* L = Luma.data();
    GouacheFor(0, FGH, [&](int lo, int hi) {
        for (int b = lo; b < hi; ++b) {
            float* fx = FldX.data() + size_t(b) * FGW;
            float* fy = FldY.data() + size_t(b) * FGW;
            for (int y = std::max(1, 8 * b); y <= std::min(h - 2, 8 * b + 7); ++y)
                for (int x = 1; x <= w - 2; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const int gx = int(L[i + 1]) - int(L[i - 1]);
                    const int gy = int(L[i + w]) - int(L[i - w]);
                    fx[x / 8] += float(gx * gx - gy * gy);
                    fy[x / 8] += float(2 * gx * gy);
                }
        }
    });
    std::vector<float> tx(blocks), ty(blocks);
    for (int pass = 0; pass < 20; ++pass) {
        for (int by = 0; by < FGH; ++by)
            for (int bx = 0; bx < FGW; ++bx) {
                float sx = 0, sy = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t j = size_t(std::clamp(by + dy, 0, FGH - 1)) * FGW + size_t(std::clamp(bx + dx, 0, FGW - 1));
                        sx += FldX[j];
                        sy += FldY[j];
                    }
                tx[size_t(by) * FGW + bx] = sx / 9.0f;
                ty[size_t(by) * FGW + bx] = sy / 9.0f;
            }
        FldX.swap(tx);
        FldY.swap(ty);
    }
    FldDir.resize(blocks);
    for (size_t j = 0; j < blocks; ++j)
        FldDir[j] = 0.5 * std::atan2(double(FldY[j]), double(FldX[j])) + std::numbers::pi / 2;
}

void TGouacheState::ReliefStrokes(int n, int r, int g, int b, int MaxR) {
    if (n <= 0 || BrArea <= 0) return;
    TRandom& rng = RunRandom();
    const uint32_t patch = Opaque(r, g, b);
    const int L = std::min(MaxR + 10, 160);
    const int NS = std::clamp(4 * n / std::max(1, L * BrH / 2), 3, kMaxStrokes);
    StampX.clear();
    StampY.clear();
    TipCol.clear();
    TipRow.clear();
    tipColStart_.assign(size_t(NS), 0);
    tipRowStart_.assign(size_t(NS), 0);
    const int amp = S.StrokeAmp;
    auto dirAt = [&](int px, int py) {
        const int by = std::min(FGH - 1, py / 8), bx = std::min(FGW - 1, px / 8);
        return FldDir[size_t(by) * FGW + bx];
    };
    for (int s = 0; s < NS; ++s) {
        StStart[size_t(s)] = int(StampX.size());
        const int32_t q = BlobPix[size_t(rng.Int(n))];
        const int qx = q % w, qy = q / w;
        const double jitter = rng.Float() * 0.12 - 0.06;
        const double theta0 = dirAt(qx, qy) + 0.22 * std::sin(0.012 * qx + 0.015 * qy) + jitter;
        const double r1 = rng.Float();
        const double scale = S.TipScale * (1.0 + r1 * rng.Float());
        const int W2 = std::max(1, RoundI(BrW * scale)), H2 = std::max(1, RoundI(BrH * scale));
        StBrW2[size_t(s)] = W2;
        StBrH2[size_t(s)] = H2;
        const int shade = rng.Int(amp + 1) - amp / 2;
        const int sr = std::clamp(r + shade, 0, 255), sg = std::clamp(g + shade, 0, 255),
                  sb = std::clamp(b + shade, 0, 255);
        const size_t base = size_t(s) * BrArea;
        for (int k = 0; k < BrArea; ++k) {
            const int v = rng.Int(3) == 0 ? -rng.Int(S.Grain + 1) : S.Grain;
            GrainR[base + k] = uint8_t(std::clamp(sr + v, 0, 255));
            GrainG[base + k] = uint8_t(std::clamp(sg + v, 0, 255));
            GrainB[base + k] = uint8_t(std::clamp(sb + v, 0, 255));
        }
        const int hAmp = S.HeightBase / 8 + rng.Int(S.HeightBase / 2 + 1);
        for (int k = 0; k < BrArea; ++k) {
            const int a = BrAlpha[size_t(k)] * hAmp;
            HgtInc[base + k] = uint8_t(a / 2550);
            AlphaLUT[base + k] = uint8_t((a + 127) / 255);
        }
        // Nearest-neighbour resampling of the tip to W2 x H2.
        tipColStart_[size_t(s)] = int(TipCol.size());
        for (int tx = 0; tx < W2; ++tx) TipCol.push_back(tx * BrW / W2);
        tipRowStart_[size_t(s)] = int(TipRow.size());
        for (int ty = 0; ty < H2; ++ty) TipRow.push_back((ty * BrH / H2) * BrW);

        for (int t = 0; t <= 1; ++t) {
            double d = theta0 + t * std::numbers::pi;
            double curve = rng.Float() * 0.009 - 0.0045;
            double fx = qx, fy = qy;
            if (t == 1) {
                fx += std::cos(d);
                fy += std::sin(d);
            }
            for (int i = t; i <= L; ++i) {
                const int ix = RoundI(fx), iy = RoundI(fy);
                if (ix < 0 || iy < 0 || ix >= w || iy >= h) break;
                const size_t pi = size_t(iy) * w + ix;
                if (Coverage[pi] == kUncovered || L1(Flat[pi], patch) > 104) break;
                if (i % 3 == 0) {
                    StampX.push_back(ix);
                    StampY.push_back(iy);
                }
                if (i % 4 == 3) {
                    const double target = dirAt(ix, iy) + 0.22 * std::sin(0.012 * fx + 0.015 * fy) + jitter;
                    double delta = target - d;
                    while (delta > std::numbers::pi / 2) delta -= std::numbers::pi;
                    while (delta < -std::numbers::pi / 2) delta += std::numbers::pi;
                    d += std::clamp(delta, -0.08, 0.08);
                }
                if (rng.Int(100) > 80) curve += rng.Float() * 0.003 - 0.0015;
                d += curve;
                fx += std::cos(d);
                fy += std::sin(d);
            }
        }
        StCount[size_t(s)] = int(StampX.size()) - StStart[size_t(s)];
    }
    if (StampX.empty()) return;

    int minY = h, maxY = -1, tallest = 0;
    int64_t cost = 0;
    for (int s = 0; s < NS; ++s) {
        tallest = std::max(tallest, StBrH2[size_t(s)]);
        cost += int64_t(StCount[size_t(s)]) * StBrW2[size_t(s)] * StBrH2[size_t(s)];
    }
    for (int y : StampY) {
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    const int y0 = std::max(0, minY - tallest), y1 = std::min(h - 1, maxY + tallest);
    const int bands = cost < 65536 ? 1 : std::clamp((y1 - y0 + 1) / 16, 1, 8);
    const int bandH = (y1 - y0 + bands) / bands;
    if (bands > 1)
        GouacheFor(0, bands, [&](int lo, int hi) {
            for (int band = lo; band < hi; ++band) DrawBand(band, y0, bandH, y1, NS, patch);
        });
    else
        DrawBand(0, y0, bandH, y1, NS, patch);
}

void TGouacheState::DrawBand(int band, int y0Band, int bandH, int y1Band, int nStrokes, uint32_t patch) {
    const int y0 = y0Band + band * bandH, y1 = std::min(y1Band, y0 + bandH - 1);
    if (y0 > y1) return;
    for (int s = 0; s < nStrokes; ++s) {
        const int W2 = StBrW2[size_t(s)], H2 = StBrH2[size_t(s)], hw = W2 / 2, hh = H2 / 2;
        const int* cols = TipCol.data() + tipColStart_[size_t(s)];
        const int* rows = TipRow.data() + tipRowStart_[size_t(s)];
        const size_t base = size_t(s) * BrArea;
        const int first = StStart[size_t(s)], last = first + StCount[size_t(s)];
        for (int p = first; p < last; ++p) {
            const int sx = StampX[size_t(p)], sy = StampY[size_t(p)];
            const int tyLo = std::max({0, hh - sy, y0 - sy + hh});
            const int tyHi = std::min({H2 - 1, h - 1 - sy + hh, y1 - sy + hh});
            const int txLo = std::max(0, hw - sx), txHi = std::min(W2 - 1, w - 1 - sx + hw);
            for (int ty = tyLo; ty <= tyHi; ++ty) {
                const size_t rowK = base + size_t(rows[ty]);
                const size_t rowPix = size_t(sy + ty - hh) * w + size_t(sx - hw);
                for (int tx = txLo; tx <= txHi; ++tx) {
                    const size_t k = rowK + size_t(cols[tx]);
                    int a = AlphaLUT[k];
                    if (a == 0) continue;
                    const size_t i = rowPix + size_t(tx);
                    Hgt[i] = std::min(kMaxHeight, Hgt[i] + int(HgtInc[k]));
                    if (Coverage[i] == kUncovered) continue;
                    const int d = L1(Flat[i], patch);
                    if (d > 104) continue;
                    if (d > 40) a = (a * (104 - d)) >> 6;
                    const uint32_t c = Work[i];
                    auto mix = [a](int ch, int grain) {
                        const unsigned v = unsigned(ch * (255 - a) + grain * a);
                        return int((v + (v >> 8) + 1) >> 8);
                    };
                    Work[i] = WithChannels(c, mix(Cr(c), GrainR[k]), mix(Cg(c), GrainG[k]), mix(Cb(c), GrainB[k]));
                }
            }
        }
    }
}

void TGouacheState::ReliefShading() {
    if (Hgt.size() != size_t(w) * size_t(h)) return;
    std::vector<int32_t> t(Hgt.size());
    GouacheFor(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const int32_t* r0 = Hgt.data() + size_t(std::max(0, y - 1)) * w;
            const int32_t* r1 = Hgt.data() + size_t(y) * w;
            const int32_t* r2 = Hgt.data() + size_t(std::min(h - 1, y + 1)) * w;
            int32_t* out = t.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const int xl = std::max(0, x - 1), xr = std::min(w - 1, x + 1);
                out[x] = (r0[xl] + r0[x] + r0[xr] + r1[xl] + r1[x] + r1[xr] + r2[xl] + r2[x] + r2[xr]) / 9;
            }
        }
    });
    Hgt.swap(t);
    const int gain = S.StrokeAmp + 40;
    GouacheFor(1, h - 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const int32_t* up = Hgt.data() + size_t(y - 1) * w;
            const int32_t* dn = Hgt.data() + size_t(y + 1) * w;
            uint32_t* row = Work.data() + size_t(y) * w;
            for (int x = 1; x <= w - 2; ++x) {
                const int d = dn[x + 1] - up[x - 1];
                if (d == 0) continue;
                const int f = std::clamp(d * gain / 768, -52, 52);
                const uint32_t c = row[x];
                row[x] = WithChannels(c, Cr(c) + f, Cg(c) + f, Cb(c) + f);
            }
        }
    });
}

// ---- gap fill ----

bool TGouacheState::PaintGapPixelFromNeighbours(int index, bool AllowFilled) {
    const int x = index % w, y = index / w;
    int count = 0;
    int wr = 0, wg = 0, wb = 0, fr = 0, fg = 0, fb = 0;
    int64_t hs = 0;
    auto take = [&](int j) {
        const uint8_t c = Coverage[size_t(j)];
        if (c != kPainted && !(AllowFilled && c == kMergeFilled)) return;
        const uint32_t pw = Work[size_t(j)], pf = Flat[size_t(j)];
        wr += Cr(pw);
        wg += Cg(pw);
        wb += Cb(pw);
        fr += Cr(pf);
        fg += Cg(pf);
        fb += Cb(pf);
        if (Relief) hs += Hgt[size_t(j)];
        ++count;
    };
    if (x > 0) take(index - 1);
    if (x + 1 < w) take(index + 1);
    if (y > 0) take(index - w);
    if (y + 1 < h) take(index + w);
    if (count == 0) return false;
    Work[size_t(index)] = Opaque(wr / count, wg / count, wb / count);
    Flat[size_t(index)] = Opaque(fr / count, fg / count, fb / count);
    if (Relief) Hgt[size_t(index)] = int32_t(hs / count);
    return true;
}

bool TGouacheState::MergeSmallUncoveredRegion(int n) {
    if (n <= 0 || int64_t(Queue.size()) < n) return false;
    int queued = 0;
    for (int k = 0; k < n; ++k) {
        const int32_t i = BlobPix[size_t(k)];
        if (Coverage[size_t(i)] == kGapMember && PaintGapPixelFromNeighbours(i, false)) {
            Coverage[size_t(i)] = kMergeFilled;
            Queue[size_t(queued++)] = i;
        }
    }
    if (queued == 0) return false;
    for (int head = 0; head < queued; ++head) {
        const int32_t i = Queue[size_t(head)];
        const int x = i % w, y = i / w;
        auto grow = [&](int j) {
            if (Coverage[size_t(j)] != kGapMember || !PaintGapPixelFromNeighbours(j, true)) return;
            Coverage[size_t(j)] = kMergeFilled;
            Queue[size_t(queued++)] = j;  // only gap pixels are queued, so queued stays <= n
        };
        if (x > 0) grow(i - 1);
        if (x + 1 < w) grow(i + 1);
        if (y > 0) grow(i - w);
        if (y + 1 < h) grow(i + w);
    }
    const bool whole = queued == n;
    for (int k = 0; k < n; ++k) {
        const size_t i = size_t(BlobPix[size_t(k)]);
        Coverage[i] = whole ? kPainted : kGapMember;
        if (!whole && Relief) Hgt[i] = 0;
    }
    return whole;
}

void TGouacheState::GapFill() {
    CheckCancellation();
    const size_t total = size_t(w) * size_t(h);
    for (size_t start = 0; start < total; ++start) {
        if (Coverage[start] != kUncovered || Ca(Src[start]) == 0) continue;
        Coverage[start] = kGapMember;
        BlobPix[0] = int32_t(start);
        int n = 1;
        int64_t sr = 0, sg = 0, sb = 0;
        for (int k = 0; k < n; ++k) {
            const int32_t i = BlobPix[size_t(k)];
            const uint32_t c = Src[size_t(i)];
            sr += Cr(c);
            sg += Cg(c);
            sb += Cb(c);
            const int x = i % w, y = i / w;
            auto add = [&](int j) {
                if (Coverage[size_t(j)] != kUncovered || Ca(Src[size_t(j)]) == 0) return;
                Coverage[size_t(j)] = kGapMember;
                BlobPix[size_t(n++)] = j;
            };
            if (x > 0) add(i - 1);
            if (x + 1 < w) add(i + 1);
            if (y > 0) add(i - w);
            if (y + 1 < h) add(i + w);
        }
        if (n <= S.QueueLen && MergeSmallUncoveredRegion(n)) continue;
        const uint32_t mean = Opaque(int(sr / n), int(sg / n), int(sb / n));
        for (int k = 0; k < n; ++k) {
            const size_t i = size_t(BlobPix[size_t(k)]);
            Work[i] = mean;
            Flat[i] = mean;
            Coverage[i] = kPainted;
        }
    }
}

// ---- contours ----

void TGouacheState::ContourLines() {
    CheckCancellation();
    std::vector<uint8_t> mask;
    BuildEdgeLineMask(reinterpret_cast<const uint8_t*>(Src.data()), size_t(w) * 4, w, h, std::clamp(S.P5, 0, 100), 20,
                      mask);
    DarkenAlong(mask);
}

void TGouacheState::DarkenAlong(const std::vector<uint8_t>& Mask) {
    if (Mask.size() < size_t(w) * size_t(h)) return;
    GouacheFor(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* m = Mask.data() + size_t(y) * w;
            uint32_t* row = Work.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const int v = m[x];
                if (v == 0) continue;
                const uint32_t c = row[x];
                auto dark = [v](int ch) { return (ch * (255 - v) + 18 * v) / 255; };
                row[x] = WithChannels(c, dark(Cr(c)), dark(Cg(c)), dark(Cb(c)));
            }
        }
    });
}

// ---- diagnostic files ----

QByteArray GouacheSeedDump(int Pass, const std::vector<uint64_t>& SortedKeys, int64_t K) {
    QByteArray out;
    const int64_t n = std::min<int64_t>(K, int64_t(SortedKeys.size()));
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t key = SortedKeys[SortedKeys.size() - 1 - size_t(i)];
        out += QByteArray::number(Pass) + ' ' + QByteArray::number(int(key & 0xFFFFF)) + ' ' +
               QByteArray::number(int((key >> 20) & 0xFFFFF)) + ' ' + QByteArray::number(qulonglong(key >> 40)) + '\n';
    }
    return out;
}

QByteArray GouacheCoverageDump(const std::vector<uint8_t>& Coverage, int w, int h) {
    QByteArray out = "P5\n" + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
    const size_t n = size_t(w) * size_t(h);
    const qsizetype head = out.size();
    out.resize(head + qsizetype(n));
    for (size_t i = 0; i < n && i < Coverage.size(); ++i) out[head + qsizetype(i)] = char(uint8_t(Coverage[i] * 255));
    return out;
}

bool WriteGouacheDumps(const QString& Folder, int Pass, const std::vector<uint64_t>& SortedKeys, int64_t K,
                       const std::vector<uint8_t>& Coverage, int w, int h) {
    const QDir dir(Folder);
    bool ok = true;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString why = platform::WriteFileAtomically(dir.filePath(name), bytes);
        if (why.isEmpty()) return;
        // A diagnostic file never costs the user the painting.
        DebugLog(QStringLiteral("Gouache: dump file %1 not written: %2").arg(name, why));
        ok = false;
    };
    write(QStringLiteral("wcpoc_seeds_p%1.txt").arg(Pass), GouacheSeedDump(Pass, SortedKeys, K));
    write(QStringLiteral("wcpoc_cov_p%1.pgm").arg(Pass), GouacheCoverageDump(Coverage, w, h));
    return ok;
}

}  // namespace gouache
