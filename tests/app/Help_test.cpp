// The built-in help pages: unpacked into the documents folder, checked before anything is written.
#include "tests/app/AppTestSupport.h"
#include "app/U_Help.h"
#include "app/Unit1_WindowCommands.h"
#include "assets/U_ZipArchive.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using qltest::MainWindowFixture;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bitwise CRC-32 in the reflected form zip uses: the register starts as all ones and is inverted
// at the end. The ASCII text "123456789" gives 0xCBF43926, a quick check after any edit.
uint32_t Crc32(const QByteArray& d) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : d) {
        // Where char is signed, a byte of 0x80 or more would sign-extend without the cast and
        // disturb the upper 24 bits.
        c ^= uint8_t(ch);
        // 0u - (c & 1u) is all ones when the bit shifted out is 1 and zero otherwise, so the
        // polynomial is applied only for a 1 bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Zip fields are little-endian: 0x1234 is appended as 34 12. Put32 builds on this by writing its
// low half first, so 0x04034b50 becomes 50 4B 03 04, which starts with "PK".
void Put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& b, uint32_t v) { Put16(b, uint16_t(v & 0xFFFF)), Put16(b, uint16_t(v >> 16)); }

// A stored (uncompressed) zip archive written by hand, so that it may hold names our own writer
// refuses.
QByteArray RawZip(const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
    // Local headers and data gather in out while the central directory grows in dir; dir can only
    // follow once the last entry's data is in place.
    QByteArray out, dir;
    for (const auto& [name, data] : entries) {
        // The offset is taken before the local header is appended, because the central entry must
        // point at the header's first byte.
        const uint32_t offset = uint32_t(out.size()), crc = Crc32(data);
        Put32(out, 0x04034b50);
        Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0);
        // Stored data has equal compressed and uncompressed sizes, hence the same value twice.
        Put32(out, crc), Put32(out, uint32_t(data.size())), Put32(out, uint32_t(data.size()));
        Put16(out, uint16_t(name.size())), Put16(out, 0);
        out += name + data;
        Put32(dir, 0x02014b50);
        Put16(dir, 20), Put16(dir, 20), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0);
        Put32(dir, crc), Put32(dir, uint32_t(data.size())), Put32(dir, uint32_t(data.size()));
        Put16(dir, uint16_t(name.size())), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0);
        Put32(dir, 0), Put32(dir, offset);
        dir += name;
    }
    // For the single entry other.html holding "x", this is 30 + 10 + 1 = 41; the directory then
    // takes 46 + 10 = 56 bytes and the end record 22, 119 in all.
    const uint32_t dirOffset = uint32_t(out.size());
    out += dir;
    Put32(out, 0x06054b50);
    Put16(out, 0), Put16(out, 0), Put16(out, uint16_t(entries.size())), Put16(out, uint16_t(entries.size()));
    Put32(out, uint32_t(dir.size())), Put32(out, dirOffset), Put16(out, 0);
    return out;
}

TEST(Help, BuiltInArchiveHoldsTheCurrentPages) {
    const auto zip = assets::TZipReader::OpenBytes(EmbeddedHelpArchive());
    ASSERT_TRUE(zip);
    const QDir pages(QStringLiteral(QL_TESTS_DIR "/../app/help/pages"));
    const QStringList files = pages.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    // Equal counts, together with finding each page by name below, also rule out a leftover page
    // in the archive.
    EXPECT_EQ(zip->Count(), files.size()) << "rebuild with: cmake -P app/help/make_help_zip.cmake";
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const auto data = zip->Read(name);
        ASSERT_TRUE(data);
        EXPECT_EQ(*data, ReadAll(pages.filePath(name))) << "rebuild with: cmake -P app/help/make_help_zip.cmake";
    }
    EXPECT_GE(zip->IndexOf(QStringLiteral("index.html")), 0);
}

