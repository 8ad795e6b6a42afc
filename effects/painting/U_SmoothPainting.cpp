#include "effects/painting/U_SmoothPainting.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

TSmoothPaintingSettings SmoothPaintingSettings(int P1, int P2) {
    TSmoothPaintingSettings s;
    s.Size = std::clamp(P1 / 2, 8, 50);
    s.HalfSize = s.Size / 2;
    s.Iterations = std::clamp(P2 / 20, 1, 5);
    return s;
}

namespace {

inline uint32_t SortKey(int64_t score) {
    if (score >= 4294967295LL) return 0;
    if (score < 0) return 4294967295u;
    return uint32_t(4294967295LL - score);
}

}  // namespace

void SortStrokes(std::vector<TScoredStroke>& Strokes) {
    // Two stable counting passes of 16 bits each: least significant half first.
    const size_t n = Strokes.size();
    if (n < 2) return;
    std::vector<TScoredStroke> tmp(n);
    std::vector<size_t> count(65536);
    for (int pass = 0; pass < 2; ++pass) {
        const int shift = pass * 16;
        std::fill(count.begin(), count.end(), 0);
        for (const TScoredStroke& s : Strokes) ++count[(SortKey(s.Score) >> shift) & 0xFFFF];
        size_t at = 0;
        for (size_t& c : count) {
            const size_t k = c;
            c = at;
            at += k;
        }
        for (const TScoredStroke& s : Strokes) tmp[count[(SortKey(s.Score) >> shift) & 0xFFFF]++] = s;
        Strokes.swap(tmp);
    }
}

int64_t StrokesKept(int64_t Count) { return int64_t(platform::RoundHalfEvenD(double(Count) * double(0.95f))); }

std::vector<uint8_t> BuildContrastMap(const uint32_t* Pixels, int w, int h) {
    std::vector<uint8_t> map(size_t(w) * size_t(h), 0);
    if (w < 3 || h < 3) return map;
    ParallelFor(1, h - 1, [&](int y) {
        const uint32_t* up = Pixels + size_t(y - 1) * w;
        const uint32_t* mid = Pixels + size_t(y) * w;
        const uint32_t* dn = Pixels + size_t(y + 1) * w;
        uint8_t* out = map.data() + size_t(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            if ((mid[x] >> 24) < 10) continue;
            int d = 0;
            for (int sh = 0; sh <= 16; sh += 8) {
                auto c = [sh](uint32_t p) { return int((p >> sh) & 255); };
                const int sum = c(up[x - 1]) + c(up[x]) + c(up[x + 1]) + c(mid[x - 1]) + c(mid[x + 1]) + c(dn[x - 1]) +
                                c(dn[x]) + c(dn[x + 1]);
                d += std::abs(c(mid[x]) - (sum >> 3));
            }
            out[x] = uint8_t(std::min(255, d / 3));
        }
    });
    return map;
}

