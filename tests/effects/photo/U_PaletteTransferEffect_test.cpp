/*
 * Runs the palette transfer as effect 406 through the effect runner and compares the results with
 * the input or with each other. The effect takes its reference picture from the shared work state,
 * not from an argument, so the fixture resets that state, the caches and the hooks before each
 * test. The build counter shows when a table is reused: a change of intensity or a preview of a
 * crop keeps it, while another palette size or another reference object does not.
 */
#include "effects/photo/U_PaletteTransferEffect.h"
#include "core/U_EffectRunner.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include <QImage>
#include "tests/support/TestPictures.h"
#include <gtest/gtest.h>

namespace {

gfx::ImagePtr Load(const char* name) {
    return qltest::LoadTestPicture(QString(QL_TESTDATA_DIR "/photos/") + name);
}

class PaletteEffect : public ::testing::Test {
protected:
    // The work state must be reset before the two pictures are stored in it. Clearing the hooks
    // removes the loader that one test installs.
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
        ResetWorkStateForTesting();
        ClearPaletteCachesForTesting();
        PaletteTransferHooks() = {};
        InstallEffectTable();
        src_ = Load("chelsea.png");
        Work().VAzSourceImage = src_;
        Work().FPaletteRefImage = Load("coffee.png");
    }
    gfx::ImagePtr Run(const gfx::ImagePtr& src, int p1 = 100, int p2 = 50, bool preview = false) {
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(src->width(), src->height());
        ProcessEffectOnSurface(src, *d, 406, p1, p2, 50, 50, 50, preview);
        // Runs the calls queued for the UI thread, so their effects are in place before a test
        // looks at the work state.
        ProcessQueuedUiCalls();
        return d->snapshot();
    }
    // Compares all four bytes per pixel over the area of a, whose top left corner lies at (ox, oy)
    // in b. The inner x counts bytes, hence 4 * ox; b must cover the shifted area.
    static int MaxDiff(const gfx::ImagePtr& a, const gfx::ImagePtr& b, int ox = 0, int oy = 0) {
        int m = 0;
        for (int y = 0; y < a->height(); ++y)
            for (int x = 0; x < a->width() * 4; ++x)
                m = std::max(m, std::abs(a->row(y)[x] - b->row(y + oy)[x + 4 * ox]));
        return m;
    }
    gfx::ImagePtr src_;
};

TEST_F(PaletteEffect, RecoloursAndShowsSwatches) {
    const gfx::ImagePtr out = Run(src_);
    EXPECT_GT(MaxDiff(out, src_), 30);
    EXPECT_EQ(Work().FPaletteSwatches.size(), 9u);
}

TEST_F(PaletteEffect, IntensityOnlyReusesTheTable) {
    const gfx::ImagePtr full = Run(src_, 100);
    const gfx::ImagePtr none = Run(src_, 0);
    Run(src_, 40);
    // Three intensities, one build: the strength is applied after the table is made.
    EXPECT_EQ(PaletteTableBuildsForTesting(), 1);
    EXPECT_EQ(MaxDiff(none, src_), 0);  // opaque picture: exactly the input
    Run(src_, 100, 70);  // another palette size: a new table
    EXPECT_EQ(PaletteTableBuildsForTesting(), 2);
}

TEST_F(PaletteEffect, NewReferenceObjectBuildsNewTable) {
    Run(src_);
    // Same pixels in a new object, so reuse goes by the object and not by its content.
    Work().FPaletteRefImage = gfx::Image::CopyPixels(Work().FPaletteRefImage->width(), Work().FPaletteRefImage->height(),
                                                     Work().FPaletteRefImage->pixels(), Work().FPaletteRefImage->rowBytes());
    Run(src_);
    EXPECT_EQ(PaletteTableBuildsForTesting(), 2);
}

TEST_F(PaletteEffect, PreviewOfCropMatchesFullRun) {
    const gfx::ImagePtr full = Run(src_);
    const gfx::ImagePtr crop = src_->subset(QRect(100, 50, 120, 90));
    const gfx::ImagePtr preview = Run(crop, 100, 50, true);
    EXPECT_EQ(MaxDiff(preview, full, 100, 50), 0);
    // The crop run used the table of the full run; one built from the crop's own colours could
    // differ from it.
    EXPECT_EQ(PaletteTableBuildsForTesting(), 1);
}

TEST_F(PaletteEffect, NoUsableReferencePassesThrough) {
    Work().FPaletteRefImage = nullptr;
    EXPECT_EQ(MaxDiff(Run(src_), src_), 0);
    // The loader hook supplies the reference when none is there.
    PaletteTransferHooks().LoadPaletteReference = [](const QString& path) {
        EXPECT_TRUE(path.isEmpty());
        Work().FPaletteRefImage = Load("coffee.png");
        return true;
    };
    EXPECT_GT(MaxDiff(Run(src_), src_), 30);
    // A reference whose pixels are all below half opacity has no sample.
    QImage faint(64, 64, QImage::Format_ARGB32_Premultiplied);
    // Alpha 100 is below half of 255.
    faint.fill(qRgba(50, 40, 30, 100));
    Work().FPaletteRefImage = gfx::Image::FromQImage(faint);
    EXPECT_EQ(MaxDiff(Run(src_), src_), 0);
}

TEST_F(PaletteEffect, SampleIsReducedAndCached) {
    const auto s1 = GetPaletteSample(src_, 0);
    EXPECT_EQ(s1->size(), size_t(200 * 133 * 3));  // 451 x 300 reduced to 200 x 133
    // Pointer equality shows that the cached sample is handed back; the other second argument on
    // the next line gets its own entry.
    EXPECT_EQ(GetPaletteSample(src_, 0).get(), s1.get());
    EXPECT_NE(GetPaletteSample(src_, 1).get(), s1.get());
}

}  // namespace
