// The graphics layer beside OpenCV on the same 12-megapixel pixels, in one run: Gaussian blur at
// sigma 2, 20 and 40 (clamped edges), the 3 x 3 sharpening convolution, the saturation colour
// matrix, the downscale to 1500 pixels wide (ours Mitchell, OpenCV INTER_AREA), JPEG decode and
// encode at quality 90. Both sides use the same number of threads, QL_COMPARE_THREADS (default 8).
// Each pair prints as <operation>/quillory and <operation>/opencv; cpu_ms is the process's CPU time
// per iteration (all threads), which a loaded machine inflates less than the wall time.
// Built only when OpenCV's development files are installed; it is a measuring aid, not a dependency.
#include "bench/support/BenchPhoto.h"
#include "gfx/Codec.h"
#include "gfx/Filters.h"
#include "gfx/Sampling.h"
#include "platform/ThreadPool.h"
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

int Threads() {
    const char* t = std::getenv("QL_COMPARE_THREADS");
    return t ? std::max(1, std::atoi(t)) : 8;
}

struct Pixels {
    gfx::ImagePtr img;
    cv::Mat bgra, bgr;
    QByteArray jpeg;
    std::vector<uchar> jpegBytes;
    Pixels() {
        img = bench::SharedPhoto12MP();
        // The picture's own rows, shared, not copied.
        bgra = cv::Mat(img->height(), img->width(), CV_8UC4, const_cast<uint8_t*>(img->pixels()), img->rowBytes());
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        jpeg = gfx::EncodeImage(*img, gfx::ImageFormat::Jpeg, {90, 0}).data;
        jpegBytes.assign(jpeg.begin(), jpeg.end());
    }
};

const Pixels& P() {
    static Pixels p;
    return p;
}

void Time(benchmark::State& st, const std::function<void()>& run) {
    platform::PoolLimitScope limit(Threads());
    cv::setNumThreads(Threads());
    P();
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : st) run();
    st.counters["cpu_ms"] = benchmark::Counter((bench::ProcessCpuSeconds() - cpu0) * 1e3 / double(st.iterations()));
}

void Register(const char* name, std::function<void()> ours, std::function<void()> theirs) {
    for (int side = 0; side < 2; ++side) {
        auto run = side == 0 ? ours : theirs;
        benchmark::RegisterBenchmark((std::string(name) + (side == 0 ? "/quillory" : "/opencv")).c_str(),
                                     [run](benchmark::State& st) { Time(st, run); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
}

void RegisterAll() {
    for (const double sigma : {2.0, 20.0, 40.0}) {
        const std::string name = "GaussianBlurSigma" + std::to_string(int(sigma));
        Register(name.c_str(),
                 [sigma] { benchmark::DoNotOptimize(gfx::GaussianBlur(*P().img, float(sigma), float(sigma), gfx::TileMode::Clamp)); },
                 [sigma] {
                     cv::Mat out;
                     cv::GaussianBlur(P().bgra, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
                     benchmark::DoNotOptimize(out.data);
                 });
    }
    const float sharpen[9] = {0, -0.5f, 0, -0.5f, 3, -0.5f, 0, -0.5f, 0};
    Register("Convolve3x3Sharpen",
             [sharpen] {
                 gfx::Kernel3x3 k;
                 std::copy(sharpen, sharpen + 9, k.k.begin());
                 benchmark::DoNotOptimize(gfx::Convolve3x3(*P().img, k));
             },
             [sharpen] {
                 cv::Mat out;
                 cv::filter2D(P().bgra, out, -1, cv::Mat(3, 3, CV_32F, const_cast<float*>(sharpen)), cv::Point(-1, -1), 0,
                              cv::BORDER_REPLICATE);
                 benchmark::DoNotOptimize(out.data);
             });
    Register("ColorMatrixSaturation",
             [] { benchmark::DoNotOptimize(gfx::ApplyColorMatrix(*P().img, gfx::ColorMatrix::Saturation(1.4f))); },
             [] {
                 // The same matrix in BGRA order, its constant column on the 0..255 scale.
                 const auto& m = gfx::ColorMatrix::Saturation(1.4f).m;
                 const int order[4] = {2, 1, 0, 3};
                 cv::Mat t(4, 5, CV_32F);
                 for (int r = 0; r < 4; ++r) {
                     for (int c = 0; c < 4; ++c) t.at<float>(r, c) = m[size_t(order[r] * 5 + order[c])];
                     t.at<float>(r, 4) = m[size_t(order[r] * 5 + 4)] * 255.0f;
                 }
                 cv::Mat out;
                 cv::transform(P().bgra, out, t);
                 benchmark::DoNotOptimize(out.data);
             });
    Register("DownscaleTo1500",
             [] {
                 const gfx::Image& img = *P().img;
                 const int h = int(1500.0 * img.height() / img.width() + 0.5);
                 benchmark::DoNotOptimize(gfx::Resize(img, 1500, h, gfx::SamplingOptions::Mitchell()));
             },
             [] {
                 const cv::Mat& m = P().bgra;
                 const int h = int(1500.0 * m.rows / m.cols + 0.5);
                 cv::Mat out;
                 cv::resize(m, out, cv::Size(1500, h), 0, 0, cv::INTER_AREA);
                 benchmark::DoNotOptimize(out.data);
             });
    Register("JpegDecode", [] { benchmark::DoNotOptimize(gfx::DecodeImage(P().jpeg)); },
             [] { benchmark::DoNotOptimize(cv::imdecode(P().jpegBytes, cv::IMREAD_COLOR).data); });
    Register("JpegEncodeQ90",
             [] { benchmark::DoNotOptimize(gfx::EncodeImage(*P().img, gfx::ImageFormat::Jpeg, {90, 0})); },
             [] {
                 std::vector<uchar> out;
                 cv::imencode(".jpg", P().bgr, out, {cv::IMWRITE_JPEG_QUALITY, 90});
                 benchmark::DoNotOptimize(out.data());
             });
}

const int kRegistered = (RegisterAll(), 0);

}  // namespace