TFootprints BuildFootprints(const gfx::Image& Atlas, int Pass, int Size, int RowStride) {
    TFootprints out;
    // Cell 26 (column 1, row 5) for the first pass, cell 36 (column 1, row 7) after it.
    const QRect cellRect(250, Pass == 1 ? 1250 : 1750, 250, 250);
    const gfx::ImagePtr cellSrc = Atlas.subset(cellRect);
    if (!cellSrc || cellSrc->width() != 250 || cellSrc->height() != 250) return out;
    // Dark marks become opaque white: alpha = 1 - luma.
    std::vector<uint32_t> px(250 * 250);
    for (int y = 0; y < 250; ++y) {
        const uint8_t* row = cellSrc->row(y);
        for (int x = 0; x < 250; ++x) {
            const uint8_t* p = row + x * 4;
            const uint32_t aa = uint32_t(
                std::clamp(platform::RoundI(255.0 - (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0])), 0, 255));
            px[size_t(y) * 250 + x] = (aa << 24) | (aa << 16) | (aa << 8) | aa;
        }
    }
    const gfx::ImagePtr cell = gfx::Image::CopyPixels(250, 250, px.data(), 250 * 4);
    const int S = Size, half = Size / 2;
    for (int i = 0; i < kSmoothOrientations; ++i) {
        gfx::SurfacePtr surf = gfx::Surface::MakeRaster(S, S);
        out[size_t(i)].clear();
        if (!surf) continue;
        gfx::Canvas& c = surf->canvas();
        c.clear(gfx::kTransparent);
        c.translate(S / 2.0, S / 2.0);
        c.rotate(90.0 + i * (180.0 / 7.0));
        c.translate(-S / 2.0, -S / 2.0);
        gfx::Paint paint;
        paint.antiAlias = true;
        c.drawImageRect(*cell, QRectF(0, 0, 250, 250), QRectF(0, 0, S, S), gfx::SamplingOptions::Mitchell(), &paint);
        c.flush();
        const gfx::ImagePtr rotated = surf->snapshot();
        for (int y = 0; y < S; ++y) {
            const uint8_t* row = rotated->row(y);
            for (int x = 0; x < S; ++x) {
                const int a = row[x * 4 + 3];
                if (a < 10) continue;
                const int dx = x - half, dy = y - half;
                out[size_t(i)].push_back({int64_t(dy) * RowStride + dx, int16_t(dx), int16_t(dy), uint8_t(a)});
            }
        }
    }
    return out;
}

namespace {

constexpr int kOrientations = kSmoothOrientations;
constexpr int64_t kNoScore = 999999999;

inline int Cr(uint32_t p) { return int((p >> 16) & 255); }
inline int Cg(uint32_t p) { return int((p >> 8) & 255); }
inline int Cb(uint32_t p) { return int(p & 255); }
inline int Ca(uint32_t p) { return int(p >> 24); }
inline int Lum(uint32_t p) { return (Cr(p) + Cg(p) + Cb(p)) / 3; }

struct TMatch {
    int BrushAngle;
    int64_t Score;
    uint8_t R, G, B, A;
};

class TSmoothPaintingRun {
public:
    TSmoothPaintingRun(gfx::Surface& dest, bool preview, const TSmoothPaintingSettings& s)
        : dest_(dest), preview_(preview), s_(s) {}

    void Run(const gfx::ImagePtr& source) {
        if (Cancelled()) return;
        RunOnUiSync([this] {
            if (Form3) atlas_ = Form3->TemplateMatchingBrushes;
        });
        if (!atlas_ || atlas_->width() < 500 || atlas_->height() < 2000) return;
        w_ = source->width();
        h_ = source->height();
        if (w_ <= 0 || h_ <= 0) return;
        total_ = s_.Iterations * (4.0 * 100 + 20 + 10);
        done_ = 0;
        blank_ = false;
        match_.resize(size_t(w_) * h_);
        tick_ = EffectTick();
        UpdateProgress(0);
        gfx::ImagePtr current = source;
        bool whiteShown = false;
        for (int it = 1; it <= s_.Iterations; ++it) {
            if (Cancelled()) break;
            if (!LoadCurrent(*current)) return;
            // The canvas starts as a white silhouette of the source.
            uint8_t* base = dest_.pixels();
            if (!base) return;
            for (int y = 0; y < h_; ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(base + size_t(y) * dest_.rowBytes());
                const uint32_t* src = cur_.data() + size_t(y) * w_;
                for (int x = 0; x < w_; ++x) {
                    const uint32_t a = src[x] >> 24;
                    row[x] = (a << 24) | (a << 16) | (a << 8) | a;
                }
            }
            blank_ = true;
            if (!preview_ && !whiteShown) {
                whiteShown = true;
                UpdateDisplay(true, true);
            }
            for (int pass = 1; pass <= 4; ++pass) {
                if (Cancelled()) break;
                if (pass == 2) FillWhitePixelsPass();
                if (pass <= 2) PrepareBrushes(pass);
                RunPass();
                if (preview_) ShowPassInPreview();
            }
            RemoveSpecks();
            done_ += 10;
            UpdateProgress(Percent(done_));
            if (it < s_.Iterations) {
                dest_.canvas().flush();
                current = dest_.snapshot();
            }
        }
        if (!preview_) UpdateDisplay(true, false);
        UpdateProgress(101);
    }

private:
    static bool Cancelled() { return IsEffectCancelled(); }
    int Percent(double work) const { return platform::RoundI(work / total_ * 100.0); }

