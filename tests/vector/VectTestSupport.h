/*
 * Builds vector documents by hand and makes them the current one, so that code working on
 * documents can be tested without tracing a picture first. Regions and patches are put together as
 * plain values, and SetDoc moves them into the global document, replacing what was there. The
 * fixture prepares what this needs: a GUI application, the calling thread as user-interface thread
 * and an empty document. Results are read back as single pixels or compared region by region.
 */
#pragma once
// Small documents for the vector tests: rectangles as regions, masks as base64 PNG, a fresh
// document on the user-interface thread.
#include "core/U_UiThread.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include "tests/support/GuiApplication.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace vtest {

// An opaque picture with colour gradients in both directions, for runs that trace regions.
inline gfx::ImagePtr GradientScene(int w, int h) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = s->row(y) + 4 * x;
            // The divisions keep each channel within a byte: red and green stay below 255, and
            // blue runs from 64 to at most 190.
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = uint8_t((x + y) * 127 / (w + h) + 64);
            p[3] = 255;
        }
    return s->snapshot();
}

inline TVectorizeRegion Rect(double x, double y, double w, double h, gfx::Color c) {
    TVectorizeRegion r;
    r.Color = c;
    // The area is cut to a whole number: 2.5 x 3 gives 7. It is taken from the sides, not from the
    // loop.
    r.Area = int64_t(w * h);
    TVectorizeLoop l;
    l.Start = QPointF(x, y);
    // Three segments are enough, because the edge from the last corner back to Start is left to
    // the closing of the loop.
    for (QPointF p : {QPointF(x + w, y), QPointF(x + w, y + h), QPointF(x, y + h)}) {
        TVectorizeSegment s;
        s.P = p;
        l.Segments.push_back(s);
    }
    r.Loops.push_back(l);
    return r;
}

// A w x h mask PNG whose red channel is value(x, y), as base64.
inline QString MaskB64(int w, int h, const std::function<uint8_t(int, int)>& value) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = s->row(y) + 4 * x;
            // All three colour channels get the value, so the mask is grey, and the full alpha
            // below keeps the bytes the same with or without premultiplication.
            p[0] = p[1] = p[2] = value(x, y);
            p[3] = 255;
        }
    return QString::fromLatin1(gfx::EncodeImage(*s->snapshot(), gfx::ImageFormat::Png).data.toBase64());
}
inline QString FullMask(int w, int h) { return MaskB64(w, h, [](int, int) { return uint8_t(255); }); }

inline TVectorizePatch Patch(int x, int y, int w, int h, gfx::Color backdrop, QString mask,
                             TVectorizeRegions regions = {}) {
    TVectorizePatch p;
    p.OffsetX = x;
    p.OffsetY = y;
    p.Width = w;
    p.Height = h;
    p.Backdrop = backdrop;
    p.MaskPngB64 = std::move(mask);
    p.Regions = ShareRegions(std::move(regions));
    return p;
}

inline void SetDoc(TVectorizeRegions regions, int w, int h, gfx::Color backdrop = 0, TVectorizePatches patches = {},
                   const TVectorizeDrawMode& mode = {}, float stroke = 1) {
    SetVectorDocument(nullptr, std::move(regions), std::move(patches), w, h, backdrop, stroke, mode, false);
}

// Two region arrays equal bit for bit (colours, areas, every point), for the worker-count tests.
inline void ExpectSameRegionsExactly(const TVectorizeRegions& a, const TVectorizeRegions& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    // Exact comparison without a tolerance, as runs with different worker counts must agree to the
    // last bit. A failed ASSERT leaves this helper but not the test that called it.
    auto same = [](QPointF p, QPointF q) { return p.x() == q.x() && p.y() == q.y(); };
    for (size_t i = 0; i < a.size(); ++i) {
        const TVectorizeRegion &x = a[i], &y = b[i];
        ASSERT_EQ(x.Color, y.Color) << what << " region " << i;
        ASSERT_EQ(x.Area, y.Area) << what << " region " << i;
        ASSERT_EQ(x.Loops.size(), y.Loops.size()) << what << " region " << i;
        for (size_t l = 0; l < x.Loops.size(); ++l) {
            ASSERT_TRUE(same(x.Loops[l].Start, y.Loops[l].Start)) << what << " region " << i;
            ASSERT_EQ(x.Loops[l].Segments.size(), y.Loops[l].Segments.size()) << what << " region " << i;
            for (size_t s = 0; s < x.Loops[l].Segments.size(); ++s) {
                const TVectorizeSegment &u = x.Loops[l].Segments[s], &v = y.Loops[l].Segments[s];
                ASSERT_EQ(u.IsCurve, v.IsCurve) << what << " region " << i;
                ASSERT_TRUE(same(u.P, v.P) && same(u.C1, v.C1) && same(u.C2, v.C2)) << what << " region " << i;
            }
        }
    }
}

inline uint32_t Px(const gfx::Image& img, int x, int y) {
    const uint8_t* p = img.pixels() + size_t(y) * img.rowBytes() + 4 * size_t(x);
    // The bytes are put together by hand, so the first byte lands lowest on any machine: 10, 20,
    // 30, 255 gives 0xFF1E140A.
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        qltest::EnsureGuiApplication();
        ResetUiThreadForTesting();
        // The thread is registered before the document is touched, so the reset below already runs
        // on the user-interface thread.
        SetUiThread();
        ResetVectorDocumentForTesting();
    }
    void TearDown() override {
        // Drawing threads and queued calls may still use the document, so both must be gone before
        // it is reset. Calls are processed while waiting, since a drawing thread may queue more
        // before it ends.
        ProcessQueuedUiCallsUntil([] { return VectorDrawThreadsRunning() == 0 && PendingUiCalls() == 0; }, 20000);
        ResetVectorDocumentForTesting();
    }
};

}  // namespace vtest
