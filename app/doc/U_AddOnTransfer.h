#pragma once
// The download behind the add-on window, without the window: one transfer on a worker thread,
// progress and the end handed to the user-interface thread, a cancel honoured at the next progress
// report, and no way to finish (or be destroyed) while the worker still runs.
#include "assets/U_AddOnDownload.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>

class QThread;

// done / 1 MiB to the nearest integer, halves to even.
int AddOnMegabytes(qint64 done);
// "Downloading: %d of %d MB" (translated) for bytes done of an add-on of sizeMB.
QString AddOnProgressText(qint64 done, int sizeMB);
// An add-on is offered only when the build holds its address and a 64-digit SHA-256.
bool AddOnBuiltIn(const QString& url, const QString& digest);

class TAddOnTransfer : public QObject {
public:
    using TFetch = std::function<bool(const TNetProgress& progress)>;
    enum class TState { Idle, Busy, Cancelling, Installed, Failed, Cancelled };

    explicit TAddOnTransfer(TFetch fetch, QObject* parent = nullptr);
    ~TAddOnTransfer() override;  // waits for a running worker

    // Starts the worker; false while one runs.
    bool Start();
    // True when the window may close now; while busy it asks the worker to stop and gives false.
    bool RequestClose();
    TState State() const { return state_; }
    bool Busy() const { return state_ == TState::Busy || state_ == TState::Cancelling; }

    // On the user-interface thread: progress at most every 100 ms, and the end of the transfer.
    std::function<void(qint64 done, qint64 total)> OnProgress;
    std::function<void(TState end)> OnFinished;
    // Milliseconds between progress reports handed on (tests lower it).
    int ReportIntervalMs = 100;

private:
    void Finished(bool ok);
    TFetch fetch_;
    TState state_ = TState::Idle;
    std::atomic<bool> cancel_{false};  // written here, read by the worker's progress callback
    std::atomic<qint64> lastShown_{0};
    std::unique_ptr<QThread> worker_;
};