    bool LoadCurrent(const gfx::Image& img) {
        if (!img.pixels() || img.width() != w_ || img.height() != h_) return false;
        cur_.resize(size_t(w_) * h_);
        for (int y = 0; y < h_; ++y) std::memcpy(cur_.data() + size_t(y) * w_, img.row(y), size_t(w_) * 4);
        // Row prefix sums of R, G and B packed in 21-bit fields, so a footprint's colour sum is
        // a few span look-ups; only while a row's sum fits its field.
        prefix_.clear();
        if (int64_t(w_) * 255 < (int64_t(1) << 21)) {
            const int w = w_;
            prefix_.resize(size_t(w + 1) * h_);
            ParallelFor(0, h_, [&](int y) {
                uint64_t* pr = prefix_.data() + size_t(y) * (w + 1);
                const uint32_t* row = cur_.data() + size_t(y) * w;
                uint64_t acc = 0;
                pr[0] = 0;
                for (int x = 0; x < w; ++x) {
                    const uint32_t p = row[x];
                    acc += (uint64_t(Cr(p)) << 42) | (uint64_t(Cg(p)) << 21) | uint64_t(Cb(p));
                    pr[x + 1] = acc;
                }
            });
        }
        return true;
    }

    // Runs of consecutive footprint pixels in a row, for the span sums.
    struct TSpan {
        int dY, dX0, dX1;
    };
    void BuildSpans() {
        for (int o = 0; o < kOrientations; ++o) {
            spans_[size_t(o)].clear();
            for (const TBrushPixelOffset& f : offsets_[size_t(o)]) {
                std::vector<TSpan>& v = spans_[size_t(o)];
                if (!v.empty() && v.back().dY == f.dY && v.back().dX1 + 1 == f.dX)
                    v.back().dX1 = f.dX;
                else
                    v.push_back({f.dY, f.dX, f.dX});
            }
        }
    }

    void UpdateProgress(int v) {
        v = std::clamp(v, 0, 101);
        if (preview_) {
            SafeUpdatePreview(dest_, v);
            return;
        }
        if (!EffectHostExists() || Work().FCancel.load(std::memory_order_acquire)) return;
        QueueOnUi([v] {
            if (EffectHostExists() && !Work().FCancel.load(std::memory_order_acquire)) EffectHost().UpdateProgressBar(v);
        });
    }

    void UpdateDisplay(bool force, bool evenIfBlank) {
        if (preview_) return;
        if (blank_ && !evenIfBlank) return;
        const uint32_t now = EffectTick();
        if (!force && now - tick_ <= 1000) return;
        dest_.canvas().flush();
        if (EffectHostExists()) ShowPaintingFeedback(dest_.snapshot(), -1);
        tick_ = EffectTick();
    }

    // A preview shows the canvas after every pass in the side preview image, keeping the label.
    void ShowPassInPreview() {
        if (!EffectHostExists()) return;
        dest_.canvas().flush();
        const gfx::ImagePtr snap = dest_.snapshot();
        const int gen = ThreadGeneration();
        RunOnUiSync([snap, gen] {
            if (!EffectHostExists() || gen != Work().FPreviewGeneration.load()) return;
            if (Work().FCancel.load(std::memory_order_acquire)) return;
            EffectHost().ShowPreviewFeedback(snap, Work().ProgressPercent.load(std::memory_order_relaxed));
        });
    }

    void PrepareBrushes(int pass) {
        offsets_ = BuildFootprints(*atlas_, pass, s_.Size, w_);
        BuildSpans();
    }

