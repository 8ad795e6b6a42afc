// The gallery strip in the main window: what reaches it, the hover popups and their timing, the
// context-menu rows, the drop, the full reset; the full-screen view, the about and support
// windows and the panel handlers beside them.
#include "app/FullScreenForm.h"
#include "app/U_CombineImages.h"
#include "app/U_Canvas.h"
#include "app/Splash.h"
#include "app/U_GalleryStrip.h"
#include "app/U_PreviewPanel.h"
#include "app/Unit1_About.h"
#include "app/Unit1_PanelHandlers.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "gfx/Codec.h"
#include "tests/app/AppTestSupport.h"
#include "app/U_CombineImages.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

class GalleryStripTest : public qltest::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ResetVectorDocumentForTesting();
        savedConfirm_ = ConfirmFn;
        ConfirmFn = [](const QString&) { return true; };
    }
    void TearDown() override {
        WaitFor([] { return VectorDrawThreadsRunning() == 0; });
        MainWindowFixture::TearDown();
        ResetVectorDocumentForTesting();
        ConfirmFn = savedConfirm_;
    }
    TGalleryStrip& S() { return *GalleryStripOf(F()); }
    // A picture file the decoder chain opens.
    QString WritePicture(const QString& name, int w, int h, QRgb c) {
        const QString path = dir_.filePath(name);
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(c);
        img.save(path);
        return path;
    }
    QPoint Centre(int index) {
        QWidget* t = reinterpret_cast<QWidget*>(S().Thumbnail(index));
        return t->mapTo(&F(), t->rect().center());
    }
    QTemporaryDir dir_;
    std::function<bool(const QString&)> savedConfirm_;
};

void ExpectRows(const std::vector<std::pair<const char*, bool>>& expected, TGalleryStrip& s, const char* what) {
    ASSERT_EQ(s.Store.Count(), int(expected.size())) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(s.Store.At(int(i)).ShortName, QString::fromUtf8(expected[i].first)) << what << " row " << i;
        EXPECT_EQ(s.Store.At(int(i)).IsSource, expected[i].second) << what << " row " << i;
    }
}

}  // namespace

TEST_F(GalleryStripTest, WhatReachesTheStrip) {
    // Newest first; each step adds to what the step before left.
    ASSERT_TRUE(F().LoadLargeImage(WritePicture(QStringLiteral("meadow.png"), 300, 200, 0xFF60A040)));
    ExpectRows({{"meadow.png", true}}, S(), "an opened picture");

    Work().VAzImage = qltest::SolidImage(300, 200, 0xFF102030);  // an effect's result, published
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    ExpectRows({{"Quillory image", false}, {"meadow.png", true}}, S(), "an effect");

    // "Set as Source" on the effect result: the result shown differs from it, so both come.
    Work().VAzImage = qltest::SolidImage(300, 200, 0xFFFF0000);
    S().ThumbPress(S().Thumbnail(0), Qt::RightButton, Centre(0));
    S().GallerySetAsSource();
    ExpectRows({{"Quillory image", false}, {"Source image", true}, {"Quillory image", false}, {"meadow.png", true}},
               S(), "Set as Source");
    EXPECT_EQ(Work().VAzSourceImage->qimage().pixel(0, 0), 0xFF102030u);

    // The opened picture as source while it is also shown: only the source comes.
    Work().VAzImage = S().Store.Picture(3);
    S().ThumbPress(S().Thumbnail(3), Qt::RightButton, Centre(3));
    S().GallerySetAsSource();
    EXPECT_EQ(S().Store.Count(), 5);
    EXPECT_EQ(S().Store.At(0).ShortName, QStringLiteral("Source image"));

    // Undo adds nothing.
    ASSERT_TRUE(WaitFor([&] { return F().FHistory->CanUndo(); }));
    SpeedButton5Click(F());
    EXPECT_EQ(S().Store.Count(), 5);
    // The full reset empties the strip and closes it.
    S().SetOpen(true);
    FullReset(F());
    EXPECT_EQ(S().Store.Count(), 0);
    EXPECT_EQ(S().ThumbnailCount(), 0);
    EXPECT_FALSE(S().IsOpen());
}

