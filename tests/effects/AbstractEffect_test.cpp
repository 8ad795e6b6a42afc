// Effect 507 "Abstract" with its real engine: the last slider sets the number of facet lines, a
// full run with "SVG format" on shows its shapes and leaves the vector document, made on the
// interface thread while the run works on its own, and a render of the effect brush stores no
// pending vector result and makes no document.
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectServices.h"
#include "core/U_PendingVector.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "editing/U_BrushEngine.h"
#include "effects/EffectTable.h"
#include "gfx/Surface.h"
#include "painters/U_CPRun.h"
#include "painters/U_PainterBridge.h"
#include "tests/painters/PainterTestPictures.h"
#include "tests/support/GuiApplication.h"
#include "tests/support/TestPictures.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <atomic>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

namespace {

class NoHost : public IEffectHost {};

class AbstractEffect : public ::testing::Test {
protected:
    void SetUp() override {
        qltest::EnsureGuiApplication();
        SetUiThread();
        InstallEffectTable();
        SetEffectHost(&host_);
        ResetVectorDocumentForTesting();
        ClearPendingVector();
        realCommit_ = EffectServices().CommitPendingVectorRegions;
        // The real document maker, watched for the thread it runs on.
        EffectServices().CommitPendingVectorRegions = [this](bool render) {
            ++commits_;
            offUi_ += !IsUiThread();
            return realCommit_(render);
        };
    }
    void TearDown() override {
        EffectServices().CommitPendingVectorRegions = realCommit_;
        SetEffectHost(nullptr);
        Work().FPaletteKnifeVector = false;
        ProcessQueuedUiCalls();
        ClearPendingVector();
        ResetVectorDocumentForTesting();
    }

    // A full run on a worker thread, as the runner makes it, while this thread serves the interface.
    gfx::ImagePtr FullRunOnWorker(const gfx::ImagePtr& src) {
        auto ctx = std::make_shared<TRunContext>();
        ctx->Options = SnapshotEffectOptions();
        gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
        std::atomic<bool> done{false};
        std::exception_ptr error;
        std::thread worker([&] {
            try {
                TRunContextScope scope(ctx);
                ProcessEffectOnSurface(src, *dest, 507, 50, 50, 50, 50, 50, false);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        });
        EXPECT_TRUE(ProcessQueuedUiCallsUntil([&] { return done.load(); }, 120000));
        worker.join();
        ProcessQueuedUiCalls();
        if (error) std::rethrow_exception(error);
        return dest->snapshot();
    }

    NoHost host_;
    std::function<gfx::ImagePtr(bool)> realCommit_;
    int commits_ = 0, offUi_ = 0;
};

bool SamePixels(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    if (a->width() != b->width() || a->height() != b->height()) return false;
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->row(y), b->row(y), size_t(a->width()) * 4) != 0) return false;
    return true;
}

double MeanDiff(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    double d = 0;
    for (int y = 0; y < a->height(); ++y)
        for (int x = 0; x < a->width() * 4; ++x) d += std::abs(int(a->row(y)[x]) - int(b->row(y)[x]));
    return d / (double(a->width()) * a->height() * 4);
}

gfx::ImagePtr Chelsea() {
    return qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"), QRect(60, 20, 240, 180));
}

