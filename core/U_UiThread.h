#pragma once
// Calls handed to the user-interface thread, with or without an event loop.
//
// The user-interface thread is the thread that called SetUiThread(); without that call, the thread
// of the QCoreApplication when one exists; otherwise the process's main thread. Calls wait in one
// first-in-first-out queue. With a QCoreApplication the
// queue is drained from its event loop; without one (tests, the hidden test mode) the
// user-interface thread drains it by calling ProcessQueuedUiCalls().
#include <functional>

// Makes the calling thread the user-interface thread.
void SetUiThread();
bool IsUiThread();

// Runs fn on the user-interface thread and waits for it: directly when already there. An exception
// of fn reaches the caller. A worker blocks here until the user-interface thread drains the queue,
// so it must hold nothing that thread waits for.
void RunOnUiSync(std::function<void()> fn);
// Queues fn to the user-interface thread and returns at once.
void QueueOnUi(std::function<void()> fn);

// On the user-interface thread: runs the calls queued so far (and those they queue). Returns how
// many ran. Elsewhere it does nothing and returns 0. Exceptions of queued calls are logged.
int ProcessQueuedUiCalls();
// On the user-interface thread: drains the queue until done() answers true or timeoutMs passed,
// sleeping while the queue is empty. Answers done()'s last value.
bool ProcessQueuedUiCallsUntil(const std::function<bool()>& done, int timeoutMs);
// Calls waiting in the queue.
int PendingUiCalls();

// Forgets the user-interface thread and drops queued calls.
void ResetUiThreadForTesting();
