#pragma once
// The palette knife's one background thread when it has no team: it stamps the previous stroke at
// full resolution while the engine searches the next one. One job at a time; an exception of a job
// is kept and raised by the owner's next Wait (or the Wait inside the next Start, which then starts
// nothing).
#include "core/U_OPTypes.h"
#include "painters/U_OldPaintings.h"
#include <QPointF>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The four corners of one stroke's rotated rectangle and its colour ($00RRGGBB).
using TOPQuadSink = std::function<void(const std::vector<QPointF>& Pts, uint32_t Color)>;
// Percent done (0..99) with the engine's current picture; may throw to end the run.
using TOPProgress = std::function<void(int Percent, const TOPImage& Picture)>;

class TOPAsync {
public:
    TOPAsync();
    // Waits for a running job (its exception is dropped), then ends the thread.
    ~TOPAsync();
    TOPAsync(const TOPAsync&) = delete;
    TOPAsync& operator=(const TOPAsync&) = delete;

    // Wait first (a previous job's exception comes out here and nothing new starts), then runs Job.
    void Start(std::function<void()> Job);
    // Returns at once when idle; else waits for the job and raises its exception, if any.
    void Wait();

private:
    void Loop();

    std::mutex m_;
    std::condition_variable cv_;
    bool go_ = false, done_ = false, quit_ = false;
    bool busy_ = false;  // owner's side only
    std::function<void()> job_;
    std::exception_ptr error_;
    std::thread thread_;
};

// A job that calls StampBrush with exactly these values. Bmp and Brush must outlive the job (the
// engine waits for it before it touches or frees either).
std::function<void()> StampJob(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Bmp, int R,
                               int G, int B, const TOPBrush& Brush, int T3);
// Hands Sink the corners of QuadCornersF (unrounded) and Color.
void EmitQuadRegion(const TOPQuadSink& Sink, double X, double Y, double LSide, double SSide, double AngleDeg,
                    uint32_t Color);
