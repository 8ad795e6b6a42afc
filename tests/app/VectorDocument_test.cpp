// The main window with a vector result: saving as SVG (and sharp-edged rasters), undo and redo
// bringing the vector form back, and the canvas's sharp view at 400 %.
#include "app/U_Canvas.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "gfx/Codec.h"
#include "tests/app/AppTestSupport.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <QFile>
#include <QTemporaryDir>

namespace {

class VectorDocumentTest : public qltest::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ResetVectorDocumentForTesting();
    }
    void TearDown() override {
        WaitFor([] { return VectorDrawThreadsRunning() == 0; });
        MainWindowFixture::TearDown();
        ResetVectorDocumentForTesting();
    }
    // A vector result shown as the current picture, saved into the history as the runner does.
    gfx::ImagePtr ShowVectorResult(gfx::Color c) {
        gfx::ImagePtr img;
        SetVectorDocument(&img, {qltest::Square(10.5, 10.5, 40, c)}, {}, 100, 80, 0xFFFFFFFF, 1, {}, true);
        Work().VAzImage = img;
        F().FHistory->Save(img, Work().VAzSourceImage);
        F().RedrawCanvas();
        return img;
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(VectorDocumentTest, SavesSvgAndSharpRasters) {
    F().InstallPicture(qltest::SolidImage(100, 80, 0xFF808080));
    ShowVectorResult(0xFF2050A0);
    const QString svg = dir.filePath(QStringLiteral("v.svg"));
    ASSERT_TRUE(SaveDisplayedPicture(F(), svg));
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Created with Quillory"));
    // Without antialiasing a raster save is the sharp-edged rendering.
    Work().FSvgAntiAlias = false;
    const QString png = dir.filePath(QStringLiteral("v.png"));
    ASSERT_TRUE(SaveDisplayedPicture(F(), png));
    const gfx::DecodeResult r = gfx::DecodeFile(png);
    ASSERT_TRUE(r.ok());
    for (int x = 8; x < 14; ++x) {
        const QRgb p = r.image->qimage().pixel(x, 30);
        EXPECT_TRUE(p == 0xFFFFFFFFu || p == 0xFF2050A0u) << x << " " << std::hex << p;
    }
    // A write that cannot happen reports it.
    EXPECT_FALSE(SaveDisplayedPicture(F(), dir.filePath(QStringLiteral("missing/v.svg"))));
    EXPECT_TRUE(messages_.last().startsWith(QStringLiteral("Error saving image: ")));
}

TEST_F(VectorDocumentTest, UndoAndRedoBringTheVectorFormBack) {
    F().InstallPicture(qltest::SolidImage(100, 80, 0xFF808080));
    ShowVectorResult(0xFF2050A0);
    // The next full run stores the document and empties it; its raster result follows.
    PushVectorGeneration();
    ClearVectorDocument();
    Work().VAzImage = qltest::SolidImage(100, 80, 0xFF00FF00);
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    ASSERT_TRUE(WaitFor([&] { return F().FHistory->CanUndo(); }));
    SpeedButton5Click(F());  // undo
    ASSERT_TRUE(IsVectorResultImage(Work().VAzImage));
    EXPECT_EQ(VectDoc().regions()[0].Color, 0xFF2050A0u);
    const QString svg = dir.filePath(QStringLiteral("again.svg"));
    EXPECT_TRUE(SaveDisplayedPicture(F(), svg));
    SpeedButton6Click(F());  // redo: a raster picture again
    EXPECT_FALSE(IsVectorResultImage(Work().VAzImage));
    EXPECT_FALSE(SaveDisplayedPicture(F(), svg));
}

TEST_F(VectorDocumentTest, ZoomedVectorResultIsDrawnSharp) {
    F().InstallPicture(qltest::SolidImage(100, 80, 0xFF808080));
    ShowVectorResult(0xFF2050A0);
    canvas::TCanvasController& c = F().SkPaintBox1->Controller();
    c.ZoomAt(4, QPointF(c.ImageScreenRect().center()), 0.5f);
    c.FinishZoom();
    // The first frame draws the raster picture and asks for a view; the 150 ms timer builds it.
    (void)F().SkPaintBox1->grab();
    EXPECT_TRUE(VectorViewRequested());
    Clock().Advance(200);
    ASSERT_TRUE(WaitFor([] { return VectorViewGeneration() == 1; }));
    const QImage shot = F().SkPaintBox1->grab().toImage();
    EXPECT_FALSE(VectorViewRequested());
    // The square's left edge at document x = 10.5: at 400 % the sharp view has at most two
    // blended pixels across it where the scaled raster has a soft ramp.
    const QRectF r = c.ImageScreenRect().translated(-c.ViewportPos);
    const double k = F().SkPaintBox1->devicePixelRatioF();
    const int y = int((r.top() + 30 * 4) * k);
    int blended = 0;
    for (int x = int((r.left() + 6 * 4) * k); x < int((r.left() + 15 * 4) * k); ++x) {
        const QRgb p = shot.pixel(x, y);
        if (qRed(p) > 0x30 && qRed(p) < 0xF0) ++blended;
    }
    EXPECT_LE(blended, int(2 * k + 2));
    // Back to 100 %: the view is dropped.
    c.ZoomAt(1, QPointF(c.ImageScreenRect().center()), 0.5f);
    c.FinishZoom();
    (void)F().SkPaintBox1->grab();
    EXPECT_FALSE(VectorViewRequested());
}
