#pragma once
// Small pictures and pixel checks shared by the photo-lab effect tests.
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace phototest {

// Premultiplied BGRA value from unpremultiplied channels.
inline uint32_t Px(int r, int g, int b, int a = 255) {
    auto pm = [a](int c) { return uint32_t(c * a / 255); };
    return (uint32_t(a) << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}

inline gfx::ImagePtr MakeImage(int w, int h, const std::function<uint32_t(int, int)>& f) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = f(x, y);
    return gfx::Image::CopyPixels(w, h, px.data(), size_t(w) * 4);
}

// A colourful picture with a soft diagonal and a few hard edges.
inline gfx::ImagePtr MakeScene(int w, int h) {
    return MakeImage(w, h, [w, h](int x, int y) {
        int r = x * 255 / std::max(1, w - 1), g = y * 255 / std::max(1, h - 1);
        int b = ((x / 7 + y / 5) & 1) ? 200 : 40;
        if (x > w / 2 && y > h / 2) { r = 250; g = 30; }
        return Px(r, g, b);
    });
}

// The same picture with a transparent band, a semi-transparent band and opaque rest.
inline gfx::ImagePtr MakeSceneWithAlpha(int w, int h) {
    return MakeImage(w, h, [w, h](int x, int y) -> uint32_t {
        int r = 40 + x * 200 / std::max(1, w - 1), g = 220 - y * 180 / std::max(1, h - 1), b = (x * y) % 256;
        if (y < h / 4) return 0;
        if (y < h / 2) return Px(r, g, b, 40 + (x * 7) % 200);
        return Px(r, g, b);
    });
}

inline uint32_t At(const gfx::Image& img, int x, int y) {
    uint32_t v;
    std::memcpy(&v, img.row(y) + size_t(x) * 4, 4);
    return v;
}
inline uint32_t At(gfx::Surface& s, int x, int y) {
    uint32_t v;
    std::memcpy(&v, s.row(y) + size_t(x) * 4, 4);
    return v;
}
inline int Ch(uint32_t p, int shift) { return int((p >> shift) & 255); }
inline int A(uint32_t p) { return Ch(p, 24); }
inline int R(uint32_t p) { return Ch(p, 16); }
inline int G(uint32_t p) { return Ch(p, 8); }
inline int B(uint32_t p) { return Ch(p, 0); }

// Runs an effect routine on a fresh surface of the source's size.
inline gfx::SurfacePtr RunEffect(void (*proc)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool),
                           const gfx::ImagePtr& src, int p1, int p2, int p3, int p4, int p5, bool preview = false) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    proc(src, *s, p1, p2, p3, p4, p5, preview);
    return s;
}

// Largest channel difference between a surface and an image of the same size.
inline int MaxDiff(gfx::Surface& s, const gfx::Image& img) {
    int m = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const uint32_t a = At(s, x, y), b = At(img, x, y);
            for (int sh = 0; sh < 32; sh += 8) m = std::max(m, std::abs(Ch(a, sh) - Ch(b, sh)));
        }
    return m;
}

// Every colour byte at most its alpha.
inline bool PremulValid(gfx::Surface& s) {
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const uint32_t p = At(s, x, y);
            if (R(p) > A(p) || G(p) > A(p) || B(p) > A(p)) return false;
        }
    return true;
}

// A W x H raster filled with one premultiplied colour (a destination with something to cover).
inline gfx::SurfacePtr FilledSurface(int W, int H, uint32_t Colour) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(W, H);
    s->canvas().clear(Colour);
    s->canvas().flush();
    return s;
}

// FNV-1a over the pixel bytes of the first Width x Height pixels, row by row: the digest the
// pinned-picture tests keep.
inline uint64_t RowsDigest(gfx::Surface& s, int Width, int Height) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < Height; ++y)
        for (const uint8_t *p = s.row(y), *e = p + size_t(Width) * 4; p < e; ++p) h = (h ^ *p) * 1099511628211ull;
    return h;
}
inline uint64_t RowsDigest(gfx::Surface& s) { return RowsDigest(s, s.width(), s.height()); }

// A host that records progress and answers the cancel flag of the working state; installs itself
// and a clock that advances 100 ms per look, so no update is throttled away.
class RecordingHost : public IEffectHost {
public:
    RecordingHost() {
        ResetUiThreadForTesting();
        SetUiThread();
        ResetEffectProgressForTesting();
        uint32_t* t = &tick_;
        SetEffectTickSourceForTesting([t] { return *t += 100; });
        SetEffectHost(this);
    }
    ~RecordingHost() override {
        ProcessQueuedUiCalls();
        SetEffectHost(nullptr);
        SetEffectTickSourceForTesting(nullptr);
        Work().FCancel = false;
        Work().VAzSourceImage = nullptr;
        Work().PreviewStartX = 0;
        Work().PreviewStartY = 0;
    }
    void UpdateProgressBar(int percent) override { progress.push_back(percent); }
    std::vector<int> Drain() {
        ProcessQueuedUiCalls();
        return progress;
    }
    std::vector<int> progress;

private:
    uint32_t tick_ = 0;
};

}  // namespace phototest
