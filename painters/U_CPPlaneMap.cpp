#include "painters/U_CPPlaneMap.h"
#include "platform/System.h"
#include "painters/U_CPTables.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <mutex>

void DomainTransform(std::vector<TCPPlane>& PL, int W, int H, float SigmaS, float SigmaR, TOPTeam* Team) {
    std::vector<float*> p;
    for (TCPPlane& q : PL) p.push_back(q.data());
    DomainTransform(std::span<float* const>(p), W, H, SigmaS, SigmaR, Team);
}

namespace {

// The horizontal recursion of one row and one plane: left to right, then right to left.
inline void RowPass(float* p, const float* v, int W) {
    for (int x = 1; x < W; ++x) p[x] = p[x] + v[x] * (p[x - 1] - p[x]);
    for (int x = W - 2; x >= 0; --x) p[x] = p[x] + v[x + 1] * (p[x + 1] - p[x]);
}

// The same for K rows or planes at once (independent chains, each computed exactly as RowPass).
template <int K>
void RowPassK(float* const p[K], const float* const v[K], int W) {
    float prev[K];
    for (int k = 0; k < K; ++k) prev[k] = p[k][0];
    for (int x = 1; x < W; ++x)
        for (int k = 0; k < K; ++k) {
            const float c = p[k][x];
            prev[k] = c + v[k][x] * (prev[k] - c);
            p[k][x] = prev[k];
        }
    for (int k = 0; k < K; ++k) prev[k] = p[k][W - 1];
    for (int x = W - 2; x >= 0; --x)
        for (int k = 0; k < K; ++k) {
            const float c = p[k][x];
            prev[k] = c + v[k][x + 1] * (prev[k] - c);
            p[k][x] = prev[k];
        }
}

}  // namespace

void DomainTransform(std::span<float* const> PL, int W, int H, float SigmaS, float SigmaR, TOPTeam* Team) {
    if (W <= 0 || H <= 0 || PL.empty() || !(SigmaR > 0)) return;
    const size_t N = size_t(W) * size_t(H);
    const size_t np = PL.size();
    // One allocation for both, so that it comes from the pool of large planes (fresh pages cost
    // more than the filter on small pictures).
    TCPPlane dist(2 * N);
    float* const dHp = dist.data();
    float* const dVp = dist.data() + N;
    const float q = SigmaS / SigmaR;
    // Sums over the planes in plane order, whole rows at a time.
    ParBands(Team, H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            const size_t o = size_t(y) * size_t(W);
            float* h = dHp + o;
            float* v = dVp + o;
            std::fill(h, h + W, 0.0f);
            std::fill(v, v + W, 0.0f);
            for (size_t c = 0; c < np; ++c) {
                const float* p = PL[c] + o;
                for (int x = 1; x < W; ++x) h[x] += std::fabs(p[x] - p[x - 1]);
                if (y > 0)
                    for (int x = 0; x < W; ++x) v[x] += std::fabs(p[x] - p[x - W]);
            }
            h[0] = 1.0f;
            for (int x = 1; x < W; ++x) h[x] = 1.0f + q * h[x];
            for (int x = 0; x < W; ++x) v[x] = y == 0 ? 1.0f : 1.0f + q * v[x];
        }
    });
    const int blocks = (W + 31) / 32;
    for (int it = 0; it < 3; ++it) {
        const float sigma = float(double(SigmaS) * std::sqrt(3.0) * double(1 << (2 - it)) / std::sqrt(63.0));
        const float lnA = float(-std::sqrt(2.0) / double(sigma));
        // Horizontal: the weights of four rows at a time, then every plane of those rows as
        // independent chains (4 * planes of them).
        ParBands(Team, H, [&](int y0, int y1) {
            std::vector<float> vbuf(size_t(W) * 4);
            int y = y0;
            while (y <= y1) {
                const int nr = std::min(4, y1 - y + 1);
                for (int r = 0; r < nr; ++r) {
                    const float* d = dHp + size_t(y + r) * size_t(W);
                    float* v = vbuf.data() + size_t(r) * size_t(W);
                    for (int x = 0; x < W; ++x) v[x] = CPExpNeg(d[x] * lnA);
                }
                if (nr == 4 && np <= 3) {
                    float* p[12] = {};
                    const float* v[12] = {};
                    int k = 0;
                    for (int r = 0; r < 4; ++r)
                        for (size_t c = 0; c < np; ++c, ++k) {
                            p[k] = PL[c] + size_t(y + r) * size_t(W);
                            v[k] = vbuf.data() + size_t(r) * size_t(W);
                        }
                    if (np == 3) RowPassK<12>(p, v, W);
                    else if (np == 2) RowPassK<8>(p, v, W);
                    else RowPassK<4>(p, v, W);
                } else {
                    for (int r = 0; r < nr; ++r)
                        for (size_t c = 0; c < np; ++c)
                            RowPass(PL[c] + size_t(y + r) * size_t(W), vbuf.data() + size_t(r) * size_t(W), W);
                }
                y += nr;
            }
        });
        // Vertical, in the bands of 32-column blocks: within a band, chunks of up to 256 adjacent
        // columns, the chunk's weights once, then each plane down and up row by row (columns are
        // independent, so the chunk width changes only the speed).
        ParBands(Team, blocks, [&](int b0, int b1) {
            const int x0 = 32 * b0, x1 = std::min(W - 1, 32 * b1 + 31);
            constexpr int kChunk = 256;
            // as wide as the band's chunks, and not cleared: every value is written before it is read
            const int cw = std::min(kChunk, x1 - x0 + 1);
            TCPPlane vb(size_t(H) * size_t(cw));
            for (int xa = x0; xa <= x1; xa += kChunk) {
                const int n = std::min(x1 - xa + 1, kChunk);
                for (int y = 0; y < H; ++y) {
                    const float* d = dVp + size_t(y) * size_t(W) + size_t(xa);
                    float* v = vb.data() + size_t(y) * size_t(cw);
                    for (int i = 0; i < n; ++i) v[i] = CPExpNeg(d[i] * lnA);
                }
                for (size_t c = 0; c < np; ++c) {
                    float* p = PL[c] + xa;
                    for (int y = 1; y < H; ++y) {
                        float* r = p + size_t(y) * size_t(W);
                        const float* u = r - W;
                        const float* v = vb.data() + size_t(y) * size_t(cw);
                        for (int i = 0; i < n; ++i) r[i] = r[i] + v[i] * (u[i] - r[i]);
                    }
                    for (int y = H - 2; y >= 0; --y) {
                        float* r = p + size_t(y) * size_t(W);
                        const float* dn = r + W;
                        const float* v = vb.data() + size_t(y + 1) * size_t(cw);
                        for (int i = 0; i < n; ++i) r[i] = r[i] + v[i] * (dn[i] - r[i]);
                    }
                }
            }
        });
    }
}