TEST_F(GalleryStripTest, ThumbnailAddedWhileClosedStaysHidden) {
    EXPECT_FALSE(S().IsOpen());
    EXPECT_EQ(S().height(), 20);
    F().InstallPicture(qltest::SolidImage(120, 80, 0xFF336699));
    ASSERT_EQ(S().ThumbnailCount(), 1);
    auto* thumb = reinterpret_cast<QWidget*>(S().Thumbnail(0));
    EXPECT_FALSE(thumb->isVisible());
    S().HistoryToggleClick();
    EXPECT_TRUE(S().IsOpen());
    EXPECT_EQ(S().height(), 110);
    EXPECT_TRUE(thumb->isVisible());
    EXPECT_EQ(S().geometry().bottom(), S().parentWidget()->height() - 1);
    S().HistoryToggleClick();
    EXPECT_FALSE(thumb->isVisible());
    // A click on the toggle label opens the strip once; a click on a thumbnail leaves it open.
    auto* toggle = S().findChild<QLabel*>(QStringLiteral("HistoryToggleLabel"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(S().IsOpen());
    QTest::mouseClick(thumb, Qt::LeftButton);
    EXPECT_TRUE(S().IsOpen());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(S().IsOpen());
}

TEST_F(GalleryStripTest, TooltipFadesAfterAboutFourSecondsAndMagnifierFollows) {
    F().InstallPicture(qltest::SolidImage(800, 600, 0xFF336699));
    S().SetOpen(true);
    QPoint pointer = Centre(0);
    S().PointerPos = [&pointer] { return pointer; };
    auto* thumb = S().Thumbnail(0);
    S().ThumbEnter(thumb, pointer);
    EXPECT_TRUE(S().Popup()->isVisible());
    EXPECT_TRUE(S().Tooltip()->isVisible());
    EXPECT_EQ(S().MagnifyPos(), QPointF(0.5, 0.5));
    EXPECT_LT(S().Popup()->geometry().bottom(), reinterpret_cast<QWidget*>(thumb)->mapTo(&F(), QPoint(0, 0)).y());
    // The lens is built once and kept while the focus stays.
    S().Popup()->grab();
    S().Popup()->grab();
    EXPECT_EQ(S().Lens().Builds(), 1);
    Clock().Advance(3900);
    EXPECT_TRUE(S().Tooltip()->isVisible());
    EXPECT_TRUE(S().Popup()->isVisible());  // the pointer stays on the thumbnail
    Clock().Advance(400);
    EXPECT_FALSE(S().Tooltip()->isVisible());
    // Moving shows it again once it was hidden, and moves the focus.
    S().ThumbMove(thumb, QPoint(0, 0), pointer);
    EXPECT_TRUE(S().Tooltip()->isVisible());
    EXPECT_EQ(S().MagnifyPos(), QPointF(0, 0));
    // The pointer leaves: the hover poll closes both within 200 ms.
    pointer = QPoint(5, 5);
    Clock().Advance(200);
    EXPECT_FALSE(S().Popup()->isVisible());
    EXPECT_FALSE(S().Tooltip()->isVisible());
}

TEST_F(GalleryStripTest, MagnifierOpensBelowWithoutRoomAbove) {
    F().InstallPicture(qltest::SolidImage(800, 600, 0xFF336699));
    S().SetOpen(true);
    S().move(0, 0);  // the strip at the top of the canvas area: 440 px do not fit above it
    QPoint pointer = Centre(0);
    S().PointerPos = [&pointer] { return pointer; };
    auto* thumb = reinterpret_cast<QWidget*>(S().Thumbnail(0));
    S().ThumbEnter(S().Thumbnail(0), pointer);
    const int thumbBottom = thumb->mapTo(&F(), QPoint(0, thumb->height())).y();
    EXPECT_EQ(S().Popup()->y(), thumbBottom + 10);
}

TEST_F(GalleryStripTest, ContextMenuClosesBeyondSixPixels) {
    F().InstallPicture(qltest::SolidImage(800, 600, 0xFF336699));
    S().SetOpen(true);
    QPoint pointer = Centre(0);
    S().PointerPos = [&pointer] { return pointer; };
    S().ThumbPress(S().Thumbnail(0), Qt::RightButton, pointer);
    QWidget* menu = S().ContextMenu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->geometry().bottom() + 1, pointer.y());  // above the press point
    pointer = QPoint(menu->geometry().right() + 6, menu->geometry().center().y());
    Clock().Advance(300);
    EXPECT_TRUE(menu->isVisible());
    pointer.rx() += 1;
    Clock().Advance(150);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(S().ContextMenuImageIndex(), 0);
}

TEST_F(GalleryStripTest, DropOpensOnAnEmptyCanvasAndCombinesOverAnOpenPicture) {
    F().InstallPicture(qltest::SolidImage(64, 48, 0xFF336699));
    Work().VAzImage = qltest::SolidImage(64, 48, 0xFF990000);
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    ASSERT_EQ(S().Store.Count(), 2);
    // Over an open picture the combine tool takes it as its blend picture.
    EXPECT_TRUE(S().DropThumbnail(1));
    auto* combine = qobject_cast<TFrame4*>(F().OverlayFrame());
    ASSERT_TRUE(combine);
    EXPECT_EQ(combine->FBlendImage->qimage().pixel(0, 0), 0xFF336699u);
    EXPECT_EQ(combine->FBaseImage, Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->qimage().pixel(0, 0), 0xFF990000u);
    F().CloseOverlay();
    Work().VAzImage.reset();  // an empty canvas
    Work().VAzSourceImage.reset();
    F().RedrawCanvas();
    const int before = S().Store.Count();
    EXPECT_TRUE(S().DropThumbnail(1));
    ASSERT_TRUE(Work().VAzImage);
    EXPECT_EQ(Work().VAzImage->qimage().pixel(0, 0), 0xFF336699u);
    EXPECT_EQ(Work().VAzSourceImage, Work().VAzImage);
    EXPECT_EQ(S().Store.Count(), before + 1);
    EXPECT_EQ(S().DraggedThumbnailIndex, -1);
}

TEST_F(GalleryStripTest, SetAsResultBringsTheVectorGenerationBack) {
    F().InstallPicture(qltest::SolidImage(100, 80, 0xFF808080));
    gfx::ImagePtr img;
    SetVectorDocument(&img, {qltest::Square(10.5, 10.5, 40, 0xFF2050A0)}, {}, 100, 80, 0xFFFFFFFF, 1, {}, true);
    Work().VAzImage = img;
    F().FHistory->Save(img, Work().VAzSourceImage);
    const int stamp = VectDoc().BaseStamp;
    ASSERT_GT(stamp, 0);
    ASSERT_EQ(S().Store.At(0).VectStamp, stamp);
    // A later raster run: the document is stored as a generation and emptied.
    PushVectorGeneration();
    ClearVectorDocument();
    Work().VAzImage = qltest::SolidImage(100, 80, 0xFF00FF00);
    F().FHistory->Save(Work().VAzImage, Work().VAzSourceImage);
    EXPECT_FALSE(VectorHasShapes());
    S().ThumbPress(S().Thumbnail(1), Qt::RightButton, Centre(1));
    S().GallerySetAsResult();
    EXPECT_TRUE(IsVectorResultImage(Work().VAzImage));
    EXPECT_EQ(VectDoc().BaseStamp, stamp);
    ASSERT_FALSE(VectDoc().regions().empty());
    EXPECT_EQ(VectDoc().regions()[0].Color, 0xFF2050A0u);
}

TEST_F(GalleryStripTest, FilesAreAddedThroughTheDecoderChain) {
    const QString good = WritePicture(QStringLiteral("harbour.png"), 90, 60, 0xFF2266AA);
    const QString bad = dir_.filePath(QStringLiteral("broken.png"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    S().AddFiles({good, bad});
    ASSERT_EQ(S().Store.Count(), 1);
    EXPECT_EQ(S().Store.At(0).ShortName, QStringLiteral("harbour.png"));
    EXPECT_FALSE(S().Store.At(0).IsSource);
    ASSERT_FALSE(messages_.isEmpty());
    EXPECT_TRUE(messages_.last().startsWith(QStringLiteral("Error loading image: "))) << messages_.last().toStdString();
    // The tooltip names the file and the size.
    EXPECT_TRUE(S().Store.Count() == 1 &&
                gallery::TooltipText(S().Store.At(0)).startsWith(QStringLiteral("harbour.png\r\n90 × 60 px\r\n")));
}

TEST_F(GalleryStripTest, FullScreenViewHalvesOnceAndDrawsSmallPicturesDirectly) {
    TFullScreenForm view(&F(), qltest::SolidImage(6000, 4000, 0xFF808080));
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&screen);
        view.Draw(p, QSizeF(1920, 1080), 1);
    }
    ASSERT_TRUE(view.LastDrawn());
    EXPECT_EQ(view.LastDrawn()->size(), QSize(1470, 980));
    EXPECT_EQ(screen.pixel(5, 5), 0xFFFFFFFFu);       // white around
    EXPECT_EQ(screen.pixel(960, 540), 0xFF808080u);  // the picture in the middle
    {
        QPainter p(&screen);
        view.Draw(p, QSizeF(1920, 1080), 1);
    }
    EXPECT_EQ(view.Scaled().Builds(), 1);  // the repaint reused it
    const gfx::ImagePtr small = qltest::SolidImage(640, 480, 0xFF808080);
    TFullScreenForm smallView(&F(), small);
    {
        QPainter p(&screen);
        smallView.Draw(p, QSizeF(1920, 1080), 1);
    }
    EXPECT_EQ(smallView.LastDrawn(), small);
    EXPECT_EQ(smallView.Scaled().Builds(), 0);
}

TEST_F(GalleryStripTest, AboutWindowAndSupportPanel) {
    // The start-up animation: the square fades out from 4 s to 5.5 s; the logo fades in.
    EXPECT_DOUBLE_EQ(TForm2::LookAt(3999).Rect, 1);
    EXPECT_DOUBLE_EQ(TForm2::LookAt(4750).Rect, 0.5);
    EXPECT_DOUBLE_EQ(TForm2::LookAt(5500).Rect, 0);
    EXPECT_DOUBLE_EQ(TForm2::LookAt(100).Logo, 0);
    EXPECT_DOUBLE_EQ(TForm2::LookAt(3600).Logo, 1);
    QLLogoClick(F());
    ASSERT_TRUE(Form2);
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_DOUBLE_EQ(Form2->Look().Rect, 1);  // back from the start-up fade
    EXPECT_DOUBLE_EQ(Form2->Look().Logo, 1);
    Form2->hide();
    delete Form2;
    Form2 = nullptr;

    SpeedButton9Click(F());
    QWidget* panel = SupportPanel(F());
    ASSERT_TRUE(panel && panel->isVisible());
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("Text1"))->text(), SupportMessage());
    EXPECT_EQ(SupportMessage().count(QStringLiteral("\n\n")), 2);
    // No payment address is built in: no donation button.
    EXPECT_FALSE(DonationOffered());
    EXPECT_FALSE(panel->findChild<QPushButton*>(QStringLiteral("BuyCoffeeButton"))->isVisible());
    panel->findChild<QPushButton*>(QStringLiteral("CancelCoffeeButton"))->click();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(GalleryStripTest, PanelHandlers) {
    QWidget host;
    auto* printers = new QComboBox(&host);
    printers->addItems({QStringLiteral("A"), QStringLiteral("B")});
    auto* mode = new QComboBox(&host);
    mode->addItems({QStringLiteral("Best Fit"), QStringLiteral("Stretch to Fill"), QStringLiteral("Original Size")});
    auto* dpi = new QSpinBox(&host);
    int refreshed = 0;
    WirePrintPanelHandlers(printers, mode, dpi, [&refreshed] { ++refreshed; });
    EXPECT_FALSE(dpi->isEnabled());
    for (int item : {2, 1, 2, 0}) {
        mode->setCurrentIndex(item);
        EXPECT_EQ(dpi->isEnabled(), item == 2) << item;
    }
    EXPECT_EQ(refreshed, 4);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(printers, &leave);  // never widened: still 130
    EXPECT_EQ(printers->width(), 130);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(printers, &enter);
    EXPECT_EQ(printers->width(), 200);
    QApplication::sendEvent(printers, &leave);
    EXPECT_EQ(printers->width(), 130);

    // "100%" at zoom 1 still restarts the debounce.
    TPreviewImage& preview = *F().Image1;
    Work().FPreviewZoomFactor = 1.0f;
    preview.PreviewDebounceTimer->SetEnabled(false);
    Label22Click(preview);
    EXPECT_TRUE(preview.PreviewDebounceTimer->Enabled());
    EXPECT_EQ(preview.Label22->text(), QStringLiteral("100%"));
    Work().FPreviewZoomFactor = 2.5f;
    Label22Click(preview);
    EXPECT_FLOAT_EQ(Work().FPreviewZoomFactor, 1.0f);

    // "Show original image": the divider shows only while checked; unchecking keeps its place.
    F().InstallPicture(qltest::SolidImage(400, 300, 0xFF808080));
    CheckBox1Change(F(), true);
    EXPECT_TRUE(F().SkPaintBox1->SplitView());
    const float x = F().SkPaintBox1->Controller().FDividerX;
    CheckBox1Change(F(), false);
    EXPECT_FALSE(F().SkPaintBox1->SplitView());
    EXPECT_EQ(F().SkPaintBox1->Controller().FDividerX, x);
}