    void MatchRow(int y, TRandom& rng) {
        const int w = w_, h = h_, half = s_.HalfSize;
        const uint32_t* P = cur_.data();
        TMatch* out = match_.data() + size_t(y) * w;
        const bool rowInside = y >= half && y < h - half;
        for (int x = 0; x < w; ++x) {
            const size_t ci = size_t(y) * w + x;
            TMatch& m = out[x];
            if (Ca(P[ci]) < 10) {
                m.Score = kNoScore;
                m.A = 0;
                continue;
            }
            const int c = contrast_[ci];
            int b = -1;
            if (x > 0 && x < w - 1 && y > 0 && y < h - 1) {
                auto S3 = [&](size_t i) { return Cr(P[i]) + Cg(P[i]) + Cb(P[i]); };
                const int gx = S3(ci + 1) - S3(ci - 1);
                const int gy = S3(ci + w) - S3(ci - w);
                if (std::abs(gx) > 5 || std::abs(gy) > 5) {
                    constexpr float kPi = std::numbers::pi_v<float>;
                    float a = std::atan2(float(gy), float(gx)) + kPi / 2;
                    if (a < 0) a += 2 * kPi;
                    else if (a >= 2 * kPi) a -= 2 * kPi;
                    b = platform::RoundI(double(a) * 7.0 / double(kPi)) % 7;
                }
            }
            int cand[7];
            int nc = 0;
            if (c >= 31 && b >= 0) {
                for (int d = -2; d <= 2; ++d) cand[nc++] = ((b + d) % 7 + 7) % 7;
            } else if (c >= 16) {
                for (int k = 0; k < 4; ++k) cand[nc++] = (2 * k) % 7;
            } else {
                for (int k = 0; k < 7; ++k) cand[nc++] = k;
            }
            const bool inside = rowInside && x >= half && x < w - half;
            int64_t best = kNoScore;
            int bestO = 0, bestR = 0, bestG = 0, bestB = 0;
            for (int ci2 = 0; ci2 < nc; ++ci2) {
                const int o = cand[ci2];
                const std::vector<TBrushPixelOffset>& fp = offsets_[o];
                if (fp.empty()) continue;
                int64_t err = 0;
                int64_t k = 0;
                int mr, mg, mb;
                if (inside) {
                    const uint32_t* cp = P + ci;
                    int64_t sr = 0, sg = 0, sb = 0;
                    if (!prefix_.empty()) {
                        for (const TSpan& sp : spans_[size_t(o)]) {
                            const uint64_t* pr = prefix_.data() + size_t(y + sp.dY) * (w + 1) + x;
                            const uint64_t d = pr[sp.dX1 + 1] - pr[sp.dX0];
                            sr += int64_t(d >> 42);
                            sg += int64_t((d >> 21) & 0x1FFFFF);
                            sb += int64_t(d & 0x1FFFFF);
                        }
                    } else {
                        for (const TBrushPixelOffset& f : fp) {
                            const uint32_t p = cp[f.Offset];
                            sr += Cr(p);
                            sg += Cg(p);
                            sb += Cb(p);
                        }
                    }
                    k = int64_t(fp.size());
                    mr = int(sr / k);
                    mg = int(sg / k);
                    mb = int(sb / k);
                    for (const TBrushPixelOffset& f : fp) {
                        const uint32_t p = cp[f.Offset];
                        err += int64_t((std::abs(Cr(p) - mr) + std::abs(Cg(p) - mg) + std::abs(Cb(p) - mb)) * f.Alpha) >> 5;
                        if (err > best) break;
                    }
                } else {
                    int64_t sr = 0, sg = 0, sb = 0;
                    for (const TBrushPixelOffset& f : fp) {
                        const int px = x + f.dX, py = y + f.dY;
                        if (px < 0 || py < 0 || px >= w || py >= h) continue;
                        const uint32_t p = P[size_t(py) * w + px];
                        sr += Cr(p);
                        sg += Cg(p);
                        sb += Cb(p);
                        ++k;
                    }
                    if (k == 0) continue;
                    mr = int(sr / k);
                    mg = int(sg / k);
                    mb = int(sb / k);
                    for (const TBrushPixelOffset& f : fp) {
                        const int px = x + f.dX, py = y + f.dY;
                        if (px < 0 || py < 0 || px >= w || py >= h) {
                            err += (int64_t(f.Alpha) * 255) >> 5;
                        } else {
                            const uint32_t p = P[size_t(py) * w + px];
                            err += int64_t((std::abs(Cr(p) - mr) + std::abs(Cg(p) - mg) + std::abs(Cb(p) - mb)) * f.Alpha) >> 5;
                        }
                        if (err > best) break;
                    }
                }
                err += rng.Int(int(std::max<int64_t>(1, std::min<int64_t>(err >> 4, INT32_MAX))));
                if (err < best) {
                    best = err;
                    bestO = o;
                    bestR = mr;
                    bestG = mg;
                    bestB = mb;
                    if (best < 12 * k) break;
                }
            }
            m.BrushAngle = bestO;
            m.Score = best;
            m.R = uint8_t(bestR);
            m.G = uint8_t(bestG);
            m.B = uint8_t(bestB);
            m.A = 255;
        }
    }

