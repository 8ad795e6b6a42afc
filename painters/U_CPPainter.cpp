/*
 * Creates painters, runs their relief threads and shares their planes with shadows. Create calls
 * Init, which starts the workers, prepares the canvas, analyses the picture at full size or
 * through a smaller nested painter, and lays the underpaint. Relief jobs pass through RQueue to
 * ReliefLoop, are shaped in parallel, added in Seq order as RDone advances, and return to RPool
 * for reuse. WaitRelief waits for RPending to reach 0 and raises a stored failure. SyncShadow
 * points a shadow at the main painter's planes, and TouchTile lists the tiles it reads.
 */
#include "painters/U_CPPainter.h"
#include "painters/U_CPResample.h"
#include "platform/Numeric.h"
#include <immintrin.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

void (*TPainter::CreateProbe)(int) = nullptr;

// ---------------------------------------------------------------- queue

void TReliefQueue::Push(std::unique_ptr<TReliefJob> j) {
    std::unique_lock<std::mutex> g(m_);
    // The predicate is tested again after each wake-up, so a spurious one can't overfill the ring.
    notFull_.wait(g, [&] { return count_ < depth_; });
    PushLocked(j);
}

std::unique_ptr<TReliefJob> TReliefQueue::Pop() {
    std::unique_lock<std::mutex> g(m_);
    // A null job counts as an entry too; StopReliefThreads uses it as the end signal.
    notEmpty_.wait(g, [&] { return count_ > 0; });
    return PopLocked();
}

bool TReliefQueue::TryPush(std::unique_ptr<TReliefJob>& j) {
    std::lock_guard<std::mutex> g(m_);
    if (count_ >= depth_) return false;
    PushLocked(j);
    return true;
}

bool TReliefQueue::TryPop(std::unique_ptr<TReliefJob>& j) {
    std::lock_guard<std::mutex> g(m_);
    if (count_ == 0) return false;
    j = PopLocked();
    return true;
}

// ---------------------------------------------------------------- sizes

int ReliefThreadCount(int Workers) { return Workers >= 3 ? std::clamp(Workers / 4, 1, 3) : 0; }

void ReducedAnalysisSize(int W, int H, int& SW, int& SH, double& F) {
    // 4000 x 3000 gives f = 0.408 and 1633 x 1225. The minimum of 2 matters for very long, narrow
    // pictures.
    F = std::sqrt(2000000.0 / (double(W) * double(H)));
    SW = std::max(2, platform::RoundI(double(W) * F));
    SH = std::max(2, platform::RoundI(double(H) * F));
}

float PainterUnit(int W, int H, int ARefLong) {
    return ARefLong >= 1 ? float(double(ARefLong) / 1600.0) : float(double(std::max(W, H)) / 1600.0);
}

// ---------------------------------------------------------------- creation

std::unique_ptr<TPainter> TPainter::Create(const TOPImage& ASrc, const TCPStyle& AStyle, int ARefLong, bool AAnalysis,
                                           float AOffX, float AOffY, float AFullW, float AFullH, TOPTeam* ATeam,
                                           bool AShapes, int AWorkers) {
    std::unique_ptr<TPainter> p(new TPainter);
    // On a throw the unique pointer destroys the partly built painter: threads stopped, planes freed.
    p->Init(ASrc, AStyle, ARefLong, AAnalysis, AOffX, AOffY, AFullW, AFullH, ATeam, AShapes, AWorkers);
    return p;
}

std::unique_ptr<TPainter> TPainter::CreateShadow() {
    std::unique_ptr<TPainter> p(new TPainter);
    p->Track = true;
    return p;
}

