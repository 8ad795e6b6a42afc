// The batch's window-free rules: the accepted files, result names that never land on a file that
// exists, the folder scan (earlier results, links, FIFOs, a link loop) and the destination.
#include "app/doc/U_BatchRules.h"
#include "tests/support/GuiApplication.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace batch;

// The ASSERT ends only this helper when the file cannot be opened; the calling test is marked as
// failed but runs on. The byte is on disk when the function returns, because f closes as it goes
// out of scope.
void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Cuts the paths down to file names, so that a list can be compared without the random temporary
// folder. Order and repeats are kept, so the comparisons check both.
QStringList Names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out;
}

TEST(BatchRules, AcceptedFilesAreTheElevenPictureTypes) {
    for (const char* n : {"a.jpg", "a.JPEG", "a.png", "a.bmp", "a.webp", "a.avif", "a.heic", "a.HEIF", "a.tif", "a.tiff", "a.svg"})
        EXPECT_TRUE(IsBatchImageFile(QString::fromLatin1(n))) << n;
    // Only the last suffix counts, so "a.jpg.qls" is refused, and "jpg" without a dot is a bare
    // name that has no suffix.
    for (const char* n : {"a.gif", "a.txt", "a", "a.jpg.qls", "jpg"}) EXPECT_FALSE(IsBatchImageFile(QString::fromLatin1(n))) << n;
}

