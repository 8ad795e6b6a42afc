// Stroke commit and relief jobs of the classic painter: the kept stroke's paint goes into the
// canvas at once; its brush-mark relief is shaped behind the painting (on relief threads when the
// painter has them) and added to HGv strictly in keep order.
#include "painters/U_CPPainter.h"
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {
[[noreturn]] void BadJob() { throw std::invalid_argument("Classic Painters: bad relief job"); }

// The job's planes and spans must cover its box; a radius beyond any stroke is refused too.
void CheckJob(const TReliefJob& J) {
    if (J.BW < 0 || J.BH < 0 || J.K < 0 || J.K > 65536) BadJob();
    const size_t n = size_t(J.BW) * size_t(J.BH);
    for (const auto* p : {&J.SA, &J.SCv, &J.STmp, &J.SGr, &J.SHt, &J.SAh})
        if (p->size() < n) BadJob();
    if (J.RowL.size() < size_t(J.BH) || J.RowR.size() < size_t(J.BH)) BadJob();
}

// A row's span in box columns, clamped to the box; false for an empty row.
inline bool BoxSpan(const TReliefJob& J, int r, int& a, int& b) {
    a = std::max(J.RowL[size_t(r)] - J.X0, 0);
    b = std::min(J.RowR[size_t(r)] - J.X0, J.BW - 1);
    return J.RowR[size_t(r)] >= J.RowL[size_t(r)] && a <= b;
}
}  // namespace

void TPainter::CommitRows(int X0, int Y0, int YA, int YB) {
    float* cv[3] = {Cv[0]->data(), Cv[1]->data(), Cv[2]->data()};
    float* cov = Cov->data();
    float* hgt = Hgt->data();
    const float* sc[3] = {SR.data(), SG.data(), SB.data()};
    for (int r = YA; r <= YB; ++r) {
        const int l = RowL[size_t(r)], rr = RowR[size_t(r)];
        const size_t prow = size_t(Y0 + r) * size_t(W);
        const size_t brow = size_t(r) * size_t(BW);
        for (int x = l; x <= rr; ++x) {
            const size_t bi = brow + size_t(x - X0);
            const float a = SA[bi];
            if (!(a > 0)) continue;
            const size_t p = prow + size_t(x);
            for (int c = 0; c < 3; ++c) {
                const float v = LoadRelaxed(cv[c], p);
                StoreRelaxed(cv[c], p, v + (sc[c][bi] - v) * a);
            }
            const float k = LoadRelaxed(cov, p);
            StoreRelaxed(cov, p, k + (1 - k) * a);
            const double h = hgt[p];
            hgt[p] = float(h + ((double(SHt[bi]) + 0.3 * double(STmp[bi])) - h) * double(a));
        }
    }
}

void TPainter::TeamCommit(TPainter& S) {
    ParFor(S.BH, [&](int a, int b) { S.CommitRows(S.BX0, S.BY0, a, b); });
}

void TPainter::ShapeRelief(TReliefJob& J) {
    CheckJob(J);
    const int bw = J.BW, bh = J.BH, K = J.K;
    // 1. Cover outside the spans does not count.
    for (int r = 0; r < bh; ++r) {
        float* row = J.SCv.data() + size_t(r) * bw;
        int a, b;
        if (!BoxSpan(J, r, a, b)) {
            std::fill(row, row + bw, 0.0f);
            continue;
        }
        std::fill(row, row + a, 0.0f);
        std::fill(row + b + 1, row + bw, 0.0f);
    }
    // 2, 3. Painted extent per row.
    if (J.PA.size() < size_t(bh)) {
        for (auto* v : {&J.PA, &J.PB, &J.FA, &J.FB}) v->resize(size_t(2) * bh);
    }
    for (int r = 0; r < bh; ++r) {
        int pa = INT_MAX, pb = -1, a, b;
        if (BoxSpan(J, r, a, b)) {
            const float* sa = J.SA.data() + size_t(r) * bw;
            for (int x = a; x <= b; ++x)
                if (sa[x] > 0) {
                    if (pa == INT_MAX) pa = x;
                    pb = x;
                }
        }
        J.PA[size_t(r)] = pa, J.PB[size_t(r)] = pb;
    }
    // 4. Blur spans: the painted extent of the rows within 2K, widened by 2K.
    for (int r = 0; r < bh; ++r) {
        int lo = INT_MAX, hi = -1;
        for (int q = std::max(0, r - 2 * K); q <= std::min(bh - 1, r + 2 * K); ++q)
            if (J.PB[size_t(q)] >= 0) {
                lo = std::min(lo, J.PA[size_t(q)]);
                hi = std::max(hi, J.PB[size_t(q)]);
            }
        if (hi >= 0) {
            J.FA[size_t(r)] = std::max(0, lo - 2 * K);
            J.FB[size_t(r)] = std::min(bw - 1, hi + 2 * K);
        } else {
            J.FA[size_t(r)] = INT_MAX, J.FB[size_t(r)] = -1;
        }
    }
    // 5. The cover blurred twice.
    if (bw > 0 && bh > 0)
        for (int pass = 0; pass < 2; ++pass) {
            SpanBoxH(J.SCv.data(), J.STmp.data(), bw, bh, K, J.FA.data(), J.FB.data());
            SpanBoxV(J.STmp.data(), J.SCv.data(), bw, bh, K, J.FA.data(), J.FB.data(), J.Sums);
        }
    // 6. Groove relief well inside the stroke, deeper with the paint height.
    for (int r = 0; r < bh; ++r) {
        int a, b;
        if (!BoxSpan(J, r, a, b)) continue;
        const size_t o = size_t(r) * bw;
        for (int x = a; x <= b; ++x) {
            const size_t i = o + size_t(x);
            if (!(J.SA[i] > 0)) continue;
            const float t = (J.SCv[i] - 0.3f) * 1.2f;
            const float c = t <= 0 ? 0.0f : t >= 1 ? 1.0f : t * t * (3 - 2 * t);
            J.SHt[i] = (0.75f * std::sqrt(std::max(0.0f, J.SHt[i])) + 0.25f) * (J.SGr[i] - J.GvM) * c * J.Keep;
            J.SAh[i] = c * J.Keep;
        }
    }
}