void TPainter::Init(const TOPImage& ASrc, const TCPStyle& AStyle, int ARefLong, bool AAnalysis, float AOffX,
                    float AOffY, float AFullW, float AFullH, TOPTeam* ATeam, bool AShapes, int AWorkers) {
    auto probe = [](int step) {
        if (CreateProbe) CreateProbe(step);
    };
    // The pixel limit keeps W * H, and four times it, within int32_t. The check comes before
    // threads or planes exist.
    if (ASrc.W < 1 || ASrc.H < 1 || ASrc.Px.size() != size_t(ASrc.W) * size_t(ASrc.H) * 3 ||
        int64_t(ASrc.W) * ASrc.H > int64_t(INT32_MAX) / 4)
        throw std::invalid_argument("Classic Painters: bad source picture");
    const auto t0 = std::chrono::steady_clock::now();
    // Stores the time since the previous lap; spans that belong to no reported stage go into skip.
    auto lap = [last = t0](double& into) mutable {
        const auto t = std::chrono::steady_clock::now();
        into = std::chrono::duration<double, std::milli>(t - last).count();
        last = t;
    };
    double skip = 0;
    // t0 is captured by value because Clock outlives this call.
    Clock = [t0] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                           .count());
    };
    // Loaded before StartWorkers, so the threads started there can already rely on the set.
    LoadPaintTiles();
    // Set before the team, because the destructor uses it to tell a borrowed team from an owned
    // one.
    Analysis = AAnalysis;
    WantShapes = AShapes;
    if (AAnalysis)
        Team = ATeam;
    else
        StartWorkers(AWorkers);
    probe(1);
    St = AStyle;
    W = ASrc.W;
    H = ASrc.H;
    N = W * H;
    U = PainterUnit(W, H, ARefLong);
    if (AFullW > 0) {
        OffX = AOffX, OffY = AOffY, FullW = AFullW, FullH = AFullH;
    } else {
        OffX = 0, OffY = 0, FullW = float(W), FullH = float(H);
    }
    WOffX = std::max(0, platform::RoundI(OffX));
    WOffY = std::max(0, platform::RoundI(OffY));
    Rnd.Init(St.Seed);
    const size_t n = size_t(N);
    // An analysis painter gets no canvas, textures or threads; its caller only takes its planes.
    if (!Analysis) {
        const float g[3] = {St.GroundR, St.GroundG, St.GroundB};
        for (int c = 0; c < 3; ++c) {
            Cv[c] = NewSharedPlane<float>(n);
            std::fill(Cv[c]->begin(), Cv[c]->end(), g[c]);
        }
        Cov = std::make_shared<TCPPlane>(n, 0.0f);
        Hgt = std::make_shared<TCPPlane>(n, 0.0f);
        HGv = std::make_shared<TCPPlane>(n, 0.0f);
        BuildWeave();
        BuildGrain();
        // Keeps an 8-bit luma of the source, since the Src planes are released after the analysis.
        // The weights sum to 256, so white stays 255.
        if (St.RuledLines > 0) {
            SrcL.resize(n);
            const uint8_t* px = ASrc.Px.data();
            for (size_t j = 0; j < n; ++j)
                SrcL[j] = uint8_t((29u * px[3 * j] + 150u * px[3 * j + 1] + 77u * px[3 * j + 2]) >> 8);
        }
    }
    probe(2);
    lap(skip);
    // The Analysis test keeps the recursion one level deep: the nested painter takes this branch
    // at whatever size.
    if (int64_t(N) <= kFullAnalysisPixels || Analysis) {
        for (auto& s : Src) s.resize(n);
        const uint8_t* px = ASrc.Px.data();
        ParFor(H, [&](int y0, int y1) {
            // Bands include their last row y1. Pixels are stored blue, green, red, hence the
            // reversed indices.
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
                Src[0][j] = float(px[3 * j + 2]) / 255.0f;
                Src[1][j] = float(px[3 * j + 1]) / 255.0f;
                Src[2][j] = float(px[3 * j]) / 255.0f;
            }
        });
        BuildScene();
        probe(3);
        lap(Times.Scene);
        BuildImportance();
        lap(Times.Importance);
        BuildFlow();
        lap(Times.Flow);
        if (St.Veduta == 1)
            VedutaRegions();
        else if (St.Veduta == 2)
            Veduta2Regions();
        // Swapping with an empty plane gives the memory back, which clear() need not do.
        for (auto& s : Src) TCPPlane().swap(s);
        // An analysis painter keeps its Single planes, because the painter that created it reads
        // them next.
        if (!Analysis) Shrink();
        lap(Times.Pack);
    } else {
        int SW, SH;
        double f;
        ReducedAnalysisSize(W, H, SW, SH, f);
        const TOPImage small = DownsampleImage(ASrc, SW, SH, Team);
        const double sx = double(SW) / W, sy = double(SH) / H;
        // The reference length makes the nested unit U * f: U = 2.5 and f = 0.408 pass 1633, a
        // unit of about 1.02. Offsets and full size shrink by the rounded sides' own ratios, so
        // the framing still fits.
        auto sub = Create(small, AStyle, platform::RoundI(double(U) * f * 1600.0), true, float(OffX * sx),
                          float(OffY * sy), float(FullW * sx), float(FullH * sy), Team, false);
        probe(4);
        // Replaces the stage times with the nested painter's; the lap after it drops the time
        // spent here so that Pack covers the upsampling alone.
        Times = sub->Times;
        lap(skip);
        auto upb = [&](const TCPPlane& p) {
            std::vector<uint8_t> v = UpsampleBytes(p.data(), SW, SH, W, H, 1.0f, Team);
            return std::make_shared<TPlane<uint8_t>>(v.begin(), v.end());
        };
        for (int c = 0; c < 3; ++c) SceneB[c] = upb(sub->Scene[c]);
        ImpB = upb(sub->Imp);
        // The optional planes stay null here when the nested painter has none, and the water plane
        // goes with the sky plane.
        if (!sub->Flesh.empty()) FleshB = upb(sub->Flesh);
        if (!sub->SkyP.empty()) {
            SkyB = upb(sub->SkyP);
            WatB = upb(sub->WatP);
        }
        if (!sub->SalP.empty()) SalB = upb(sub->SalP);
        {
            std::vector<uint8_t> d = UpsampleDir(sub->FlowC.data(), sub->FlowS.data(), SW, SH, W, H, Team);
            Dir = std::make_shared<TPlane<uint8_t>>(d.begin(), d.end());
        }
        Pal = sub->Pal;
        lap(Times.Pack);
    }
    probe(5);
    if (St.Underpaint > 0 && !Analysis) {
        const float g[3] = {St.GroundR, St.GroundG, St.GroundB};
        const float mix = St.UnderpaintMix;
        for (int c = 0; c < 3; ++c) {
            TCPPlane p = ScenePlane(c);
            GaussBlur(p, W, H, St.Underpaint * U, Team);
            float* d = p.data();
            ParFor(H, [&](int y0, int y1) {
                // Moves the blurred scene toward the ground: 0.4 with ground 0.8 and mix 0.25
                // becomes 0.5.
                for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) d[j] += (g[c] - d[j]) * mix;
            });
            *Cv[c] = std::move(p);
        }
        // The underpaint counts as full cover, so StrokeGain's bonus for bare canvas starts at
        // zero.
        std::fill(Cov->begin(), Cov->end(), 1.0f);
        lap(Times.Underpaint);
    }
    probe(6);
}

