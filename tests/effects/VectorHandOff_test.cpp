// A full run of the line halftone with its "SVG format" switch ends in the vector document, which
// stands for the published picture and saves as an SVG file; without the switch the document
// stays empty until the pending result is asked for.
#include "core/U_EffectRunner.h"
#include "core/U_EffectServices.h"
#include "core/U_PendingVector.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include "gfx/Surface.h"
#include "tests/support/GuiApplication.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include "vector/U_VectPending.h"
#include "vector/U_VectSvg.h"
#include <QFile>
#include <QTemporaryDir>
#include "tests/vector/VectTestSupport.h"
#include <gtest/gtest.h>

namespace {

class VectorHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        qltest::EnsureGuiApplication();
        SetUiThread();
        InstallEffectTable();
        ResetVectorDocumentForTesting();
    }
    void TearDown() override {
        Work().FPaletteKnifeVector = false;
        ClearPendingVector();
        ResetVectorDocumentForTesting();
    }
    // A full run as the runner makes it, with the publishing step's hand-over of the result.
    gfx::ImagePtr FullRun(const gfx::ImagePtr& src) {
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
        ProcessEffectOnSurface(src, *s, 506, 19, 75, 30, 0, 100, false);
        ProcessQueuedUiCalls();
        gfx::ImagePtr result = s->snapshot();
        if (EffectServices().VectorHasRegions()) EffectServices().SetVectResultImage(result);
        return result;
    }
};

}  // namespace

TEST_F(VectorHandOff, LineHalftoneWithSvgSwitchSavesAsSvg) {
    const gfx::ImagePtr src = vtest::GradientScene(120, 90);
    Work().FPaletteKnifeVector = true;
    const gfx::ImagePtr result = FullRun(src);
    ASSERT_TRUE(IsVectorResultImage(result));
    const TVectDocument& d = VectDoc();
    EXPECT_EQ(d.Width, 120);
    EXPECT_EQ(d.Height, 90);
    EXPECT_EQ(d.Backdrop, 0xFFFFFFFFu);
    EXPECT_GT(d.regions().size(), 20u);
    EXPECT_EQ(d.regions().size(), PendingVector().Regions.size());

    // What the document renders is what the run painted.
    const gfx::ImagePtr again = RenderVectorDocument(120, 90, true);
    ASSERT_TRUE(again);
    double diff = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            for (int c = 0; c < 3; ++c)
                diff += std::abs(int(again->pixels()[y * again->rowBytes() + 4 * x + c]) -
                                 int(result->pixels()[y * result->rowBytes() + 4 * x + c]));
    EXPECT_LT(diff / (120 * 90 * 3), 1.0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("halftone.svg"));
    ASSERT_EQ(SaveVectorDocumentSvg(file, true), QString());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray svg = f.readAll();
    EXPECT_TRUE(svg.contains("<!-- Created with Quillory Tessane - Vectorize effect -->"));
    EXPECT_EQ(svg.count("<path "), qsizetype(d.regions().size()));

    // The next full run stores this document as a generation before emptying it.
    const int stamp = d.ImageStamp;
    const size_t count = d.regions().size();
    Work().FPaletteKnifeVector = false;
    const gfx::ImagePtr raster = FullRun(src);
    EXPECT_FALSE(IsVectorResultImage(raster));
    EXPECT_FALSE(VectorHasShapes());
    ASSERT_TRUE(RestoreVectorGeneration(stamp));
    EXPECT_EQ(VectDoc().regions().size(), count);
}

TEST_F(VectorHandOff, RasterRunCommitsOnlyWhenAsked) {
    const gfx::ImagePtr src = vtest::GradientScene(100, 70);
    FullRun(src);
    EXPECT_FALSE(VectorHasShapes());
    ASSERT_TRUE(bool(PendingVector().Source));
    const gfx::ImagePtr vec = CommitPendingVectorRegions(true);  // the palette-knife switch's call
    ASSERT_TRUE(vec);
    EXPECT_FALSE(bool(PendingVector().Source));
    EXPECT_TRUE(IsVectorResultImage(vec));
    EXPECT_EQ(vec->width(), 100);
    // A second call makes a new document from the same data.
    const int before = VectDoc().BaseStamp;
    ASSERT_TRUE(CommitPendingVectorRegions(false) == nullptr);
    EXPECT_GT(VectDoc().BaseStamp, before);
    EXPECT_TRUE(VectorHasShapes());
}
