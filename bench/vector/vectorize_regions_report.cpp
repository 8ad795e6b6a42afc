// Runs the Vectorize region stages on one picture and prints what the comparison scripts need:
//   vectorize_regions_report IN.png DUMPFOLDER|- P1 P2 P3   palette size, stage times and regions,
//                                                           and the palette error against IN
//   vectorize_regions_report --error IN.png OTHER.png       the same error of another tool's result
// The error is the mean ColourDistSq (2 dR^2 + 4 dG^2 + 3 dB^2) of each pixel to its colour in the
// result, and the plain RGB mean squared error per channel.
#include "bench/vector/RegionsBenchRun.h"
#include "gfx/Codec.h"
#include "vector/U_VectorizeDumps.h"
#include <cstdio>

namespace {

// Ends the whole process with status 2 when decoding fails, so callers can use the result without
// checking it.
gfx::ImagePtr Load(const char* path) {
    gfx::DecodeResult r = gfx::DecodeFile(QString::fromLocal8Bit(path));
    if (!r.ok()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    return r.image;
}

// Holds sums while ErrorOf walks the picture and means once it returns.
struct TError {
    double distSq = 0, mse = 0;
};

// Compares the picture with whatever colourOf(x, y) returns, so one loop can measure another file,
// a palette lookup, the index map or the region map. A pixel that differs by 3 in red alone adds 2
// * 9 = 18 to distSq and 9 / 3 = 3 to mse.
template <class ColourOf>
TError ErrorOf(const gfx::Image& in, ColourOf colourOf) {
    TError e;
    const int w = in.width(), h = in.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t a;
            // Copying the four bytes avoids reading the row through a pointer of another type.
            std::memcpy(&a, in.row(y) + size_t(x) * 4, 4);
            const vectorize::TRgb p = vectorize::Unpremultiply(a), q = colourOf(x, y);
            e.distSq += vectorize::ColourDistSq(p.R, p.G, p.B, q.R, q.G, q.B);
            e.mse += double((p.R - q.R) * (p.R - q.R) + (p.G - q.G) * (p.G - q.G) + (p.B - q.B) * (p.B - q.B)) / 3.0;
        }
    // Widening before the multiplication keeps the pixel count from overflowing int. The picture
    // must have at least one pixel.
    e.distSq /= double(w) * h;
    e.mse /= double(w) * h;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--error") {
        const gfx::ImagePtr in = Load(argv[2]), out = Load(argv[3]);
        // OTHER is read at the coordinates of IN, so it must be at least as wide and as high.
        const TError e = ErrorOf(*in, [&](int x, int y) {
            uint32_t b;
            std::memcpy(&b, out->row(y) + size_t(x) * 4, 4);
            return vectorize::Unpremultiply(b);
        });
        std::printf("error distsq %.1f mse %.2f\n", e.distSq, e.mse);
        return 0;
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s IN DUMPFOLDER|- P1 P2 P3\n       %s --error IN OTHER\n", argv[0], argv[0]);
        return 2;
    }
    const gfx::ImagePtr in = Load(argv[1]);
    if (std::string(argv[2]) != "-") vectorize::SetVectDumpFolder(QString::fromLocal8Bit(argv[2]));
    vectorize::TVectorizeRun run;
    TError quant, lookup;
    const double cpu0 = bench::ProcessCpuSeconds();
    // Must come before the worker starts, because this thread serves the queued UI calls while the
    // worker runs.
    SetUiThread();
    std::vector<bench::TStageMark> marks;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = bench::ProcessCpuSeconds();
        vectorize::VectorizeToRegions(run, in, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                      [&](const char* stage) {
                                          const auto t = std::chrono::steady_clock::now();
                                          const double c = bench::ProcessCpuSeconds();
                                          marks.push_back({stage, std::chrono::duration<double, std::milli>(t - t0).count(),
                                                           c - c0, run.RegionCount});
                                          // Measures the palette alone: each pixel's colour is
                                          // mapped through its histogram cell to a palette entry,
                                          // before the index map plays a part. Pixels with alpha
                                          // below 128 are compared with a default TRgb.
                                          if (std::string(stage) == "quantize")
                                              lookup = ErrorOf(*in, [&](int x, int y) {
                                                  const size_t p = size_t(y) * size_t(run.w) + size_t(x);
                                                  if (vectorize::Alpha(run.SrcBuf[p]) < 128) return vectorize::TRgb{};
                                                  const vectorize::TRgb c = vectorize::Unpremultiply(run.RGBBuf[p]);
                                                  const int i = run.WuTag[size_t(vectorize::HistCell(c.R, c.G, c.B))];
                                                  return vectorize::TRgb{run.PalR[size_t(i)], run.PalG[size_t(i)], run.PalB[size_t(i)]};
                                              });
                                          // Here the index map itself chooses the colour. Index
                                          // 255 means no palette entry and must not be used to
                                          // index the palette arrays.
                                          if (std::string(stage) == "hysteresis")
                                              quant = ErrorOf(*in, [&](int x, int y) {
                                                  const int i = run.IndexMap[size_t(y) * size_t(run.w) + size_t(x)];
                                                  return i == 255 ? vectorize::TRgb{} : vectorize::TRgb{run.PalR[size_t(i)], run.PalG[size_t(i)], run.PalB[size_t(i)]};
                                              });
                                          // Restarting both clocks last keeps the error passes
                                          // above out of the next stage's figures.
                                          t0 = std::chrono::steady_clock::now();
                                          c0 = bench::ProcessCpuSeconds();
                                      });
        vectorize::SaveTiming(run);
        done = true;
    });
    // The wait ends when the worker sets done. Its marks and errors are read only after the join,
    // and the second queue call serves what was posted late.
    ProcessQueuedUiCallsUntil([&] { return done.load(); }, 1 << 30);
    worker.join();
    ProcessQueuedUiCalls();
    // Covers the error passes as well, so it can exceed the sum of the stage figures.
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    std::printf("palette %d (base %d)\n", run.PalSize, run.PalCount);
    for (const bench::TStageMark& m : marks)
        std::printf("stage %-18s %8.1f ms %7.3f cpu_s regions %d\n", m.name.c_str(), m.wallMs, m.cpuS, m.regions);
    std::printf("total cpu_s %.3f peak_MiB %.0f\n", cpu, bench::PeakRssMiB());
    std::printf("palette error distsq %.1f mse %.2f\n", lookup.distSq, lookup.mse);
    std::printf("voted error distsq %.1f mse %.2f\n", quant.distSq, quant.mse);
    // Goes from pixel to region label to the region's palette index, with 255 again meaning no
    // entry.
    const TError fin = ErrorOf(*in, [&](int x, int y) {
        const int i = run.RegionPal[size_t(run.LabelMap[size_t(y) * size_t(run.w) + size_t(x)])];
        return i == 255 ? vectorize::TRgb{} : vectorize::TRgb{run.PalR[size_t(i)], run.PalG[size_t(i)], run.PalB[size_t(i)]};
    });
    std::printf("regions error distsq %.1f mse %.2f\n", fin.distSq, fin.mse);
    return 0;
}
