// libFuzzer target for the update check's reading of the server's answer: any body within the
// size cap is refused (a notice when asked, nothing otherwise) or read as a version whose cleaned
// text parses back to the same numbers and is no longer than the body.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "app/doc/U_UpdateCheck.h"
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > size_t(update::kMaxAnswerBytes)) return 0;
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    int major = 0, minor = 0;
    const bool parses = update::ParseVersion(body, major, minor);
    for (bool manual : {false, true}) {
        const update::TUpdateResult r = update::Evaluate(manual, true, body);
        if (r.failed != !parses) abort();
        if (r.failed) {
            if (r.show != (manual ? update::TUpdateShow::Notice : update::TUpdateShow::Nothing)) abort();
            continue;
        }
        int m2 = -1, n2 = -1;
        if (r.remoteVersion.isEmpty() || r.remoteVersion.size() > body.size() ||
            !update::ParseVersion(r.remoteVersion, m2, n2) || m2 != major || n2 != minor)
            abort();
    }
    if (update::Evaluate(true, false, body).show != update::TUpdateShow::Notice) abort();
    return 0;
}
