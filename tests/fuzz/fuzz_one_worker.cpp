// Linked into every libFuzzer target: the readers run on one worker. Coverage counters shared by
// several threads make instrumented parallel loops hundreds of times slower than the same loop on
// one thread, which libFuzzer reports as time-outs that no user would meet.
#include "platform/ThreadPool.h"

namespace {
const bool kOneWorker = (platform::SetPoolThreadLimit(1), true);
}  // namespace
