#pragma once
// The 12-megapixel photo (4384 x 2740) the effect benches run on, and the process's CPU time, which
// counts the pool's threads too (a loaded machine stretches wall time but not CPU time).
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include <sys/resource.h>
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