namespace {

// One candidate region tried on a run of n pixels of a row (columns xa ..): the SLIC distance in
// Double, rounded to Single, replaces the best so far only when strictly smaller.
void TryCandidate(const float* L, const float* A, const float* B, int xa, int n, double kl, double ka, double kb,
                  double kx, double w, double wy, float* best, int32_t* region, int32_t k) {
    for (int j = 0; j < n; ++j) {
        const double dl = double(L[j]) - kl, da = double(A[j]) - ka, db = double(B[j]) - kb;
        const double dx = double(xa + j) - kx;
        const float d = float(dl * dl + da * da + db * db + w * (dx * dx + wy));
        if (d < best[j]) {
            best[j] = d;
            region[j] = k;
        }
    }
}

// Four pixels against all candidates of their run (see TryCandidateRowsAvx2): NC consecutive
// candidates from each of NRows lists, lists in turn.
__attribute__((target("avx2"))) inline void TryFourAvx2(const float* L, const float* A, const float* B, int xa,
                                                        const TPlaneCandidate* const* Rows, int NRows, int NC,
                                                        __m256d vw, float* best, int32_t* region) {
    const __m256d pl = _mm256_cvtps_pd(_mm_loadu_ps(L));
    const __m256d pa = _mm256_cvtps_pd(_mm_loadu_ps(A));
    const __m256d pb = _mm256_cvtps_pd(_mm_loadu_ps(B));
    const __m256d fx = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(xa), _mm_setr_epi32(0, 1, 2, 3)));
    __m128 bv = _mm_loadu_ps(best);
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(region));
    for (int row = 0; row < NRows; ++row)
        for (int c = 0; c < NC; ++c) {
            const TPlaneCandidate& k = Rows[row][c];
            const __m256d dl = _mm256_sub_pd(pl, _mm256_set1_pd(k.L));
            const __m256d da = _mm256_sub_pd(pa, _mm256_set1_pd(k.A));
            const __m256d db = _mm256_sub_pd(pb, _mm256_set1_pd(k.B));
            const __m256d dx = _mm256_sub_pd(fx, _mm256_set1_pd(k.X));
            __m256d s = _mm256_add_pd(_mm256_mul_pd(dl, dl), _mm256_mul_pd(da, da));
            s = _mm256_add_pd(s, _mm256_mul_pd(db, db));
            s = _mm256_add_pd(s, _mm256_mul_pd(vw, _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_set1_pd(k.WY))));
            const __m128 d = _mm256_cvtpd_ps(s);
            const __m128 lt = _mm_cmplt_ps(d, bv);
            bv = _mm_blendv_ps(bv, d, lt);
            r = _mm_blendv_epi8(r, _mm_set1_epi32(k.K), _mm_castps_si128(lt));
        }
    _mm_storeu_ps(best, bv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(region), r);
}

