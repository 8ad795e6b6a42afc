// Every kind of save on a full disk: the failure is reported and the old file is kept whole.
#include "app/doc/U_ParamFiles.h"
#include "app/doc/U_PictureFiles.h"
#include "core/U_Settings.h"
#include "gfx/Image.h"
#include "tests/support/GuiApplication.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using qltest::ReadAll;
using qltest::WriteAll;

// Writes until the file system refuses even a single byte more.
void Fill(const QString& path) {
    // The caller removes this file after each case, so opening it creates a new one that takes up
    // whatever room the save under test left.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray block(4096, 'f');
    // A short write still returns a positive count, so this loop ends only once a write stores
    // nothing. The single-byte loop after it then uses up any gap too small to take a block.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {}
    while (::write(fd, "f", 1) > 0) {}
    ::close(fd);
}

// The three channels vary across the picture, giving the encoders real content. The colours are
// opaque, so premultiplied storage leaves them unchanged.
gfx::ImagePtr Gradient(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x * y) & 255));
    return gfx::Image::FromQImage(img);
}

struct TTable {
    TParamTable T;
};

class FullDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qltest::EnsureGuiApplication();
    }
    void SetUp() override {
        // A skip in SetUp leaves out the test body, but TearDown still runs.
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        folder_ = home_.documents() + "/Quillory";
        ASSERT_TRUE(QDir().mkpath(folder_));
        if (::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        // Set only after the mount succeeded, so that TearDown does not unmount a folder that was
        // never mounted.
        mounted_ = true;
        ResetSettingsForTesting();
    }
    void TearDown() override {
        ResetSettingsForTesting();
        // MNT_DETACH takes the mount out of the tree even while something in it is still open.
        // home_ is destroyed after TearDown, so its folder no longer holds the mount by then.
        if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    qltest::TempHome home_;
    QString folder_;
    bool mounted_ = false;
};

struct SaveCase {
    const char* name;
    QString file;
    std::function<QString(const QString&)> save;  // the error shown to the user, empty on success
};

TEST_F(FullDisk, EverySaveFailsVisiblyAndKeepsTheOldFile) {
    // The save functions capture the picture and the table by reference, so both are declared
    // before the cases and outlive them.
    const gfx::ImagePtr picture = Gradient(64, 48);
    auto table = std::make_unique<TTable>();
    table->T[1][0] = {20, 50, 65, 5, 80, "edge threshold", "edge darkness", "brightness", "contrast", "color intensity"};
    const SaveCase cases[] = {
        {"settings", "settings.txt",
         [](const QString&) {
             // This save takes no path. It belongs in the loop because the settings file lies in
             // the same mounted folder, which the check for changed bytes confirms.
             SetSetting("dpi", "300");
             return SaveSettings() ? QString() : QStringLiteral("settings not saved");
         }},
        {"parameter file", "look.qly",
         [&](const QString& p) {
             try {
                 WriteParameterFile(p, table->T);
                 return QString();
             } catch (const EParamFileError& e) {
                 return e.Message();
             }
         }},
        {"jpeg", "photo.jpg", [&](const QString& p) { return SaveImageByExtension(*picture, p, 90, 300); }},
        {"png", "photo.png", [&](const QString& p) { return SaveImageByExtension(*picture, p, 90, 300); }},
    };
    const QByteArray old = "dpi=72\r\nold bytes the user cares about\r\n";
    const QString filler = folder_ + "/filler";
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString p = folder_ + "/" + c.file;
        WriteAll(p, old);
        ResetSettingsForTesting();
        // The save works while there is room...
        ASSERT_EQ(c.save(p), QString());
        // Shows that the save really writes to p. Without this, a save that went elsewhere would
        // pass the later check that the old bytes are intact.
        ASSERT_NE(ReadAll(p), old);
        WriteAll(p, old);
        ResetSettingsForTesting();
        // ...and on a full disk it fails, saying so.
        Fill(filler);
        EXPECT_FALSE(c.save(p).isEmpty());
        EXPECT_EQ(ReadAll(p), old);
        // Hidden files are listed as well, so a leftover temporary file with a leading dot would
        // also break the comparison.
        QStringList expected{c.file, "filler"};  // no temporary file is left behind
        expected.sort();
        EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        // Frees the space again, since the next case must first succeed.
        QFile::remove(filler);
        QFile::remove(p);
    }
}

}  // namespace