    void RunPass() {
        const int w = w_, h = h_, half = s_.HalfSize;
        contrast_ = BuildContrastMap(cur_.data(), w, h);
        done_ += 8;
        UpdateProgress(Percent(done_));

        std::memset(static_cast<void*>(match_.data()), 255, match_.size() * sizeof(TMatch));
        // One generator per row, drawn in row order, so the jitter does not depend on the workers.
        std::vector<TRandom> rows = RunRandom().Split(h);
        ParallelFor(0, h, [&](int y) {
            if (Cancelled()) return;
            MatchRow(y, rows[size_t(y)]);
        });
        done_ += 40;
        UpdateProgress(Percent(done_));

        strokes_.clear();
        const int step = std::max(1, s_.Size / 10);
        auto add = [&](int x, int y, const TMatch& m) {
            strokes_.push_back({x - half, y - half, m.BrushAngle,
                                0xFF000000u | (uint32_t(m.R) << 16) | (uint32_t(m.G) << 8) | uint32_t(m.B), m.Score});
        };
        if (step == 1) {
            strokes_.reserve(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const TMatch& m = match_[size_t(y) * w + x];
                    if (m.A >= 5) add(x, y, m);
                }
        } else {
            const int g0 = -(half / step);
            const int gy1 = (h + half) / step, gx1 = (w + half) / step;
            const int64_t points = int64_t(gy1 - g0 + 1) * (gx1 - g0 + 1);
            strokes_.reserve(size_t(std::min<int64_t>(points, int64_t(w) * h)));
            for (int gy = g0; gy <= gy1; ++gy) {
                if (Cancelled()) break;
                const int y0 = std::max(0, gy * step - half), y1 = std::min(h - 1, gy * step + half);
                for (int gx = g0; gx <= gx1; ++gx) {
                    const int x0 = std::max(0, gx * step - half), x1 = std::min(w - 1, gx * step + half);
                    TMatch* bestM = nullptr;
                    int bx = 0, by = 0;
                    for (int y = y0; y <= y1; ++y) {
                        TMatch* row = match_.data() + size_t(y) * w;
                        for (int x = x0; x <= x1; ++x)
                            if (row[x].Score < kNoScore && (!bestM || row[x].Score < bestM->Score)) {
                                bestM = &row[x];
                                bx = x;
                                by = y;
                            }
                    }
                    if (bestM && bestM->A >= 5) {
                        add(bx, by, *bestM);
                        bestM->Score = kNoScore;
                    }
                }
            }
        }
        done_ += 20;
        UpdateProgress(Percent(done_));

        SortStrokes(strokes_);
        done_ += 8;
        UpdateProgress(Percent(done_));

        const int64_t count0 = int64_t(strokes_.size());
        const int64_t keep = StrokesKept(count0);
        if (keep < count0) strokes_.erase(strokes_.begin(), strokes_.begin() + (count0 - keep));

        Stamp();
        WriteCanvas();
        done_ += 24;
        UpdateProgress(Percent(done_));
        UpdateDisplay(true, false);
    }