// All candidates of a run, in their order, four pixels at a time: the pixels' colours are converted
// once and their best distance and region stay in registers; each distance is computed with the
// operations of TryCandidate in the same order, so every pixel makes the same choice. A last part
// of fewer than four pixels goes through the same lanes from padded copies. The candidates are
// Count consecutive entries from each of NRows lists, lists in turn (the order of the flattened
// list): the superpixel step keeps them in rows of its grid.
__attribute__((target("avx2"))) void TryCandidateRowsAvx2(const float* L, const float* A, const float* B, int xa,
                                                          int n, const TPlaneCandidate* const* Rows, int NRows,
                                                          int Count, double w, float* best, int32_t* region) {
    const __m256d vw = _mm256_set1_pd(w);
    int j = 0;
    for (; j + 4 <= n; j += 4) TryFourAvx2(L + j, A + j, B + j, xa + j, Rows, NRows, Count, vw, best + j, region + j);
    if (j < n) {
        const int m = n - j;
        float l[4] = {}, a[4] = {}, b[4] = {}, bst[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
        int32_t reg[4] = {};
        for (int i = 0; i < m; ++i) l[i] = L[j + i], a[i] = A[j + i], b[i] = B[j + i], bst[i] = best[j + i], reg[i] = region[j + i];
        TryFourAvx2(l, a, b, xa + j, Rows, NRows, Count, vw, bst, reg);
        for (int i = 0; i < m; ++i) best[j + i] = bst[i], region[j + i] = reg[i];
    }
}

}  // namespace

void TryPlaneCandidates(const float* L, const float* A, const float* B, int xa, int n, const TPlaneCandidate* C,
                        int NC, double w, float* best, int32_t* region, bool Vector) {
    if (Vector && platform::CpuHasAvx2()) {
        TryCandidateRowsAvx2(L, A, B, xa, n, &C, 1, NC, w, best, region);
        return;
    }
    for (int c = 0; c < NC; ++c)
        TryCandidate(L, A, B, xa, n, C[c].L, C[c].A, C[c].B, C[c].X, w, C[c].WY, best, region, C[c].K);
}

namespace {

inline float Smooth01Clamped(float t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return t * t * (3.0f - 2.0f * t);
}

// The merge heap: a min-heap on cost in an array, children of i at 2i+1 and 2i+2. Its entries are
// the cost and the index of the edge's regions and versions in a list that only grows, so that a
// sift touches one small entry per level (both children share a cache line).
struct TEdgeHeap {
    struct TRef {
        int32_t A, B, VA, VB;
    };
    struct TEntry {
        float Cost;
        uint32_t Ref;
    };
    TPlane<TEntry> a;  // pooled when large
    TPlane<TRef> refs;
    size_t n = 0;
    void Push(const TPlaneEdge& e) {
        if (n == a.size()) a.resize(std::max<size_t>(1024, 2 * n));
        const TEntry x{e.Cost, uint32_t(refs.size())};
        refs.push_back(TRef{e.A, e.B, e.VA, e.VB});
        size_t i = n++;
        while (i > 0) {
            const size_t p = (i - 1) / 2;
            if (!(x.Cost < a[p].Cost)) break;
            a[i] = a[p];
            i = p;
        }
        a[i] = x;
    }
    TPlaneEdge Pop() {
        const TRef& t = refs[a[0].Ref];
        const TPlaneEdge top{a[0].Cost, t.A, t.B, t.VA, t.VB};
        const TEntry e = a[--n];
        TEntry* const h = a.data();
        size_t i = 0;
        for (;;) {
            size_t c = 2 * i + 1;
            if (c >= n) break;
            // The deep levels miss the caches: the lines two levels down are fetched ahead.
            if (8 * i + 14 < n) {
                __builtin_prefetch(h + 8 * i + 7);
                __builtin_prefetch(h + 8 * i + 14);
            }
            // The right child when it exists and costs less (c + 1 <= n is inside the array).
            c += size_t((c + 1 < n) & (h[c + 1].Cost < h[c].Cost));
            if (!(h[c].Cost < e.Cost)) break;
            h[i] = h[c];
            if (i == 0) __builtin_prefetch(&refs[h[0].Ref]);  // the next top: its pop reads this first
            i = c;
        }
        if (n > 0) h[i] = e;
        return top;
    }
};

}  // namespace