void TPainter::AddRelief(const TReliefJob& J) {
    CheckJob(J);
    float* hg = HGv->data();
    // A box reaching outside the canvas is refused before anything is added.
    for (int r = 0; r < J.BH; ++r) {
        int a, b;
        if (BoxSpan(J, r, a, b) && (J.Y0 + r < 0 || J.Y0 + r >= H || J.X0 + a < 0 || J.X0 + b >= W)) BadJob();
    }
    for (int r = 0; r < J.BH; ++r) {
        int a, b;
        if (!BoxSpan(J, r, a, b)) continue;
        const int y = J.Y0 + r;
        const size_t o = size_t(r) * J.BW, prow = size_t(y) * W + size_t(J.X0);
        for (int x = a; x <= b; ++x) {
            const size_t i = o + size_t(x);
            if (!(J.SA[i] > 0)) continue;
            float& h = hg[prow + size_t(x)];
            h = h * (1 - J.SAh[i]) + J.SHt[i];
        }
    }
}

void TPainter::KeepCommit(TPainter& S) {
    // The commit reads SHt and STmp before the relief job takes them over.
    if (&S == this && S.SPixels > 19999 && Team)
        TeamCommit(S);
    else
        S.CommitRows(S.BX0, S.BY0, 0, S.BH - 1);
    std::unique_ptr<TReliefJob> job;
    if (RThreads.empty()) {
        if (!RSyncJob) RSyncJob = std::make_unique<TReliefJob>();
        job = std::move(RSyncJob);  // lent for this stroke, taken back below
    } else if (!RPool->TryPop(job)) {
        job = std::make_unique<TReliefJob>();
    }
    job->X0 = S.BX0, job->Y0 = S.BY0, job->BW = S.BW, job->BH = S.BH;
    job->K = S.SJobK, job->GvM = S.SGvM, job->Keep = S.SKeep;
    if (!RThreads.empty()) {
        job->RowL.assign(S.RowL.begin(), S.RowL.begin() + std::min<size_t>(S.RowL.size(), size_t(std::max(0, S.BH))));
        job->RowR.assign(S.RowR.begin(), S.RowR.begin() + std::min<size_t>(S.RowR.size(), size_t(std::max(0, S.BH))));
        job->SA.swap(S.SA), job->SCv.swap(S.SCv), job->STmp.swap(S.STmp);
        job->SGr.swap(S.SGr), job->SHt.swap(S.SHt), job->SAh.swap(S.SAh);
        job->Seq = RSeq++;
        RPending.fetch_add(1, std::memory_order_acq_rel);
        RQueue->Push(std::move(job));
        return;
    }
    // No relief threads: the job works on S's spans and planes and on this painter's span arrays.
    TReliefJob& j = *job;
    auto lend = [&] {
        j.RowL.swap(S.RowL), j.RowR.swap(S.RowR);
        j.SA.swap(S.SA), j.SCv.swap(S.SCv), j.STmp.swap(S.STmp);
        j.SGr.swap(S.SGr), j.SHt.swap(S.SHt), j.SAh.swap(S.SAh);
        j.PA.swap(RelPA), j.PB.swap(RelPB), j.FA.swap(RelFA), j.FB.swap(RelFB), j.Sums.swap(RelSums);
    };
    lend();
    try {
        ShapeRelief(j);
        AddRelief(j);
    } catch (...) {
        lend();
        RSyncJob = std::move(job);
        throw;
    }
    lend();
    RSyncJob = std::move(job);
}