TEST(Help, ExtractingTwiceOverwritesTheFirstCopy) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Quillory/Help"));
    const QString index = ExtractHelpArchive(EmbeddedHelpArchive(), folder);
    ASSERT_EQ(index, QDir(folder).filePath(QStringLiteral("index.html")));
    const QByteArray original = ReadAll(index);
    {
        // Without this edit, an extraction that skipped existing files would pass too. The block
        // closes the file, so the change is on disk before the second run.
        QFile f(index);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("changed");
    }
    EXPECT_EQ(ExtractHelpArchive(EmbeddedHelpArchive(), folder), index);
    EXPECT_EQ(ReadAll(index), original);
}

TEST(Help, UnsafeNamesAreNeverWritten) {
    const QString outside = QDir::temp().filePath(QStringLiteral("ql-help-evil.html"));
    // Held in a variable because the loop's list keeps only a pointer into its bytes.
    const QByteArray absolute = outside.toUtf8();
    for (const char* bad : {"../evil.html", absolute.constData(), "sub/../../evil.html"}) {
        SCOPED_TRACE(bad);
        QTemporaryDir dir;
        // One level below the temporary folder, so that both "../evil.html" and
        // "sub/../../evil.html" would land in dir, where the check below looks.
        const QString folder = dir.filePath(QStringLiteral("Help"));
        const QString index = ExtractHelpArchive(RawZip({{"index.html", "<p>ok</p>"}, {bad, "x"}}), folder);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("index.html")});
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("evil.html"))));
        EXPECT_FALSE(QFileInfo::exists(outside));
        // One bad name drops only that entry: the index page is still unpacked and its path
        // returned.
        EXPECT_FALSE(index.isEmpty());
    }
}

TEST(Help, BadArchivesWriteNothing) {
    struct TCase {
        const char* what;
        QByteArray zip;
    };
    const TCase cases[] = {
        {"not an archive", QByteArray("PK\x03\x04 broken")},
        {"only unsafe names", RawZip({{"../index.html", "x"}})},
        {"no index page", RawZip({{"other.html", "x"}})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Help"));
        // An empty path is how the extraction reports failure.
        EXPECT_TRUE(ExtractHelpArchive(c.zip, folder).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("index.html"))));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("evil.html"))));
    }
}

TEST(Help, HandMadeArchiveOfSafeNamesIsUnpacked) {
    QTemporaryDir dir;
    const QString index = ExtractHelpArchive(RawZip({{"index.html", "<p>ok</p>"}, {"img/a.txt", "a"}}), dir.path());
    ASSERT_FALSE(index.isEmpty());
    EXPECT_EQ(ReadAll(index), QByteArray("<p>ok</p>"));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("img/a.txt"))), QByteArray("a"));
}

class HelpButtonTest : public MainWindowFixture {};

TEST_F(HelpButtonTest, OpensTheUnpackedIndexInTheDocumentsFolder) {
    QList<QUrl> opened;
    OpenUrlFn = [&](const QUrl& u) { opened << u; };
    SpeedButton8Click(F());
    // The second click runs with the pages already unpacked and must open a page again.
    SpeedButton8Click(F());
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir(HelpFolder()).filePath(QStringLiteral("index.html"))));
    EXPECT_TRUE(HelpFolder().endsWith(QStringLiteral("Quillory/Help")));
    EXPECT_TRUE(QFileInfo::exists(opened[0].toLocalFile()));
    // The hook refers to the local list, so it must not outlive this test.
    OpenUrlFn = nullptr;
}

TEST_F(HelpButtonTest, UnwritableFolderFallsBackToTheWebPage) {
    QList<QUrl> opened;
    OpenUrlFn = [&](const QUrl& u) { opened << u; };
    // A file where the folder should be.
    QDir().mkpath(QFileInfo(HelpFolder()).absolutePath());
    // A plain file under the folder's own name keeps the directory from being created; its parent
    // has to exist first for the file to open.
    QFile blocker(HelpFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SpeedButton8Click(F());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], HelpWebUrl());
    EXPECT_EQ(opened[0].path(), QStringLiteral("/quillory-help/"));
    OpenUrlFn = nullptr;
}

}  // namespace