std::vector<int32_t> MergePlaneRegions(TPlaneRegionStats& St, const TPlane<int64_t>& Keys, float Thresh,
                                       float MinArea, float CX, float CY, float HalfDiag, float Grow) {
    const int K = int(St.Count.size());
    std::vector<int32_t>& cnt = St.Count;
    std::vector<double>&sL = St.SumL, &sA = St.SumA, &sB = St.SumB, &sX = St.SumX, &sY = St.SumY;
    const TPlane<int64_t>& keys = Keys;
    std::vector<int32_t> parent(K), version(K, 0), mark(K, -1);
    for (int k = 0; k < K; ++k) parent[k] = k;
    std::vector<std::vector<int32_t>> adj(K);
    const float g = std::max(1.0f, MinArea);
    auto edgeCost = [&](int a, int b) {
        const double na = cnt[a], nb = cnt[b];
        const double dl = sL[a] / na - sL[b] / nb, da = sA[a] / na - sA[b] / nb, db = sB[a] / na - sB[b] / nb;
        const double c = std::sqrt(dl * dl + da * da + db * db);
        const int s = cnt[a] <= cnt[b] ? a : b;
        float gg = g;
        if (Grow > 0) {
            float q = 0;
            if (HalfDiag > 0) {
                const double ex = sX[s] / cnt[s] - double(CX), ey = sY[s] / cnt[s] - double(CY);
                const double r = std::sqrt(ex * ex + ey * ey) / double(HalfDiag);
                q = Smooth01Clamped(float((r - 0.25) / 0.55));
            }
            gg = float(double(g) * (double(Grow) * double(q) + 1.0));
        }
        const float quot = float(double(std::min(cnt[a], cnt[b])) / double(gg));
        return float(c * std::min(1.0, std::sqrt(double(quot))));
    };
    TEdgeHeap heap;
    auto pushEdge = [&](int a, int b) { heap.Push(TPlaneEdge{edgeCost(a, b), a, b, version[a], version[b]}); };
    for (int64_t key : keys) {
        const int a = int(key / K), b = int(key % K);
        if (cnt[a] <= 0 || cnt[b] <= 0) continue;
        adj[a].push_back(b);
        adj[b].push_back(a);
        pushEdge(a, b);
    }
    auto find = [&](int x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    int merges = 0;
    std::vector<int32_t> fresh;
    while (heap.n > 0) {
        const TPlaneEdge e = heap.Pop();
        if (parent[e.A] != e.A || parent[e.B] != e.B || version[e.A] != e.VA || version[e.B] != e.VB) continue;
        if (e.Cost > Thresh) break;
        const int keep = cnt[e.A] < cnt[e.B] ? e.B : e.A;
        const int gone = keep == e.A ? e.B : e.A;
        parent[gone] = keep;
        cnt[keep] += cnt[gone];
        sL[keep] += sL[gone];
        sA[keep] += sA[gone];
        sB[keep] += sB[gone];
        sX[keep] += sX[gone];
        sY[keep] += sY[gone];
        ++version[keep];
        ++merges;
        fresh.clear();
        for (const std::vector<int32_t>* list : {&adj[keep], &adj[gone]})
            for (int32_t m : *list) {
                const int r = find(m);
                if (r == keep || mark[r] == merges) continue;
                mark[r] = merges;
                fresh.push_back(r);
            }
        adj[keep].swap(fresh);  // fresh is cleared before its next use
        adj[gone].clear();
        adj[gone].shrink_to_fit();
        for (int32_t m : adj[keep]) pushEdge(keep, m);
    }

    // Every region points at its root.
    for (int k = 0; k < K; ++k) parent[k] = find(k);
    return parent;
}

void PlaneMajorityFilter(TPlane<int32_t>& Labels, int W, int H, int Passes, TOPTeam* Team) {
    if (W <= 0 || H <= 0) return;
    TPlane<int32_t> other(size_t(W) * size_t(H));
    PlaneMajorityFilter(Labels.data(), other.data(), W, H, Passes, Team);
}

namespace {
// When the 3 x 3 windows of pixels x .. x + 7 (1 <= x, x + 9 <= W) each hold one label, writes those
// labels (the pixels' own) to Out and returns true; else writes nothing.
__attribute__((target("avx2"))) bool UniformEight(const int32_t* const Rows[3], int x, int32_t* Out) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[0] + x - 1));
    __m256i same = _mm256_set1_epi32(-1);
    for (int r = 0; r < 3; ++r)
        for (int dx = -1; dx <= 1; ++dx) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[r] + x + dx));
            same = _mm256_and_si256(same, _mm256_cmpeq_epi32(v, first));
        }
    if (_mm256_movemask_epi8(same) != -1) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out), first);  // every window's one label
    return true;
}
}  // namespace