    void Stamp() {
        const int w = w_, h = h_, S = s_.Size, half = s_.HalfSize;
        const int bands = std::max(1, std::min(h, 4 * EffectWorkerCount()));
        const int bandH = (h + bands - 1) / bands;
        // The canvas copy strokes are stamped into.
        dest_.canvas().flush();
        canvas_.resize(size_t(w) * h);
        for (int y = 0; y < h; ++y) std::memcpy(canvas_.data() + size_t(y) * w, dest_.row(y), size_t(w) * 4);
        const int64_t count = int64_t(strokes_.size());
        for (int c = 0; c < 10; ++c) {
            if (Cancelled() || count == 0) break;
            const int64_t c0 = c * count / 10, c1 = (c + 1) * count / 10 - 1;
            ParallelFor(0, bands, [&](int b) {
                const int r0 = b * bandH, r1 = std::min(h - 1, b * bandH + bandH - 1);
                if (r0 > r1) return;
                for (int64_t i = c0; i <= c1; ++i) {
                    const TScoredStroke& st = strokes_[size_t(i)];
                    if (st.Y + S - 1 < r0 || st.Y > r1) continue;
                    const uint32_t col = st.Color;
                    const int cr = Cr(col), cg = Cg(col), cb = Cb(col);
                    const int cx = st.X + half, cy = st.Y + half;
                    for (const TBrushPixelOffset& f : offsets_[st.brushIdx]) {
                        const int px = cx + f.dX, py = cy + f.dY;
                        if (px < 0 || px >= w || py < r0 || py > r1) continue;
                        uint32_t& d = canvas_[size_t(py) * w + px];
                        const int a = f.Alpha, ia = 255 - a;
                        const uint32_t nb = uint32_t((cb * a + Cb(d) * ia + 127) / 255);
                        const uint32_t ng = uint32_t((cg * a + Cg(d) * ia + 127) / 255);
                        const uint32_t nr = uint32_t((cr * a + Cr(d) * ia + 127) / 255);
                        const uint32_t na = uint32_t((255 * a + Ca(d) * ia + 127) / 255);
                        d = (na << 24) | (nr << 16) | (ng << 8) | nb;
                    }
                }
            });
            blank_ = false;
            if (c < 9) {
                WriteCanvas();
                UpdateProgress(Percent(done_ + double(c1 + 1) / double(count) * 24));
                UpdateDisplay(false, false);
            }
        }
    }

    void WriteCanvas() {
        if (canvas_.size() != size_t(w_) * h_) return;
        dest_.canvas().flush();
        dest_.writePixels(canvas_.data(), size_t(w_) * 4, w_, h_, 0, 0);
    }