// The naming table: source, "batchformat", vector result -> result name before uniqueness.
TEST(BatchRules, TargetNames) {
    struct Row {
        const char* source;
        const char* format;
        bool vector;
        const char* expect;
    };
    // A vector result overrides the format: a.jpg with ".png" still becomes .svg. Only the last
    // suffix is replaced, so my.photo.png keeps "my.photo", and the suffix of photo.JPG comes out
    // in lower case. The .bmp, .tif and .svg sources turn into .png.
    const Row rows[] = {
        {"/p/a.png", ".png", false, "/p/a_QL.png"},
        {"/p/a.jpg", ".png", false, "/p/a_QL.png"},
        {"/p/photo.JPG", "", false, "/p/photo_QL.jpg"},
        {"/p/photo.jpeg", "", false, "/p/photo_QL.jpeg"},
        {"/p/b.bmp", "", false, "/p/b_QL.png"},
        {"/p/t.tif", "", false, "/p/t_QL.png"},
        {"/p/v.svg", "", false, "/p/v_QL.png"},
        {"/p/w.webp", "source", false, "/p/w_QL.webp"},
        {"/p/h.heic", ".webp", false, "/p/h_QL.webp"},
        {"/p/a.jpg", ".png", true, "/p/a_QL.svg"},
        {"/p/my.photo.png", ".jpg", false, "/p/my.photo_QL.jpg"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BatchTargetFileName(QString::fromLatin1(r.source), QString(), QStringLiteral("_QL"),
                                      QString::fromLatin1(r.format), r.vector),
                  QString::fromLatin1(r.expect))
            << r.source;
    // The destination gives the same path with or without its closing slash.
    EXPECT_EQ(BatchTargetFileName("/p/a.png", "/out", "_QL", "", false), "/out/a_QL.png");
    EXPECT_EQ(BatchTargetFileName("/p/a.png", "/out/", "_QL", "", false), "/out/a_QL.png");
}

TEST(BatchRules, ResultNamesNeverReplaceAFile) {
    QTemporaryDir dir;
    const QString d = dir.path() + '/';
    // One object serves all the calls below, because it has to remember the names it has already
    // given out.
    TBatchNames names;
    // a.png and a.jpg with ".png": the second takes " (2)"; a name differing in case is taken too.
    EXPECT_EQ(names.ResultPath(d + "a_QL.png"), d + "a_QL.png");
    // No file has been written yet, so this clash can only be found among the names given out
    // before.
    EXPECT_EQ(names.ResultPath(d + "a_QL.png"), d + "a_QL (2).png");
    // Without regard to case, both the plain name and " (2)" are taken, which leaves " (3)". The
    // result keeps the spelling that was asked for.
    EXPECT_EQ(names.ResultPath(d + "A_ql.PNG"), d + "A_ql (3).PNG");
    // On disk: an earlier result, a listed source named like a result, a dangling link.
    Touch(d + "b_QL.png");
    EXPECT_EQ(names.ResultPath(d + "b_QL.png"), d + "b_QL (2).png");
    Touch(d + "c_QL.jpg");
    Touch(d + "c_QL (2).jpg");
    EXPECT_EQ(names.ResultPath(d + "c_QL.jpg"), d + "c_QL (3).jpg");
    // The link's target does not exist, and an existence check that follows links would call this
    // name free.
    ASSERT_TRUE(QFile::link(d + "nowhere", d + "l_QL.png"));
    EXPECT_EQ(names.ResultPath(d + "l_QL.png"), d + "l_QL (2).png");
}

// Each test gets a new fixture and so an empty folder of its own, which is deleted with dir_. d_
// ends in a slash so that names can be appended directly.
class BatchScan : public ::testing::Test {
protected:
    void SetUp() override {
        qltest::EnsureGuiApplication();
        d_ = dir_.path() + '/';
    }
    QTemporaryDir dir_;
    QString d_;
};

TEST_F(BatchScan, EarlierResultsAreLeftOutOfScannedFoldersOnly) {
    Touch(d_ + "photo.jpg");
    Touch(d_ + "photo_QL.jpg");
    Touch(d_ + "notes.txt");
    Touch(d_ + "anim.gif");
    QStringList list;
    TBatchScan s = AddBatchSources(list, {dir_.path()}, false, "_QL");
    EXPECT_EQ(Names(list), QStringList({"photo.jpg"}));
    EXPECT_TRUE(s.FolderErrors.isEmpty());
    // The list is kept from the first call and only photo_QL.jpg joins it: the suffix rule holds
    // for scanned folders, not for a file named outright. photo.jpg is already listed and
    // missing.jpg does not exist. Added holds just what this call contributed.
    s = AddBatchSources(list, {d_ + "photo_QL.jpg", d_ + "PHOTO.jpg", d_ + "photo.jpg", d_ + "missing.jpg"}, false, "_QL");
    EXPECT_EQ(Names(list), QStringList({"photo.jpg", "photo_QL.jpg"}));
    EXPECT_EQ(Names(s.Added), QStringList({"photo_QL.jpg"}));
}

TEST_F(BatchScan, SubfoldersOnlyWhenAskedAndNoLinkedFoldersFifosOrDevices) {
    Touch(d_ + "top.png");
    Touch(d_ + "sub/deep/inner.webp");
    Touch(d_ + "outside/far.png");
    ASSERT_TRUE(QFile::link(d_ + "outside", d_ + "sub/linked"));
    ASSERT_TRUE(QFile::link(d_, d_ + "sub/loop"));  // a loop back to the top
    ASSERT_TRUE(QFile::link(d_ + "top.png", d_ + "alias.png"));
    // The name looks like a picture, but reading this device never reaches an end.
    ASSERT_TRUE(QFile::link("/dev/zero", d_ + "zero.png"));
    // Opening a FIFO for reading waits for a writer, so the scan has to look at the file type
    // before it opens anything.
    ASSERT_EQ(::mkfifo(QFile::encodeName(d_ + "pipe.jpg").constData(), 0600), 0);
    QStringList list;
    AddBatchSources(list, {dir_.path()}, false, "_QL");
    // A link to an ordinary file counts as a picture of its own, next to its target.
    EXPECT_EQ(Names(list), QStringList({"alias.png", "top.png"}));
    QElapsedTimer t;
    t.start();
    list.clear();
    AddBatchSources(list, {dir_.path()}, true, "_QL");
    EXPECT_LT(t.elapsed(), 1000);
    // far.png appears once, through outside/ and not again through sub/linked. The files of the
    // top folder come before those of its subfolders.
    EXPECT_EQ(Names(list), QStringList({"alias.png", "top.png", "far.png", "inner.webp"}));
    // A FIFO named by itself is refused as well, without blocking.
    list.clear();
    AddBatchSources(list, {d_ + "pipe.jpg"}, false, "_QL");
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(BatchScan, UnreadableFolderIsReportedAndTheRestAdded) {
    // Permission bits do not stop root, so the folder below would be readable and no error would
    // be reported.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    Touch(d_ + "locked/in.png");
    Touch(d_ + "open.png");
    // The mode is put back before the checks, since otherwise the temporary folder could not be
    // cleared away, least of all after an early exit.
    ASSERT_EQ(::chmod(QFile::encodeName(d_ + "locked").constData(), 0), 0);
    QStringList list;
    const TBatchScan s = AddBatchSources(list, {d_ + "locked", d_ + "open.png"}, false, "_QL");
    ::chmod(QFile::encodeName(d_ + "locked").constData(), 0700);
    EXPECT_EQ(Names(list), QStringList({"open.png"}));
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(s.FolderErrors.size(), 1);
    EXPECT_TRUE(s.FolderErrors[0].startsWith(d_ + "locked (")) << s.FolderErrors[0].toStdString();
}

TEST_F(BatchScan, Destination) {
    QString folder;
    EXPECT_EQ(PrepareDestination("  ", folder), "Choose the folder for the results.");
    EXPECT_EQ(PrepareDestination("relative/out", folder), "This folder could not be created:\nrelative/out");
    Touch(d_ + "file");
    // "file" is an ordinary file, so no folder can be created beneath it.
    EXPECT_EQ(PrepareDestination(d_ + "file/below", folder), "This folder could not be created:\n" + d_ + "file/below");
    EXPECT_TRUE(folder.isEmpty());
    // Spaces around the path are trimmed, both missing levels are created, and the folder is
    // handed back with a closing slash.
    EXPECT_EQ(PrepareDestination(" " + d_ + "new/deeper ", folder), "");
    EXPECT_EQ(folder, d_ + "new/deeper/");
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(BatchRules, CompleteMessageNamesFailuresOnlyWhenThereAreSome) {
    TBatchTally t;
    t.Count = 10;
    for (int i = 0; i < 4; ++i) t.Note(TBatchOutcome::Ok, true);
    EXPECT_EQ(BatchCompleteMessage(t), "Batch complete: 4 of 10 images processed.");
    // The processed number counts each noted outcome, 4 + 1 + 1 = 6, while a cancelled picture
    // does not add to Failed.
    t.Note(TBatchOutcome::Failed, false);
    t.Note(TBatchOutcome::Cancelled, false);
    EXPECT_EQ(t.Failed, 1);
    EXPECT_EQ(BatchCompleteMessage(t), "Batch complete: 6 of 10 images processed.\n1 images could not be processed.");
}

}  // namespace