void PlaneMajorityFilter(int32_t* Labels, int32_t* Scratch, int W, int H, int Passes, TOPTeam* Team) {
    if (W <= 0 || H <= 0) return;
    int32_t* lab = Labels;
    int32_t* other = Scratch;
    const bool avx2 = platform::CpuHasAvx2();
    for (int pass = 0; pass < Passes; ++pass) {
        ParBands(Team, H, [&](int y0, int y1) {
            int32_t w[9];
            for (int y = y0; y <= y1; ++y) {
                const int32_t* rows[3] = {lab + size_t(std::max(0, y - 1)) * W, lab + size_t(y) * W,
                                          lab + size_t(std::min(H - 1, y + 1)) * W};
                int32_t* out = other + size_t(y) * W;
                for (int x = 0; x < W; ++x) {
                    // Inside the row, eight pixels whose windows are all one label at once.
                    if (avx2 && x >= 1 && x + 9 <= W && UniformEight(rows, x, out + x)) {
                        x += 7;
                        continue;
                    }
                    const int xs[3] = {std::max(0, x - 1), x, std::min(W - 1, x + 1)};
                    bool same = true;
                    for (int r = 0; r < 3; ++r)
                        for (int c = 0; c < 3; ++c) {
                            w[r * 3 + c] = rows[r][xs[c]];
                            same = same && w[r * 3 + c] == w[0];
                        }
                    const int32_t own = w[4];
                    if (same) {
                        out[x] = own;
                        continue;
                    }
                    // Only a label on five or more of the nine can win: the majority vote finds it.
                    int32_t cand = w[0];
                    int votes = 0;
                    for (int j = 0; j < 9; ++j) {
                        if (votes == 0) cand = w[j];
                        votes += w[j] == cand ? 1 : -1;
                    }
                    int n = 0;
                    for (int j = 0; j < 9; ++j) n += w[j] == cand;
                    out[x] = n >= 5 ? cand : own;
                }
            }
        });
        std::swap(lab, other);
    }
    if (lab != Labels) std::copy(lab, lab + size_t(W) * size_t(H), Labels);
}

