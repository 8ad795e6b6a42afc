/*
 * Runs single jobs on a thread that lives as long as its object, and builds stamp jobs and stroke
 * corner lists. Start sets go_, Loop clears it, runs the job unlocked and sets done_, and Wait
 * clears done_ and busy_ for the next job. Start and Wait belong to one owner thread, because Wait
 * reads busy_ without the lock.
 */
#include "painters/U_OPAsync.h"

TOPAsync::TOPAsync() { thread_ = std::thread([this] { Loop(); }); }

TOPAsync::~TOPAsync() {
    {
        std::unique_lock<std::mutex> lock(m_);
        // Loop tests quit_ before it takes a job, so without this wait a job just started could be
        // dropped unrun.
        if (busy_) cv_.wait(lock, [this] { return done_; });
        done_ = false;
        busy_ = false;
        error_ = nullptr;
        quit_ = true;
        go_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void TOPAsync::Loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return go_; });
            go_ = false;
            if (quit_) return;
            job = job_;
        }
        std::exception_ptr err;
        try {
            if (job) job();
        } catch (...) {
            err = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            // Moved, so the waiting thread holds the only reference once the lock is released.
            error_ = std::move(err);
            done_ = true;
        }
        cv_.notify_all();
    }
}

void TOPAsync::Start(std::function<void()> Job) {
    Wait();
    {
        std::lock_guard<std::mutex> lock(m_);
        job_ = std::move(Job);
        busy_ = true;
        go_ = true;
    }
    cv_.notify_all();
}

void TOPAsync::Wait() {
    if (!busy_) return;
    std::exception_ptr err;
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return done_; });
        done_ = false;
        busy_ = false;
        job_ = nullptr;
        err = std::move(error_);
        error_ = nullptr;
    }
    // Raised after the flags are reset and the lock is released, so the object can take another
    // job.
    if (err) std::rethrow_exception(err);
}

std::function<void()> StampJob(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Bmp, int R,
                               int G, int B, const TOPBrush& Brush, int T3) {
    // Capturing the references with [=] would copy the picture and brush; through pointers the job
    // stamps the caller's Bmp.
    const TOPBrush* br = &Brush;
    TOPImage* bmp = &Bmp;
    return [=] { StampBrush(X, Y, LSide, SSide, Theta, *bmp, R, G, B, *br, T3); };
}

void EmitQuadRegion(const TOPQuadSink& Sink, double X, double Y, double LSide, double SSide, double AngleDeg,
                    uint32_t Color) {
    if (!Sink) return;
    const TQuadF c = QuadCornersF(X, Y, LSide, SSide, AngleDeg);
    auto pt = [&c](int i) { return QPointF(float(c.X[i]), float(c.Y[i])); };
    Sink({pt(0), pt(1), pt(2), pt(3)}, Color);
}
