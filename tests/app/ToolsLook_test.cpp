// Screenshots of the second picture tools for a look by eye, only with QL_SHOT_DIR=<folder> (and a
// real display: run under Xvfb with a window manager). Each scene is saved from the screen with
// ImageMagick's import, once per theme; QT_SCALE_FACTOR sets the interface zoom.
#include "app/U_Canvas.h"
#include "app/U_CombineImages.h"
#include "app/U_TextToolUI.h"
#include "assets/U_repository.h"
#include "gfx/Codec.h"
#include "tests/app/AppTestSupport.h"
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QThread>

namespace {

class ToolsLook : public qltest::MainWindowFixture {
protected:
    void Shot(const QString& name) {
        // Only the main window and what it shows (the splash of the start may still stand).
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &F() && w->isVisible() && !F().isAncestorOf(w) && w->inherits("TForm2")) w->hide();
        for (int i = 0; i < 30; ++i) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
        const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
        QProcess::execute(QStringLiteral("import"), {"-window", "root", QDir(dir).filePath(name + ".png")});
    }
    gfx::ImagePtr Photo(const char* name) {
        return gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/") + QString::fromLatin1(name)).image;
    }
};

TEST_F(ToolsLook, TextWatermarkCombineAndFrames) {
    const QString dir = QString::fromLocal8Bit(qgetenv("QL_SHOT_DIR"));
    if (dir.isEmpty()) GTEST_SKIP() << "QL_SHOT_DIR not set";
    QDir().mkpath(dir);
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    const QString zoom = QString::number(qRound((scale.isEmpty() ? 1.0 : scale.toDouble()) * 100));
    F().showMaximized();
    CreateForm3();
    // QL_SHOT_THEME=light or dark: one theme per run, each from a fresh window.
    const QByteArray only = qgetenv("QL_SHOT_THEME");
    for (bool light : {false, true}) {
        if (!only.isEmpty() && (only == "light") != light) continue;
        const QString tag = (light ? QStringLiteral("light_") : QStringLiteral("dark_")) + zoom;
        F().SetLightMode(light);
        F().InstallPicture(Photo("opencv_leuven_street.jpg"));
        F().CalculateBestFitAndCenter();
        // Text at the picture's right edge, turned, in three scripts; a turned watermark.
        F().Label9Click();
        TTextToolUI& t = TTextToolUI::Of(F());
        t.TextToolEdit->setText(QStringLiteral("Quillory Привет 世界"));
        emit t.TextToolEdit->textEdited(t.TextToolEdit->text());
        t.Text.Size = 60;
        t.Text.Angle = -25;
        t.Text.Pos = QPointF(Work().VAzImage->width() - 420, 300);
        t.LoadWatermarkFile(QStringLiteral(QL_TESTDATA_DIR "/photos/coffee.png"));
        t.Wm.Angle = 33;
        t.Wm.Alpha = 0.7f;
        t.FWmRotating = true;  // shows the angle label
        F().SkPaintBox1->update();
        Shot("text_" + tag);
        t.FWmRotating = false;
        F().ApplyTextButtonClick();
        Shot("text_applied_" + tag);
        // A framed picture combined with one of another size.
        Form3->Frame() = Form3->FrameList().at(1).Bitmap;
        F().ApplySelectedFrame(30, 0xFFFFFFFF);
        WaitFor([] { return Work().FCurrentEffectNumber == -1; });
        F().ShowCombineImagesFrame(Photo("chelsea.png"));
        if (auto* c = qobject_cast<TFrame4*>(F().OverlayFrame())) {
            c->ComboBox1->setCurrentIndex(2);
            c->TrackBar1->setValue(60);
            c->Timer1Timer();
            // Fitted into the preview.
            const double bw = c->SkPaintBox1->width(), bh = c->SkPaintBox1->height();
            c->FZoomFactor = float(std::min(bw / c->Layout().Size.width(), bh / c->Layout().Size.height()));
            c->FPanOffset = QPointF((bw - c->Layout().Size.width() * c->FZoomFactor) / 2,
                                    (bh - c->Layout().Size.height() * c->FZoomFactor) / 2);
            c->SkPaintBox1->update();
            Shot("combine_" + tag);
            c->ZoomAt(4, QRectF(c->SkPaintBox1->rect()).center());
            Shot("combine_zoomed_" + tag);
            c->Button1Click();
            WaitFor([this] { QApplication::processEvents(); return F().OverlayFrame() == nullptr; }, 3000);
            Shot("combined_" + tag);
        }
        F().ShowFrameGallery();
        Shot("frames_" + tag);
        F().CloseOverlay();
        F().ShowTextureGallery();
        Shot("textures_" + tag);
        F().CloseOverlay();
    }
}

}  // namespace
