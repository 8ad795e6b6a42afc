#pragma once
// The 12-megapixel photo (4384 x 2740) the effect benches run on, and the process's CPU time, which
// counts the pool's threads too (a loaded machine stretches wall time but not CPU time).
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include <sys/resource.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

inline gfx::ImagePtr LoadPhoto12MP() {
    const QString path = QStringLiteral(QL_TESTDATA_DIR "/photos/plasma_FallenLeaf_2560x1600.jpg");
    gfx::DecodeResult r = gfx::DecodeFile(path);
    if (!r.ok()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::abort();
    }
    return gfx::Resize(*r.image, 4384, 2740);
}

// The photo, loaded once per process; QL_BENCH_DUMP_12MP=<file.png> also writes it, so that other
// tools can be timed on the same pixels.
inline const gfx::ImagePtr& SharedPhoto12MP() {
    static const gfx::ImagePtr photo = [] {
        gfx::ImagePtr big = LoadPhoto12MP();
        if (const char* dump = std::getenv("QL_BENCH_DUMP_12MP"))
            gfx::EncodeToFile(*big, QString::fromLocal8Bit(dump), gfx::ImageFormat::Png);
        return big;
    }();
    return photo;
}

// The 1200 x 800 cut-out of that photo a preview renders.
inline const QRect kPreviewCut(1592, 970, 1200, 800);
inline const gfx::ImagePtr& SharedPreviewCut() {
    static const gfx::ImagePtr cut = SharedPhoto12MP()->subset(kPreviewCut);
    return cut;
}

// With QL_BENCH_DIGEST set, prints the FNV-1a digest of a w x h picture's rows to stderr, so that a
// change meant to keep the output can be checked on the full photo at any thread count.
inline void PrintDigestIfAsked(const char* name, const uint8_t* pixels, size_t rowBytes, int w, int h) {
    if (!std::getenv("QL_BENCH_DIGEST")) return;
    uint64_t d = 1469598103934665603ull;
    for (int y = 0; y < h; ++y)
        for (const uint8_t *p = pixels + size_t(y) * rowBytes, *e = p + size_t(w) * 4; p < e; ++p)
            d = (d ^ *p) * 1099511628211ull;
    std::fprintf(stderr, "digest %s: %016llx\n", name, static_cast<unsigned long long>(d));
}

// User plus system time of the whole process, in seconds.
inline double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Peak resident memory of the process so far, in MiB.
inline double PeakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

}  // namespace bench
