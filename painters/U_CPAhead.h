#pragma once
// Speculative stroke evaluation of one layer. The layer driver (TPainter::PaintLayer) queues
// stroke requests ahead of its commit point; worker threads evaluate them on shadow painters
// (which share the main painter's planes) while the driver commits results strictly in queue
// order. Each evaluation records the 8 x 8 tiles it read; a result whose tiles were written by a
// commit it did not see is thrown away and evaluated again on the main painter, so the canvas is
// the serial one to the bit.
//
// The shared counters and item states are sequentially consistent atomics. Canvas elements are
// read and written through the painter's relaxed element access, so a worker reading a tile
// while the driver commits into it sees some stored value, and the tile stamps reject it.
#include "painters/U_CPPainter.h"
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct TSpecItem {
    bool IsSeed = false;  // a planning checkpoint rather than a stroke
    bool Need = false;    // seed items: the seed test's answer when queued
    std::atomic<bool> Dead{false};  // withdrawn by a re-planning (workers read it); never evaluated
    int32_t SX = 0, SY = 0, SK = 0;
    TCPRandom SRnd;       // seed items: the painter's random state when queued
    TStrokeCall Call;     // stroke items: the request
    int32_t MX0 = 0, MY0 = 0, MX1 = 0, MY1 = 0;  // the box the stroke can touch
    std::atomic<int32_t> State{0};  // 0 queued, 1 being evaluated, 2 evaluated, 3 withdrawn
    int32_t Who = -1;     // shadow that evaluated it, -1 the main painter (or none)
    int32_t C0 = 0;       // commit stamp the evaluation (or the seed's planning) saw
    bool Kept = false;
    bool Failed = false;  // the evaluation raised on a worker
};

class TSpecRun {
public:
    TSpecRun(size_t AItems, int ATilesW, int ATiles, int AShadows);
    std::unique_ptr<TSpecItem[]> Items;
    size_t Capacity = 0;
    std::vector<int32_t> LastW;  // per tile, the stamp of the last commit that wrote it; -1 none
    int32_t TilesW = 0;
    std::atomic<int32_t> NItems{0}, NLaid{0}, Claim{0}, Quit{0};
    std::unique_ptr<std::atomic<int32_t>[]> Busy;
    int NBusy = 0;

    // Evaluates item I on S (Shadows[AWho], or the main painter when AWho = -1).
    void Paint(TPainter& S, int AWho, int I);

    // Test hooks (null in the program): called on a worker before it evaluates item I (a throw
    // there is that evaluation's failure), and on the driver before it checks item I's reads.
    static void (*WorkerProbe)(int I);
    static void (*CommitProbe)(TSpecRun& Run, TPainter& Evaluator, int I);
};

class TSpecWorker {
public:
    TSpecWorker(TSpecRun& ARun, std::vector<std::unique_ptr<TPainter>>& AShadows, int AIdx);
    ~TSpecWorker();  // joins; the run's Quit must be set first
    void Start();
    void Join();
    std::thread::id Id() const { return Thread.get_id(); }
    TSpecWorker(const TSpecWorker&) = delete;
    TSpecWorker& operator=(const TSpecWorker&) = delete;

private:
    void Execute();
    TSpecRun& Run;
    std::vector<std::unique_ptr<TPainter>>& Shadows;
    int Idx;
    std::thread Thread;
};

// The spin step of the driver's and the workers' waits: a processor pause for the first 200
// turns, then a yield.
void SpecSpin(int Turn);
