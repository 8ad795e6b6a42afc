/*
 * Runs the commands that bring pictures in and out of the main window: opening, saving, copying,
 * pasting and printing. Files are written into a temporary folder, commands go through the window
 * or the system clipboard, and the outcome is read from the shared work state. Refused commands
 * must leave that state as it was; where the user is told, the last collected message is compared.
 */
#include "tests/app/AppTestSupport.h"
#include "app/Unit1_PictureCommands.h"
#include "app/doc/U_PictureFiles.h"
#include "gfx/Codec.h"
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QPrinter>
#include <QTemporaryDir>
#include <QUrl>

namespace {

class PictureCommandsTest : public qltest::MainWindowFixture {
protected:
    // Removed with its contents when the fixture is destroyed, so the tests need not delete their
    // files.
    QTemporaryDir dir;
    // Returns the full path. EncodeToFile reports an error as text, so an empty result means
    // success.
    QString WriteJpeg(const QString& name, int w, int h) {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(gfx::EncodeToFile(*qltest::SolidImage(w, h, 0xFF3060A0), p, gfx::ImageFormat::Jpeg).isEmpty());
        return p;
    }
};

TEST_F(PictureCommandsTest, OpenInstallsOnePictureAndBrokenFilesKeepTheOld) {
    const QString p = WriteJpeg("cat.jpg", 70, 50);
    ASSERT_TRUE(F().LoadLargeImage(p));
    TWorkState& w = Work();
    ASSERT_TRUE(w.VAzImage);
    // An opened file gives one object used both as picture and as source, unlike a paste, which
    // makes two.
    EXPECT_EQ(w.VAzImage, w.VAzSourceImage);
    EXPECT_EQ(w.VAzImage->width(), 70);
    EXPECT_EQ(w.FSourceFileName, p);
    EXPECT_EQ(w.PreviewStartX, 0);  // the middle less 100, clamped into the picture by the side preview
    const gfx::ImagePtr before = w.VAzImage;
    QFile bad(dir.filePath("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by junk: the type is recognisable, but decoding has to fail.
    bad.write("\x89PNG\r\n\x1a\n broken");
    bad.close();
    EXPECT_FALSE(F().LoadLargeImage(bad.fileName()));
    EXPECT_EQ(messages_.last(), QStringLiteral("Failed to load image: ") + bad.fileName());
    EXPECT_EQ(w.VAzImage, before);
    EXPECT_EQ(w.FSourceFileName, p);
}

TEST_F(PictureCommandsTest, OpenWhileAFullRunIsActiveIsRefused) {
    const QString p = WriteJpeg("a.jpg", 20, 20);
    ASSERT_TRUE(F().LoadLargeImage(p));
    const gfx::ImagePtr before = Work().VAzImage;
    // Imitates a running effect by its number alone; -1 means that none is running.
    Work().FCurrentEffectNumber = 401;
    EXPECT_FALSE(F().LoadLargeImage(WriteJpeg("b.jpg", 30, 30)));
    EXPECT_EQ(messages_.last(), QStringLiteral("Please wait for the current effect to finish."));
    EXPECT_EQ(Work().VAzImage, before);
    SpeedButton4Click(F());  // paste does nothing either
    EXPECT_EQ(Work().VAzImage, before);
    Work().FCurrentEffectNumber = -1;
}

TEST_F(PictureCommandsTest, SaveWritesTheRecordAndRefusesSvgForRasterResults) {
    F().InstallPicture(qltest::SolidImage(40, 30, 0xFF102030));
    const QString jpg = dir.filePath("out.jpg");
    ASSERT_TRUE(SaveDisplayedPicture(F(), jpg));
    QFile f(jpg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The saved bytes must contain the segment built for the current DPI setting.
    EXPECT_TRUE(f.readAll().contains(ExifDpiSegment(SaveDpi.load())));
    EXPECT_FALSE(Work().FImageDirty);
    EXPECT_FALSE(SaveDisplayedPicture(F(), dir.filePath("out.svg")));
    EXPECT_TRUE(messages_.last().startsWith("To save as SVG"));
    // The refusal must come before the file is created, so that no empty .svg is left behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("out.svg")));
}

TEST_F(PictureCommandsTest, CopyKeepsTransparencyPasteMakesTwoPictures) {
    // Fully transparent input: the alpha of 0 has to survive the trip through the clipboard.
    CopyQLYImageToClipboard(qltest::SolidImage(8, 6, 0x00000000));
    gfx::ImagePtr img;
    ASSERT_TRUE(PasteFromClipboardToQLYSourceImage(F(), img));
    EXPECT_EQ(qAlpha(img->qimage().pixel(3, 3)), 0);
    CopyQLYImageToClipboard(qltest::SolidImage(8, 6, 0xFF00FF00));
    SpeedButton4Click(F());
    const TWorkState& w = Work();
    ASSERT_TRUE(w.VAzImage && w.VAzSourceImage);
    // Two objects with equal pixels, so the pointers differ while the contents match.
    EXPECT_NE(w.VAzImage, w.VAzSourceImage);
    EXPECT_EQ(w.VAzImage->qimage(), w.VAzSourceImage->qimage());
    EXPECT_TRUE(w.FSourceFileName.isEmpty());
}

TEST_F(PictureCommandsTest, PasteSvgTextOnlyWithTheExactMarker) {
    QGuiApplication::clipboard()->setText("<svg xmlns='http://www.w3.org/2000/svg' width='12' height='9'><rect width='12' height='9' fill='blue'/></svg>");
    gfx::ImagePtr img;
    ASSERT_TRUE(PasteFromClipboardToQLYSourceImage(F(), img));
    // A small drawing opens enlarged to 1024 on its longer side ("svgopensize" automatic).
    EXPECT_EQ(img->width(), 1024);
    // The same tag in capitals is not taken as SVG.
    QGuiApplication::clipboard()->setText("<SVG width='12' height='9'></SVG>");
    EXPECT_FALSE(PasteFromClipboardToQLYSourceImage(F(), img));
    QGuiApplication::clipboard()->setText("just text");
    EXPECT_FALSE(PasteFromClipboardToQLYSourceImage(F(), img));
}

TEST_F(PictureCommandsTest, PasteOpensACopiedPictureFile) {
    const QString p = WriteJpeg("copied.jpg", 33, 22);
    // The clipboard takes ownership in setMimeData, so this object is not deleted here.
    auto* md = new QMimeData;
    md->setUrls({QUrl::fromLocalFile(p)});
    QGuiApplication::clipboard()->setMimeData(md);
    EXPECT_EQ(ClipboardFileName(), p);
    SpeedButton4Click(F());
    // A file copied as a URL is opened as a file and keeps its name, whereas pasted pixels leave
    // the name empty.
    EXPECT_EQ(Work().FSourceFileName, p);
    EXPECT_EQ(Work().VAzImage->width(), 33);
}

TEST_F(PictureCommandsTest, PrintsToAPdfFile) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath("page.pdf");
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    PrintPicture(printer, *qltest::SolidImage(300, 200, 0xFFFF0000), TPrintScale::BestFit, 10, 300);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The printed page is checked by the PDF header, a minimum size and the page box entry, not by
    // its look.
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_GT(bytes.size(), 1000);
    EXPECT_TRUE(bytes.contains("/MediaBox"));
}

}  // namespace