// Splits the workers between team and relief threads: of 8, 2 do relief and 6 form the team.
void TPainter::StartWorkers(int AWorkers) {
    const int workers = AWorkers > 0 ? AWorkers : WorkerCount();
    const int reserve = ReliefThreadCount(workers);
    // The team gets workers - reserve members; TOPTeam counts its threads from WorkerCount().
    OwnTeam = std::make_unique<TOPTeam>(WorkerCount() - workers + reserve);
    Team = OwnTeam.get();
    if (reserve > 0) {
        // Both queues must exist before the first thread starts, as ReliefLoop pops at once.
        RQueue = std::make_unique<TReliefQueue>(size_t(reserve) + 2);
        RPool = std::make_unique<TReliefQueue>(size_t(reserve) + 3);
        RThreads.reserve(size_t(reserve));
        try {
            for (int i = 0; i < reserve; ++i) RThreads.emplace_back([this] { ReliefLoop(); });
        } catch (...) {
            // Joins the threads that did start. The destructor's later call then finds RThreads
            // empty and returns.
            StopReliefThreads();
            throw;
        }
    }
}

void TPainter::StopReliefThreads() {
    if (RThreads.empty()) return;
    // The flag comes first so that jobs waiting for their turn give up; then one null job per
    // thread ends its loop. Push may wait on a full queue, but the threads keep emptying it.
    RStop.store(true, std::memory_order_release);
    for (size_t i = 0; i < RThreads.size(); ++i) RQueue->Push(nullptr);
    for (auto& t : RThreads) t.join();
    RThreads.clear();
    std::unique_ptr<TReliefJob> j;
    while (RPool->TryPop(j)) j.reset();
}

TPainter::~TPainter() {
    Shadows.clear();
    if (Analysis) Team = nullptr;
    // The threads use this object's members, so they are joined before the team and the planes go.
    StopReliefThreads();
    RError = nullptr;  // a failure nobody raised again
    OwnTeam.reset();
}

// ---------------------------------------------------------------- relief threads

bool TPainter::WaitTurn(int32_t Seq) {
    // Spins 200 times, yields 100 times, then sleeps for zero seconds per try. The acquire load
    // lets a job see the relief added by the one before it.
    for (int tries = 0; RDone.load(std::memory_order_acquire) != Seq; ++tries) {
        if (RStop.load(std::memory_order_acquire)) return false;
        if (tries < 200)
            _mm_pause();
        else if (tries < 300)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::seconds(0));
    }
    return true;
}

