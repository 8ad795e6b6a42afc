/*
 * Checks how the optional HEIF library is found, loaded, installed from a zip and removed, using
 * throwaway folders. The fixture points the module at three empty folders; the tests then put a
 * real or a wrong library there and check which folder the search reports and whether a picture
 * loads. Folders, digest and download address are set through free functions and outlive a test,
 * so an override must be reset at its end. Tests that copy the real library need it at the fixed
 * Linux path.
 */
#include "app/doc/U_Heif.h"
#include "assets/U_ZipArchive.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace {

const QString kSystemLib = QStringLiteral("/usr/lib/x86_64-linux-gnu/libheif.so.1");
const QString kHeic = QStringLiteral(QL_TESTS_DIR "/app/doc/data/rainbow-451x461.heic");

class Heif : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString program, addOn, system;
    void SetUp() override {
        program = tmp.filePath("prog");
        addOn = tmp.filePath("addon");
        system = tmp.filePath("sys");
        for (const QString& d : {program, addOn, system}) QDir().mkpath(d);
        SetHeifFoldersForTesting(program, addOn, system);
    }
    void TearDown() override {
        SetHeifFoldersForTesting({}, {}, {});
        SetHeifAddOnDigestForTesting({});
    }
};

// A zip with raw entry names and optional Unix modes, written with libzip directly so that names
// our own writer refuses can be tested.
void RawZip(const QString& path, const std::vector<std::tuple<std::string, QByteArray, mode_t>>& entries) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(za);
    // libzip does not copy a buffer source and reads it in zip_close, so the bytes must live until
    // then. When the vector grows, the QByteArray handles move but their heap data stays put, so
    // pointers already handed over remain valid.
    std::vector<QByteArray> keep;
    for (const auto& [name, data, mode] : entries) {
        keep.push_back(data);
        zip_source_t* src = zip_source_buffer(za, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        // Zip keeps the Unix mode in the upper 16 bits of the external attributes; S_IFLNK there
        // marks a symbolic link. Mode 0 leaves the attributes as libzip sets them.
        if (mode) zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode) << 16);
    }
    ASSERT_EQ(zip_close(za), 0);
}

TEST_F(Heif, SearchOrderProgramThenAddOnThenSystem) {
    EXPECT_EQ(FindHeifLibrary(), 0);
    EXPECT_TRUE(NeedsHeifAddOn("photo.HEIC"));
    EXPECT_TRUE(NeedsHeifAddOn("x.heif"));
    EXPECT_FALSE(NeedsHeifAddOn("photo.jpg"));
    EXPECT_FALSE(LoadHeifImage(kHeic));
    ASSERT_TRUE(QFile::copy(kSystemLib, system + "/libheif.so.1"));
    // Copies are added from the last place searched to the first, so each must outrank the one
    // before: 3, then 2, then 1.
    EXPECT_EQ(FindHeifLibrary(), 3);
    ASSERT_TRUE(QFile::copy(kSystemLib, addOn + "/libheif.so.1"));
    EXPECT_EQ(FindHeifLibrary(), 2);
    ASSERT_TRUE(QFile::copy(kSystemLib, program + "/libheif.so.1"));
    EXPECT_EQ(FindHeifLibrary(), 1);
    EXPECT_FALSE(NeedsHeifAddOn("photo.HEIC"));
    UnloadHeifLibrary();
    ASSERT_TRUE(LoadHeifImage(kHeic));
}

TEST_F(Heif, LibraryWithoutTheEntryPointsCountsAsAbsentUntilUnloaded) {
    // zlib opens as a shared library but has none of the HEIF functions, so the load must fail on
    // the missing symbols.
    ASSERT_TRUE(QFile::copy("/usr/lib/x86_64-linux-gnu/libz.so.1", addOn + "/libheif.so.1"));
    EXPECT_FALSE(LoadHeifLibrary());
    EXPECT_FALSE(LoadHeifImage(kHeic));
    // A proper library put in place is not tried again until the old one is unloaded.
    ASSERT_TRUE(QFile::copy(kSystemLib, program + "/libheif.so.1"));
    EXPECT_FALSE(LoadHeifImage(kHeic));
    // After this the program folder is searched first, so the good copy wins although the wrong
    // one is still in the add-on folder.
    UnloadHeifLibrary();
    EXPECT_TRUE(LoadHeifImage(kHeic));
}

