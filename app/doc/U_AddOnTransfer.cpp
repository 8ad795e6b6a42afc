/*
 * Runs a fetch function on a worker thread and turns its progress and result into queued calls on
 * the thread the object lives in. Start launches the worker, RequestClose raises a flag that the
 * next progress callback passes on, and Finished settles the end state. The worker itself never
 * writes state_, so just cancel_ and lastShown_ are atomic.
 */
#include "app/doc/U_AddOnTransfer.h"

#include "core/U_dictionary.h"
#include "platform/Numeric.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QThread>


int AddOnMegabytes(qint64 done) { return platform::RoundI(double(done) / 1048576.0); }

QString AddOnProgressText(qint64 done, int sizeMB) {
    return FormatCounts(Translate("Downloading: %d of %d MB"), {AddOnMegabytes(done), sizeMB});
}

bool AddOnBuiltIn(const QString& url, const QString& digest) {
    static const QRegularExpression kHex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return !url.isEmpty() && kHex.match(digest).hasMatch();
}

TAddOnTransfer::TAddOnTransfer(TFetch fetch, QObject* parent) : QObject(parent), fetch_(std::move(fetch)) {}

TAddOnTransfer::~TAddOnTransfer() {
    if (!worker_) return;
    cancel_ = true;
    worker_->wait();
}

bool TAddOnTransfer::Start() {
    if (Busy()) return false;
    if (worker_) worker_->wait();
    state_ = TState::Busy;
    cancel_ = false;
    // Zero lets the first report of each transfer pass the interval test.
    lastShown_ = 0;
    worker_.reset(QThread::create([this] {
        const TNetProgress progress = [this](qint64 done, qint64 total, bool& abort) {
            // Set ahead of the interval test, so that a report too early to be shown still carries
            // the cancel.
            abort = cancel_.load();
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (now - lastShown_.load() < ReportIntervalMs) return;
            lastShown_ = now;
            QMetaObject::invokeMethod(this, [this, done, total] {
                if (Busy() && OnProgress) OnProgress(done, total);
            }, Qt::QueuedConnection);
        };
        bool ok = false;
        try {
            ok = fetch_ && fetch_(progress);
        } catch (...) {
            ok = false;
        }
        QMetaObject::invokeMethod(this, [this, ok] { Finished(ok); }, Qt::QueuedConnection);
    }));
    worker_->start();
    return true;
}

bool TAddOnTransfer::RequestClose() {
    if (!Busy()) return true;
    state_ = TState::Cancelling;
    cancel_ = true;
    return false;
}

void TAddOnTransfer::Finished(bool ok) {
    // The queued call can arrive while the worker is still leaving its lambda.
    if (worker_) worker_->wait();
    // Success wins over a cancel: a fetch that completes after RequestClose still ends as
    // Installed.
    state_ = ok ? TState::Installed : state_ == TState::Cancelling ? TState::Cancelled : TState::Failed;
    if (OnFinished) OnFinished(state_);
}
