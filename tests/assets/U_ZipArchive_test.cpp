/*
 * Tests the zip reader and writer against each other and against archives built directly with
 * libzip. WriteZipBytes makes the well-formed input, which TZipReader::OpenBytes then reads by
 * name or by index. RawArchive supplies entries with names that the writer turns down, to show
 * that the reader filters them as well. Failures come back as empty results, with a message in the
 * optional error string.
 */
#include "assets/U_ZipArchive.h"

#include <gtest/gtest.h>
#include <zip.h>

using namespace assets;

namespace {

// An archive written straight with libzip, so that names our writer refuses can be tested.
QByteArray RawArchive(const std::vector<std::pair<const char*, QByteArray>>& entries) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &ze);
    // zip_close drops the archive's reference to src; this extra one keeps the buffer alive so
    // that the finished bytes can be read back.
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &ze);
    for (auto& [name, data] : entries) {
        // The data is not copied here and is read only during zip_close, so entries must stay
        // alive until then.
        zip_source_t* s = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
        zip_file_add(za, name, s, 0);
    }
    zip_close(za);
    zip_source_open(src);
    // The length is known only after zip_close, so it is found by seeking to the end; the second
    // seek rewinds for the read.
    zip_source_seek(src, 0, SEEK_END);
    zip_int64_t len = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    QByteArray out(qsizetype(len), 0);
    zip_source_read(src, out.data(), zip_uint64_t(len));
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&ze);
    return out;
}

}  // namespace

TEST(ZipArchive, SafeNames) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.jpg", true},          {"Quillory_LUTs/Architecture.cube", true}, {"dir/", true},
        {"..", false},            {"../x", false},                           {"a/../../x", false},
        {"a\\..\\x", false},      {"/etc/passwd", false},                    {"\\abs", false},
        {"C:/x", false},          {"", false},                               {"a..b/c", true},
    };
    // Backslashes count as separators too, and ".." is refused only as a whole path part, which is
    // why "a..b/c" passes.
    for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(QString::fromUtf8(c.name)), c.safe) << c.name;
}

TEST(ZipArchive, WritesAndReadsInOrder) {
    std::vector<TZipWriteEntry> in = {
        {"b.txt", "second letter", false}, {"a.bin", QByteArray(5000, 'x'), true}, {"d/c.txt", "", false}};
    auto bytes = WriteZipBytes(in);
    ASSERT_TRUE(bytes);
    auto zip = TZipReader::OpenBytes(*bytes);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->Names(), QStringList({"b.txt", "a.bin", "d/c.txt"}));
    EXPECT_EQ(*zip->Read("b.txt"), QByteArray("second letter"));
    EXPECT_EQ(*zip->ReadAt(1), QByteArray(5000, 'x'));
    // An empty entry gives a value of size 0, unlike a missing one, which gives no value.
    EXPECT_EQ(zip->Read("d/c.txt")->size(), 0);
    EXPECT_FALSE(zip->Read("B.TXT"));  // names match exactly
    EXPECT_FALSE(zip->ReadAt(3));
    // The same input gives the same archive bytes.
    EXPECT_EQ(*WriteZipBytes(in), *bytes);
}

TEST(ZipArchive, WriterRefusesUnsafeNames) {
    QString err;
    EXPECT_FALSE(WriteZipBytes({{"../up.txt", "x", false}}, &err));
    EXPECT_FALSE(err.isEmpty());
}

TEST(ZipArchive, ReaderHidesUnsafeEntries) {
    QByteArray raw = RawArchive({{"ok.txt", "fine"}, {"../evil.txt", "bad"}, {"/abs.txt", "bad"}, {"x/../../y", "bad"}});
    auto zip = TZipReader::OpenBytes(raw);
    ASSERT_TRUE(zip);
    // Unsafe entries are left out of the listing, and asking for one by its exact name fails as
    // well.
    EXPECT_EQ(zip->Names(), QStringList({"ok.txt"}));
    EXPECT_FALSE(zip->Read("../evil.txt"));
}

TEST(ZipArchive, SizeLimit) {
    auto bytes = WriteZipBytes({{"big", QByteArray(100000, 'a'), false}});
    auto zip = TZipReader::OpenBytes(*bytes);
    ASSERT_TRUE(zip);
    // The limit is inclusive and applies to the unpacked size: 100000 bytes fail at 99999 and pass
    // at 100000.
    EXPECT_FALSE(zip->Read("big", 99999));
    EXPECT_TRUE(zip->Read("big", 100000));
}

TEST(ZipArchive, BadDataFailsCleanly) {
    QString err;
    EXPECT_FALSE(TZipReader::OpenBytes(QByteArray(), &err));
    EXPECT_FALSE(TZipReader::OpenBytes("not an archive at all", &err));
    EXPECT_FALSE(err.isEmpty());
    auto bytes = *WriteZipBytes({{"a.txt", QByteArray(3000, 'q'), true}, {"b.txt", "tail", false}});
    // Truncated: the central directory is gone.
    EXPECT_FALSE(TZipReader::OpenBytes(bytes.left(bytes.size() / 2)));
    // A flipped byte inside stored data fails its checksum on reading.
    QByteArray damaged = bytes;
    // The first entry's data starts after a 30-byte local header and its 5-byte name, so byte 100
    // lies well inside the 3000 stored bytes. The directory at the end is untouched, so opening
    // still works and only reading a.txt fails.
    damaged[100] = char(damaged[100] ^ 0x55);
    auto zip = TZipReader::OpenBytes(damaged);
    ASSERT_TRUE(zip);
    EXPECT_FALSE(zip->Read("a.txt"));
    EXPECT_EQ(*zip->Read("b.txt"), QByteArray("tail"));
}
