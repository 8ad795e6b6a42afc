/*
 * Tests which picture an effect paints over: none, the displayed result, a cut of it, or an
 * override set for the calling thread. The answer depends on the working state, on the run context
 * of the asking thread and on the effect number, so the tests change one of these at a time.
 * OnPreviewWorker asks from a thread of its own with a fresh context, while the test thread serves
 * queued calls. The multiply step and the previous-result cut are called directly.
 */
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "tests/core/EngineTestSupport.h"
#include <thread>

using namespace qltest;

namespace {

class KeptTest : public EngineTest {
protected:
    // Returns what a run on another thread would get. The test thread must drain calls before it
    // joins, because a worker waiting for it would otherwise never finish; kept is read only after
    // the join.
    gfx::ImagePtr OnPreviewWorker(QRect pr, int effect, bool preview) {
        gfx::ImagePtr kept;
        std::atomic<bool> done{false};
        std::thread t([&] {
            auto ctx = std::make_shared<TRunContext>();
            ctx->IsPreview = preview;
            ctx->PreviewRect = pr;
            TRunContextScope scope(ctx);
            kept = KeptPictureFor(effect, preview);
            done = true;
        });
        EXPECT_TRUE(DrainUntil([&] { return done.load(); }));
        t.join();
        return kept;
    }
};

TEST_F(KeptTest, OnlyThePencilAndInkEffectsKeepThePicture) {
    for (int n : {100, 101, 102, 200, 201}) EXPECT_TRUE(IsKeptPictureEffect(n)) << n;
    for (int n : {99, 103, 104, 202, 203, 204, 300}) EXPECT_FALSE(IsKeptPictureEffect(n)) << n;
}

TEST_F(KeptTest, KeptPictureFollowsTheEraseSwitchAndThePreviewRectangle) {
    Work().VAzImage = SolidImage(50, 40, 0xFF112233);
    // With erasing on, a run starts from an empty canvas, so there is no kept picture.
    Work().FEraseBdChecked = true;
    EXPECT_FALSE(OnPreviewWorker(QRect(), 100, false));

    Work().FEraseBdChecked = false;
    // A full run gets the displayed picture object itself, not a cut.
    EXPECT_EQ(OnPreviewWorker(QRect(), 100, false), Work().VAzImage);
    EXPECT_FALSE(OnPreviewWorker(QRect(), 103, false));

    // From (40, 30) in a 50 x 40 picture, 10 columns and 10 rows of the 20 x 20 rectangle remain.
    const gfx::ImagePtr cut = OnPreviewWorker(QRect(40, 30, 20, 20), 201, true);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), QSize(10, 10));  // cut at the picture's edge
    EXPECT_FALSE(OnPreviewWorker(QRect(60, 0, 10, 10), 201, true));  // outside the displayed picture

    Work().VAzImage.reset();  // nothing displayed: no kept picture for either kind
    EXPECT_FALSE(OnPreviewWorker(QRect(0, 0, 5, 5), 100, true));
    EXPECT_FALSE(OnPreviewWorker(QRect(), 100, false));
}

TEST_F(KeptTest, OverrideOfTheCallingThreadIsUsedUncut) {
    Work().VAzImage = SolidImage(50, 40, 0xFF112233);
    Work().FEraseBdChecked = false;
    const gfx::ImagePtr over = SolidImage(30, 30, 0xFF445566);
    SetKeptPictureOverride(over);
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = true;
    ctx->PreviewRect = QRect(0, 0, 5, 5);
    {
        TRunContextScope scope(ctx);
        // The preview rectangle is 5 x 5, yet the 30 x 30 override comes back whole.
        EXPECT_EQ(KeptPictureFor(100, true), over);
    }
    // Another thread's runs (a preview beside the effect brush) do not see it.
    EXPECT_EQ(OnPreviewWorker(QRect(), 100, false), Work().VAzImage);
    // The override belongs to the thread, not to the scope, so it has to be cleared by hand before
    // later tests run here.
    SetKeptPictureOverride(nullptr);
}

TEST_F(KeptTest, MultiplyOverKeptPicture) {
    // Kept: half-transparent red over the white paper; drawing: opaque grey, half-transparent blue,
    // and nothing.
    QImage kept(3, 1, QImage::Format_ARGB32_Premultiplied);
    kept.fill(QColor::fromRgba(0x80FF0000));  // premultiplied: red 128, alpha 128
    auto dest = gfx::Surface::MakeRaster(4, 1);
    uint32_t* px = reinterpret_cast<uint32_t*>(dest->pixels());
    px[0] = 0xFF808080;
    px[1] = 0x80000080;
    px[2] = 0x00000000;
    px[3] = 0xFF808080;  // beyond the kept picture: white paper under it
    MultiplyOverKeptPicture(gfx::Image::FromQImage(kept), dest.get());
    const uint32_t* out = reinterpret_cast<const uint32_t*>(dest->peekPixels());
    // paper+kept: R 255, G 127, B 127
    EXPECT_EQ(out[0], 0xFF804040u);
    // Premultiplied multiply with half of the ground showing through: red 255 * 127 / 255 = 127,
    // green 127 * 127 / 255 = 63, blue (128 * 127 + 127 * 127) / 255 = 127.
    EXPECT_EQ(out[1], 0xFF7F3F7Fu);
    // An empty drawing pixel shows paper and kept picture unchanged.
    EXPECT_EQ(out[2], 0xFFFF7F7Fu);
    EXPECT_EQ(out[3], 0xFF808080u);

    auto untouched = gfx::Surface::MakeRaster(2, 2);
    MultiplyOverKeptPicture(nullptr, untouched.get());
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(untouched->peekPixels())[0], 0u);
}

TEST_F(KeptTest, PreviousResultForCropsToThePictureAndCutsEmptyToNull) {
    Work().VAzImage = SolidImage(20, 10, 0xFF000000);
    EXPECT_EQ(GetPreviousResultFor(false, QRect()), Work().VAzImage);
    // 20 - 15 = 5 columns and 10 - 5 = 5 rows are left.
    EXPECT_EQ(GetPreviousResultFor(true, QRect(15, 5, 10, 10))->size(), QSize(5, 5));
    EXPECT_FALSE(GetPreviousResultFor(true, QRect(30, 0, 4, 4)));
    Work().FEraseBdChecked = false;
    EXPECT_TRUE(PreviewPaintsOverResult(true));
    EXPECT_FALSE(PreviewPaintsOverResult(false));
    Work().FEraseBdChecked = true;
    EXPECT_FALSE(PreviewPaintsOverResult(true));
}

}  // namespace
