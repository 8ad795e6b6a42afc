/*
 * Shrinks a hole one cell per row at a time. Each pass finds the cheapest top-to-bottom path
 * through the hole, takes its cells out, then finds a second path where one new cell per row
 * disturbs the picture least, which restores the row length. Both searches share one cost table
 * and the per-row ranges rs and re, so a path has to be traced before the table is filled again.
 * Cells move along their rows with their data, while hole and initMean stay at the original
 * columns as the reference for displacement. An insertion that costs too much undoes its removal
 * and ends the loop; pixels and the final flags are written once, on the way out.
 */
#include "editing/U_EraserSeams.h"
#include <algorithm>
#include <cstdlib>

namespace {

// Everything that travels with a pixel when its row shifts. SrcX is the column it started in, or
// -1 for an inserted cell; Flags uses the header's bits 1, 2 and 8, while bit 4 is worked out only
// in writeBack.
struct TCell {
    uint32_t Color;
    int Luma;
    int Cost;
    int Mean;
    int SrcX;
    int Flags;
};

inline int LumaOf(uint32_t c) { return int(c & 255) + 2 * int((c >> 8) & 255) + int((c >> 16) & 255); }

// Averages all four bytes without carries between them: 5 and 7 give 2 + 3 + 1 = 6, 5 and 8 give 2
// + 4 + 0 = 6.
inline uint32_t FloorAverage(uint32_t p, uint32_t q) {
    uint32_t r = 0;
    for (int s = 0; s < 32; s += 8) {
        const uint32_t a = (p >> s) & 255, b = (q >> s) & 255;
        r |= ((a >> 1) + (b >> 1) + (a & b & 1)) << s;
    }
    return r;
}

constexpr int64_t kGuard = 1073741823;

}  // namespace