void BeginPlaneMap(const float* const Src[3], int W, int H, float Cell, float Thresh, float MinArea, float ASmooth,
                   float Soft, TOPTeam* Team, float CX, float CY, float HalfDiag, float Grow, TPlaneMapBuild& Out) {
    Out = TPlaneMapBuild{};
    if (W <= 0 || H <= 0) return;
    const size_t N = size_t(W) * size_t(H);

    // Every working plane comes out of one allocation, which the pool of large planes keeps from
    // call to call: on analysis-sized pictures fresh pages cost more than the work on them.
    TCPPlane arena(8 * N);
    float* const work = arena.data();
    auto plane = [&](int k) { return work + size_t(k) * N; };
    float* const sm[3] = {plane(0), plane(1), plane(2)};
    // Copies in row bands: the first call's copies fault the arena's pages in, which on one
    // thread takes longer than the smoothing.
    auto copyPlane = [&](const float* from, float* to) {
        ParBands(Team, H, [&](int y0, int y1) {
            std::copy(from + size_t(y0) * size_t(W), from + size_t(y1 + 1) * size_t(W), to + size_t(y0) * size_t(W));
        });
    };

    // 1-2. Edge-preserving smoothing, then the soft blend toward a plain blur away from edges.
    for (int c = 0; c < 3; ++c) copyPlane(Src[c], sm[c]);
    DomainTransform(std::span<float* const>(sm, 3), W, H, ASmooth, 0.12f, Team);
    if (Soft > 0) {
        float* const g = plane(3);
        copyPlane(Src[1], g);
        GaussBlur(g, W, H, std::max(0.7f, ASmooth / 6.0f), Team);
        float* const sharp = plane(4);
        ParBands(Team, H, [&](int y0, int y1) {
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * size_t(W) + size_t(x);
                    const float dx = g[size_t(y) * W + size_t(std::min(x + 1, W - 1))] - g[size_t(y) * W + size_t(std::max(x - 1, 0))];
                    const float dy = g[size_t(std::min(y + 1, H - 1)) * W + size_t(x)] - g[size_t(std::max(y - 1, 0)) * W + size_t(x)];
                    const float gm = std::sqrt(dx * dx + dy * dy);
                    const float t = float((0.5 * double(gm) * double(ASmooth) / 6.0 - 0.01) / 0.03);
                    sharp[i] = Smooth01Clamped(t);
                }
        });
        GaussBlur(sharp, W, H, 0.3f * Soft, Team);
        float* const b = plane(3);  // the green blur is no longer needed
        for (int c = 0; c < 3; ++c) {
            copyPlane(Src[c], b);
            GaussBlur(b, W, H, Soft, Team);
            float* s = sm[c];
            ParBands(Team, H, [&](int y0, int y1) {
                for (size_t i = size_t(y0) * W; i < size_t(y1 + 1) * W; ++i)
                    s[i] = b[i] + (s[i] - b[i]) * std::min(1.0f, 2.5f * sharp[i]);
            });
        }
    }

    // 3. CIELab of the smoothed colours.
    float* const pl = plane(5);
    float* const pa = plane(6);
    float* const pb = plane(7);
    ParBands(Team, H, [&](int y0, int y1) {
        constexpr int kRun = 64;
        float lin[3][kRun];
        for (size_t i = size_t(y0) * W, e = size_t(y1 + 1) * W; i < e; i += kRun) {
            const int n = int(std::min<size_t>(kRun, e - i));
            for (int c = 0; c < 3; ++c) CPSrgbDecodeUnitN(sm[c] + i, lin[c], n);
            RGBToLabN(lin[0], lin[1], lin[2], pl + i, pa + i, pb + i, n);
        }
    });

    // 4. The superpixel grid.
    const int sp = std::max(3, platform::RoundI(double(Cell)));
    const int gw = std::max(1, (W + sp - 1) / sp), gh = std::max(1, (H + sp - 1) / sp);
    const int K = gw * gh;
    std::vector<float> cx(K), cy(K), cl(K), ca(K), cb(K);
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            const int k = gy * gw + gx;
            const int x = std::min(W - 1, gx * sp + sp / 2), y = std::min(H - 1, gy * sp + sp / 2);
            const size_t i = size_t(y) * W + size_t(x);
            cx[k] = float(x);
            cy[k] = float(y);
            cl[k] = pl[i];
            ca[k] = pa[i];
            cb[k] = pb[i];
        }
    const float wS = float((10.0 / sp) * (10.0 / sp));

    // 5-6. Six rounds of local k-means; the sums of the last round are the region statistics.
    // Both label planes of the majority filter in one allocation; the result ends in the first.
    TPlane<int32_t> lab(2 * N);
    std::vector<int32_t> cnt(K);
    std::vector<double> sL(K), sA(K), sB(K), sX(K), sY(K);
    for (int it = 0; it < 6; ++it) {
        // Cell by cell: the candidate regions are the same for all pixels of a cell's row, so each
        // candidate is tried on the whole run of pixels at once (in the scan order of the
        // candidates, so every pixel makes the same choice as alone).
        // The candidates of a pixel row are made once per grid row they come from.
        const bool avx2 = platform::CpuHasAvx2();
        ParBands(Team, H, [&](int y0, int y1) {
            std::vector<float> bestD(static_cast<size_t>(sp));
            std::vector<TPlaneCandidate> rowCand(size_t(3) * size_t(gw));
            for (int y = y0; y <= y1; ++y) {
                const int gy = std::min(gh - 1, y / sp);
                const int ry0 = std::max(0, gy - 1), ry1 = std::min(gh - 1, gy + 1);
                const double fy = double(y);
                for (int ry = ry0; ry <= ry1; ++ry)
                    for (int rx = 0; rx < gw; ++rx) {
                        const int k = ry * gw + rx;
                        const double dy = fy - double(cy[k]);
                        rowCand[size_t(ry - ry0) * gw + rx] = TPlaneCandidate{cl[k], ca[k], cb[k], cx[k], dy * dy, k};
                    }
                for (int gx = 0; gx < gw; ++gx) {
                    const int xa = gx * sp, n = std::min(W, xa + sp) - xa;
                    const int rx0 = std::max(0, gx - 1), rx1 = std::min(gw - 1, gx + 1);
                    const size_t o = size_t(y) * W + size_t(xa);
                    const float* L = pl + o;
                    const float* A = pa + o;
                    const float* B = pb + o;
                    float* bd = bestD.data();
                    int32_t* bk = lab.data() + o;  // the run's labels, written in place
                    for (int j = 0; j < n; ++j) {
                        bd[j] = FLT_MAX;
                        bk[j] = gy * gw + gx;
                    }
                    const TPlaneCandidate* rows[3];
                    for (int r = 0; r <= ry1 - ry0; ++r) rows[r] = rowCand.data() + size_t(r) * gw + rx0;
                    if (avx2) {
                        TryCandidateRowsAvx2(L, A, B, xa, n, rows, ry1 - ry0 + 1, rx1 - rx0 + 1, double(wS), bd, bk);
                    } else {
                        TPlaneCandidate cand[9];
                        int nc = 0;
                        for (int r = 0; r <= ry1 - ry0; ++r)
                            for (int c = 0; c <= rx1 - rx0; ++c) cand[nc++] = rows[r][c];
                        TryPlaneCandidates(L, A, B, xa, n, cand, nc, double(wS), bd, bk, false);
                    }
                }
            }
        });
        // A pixel only joins a region of its own or a neighbouring grid row, so each band of region
        // rows scans just the pixel rows its regions can reach, in raster order: every region's
        // sums are added in the same order as one scan of the whole picture would add them.
        ParBands(Team, gh, [&](int g0, int g1) {
            const int k0 = g0 * gw, k1 = (g1 + 1) * gw;
            std::fill(cnt.begin() + k0, cnt.begin() + k1, 0);
            for (auto* v : {&sL, &sA, &sB, &sX, &sY}) std::fill(v->begin() + k0, v->begin() + k1, 0.0);
            const int ya = std::max(0, (g0 - 1) * sp), yb = std::min(H - 1, (g1 + 2) * sp - 1);
            // A run of pixels of one region is added in registers, in the same order.
            for (int y = ya; y <= yb; ++y) {
                const size_t o = size_t(y) * W;
                const int32_t* row = lab.data() + o;
                const double fy = double(y);
                for (int x = 0; x < W;) {
                    const int k = row[x];
                    int e = x + 1;
                    while (e < W && row[e] == k) ++e;
                    if (k >= k0 && k < k1) {
                        double ax = sX[k], ay = sY[k], al = sL[k], aa = sA[k], ab = sB[k];
                        for (int i = x; i < e; ++i) {
                            ax += double(i);
                            ay += fy;
                            al += double(pl[o + size_t(i)]);
                            aa += double(pa[o + size_t(i)]);
                            ab += double(pb[o + size_t(i)]);
                        }
                        cnt[k] += e - x;
                        sX[k] = ax;
                        sY[k] = ay;
                        sL[k] = al;
                        sA[k] = aa;
                        sB[k] = ab;
                    }
                    x = e;
                }
            }
        });
        for (int k = 0; k < K; ++k) {
            if (cnt[k] <= 0) continue;
            const double n = cnt[k];
            cx[k] = float(sX[k] / n);
            cy[k] = float(sY[k] / n);
            cl[k] = float(sL[k] / n);
            ca[k] = float(sA[k] / n);
            cb[k] = float(sB[k] / n);
        }
    }

    // 7. Adjacency of the regions, each pair once in ascending key order.
    TPlane<int64_t> keys;
    std::mutex keysLock;
    ParBands(Team, H, [&](int y0, int y1) {
        std::vector<int64_t> mine;
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + size_t(x);
                const int l = lab[i];
                if (x < W - 1 && lab[i + 1] != l) {
                    const int m = lab[i + 1];
                    mine.push_back(int64_t(std::min(l, m)) * K + std::max(l, m));
                }
                if (y < H - 1 && lab[i + size_t(W)] != l) {
                    const int m = lab[i + size_t(W)];
                    mine.push_back(int64_t(std::min(l, m)) * K + std::max(l, m));
                }
            }
        std::sort(mine.begin(), mine.end());
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
        std::lock_guard<std::mutex> g(keysLock);
        keys.insert(keys.end(), mine.begin(), mine.end());
    });
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    Out.W = W, Out.H = H;
    for (int c = 0; c < 3; ++c) Out.Src[c] = Src[c];
    Out.Thresh = Thresh, Out.MinArea = MinArea, Out.CX = CX, Out.CY = CY, Out.HalfDiag = HalfDiag, Out.Grow = Grow;
    Out.Lab = std::move(lab);
    Out.Stats = TPlaneRegionStats{std::move(cnt), std::move(sL), std::move(sA), std::move(sB), std::move(sX), std::move(sY)};
    Out.Keys = std::move(keys);
}