TEST_F(Heif, NonHeifFileGivesNull) {
    ASSERT_TRUE(QFile::copy(kSystemLib, program + "/libheif.so.1"));
    QFile f(tmp.filePath("bad.jpg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The space after \xE0 ends the hex escape; a letter from a to f directly behind it would be
    // read as part of the number.
    f.write("\xFF\xD8\xFF\xE0 damaged");
    f.close();
    EXPECT_FALSE(LoadHeifImage(f.fileName()));
    EXPECT_FALSE(LoadHeifImage(tmp.filePath("none.heic")));
}

TEST_F(Heif, InstallMovesTheKeyFileLast) {
    const QString zip = tmp.filePath("a.zip");
    ASSERT_TRUE(assets::WriteZipFile(zip, {{"libde265.so.0", "dep"}, {"libheif.so.1", "key"}, {"readme.txt", "r"}}));
    QFile::copy(zip, addOn + "/old.txt");  // an earlier file stays
    ASSERT_TRUE(InstallAddOnZip(zip, addOn, "libheif.so.1"));
    EXPECT_TRUE(QFile::exists(addOn + "/libde265.so.0"));
    EXPECT_TRUE(QFile::exists(addOn + "/readme.txt"));
    EXPECT_TRUE(QFile::exists(addOn + "/old.txt"));
    QFile key(addOn + "/libheif.so.1");
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), QByteArray("key"));
    EXPECT_FALSE(QDir(addOn + "/unpack").exists());
}

TEST_F(Heif, KeyFileInSubfolderIsNotInstalled) {
    const QString zip = tmp.filePath("b.zip");
    ASSERT_TRUE(assets::WriteZipFile(zip, {{"lib/libheif.so.1", "key"}}));
    // Unpacking succeeds, but the search expects the library directly in the add-on folder, so it
    // still reports 0.
    EXPECT_TRUE(InstallAddOnZip(zip, addOn, "libheif.so.1"));
    EXPECT_EQ(FindHeifLibrary(), 0);
}

TEST_F(Heif, UnsafeArchivesWriteNothing) {
    // A parent path, an absolute path and a symbolic link. The first and third archives begin with
    // a valid key file, so the whole archive has to be judged before anything is written.
    const std::vector<std::vector<std::tuple<std::string, QByteArray, mode_t>>> bad = {
        {{"libheif.so.1", "key", 0}, {"../escape.so", "x", 0}},
        {{"/etc/evil", "x", 0}, {"libheif.so.1", "key", 0}},
        {{"libheif.so.1", "key", 0}, {"link", "/etc/passwd", S_IFLNK | 0777}},
    };
    int n = 0;
    for (const auto& entries : bad) {
        const QString zip = tmp.filePath(QStringLiteral("bad%1.zip").arg(n++));
        RawZip(zip, entries);
        QString error;
        EXPECT_FALSE(InstallAddOnZip(zip, addOn, "libheif.so.1", &error)) << n;
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(QDir(addOn).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty()) << n;
        // From the add-on folder, "../escape.so" would land in tmp.
        EXPECT_FALSE(QFile::exists(tmp.filePath("escape.so")));
    }
}

TEST_F(Heif, DownloadWithoutBuildAddressIsRefusedClearly) {
    if (!HeifDownloadUrl().isEmpty()) GTEST_SKIP() << "this build has an add-on address";
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QString error;
    EXPECT_FALSE(HeifDownload({}, &error));
    EXPECT_TRUE(error.contains("no download address"));
    // A plain-HTTP address is never fetched.
    SetHeifDownloadUrlForTesting("http://example.invalid/heif.zip");
    // With a digest of full length set, the refusal has to come from the address itself.
    SetHeifAddOnDigestForTesting(QString(64, 'a'));
    EXPECT_FALSE(HeifDownload({}, &error));
    EXPECT_TRUE(error.contains("HTTPS"));
    EXPECT_FALSE(QDir(addOn).exists() && QFile::exists(addOn + "/download.tmp"));
    // TearDown resets the folders and the digest but not this address, so it is cleared here.
    SetHeifDownloadUrlForTesting({});
}

TEST_F(Heif, RemoveDeletesTheAddOnFolder) {
    ASSERT_TRUE(QFile::copy(kSystemLib, addOn + "/libheif.so.1"));
    EXPECT_TRUE(LoadHeifLibrary());
    EXPECT_TRUE(RemoveHeifAddOn());
    EXPECT_FALSE(QDir(addOn).exists());
    EXPECT_EQ(FindHeifLibrary(), 0);
}

}  // namespace