void CarveHoleSeams(TPixels& pixels, const TBytes& hole, const TBytes& excluded, int W, int H, int d,
                    TBytes& flags, const TEraserProgress& progress) {
    const size_t N = size_t(W) * H;
    flags.assign(N, 0);
    if (W <= 0 || H <= 0) return;
    std::vector<TCell> cells(N);
    int holes = 0, fc = W, lc = -1, fr = H, lr = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            TCell& c = cells[i];
            c.Color = pixels[i];
            c.Luma = LumaOf(c.Color);
            c.Cost = 0;
            c.SrcX = x;
            c.Flags = excluded[i] ? 8 : 0;
            // The cost of 50000 is added to an insertion next to a hole cell, which puts that row
            // beyond the refusal limit of 20000.
            if (hole[i]) {
                c.Flags |= 1, c.Cost = 50000, ++holes;
                fc = std::min(fc, x), lc = std::max(lc, x), fr = std::min(fr, y), lr = std::max(lr, y);
            }
        }
    // Mean luma of the known pixels of the 7 x 7 window (running sums).
    {
        // hs and hc hold the luma sum and count of known pixels over columns x - 3 to x + 3; the
        // column pass then adds seven rows of them. A window without known pixels gets mean 0.
        std::vector<int64_t> hs(N), hc(N);
        for (int y = 0; y < H; ++y) {
            int64_t s = 0, n = 0;
            const size_t r = size_t(y) * W;
            auto ok = [&](int x) { return !hole[r + x] && !excluded[r + x]; };
            for (int x = 0; x < std::min(W, 4); ++x)
                if (ok(x)) s += cells[r + x].Luma, ++n;
            for (int x = 0; x < W; ++x) {
                hs[r + x] = s, hc[r + x] = n;
                const int add = x + 4, sub = x - 3;
                if (add < W && ok(add)) s += cells[r + add].Luma, ++n;
                if (sub >= 0 && ok(sub)) s -= cells[r + sub].Luma, --n;
            }
        }
        for (int x = 0; x < W; ++x) {
            int64_t s = 0, n = 0;
            for (int y = 0; y < std::min(H, 4); ++y) s += hs[size_t(y) * W + x], n += hc[size_t(y) * W + x];
            for (int y = 0; y < H; ++y) {
                cells[size_t(y) * W + x].Mean = n > 0 ? int(s / n) : 0;
                const int add = y + 4, sub = y - 3;
                if (add < H) s += hs[size_t(add) * W + x], n += hc[size_t(add) * W + x];
                if (sub >= 0) s -= hs[size_t(sub) * W + x], n -= hc[size_t(sub) * W + x];
            }
        }
    }
    // The means by original column, kept because cells[].Mean moves with its cell.
    std::vector<int> initMean(N);
    for (size_t i = 0; i < N; ++i) initMean[i] = cells[i].Mean;

    auto writeBack = [&]() {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                pixels[i] = cells[i].Color;
                flags[i] = uint8_t((cells[i].Flags & 255) | (cells[i].SrcX != x ? 4 : 0));
            }
    };
    if (W <= 7 || holes == 0) {
        writeBack();
        return;
    }
    // A border column is left out of the seams unless the hole reaches it.
    const int lo = fc > 0 ? 1 : 0, hi = lc < W - 1 ? W - 2 : W - 1;
    const int initialHoles = holes;
    // T shifts columns by 2, so columns -2 to W + 1 exist: neighbour reads and the guards around
    // each range need no bounds test.
    const int W4 = W + 4;
    std::vector<int64_t> tab(size_t(H + 1) * W4);
    std::vector<int> rs(H), re(H), rem(H), ins(H);
    std::vector<TCell> removed(H);
    std::vector<int> savedFlagL(H), savedFlagR(H);
    auto T = [&](int row, int c) -> int64_t& { return tab[size_t(row) * W4 + c + 2]; };
    auto cell = [&](int y, int x) -> TCell& { return cells[size_t(y) * W + x]; };

    // Fills the table over the rows' ranges with energy(y, x); answers false when a range is empty.
    auto runTable = [&](auto&& energy) {
        // Row 0 is a zero start line, and T(y + 1, x) is the cheapest path cost down to and
        // including row y. On a tie the path goes straight.
        std::fill(tab.begin(), tab.end(), kGuard);
        std::fill(tab.begin(), tab.begin() + W4, 0);
        for (int y = 0; y < H; ++y) {
            for (int x = rs[y]; x <= re[y]; ++x) {
                int64_t m = T(y, x);
                if (T(y, x - 1) < m) m = T(y, x - 1);
                if (T(y, x + 1) < m) m = T(y, x + 1);
                T(y + 1, x) = m + energy(y, x);
            }
            T(y + 1, rs[y] - 1) = T(y + 1, rs[y] - 2) = kGuard;
            T(y + 1, re[y] + 1) = T(y + 1, re[y] + 2) = kGuard;
        }
    };
    auto trace = [&](int endCol, std::vector<int>& seam) {
        int x = endCol;
        seam[H - 1] = x;
        // Row y of the table holds the costs up to picture row y - 1, so this repeats the choice
        // runTable made, ties included.
        for (int y = H - 1; y > 0; --y) {
            int c = x;
            if (T(y, x - 1) < T(y, c)) c = x - 1;
            if (T(y, x + 1) < T(y, c)) c = x + 1;
            x = c;
            seam[y - 1] = x;
        }
    };
    auto leftmostMin = [&]() {
        int best = rs[H - 1];
        for (int x = rs[H - 1]; x <= re[H - 1]; ++x)
            if (T(H, x) < T(H, best)) best = x;
        return best;
    };

    for (int iter = 0; holes > 0 && iter < 4 * d + 16; ++iter) {
        // 1. Removal seam through the hole, inside a cone around its bounding box.
        for (int y = 0; y < H; ++y) {
            // A path moves at most one column per row, so the range widens by one per row away
            // from the hole's box: 5 rows above it, it runs from fc - 5 to lc + 5.
            const int dOut = std::max({0, fr - y, y - lr});
            rs[y] = std::max(lo, fc - dOut), re[y] = std::min(hi, lc + dOut);
        }
        runTable([&](int y, int x) -> int64_t {
            const TCell& c = cell(y, x);
            // Other cells cost at most 2040, so one hole cell outweighs 49 of them and the path
            // takes as many hole cells as it can.
            if (c.Flags & 1) return -100000;
            const int l = x > 0 ? cell(y, x - 1).Luma : c.Luma, r = x + 1 < W ? cell(y, x + 1).Luma : c.Luma;
            const int u = y > 0 ? cell(y - 1, x).Luma : c.Luma, dn = y + 1 < H ? cell(y + 1, x).Luma : c.Luma;
            return std::abs(r - l) + std::abs(dn - u);
        });
        trace(leftmostMin(), rem);
        // 2. Remove it.
        const int holesBefore = holes;
        for (int y = 0; y < H; ++y) {
            const int sx = rem[y];
            TCell* row = &cells[size_t(y) * W];
            removed[y] = row[sx];
            // Closes the gap and leaves a stale copy in the last slot until the insertion. The
            // flags are saved after the shift and before the junction marks, at the positions the
            // undo uses.
            std::copy(row + sx + 1, row + W, row + sx);
            savedFlagL[y] = sx > 0 ? row[sx - 1].Flags : 0;
            savedFlagR[y] = sx < W - 1 ? row[sx].Flags : 0;
            if (removed[y].Flags & 1) {
                --holes;
                if (sx > 0) row[sx - 1].Flags |= 2;
                if (sx < W - 1) row[sx].Flags |= 2;
            }
        }
        const bool topHole = removed[0].Flags & 1, botHole = removed[H - 1].Flags & 1;
        const int top = rem[0], bottom = rem[H - 1];
        // 3. Insertion range: it starts and ends where the removal did unless those were hole cells.
        for (int y = 0; y < H; ++y) {
            int a = lo, b = hi;
            // A known cell removed at the top or bottom pins the path to that column, and the
            // range opens by one column per row from there.
            if (!topHole) a = std::max(a, top - y), b = std::min(b, top + y);
            if (!botHole) a = std::max(a, bottom - (H - 1 - y)), b = std::min(b, bottom + (H - 1 - y));
            rs[y] = a, re[y] = b;
        }
        // 4. Displacement costs: prefix sums of what shifting a run of cells by one column costs.
        std::vector<std::vector<int64_t>> stay(H), shift(H);
        std::vector<int> pfrom(H);
        for (int y = 0; y < H; ++y) {
            const int from = std::min(rem[y], rs[y]), to = std::max(rem[y], re[y]);
            pfrom[y] = from;
            auto& st = stay[y];
            auto& sh = shift[y];
            st.assign(size_t(to - from + 2), 0);
            sh.assign(size_t(to - from + 2), 0);
            for (int x = from; x <= to; ++x) {
                const TCell& c = cell(y, x);
                int64_t es = 0, eh = 0;
                if (!(c.Flags & 1)) {
                    const TCell& l = (x == 0 || (cell(y, x - 1).Flags & 1)) ? c : cell(y, x - 1);
                    // Column W - 1 holds the stale copy, so W - 2 is the last cell with no right
                    // neighbour to compare.
                    const TCell& r = (x >= W - 2 || (cell(y, x + 1).Flags & 1)) ? c : cell(y, x + 1);
                    int edge;
                    if (c.Flags & 8) {
                        edge = 20000;
                    } else {
                        // Luma steps up to 24 are free; a step of 64 costs 40 * 40 / 16 = 100.
                        const int m = std::max(0, std::abs(r.Luma - l.Luma) - 24);
                        edge = std::min(m * m / 16, 4096);
                    }
                    auto mismatch = [&](int p) -> int {
                        if (p >= W || hole[size_t(y) * W + p]) return 0;
                        const int e = std::max(0, std::abs(c.Mean - initMean[size_t(y) * W + p]) - 2);
                        return std::min(e * e, 4096);
                    };
                    es = edge + mismatch(x), eh = edge + mismatch(x + 1);
                }
                st[size_t(x - from + 1)] = st[size_t(x - from)] + es;
                sh[size_t(x - from + 1)] = sh[size_t(x - from)] + eh;
            }
        }
        // 5. Insertion seam.
        runTable([&](int y, int c) -> int64_t {
            const int rc = rem[y];
            const bool remHole = removed[y].Flags & 1;
            // Putting a known cell back where it was changes nothing and costs nothing.
            if (c == rc && !remHole) return 0;
            const TCell& a = c == W - 1 ? cell(y, c - 1) : cell(y, c);
            const TCell& b = c == 0 ? cell(y, c) : cell(y, c - 1);
            const int t = std::abs(a.Luma - b.Luma);
            int64_t e = t * t / 64 + t + a.Cost + b.Cost + 4;
            // Only cells between the two paths end up displaced. Removal at 10 and insertion at 14
            // leave cells 10 to 13 one column to the left (stay); insertion at 7 pushes cells 7 to
            // 9 right (shift).
            const int64_t v = rc < c ? stay[y][size_t(c - pfrom[y])] - stay[y][size_t(rc - pfrom[y])]
                                     : shift[y][size_t(rc - pfrom[y])] - shift[y][size_t(c - pfrom[y])];
            e += v <= 60 ? v : 20000;
            if ((a.Flags & 8) || (b.Flags & 8)) e += 20000;
            return e;
        });
        trace(botHole ? leftmostMin() : bottom, ins);
        // 6. Check the seam.
        bool refuse = false;
        int changed = 0;
        for (int y = 0; y < H && !refuse; ++y) {
            // Subtracting the cost up to the row above recovers this row's own cost.
            const int64_t prev = y == 0 ? 0 : T(y, ins[y - 1]);
            if (T(y + 1, ins[y]) - prev >= 20000) refuse = true;
            const bool ch = ins[y] != rem[y] || (removed[y].Flags & 1);
            if (!ch) continue;
            ++changed;
            for (int x = std::min(ins[y], rem[y]); x < std::max(ins[y], rem[y]) && !refuse; ++x)
                if (cell(y, x).Flags & 8) refuse = true;
            if ((cell(y, ins[y] == 0 ? 0 : ins[y] - 1).Flags & 8) || (cell(y, std::min(W - 2, ins[y])).Flags & 8))
                refuse = true;
        }
        // Unchanged rows cost 0, so this limits the average over the changed ones: 30 of them may
        // cost 3000 together.
        if (!refuse && T(H, ins[H - 1]) > 100 * int64_t(changed)) refuse = true;
        if (refuse) {
            // 7. Undo the removal (and the junction marks it made) and end the pass.
            for (int y = 0; y < H; ++y) {
                // The flags go back while the row is still closed up, since they were saved at
                // those positions; only then is the slot reopened.
                const int sx = rem[y];
                TCell* row = &cells[size_t(y) * W];
                if (sx > 0) row[sx - 1].Flags = savedFlagL[y];
                if (sx < W - 1) row[sx].Flags = savedFlagR[y];
                std::copy_backward(row + sx, row + W - 1, row + W);
                row[sx] = removed[y];
            }
            holes = holesBefore;
            break;
        }
        // 8. Insert.
        for (int y = 0; y < H; ++y) {
            const int ic = ins[y];
            TCell* row = &cells[size_t(y) * W];
            std::copy_backward(row + ic, row + W - 1, row + W);
            const bool ch = ic != rem[y] || (removed[y].Flags & 1);
            if (!ch) {
                row[ic] = removed[y];
                continue;
            }
            const TCell& l = ic > 0 ? row[ic - 1] : row[ic + 1];
            const TCell& r = ic < W - 1 ? row[ic + 1] : row[ic - 1];
            TCell n;
            n.Color = FloorAverage(l.Color, r.Color);
            n.Luma = LumaOf(n.Color);
            n.Mean = (l.Mean + r.Mean) / 2;
            // These costs raise the price of inserting right beside the new cell by 400 + 150,
            // which steers later passes elsewhere.
            n.Cost = 400, n.SrcX = -1, n.Flags = 0;
            row[ic] = n;
            if (ic > 0) row[ic - 1].Cost += 150;
            if (ic < W - 1) row[ic + 1].Cost += 150;
        }
        if (progress) progress((initialHoles - holes) * 50 / initialHoles);
    }
    writeBack();
}