void MergePlaneMap(TPlaneMapBuild& B) {
    // 8. Merging, cheapest first.
    if (B.W <= 0 || B.H <= 0) return;
    B.Parent = MergePlaneRegions(B.Stats, B.Keys, B.Thresh, B.MinArea, B.CX, B.CY, B.HalfDiag, B.Grow);
    TPlane<int64_t>().swap(B.Keys);
}

void FinishPlaneMap(TPlaneMapBuild& B, TOPTeam* Team, TPlaneMap& Out) {
    Out = TPlaneMap{};
    if (B.W <= 0 || B.H <= 0) return;
    const int W = B.W, H = B.H, K = int(B.Stats.Count.size());
    const size_t N = size_t(W) * size_t(H);
    const std::vector<int32_t>& parent = B.Parent;
    const std::vector<int32_t>& cnt2 = B.Stats.Count;
    TPlane<int32_t>& lab = B.Lab;
    const float* const* Src = B.Src;

    // 9. Labels in grid order of the surviving regions.
    std::vector<int32_t> label(K, -1);
    int count = 0;
    for (int k = 0; k < K; ++k)
        if (cnt2[k] > 0 && parent[k] == k) label[k] = count++;
    std::vector<int32_t> regionLabel(K, 0);
    for (int k = 0; k < K; ++k) regionLabel[k] = label[parent[k]];
    ParBands(Team, H, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * W; i < size_t(y1 + 1) * W; ++i) lab[i] = regionLabel[lab[i]];
    });

    // 10. Majority filter.
    PlaneMajorityFilter(lab.data(), lab.data() + N, W, H, 4, Team);

    // 11. Mean source colour of each label. Each member scans the whole picture for its own range
    // of labels, so every label's sums are added in raster order whatever the team's size.
    std::vector<int64_t> lc(size_t(count), 0);
    std::vector<double> ls(size_t(count) * 3, 0.0);
    auto sumLabels = [&](int l0, int l1) {
        for (size_t i = 0; i < N; ++i) {
            const int l = lab[i];
            if (l < l0 || l > l1) continue;
            ++lc[l];
            for (int c = 0; c < 3; ++c) ls[size_t(l) * 3 + c] += double(Src[c][i]);
        }
    };
    const int parts = Team && Team->Size() > 1 ? std::min(count, Team->Size()) : 1;
    if (parts <= 1) sumLabels(0, count - 1);
    else
        Team->Run(parts, [&](int k) {
            sumLabels(int(int64_t(k) * count / parts), int(int64_t(k + 1) * count / parts) - 1);
        });
    Out.Means.assign(size_t(count) * 3, 0.0f);
    for (int l = 0; l < count; ++l)
        for (int c = 0; c < 3; ++c)
            Out.Means[size_t(l) * 3 + c] = float(ls[size_t(l) * 3 + c] / double(std::max<int64_t>(1, lc[l])));
    Out.Count = count;
    lab.resize(N);
    Out.Labels = std::move(lab);
    B = TPlaneMapBuild{};
}

void BuildPlaneMap(const float* const Src[3], int W, int H, float Cell, float Thresh, float MinArea, float ASmooth,
                   float Soft, TOPTeam* Team, TPlaneMap& Out, float CX, float CY, float HalfDiag, float Grow) {
    TPlaneMapBuild b;
    BeginPlaneMap(Src, W, H, Cell, Thresh, MinArea, ASmooth, Soft, Team, CX, CY, HalfDiag, Grow, b);
    MergePlaneMap(b);
    FinishPlaneMap(b, Team, Out);
}