// P5 = 50 gives 3 facet lines, 51 gives Round(0.74) + 3 = 4 and 100 gives 40: the run paints and
// outlines what the preset with exactly that many lines gives, and one line fewer shows.
TEST_F(AbstractEffect, LastSliderSetsTheFacetLines) {
    const TOPImage img = PainterScene(160, 120);
    auto withLines = [&](int n, std::vector<TCPShape>& shapes) {
        TCPStyle st = CPStyleByKey("abstract");
        st.Seed = 1;
        st.Facets = n;
        TOPImage out;
        CPAnalyse(img, out, st, 0, 0, 0, 0, 0, nullptr, &shapes);
        return out;
    };
    struct Case {
        int P5, Lines;
    };
    for (const Case c : {Case{50, 3}, Case{51, 4}, Case{100, 40}}) {
        SCOPED_TRACE(c.P5);
        TOPImage got;
        std::vector<TCPShape> shapes, want, fewer;
        CPAbstract(img, got, 50, 50, 50, 50, c.P5, 0, 0, 0, 0, 0, nullptr, &shapes, 1);
        EXPECT_EQ(got.Px, withLines(c.Lines, want).Px);
        EXPECT_EQ(shapes.size(), want.size());
        const TOPImage less = withLines(c.Lines - 1, fewer);
        EXPECT_TRUE(less.Px != got.Px || fewer.size() != shapes.size()) << "one line fewer changes the facets";
    }
}

TEST_F(AbstractEffect, SvgSwitchShowsTheShapesAndTheInterfaceThreadMakesTheDocument) {
    const gfx::ImagePtr src = Chelsea();
    const int w = src->width(), h = src->height();

    Work().FPaletteKnifeVector = false;
    const gfx::ImagePtr raster = FullRunOnWorker(src);
    EXPECT_EQ(commits_, 0);
    EXPECT_FALSE(VectorHasShapes()) << "without the switch the document waits until it is asked for";
    const size_t regions = PendingVector().Regions.size();
    EXPECT_GT(regions, 10u);
    ASSERT_TRUE(PendingVector().Image);
    EXPECT_TRUE(SamePixels(PendingVector().Image, raster));
    EXPECT_FALSE(PendingVector().Shown);

    Work().FPaletteKnifeVector = true;
    const gfx::ImagePtr shown = FullRunOnWorker(src);
    EXPECT_EQ(commits_, 1);
    EXPECT_EQ(offUi_, 0) << "the document is made on the interface thread";
    const TPendingVector& p = PendingVector();
    EXPECT_EQ(p.Regions.size(), regions) << "the same shapes with the switch on or off";
    EXPECT_TRUE(p.Shown);
    ASSERT_TRUE(p.Image);
    EXPECT_TRUE(SamePixels(p.Image, raster)) << "the pending picture stays the raster result";
    EXPECT_TRUE(VectorHasShapes());
    EXPECT_EQ(VectDoc().regions().size(), regions);
    EXPECT_EQ(VectDoc().Width, w);
    EXPECT_EQ(VectDoc().Height, h);
    // What was shown is the shapes: the document draws it again, and it is not the raster scene.
    const gfx::ImagePtr again = RenderVectorDocument(w, h, true);
    ASSERT_TRUE(again);
    EXPECT_LT(MeanDiff(again, shown), 1.0);
    EXPECT_FALSE(SamePixels(shown, raster));
}

TEST_F(AbstractEffect, EffectBrushStoresNoPendingResult) {
    const gfx::ImagePtr src = Chelsea();
    Work().FPaletteKnifeVector = true;
    FullRunOnWorker(src);
    ASSERT_EQ(commits_, 1);
    const gfx::ImagePtr image = PendingVector().Image;
    const size_t regions = PendingVector().Regions.size();
    ASSERT_GT(regions, 0u);

    const QRect part(40, 30, 120, 90);
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector);
        Work().FPaletteKnifeVector = vector;
        const gfx::ImagePtr r = RenderBrushRect(src, src, part, part, 507, 50, 50, 50, 50, 50, nullptr);
        ASSERT_TRUE(r);
        EXPECT_FALSE(SamePixels(r, src->subset(part))) << "the brush painted";
        ProcessQueuedUiCalls();
        EXPECT_EQ(commits_, 1) << "no document from a brush render";
        EXPECT_EQ(PendingVector().Image.get(), image.get()) << "the full run's pending result stays";
        EXPECT_EQ(PendingVector().Regions.size(), regions);
    }
}

}  // namespace