void TPainter::StoreReliefError(std::exception_ptr E) {
    std::lock_guard<std::mutex> g(RErrorM);
    // Keeps the first failure; later ones are dropped until WaitRelief has taken it.
    if (!RError) RError = std::move(E);
}

void TPainter::ReliefLoop() {
    for (;;) {
        std::unique_ptr<TReliefJob> job = RQueue->Pop();
        if (!job) return;
        std::exception_ptr err;
        try {
            ShapeRelief(*job);
        } catch (...) {
            err = std::current_exception();
        }
        // A failed job still waits for its turn, so RDone never passes a job still being shaped.
        const bool turn = WaitTurn(job->Seq);
        // When the painter is stopping, turn is false and the relief is left out, since adding it
        // would break the order.
        if (turn && !err) {
            try {
                AddRelief(*job);
            } catch (...) {
                err = std::current_exception();
            }
        }
        if (err) StoreReliefError(err);
        // Advances after a failure as well; otherwise the job with the next Seq would wait until
        // the painter stops.
        RDone.fetch_add(1, std::memory_order_acq_rel);
        if (!RPool->TryPush(job)) job.reset();
        // The thread that takes the count from 1 to 0 wakes the waiter. Holding RIdleM prevents
        // the notice from falling between the waiter's test and its sleep.
        if (RPending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> g(RIdleM);
            RIdleCv.notify_all();
        }
    }
}

void TPainter::WaitRelief() {
    if (!RThreads.empty()) {
        std::unique_lock<std::mutex> g(RIdleM);
        RIdleCv.wait(g, [&] { return RPending.load(std::memory_order_acquire) == 0; });
    }
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> g(RErrorM);
        // Taking the pointer clears it, so a second call doesn't raise the same failure.
        e = std::exchange(RError, nullptr);
    }
    if (e) std::rethrow_exception(e);
}

// ---------------------------------------------------------------- shadows

void TPainter::SyncShadow(TPainter& S) const {
    S.W = W, S.H = H, S.N = N, S.U = U;
    S.BareW = BareW, S.LenMul = LenMul, S.DryMul = DryMul;
    S.OffX = OffX, S.OffY = OffY, S.FullW = FullW, S.FullH = FullH;
    S.St = St;
    S.RefSigma = RefSigma;
    S.WeaveN = WeaveN, S.WOffX = WOffX, S.WOffY = WOffY;
    // Copies shared pointers, not samples: the shadow sees later strokes on this canvas without
    // another sync.
    S.SceneB = SceneB;
    S.Ref = Ref;
    S.Cv = Cv;
    S.ImpB = ImpB;
    S.Dir = Dir;
    S.Pal = Pal;
    S.Cov = Cov, S.Hgt = Hgt, S.HGv = HGv;
    S.Weave = Weave, S.Grain = Grain;
    // Tiles are 8 x 8 pixels, rounded up: W = 1001 gives 126 columns.
    S.TilesW = int32_t(uint32_t(W + 7) >> 3);
    const size_t tiles = size_t(S.TilesW) * size_t(uint32_t(H + 7) >> 3);
    if (S.TileMark.size() != tiles) {
        // With marks and TileN both at 0, every tile counts as listed, so TileN must be raised
        // before reads are recorded.
        S.TileMark.assign(tiles, 0);
        S.TileN = 0;
    }
}

void TPainter::TouchTile(int32_t T) {
    // A mark equal to TileN means the tile is in the list already. Raising TileN thus outdates all
    // marks without clearing them.
    if (TileMark[size_t(T)] == TileN) return;
    TileMark[size_t(T)] = TileN;
    // Grows to 256 entries, then doubles. Only the first NRd entries are valid.
    if (size_t(NRd) == RdTiles.size()) RdTiles.resize(size_t(std::max(256, 2 * NRd)));
    RdTiles[size_t(NRd)] = T;
    ++NRd;
}

void TPainter::TouchRows() {
    for (int i = 0; i < BH; ++i) {
        // Empty rows are skipped before their bounds are cast to unsigned.
        if (RowR[size_t(i)] < RowL[size_t(i)]) continue;
        const uint32_t row = (uint32_t(BY0 + i) >> 3) * uint32_t(TilesW);
        // Columns 5..17 touch tiles 0 to 2. Pixel rows within the same tile row repeat them, and
        // TouchTile drops the repeats.
        for (uint32_t tx = uint32_t(RowL[size_t(i)]) >> 3; tx <= uint32_t(RowR[size_t(i)]) >> 3; ++tx)
            TouchTile(int32_t(row + tx));
    }
}