    void FillWhitePixelsPass() {
        const int w = w_, h = h_;
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base) return;
        const size_t rb = dest_.rowBytes();
        auto D = [&](int x, int y) -> uint32_t& { return reinterpret_cast<uint32_t*>(base + size_t(y) * rb)[x]; };
        need_.assign(size_t(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t s = cur_[size_t(y) * w + x];
                need_[size_t(y) * w + x] = Ca(s) >= 10 && Lum(D(x, y)) - Lum(s) > 15;
            }
        done_ += 10;
        UpdateProgress(Percent(done_));
        base = dest_.pixels();
        visited_.assign(size_t(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (need_[size_t(y) * w + x] && !visited_[size_t(y) * w + x]) FillPatch(x, y, base, rb);
        done_ += 10;
        UpdateProgress(Percent(done_));
        dest_.canvas().flush();
        UpdateDisplay(true, false);
    }

    // A 4-connected region within distance 25 of the seed, painted in the source's mean colour.
    void FillPatch(int sx, int sy, uint8_t* base, size_t rb) {
        const int w = w_, h = h_;
        region_.clear();
        stack_.clear();
        visited_[size_t(sy) * w + sx] = 1;
        stack_.push_back({sx, sy});
        while (!stack_.empty()) {
            const QPoint p = stack_.back();
            stack_.pop_back();
            region_.push_back(p);
            const QPoint nb[4] = {{p.x() - 1, p.y()}, {p.x() + 1, p.y()}, {p.x(), p.y() - 1}, {p.x(), p.y() + 1}};
            for (const QPoint& q : nb) {
                if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
                const size_t i = size_t(q.y()) * w + q.x();
                if (!need_[i] || visited_[i]) continue;
                const int dx = q.x() - sx, dy = q.y() - sy;
                if (dx * dx + dy * dy > 625) continue;
                visited_[i] = 1;
                stack_.push_back(q);
            }
        }
        int64_t sr = 0, sg = 0, sb = 0, n = 0;
        for (const QPoint& p : region_) {
            const uint32_t s = cur_[size_t(p.y()) * w + p.x()];
            if (Ca(s) <= 10) continue;
            sr += Cr(s);
            sg += Cg(s);
            sb += Cb(s);
            ++n;
        }
        if (n == 0) return;
        const uint32_t col = 0xFF000000u | (uint32_t(sr / n) << 16) | (uint32_t(sg / n) << 8) | uint32_t(sb / n);
        for (const QPoint& p : region_) reinterpret_cast<uint32_t*>(base + size_t(p.y()) * rb)[p.x()] = col;
    }

    void RemoveSpecks() {
        const int w = w_, h = h_;
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base || w < 3 || h < 3) return;
        const size_t rb = dest_.rowBytes();
        // In place, in row order: a replaced pixel counts with its new value for those after it.
        for (int y = 1; y < h - 1; ++y) {
            if (y % 64 == 0) WaitWhilePaused();
            uint32_t* up = reinterpret_cast<uint32_t*>(base + size_t(y - 1) * rb);
            uint32_t* mid = reinterpret_cast<uint32_t*>(base + size_t(y) * rb);
            uint32_t* dn = reinterpret_cast<uint32_t*>(base + size_t(y + 1) * rb);
            for (int x = 1; x < w - 1; ++x) {
                const uint32_t c = mid[x];
                if (Ca(c) < 10) continue;
                const int L = Lum(c);
                int n = 0, darker = 0, sr = 0, sg = 0, sb = 0;
                const uint32_t nb[8] = {up[x - 1], up[x], up[x + 1], mid[x - 1], mid[x + 1], dn[x - 1], dn[x], dn[x + 1]};
                for (uint32_t q : nb) {
                    if (Ca(q) < 10) continue;
                    ++n;
                    sr += Cr(q);
                    sg += Cg(q);
                    sb += Cb(q);
                    if (Lum(q) < L - 30) ++darker;
                }
                if (n > 0 && darker >= 6)
                    mid[x] = 0xFF000000u | (uint32_t(sr / n) << 16) | (uint32_t(sg / n) << 8) | uint32_t(sb / n);
            }
        }
    }

    gfx::Surface& dest_;
    const bool preview_;
    const TSmoothPaintingSettings s_;
    gfx::ImagePtr atlas_;
    int w_ = 0, h_ = 0;
    double total_ = 1, done_ = 0;
    bool blank_ = false;
    uint32_t tick_ = 0;
    std::vector<uint32_t> cur_;
    std::vector<uint64_t> prefix_;
    std::array<std::vector<TSpan>, kSmoothOrientations> spans_;
    std::vector<uint8_t> contrast_;
    std::vector<TMatch> match_;
    TFootprints offsets_;
    std::vector<TScoredStroke> strokes_;
    std::vector<uint32_t> canvas_;
    std::vector<uint8_t> need_, visited_;
    std::vector<QPoint> region_, stack_;
};

}  // namespace

void TemplateMatching(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview) {
    (void)P3;
    (void)P4;
    (void)P5;
    if (!Source) return;
    TSmoothPaintingRun run(Dest, Preview, SmoothPaintingSettings(P1, P2));
    run.Run(Source);
}
