/*
 * Checks the list of colour tables: built-in ones, ones read from zip archives and single files
 * from disk. A test initializes a TLUTLibrary with a remembered name, bytes and path, adds files,
 * selects a row and looks at the selected data and the parsed table. Tables from archives are kept
 * in a list shared by TLUTLibrary objects, so a later object sees what an earlier one loaded, and
 * the fixture clears that list before and after a test.
 */
#include "app/doc/U_LUTLibrary.h"
#include "app/doc/U_EffectPanel.h"
#include "assets/U_ZipArchive.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A 2 x 2 x 2 table sending every colour to one colour.
QByteArray FlatCube(float r, float g, float b) {
    // A cube of size 2 needs 2 x 2 x 2 = 8 rows. FlatCube(1, 0, 0) gives the size line and then "1
    // 0 0" eight times.
    QByteArray t("LUT_3D_SIZE 2\n");
    for (int i = 0; i < 8; ++i) t += QByteArray::number(r) + ' ' + QByteArray::number(g) + ' ' + QByteArray::number(b) + '\n';
    return t;
}

class LUTLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLoadedZipLUTsForTesting();
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override { ClearLoadedZipLUTsForTesting(); }
    QString Zip(const QString& name, const std::vector<assets::TZipWriteEntry>& entries) {
        const QString path = dir_.filePath(name);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot
        // stand in a function that returns one.
        EXPECT_TRUE(assets::WriteZipFile(path, entries));
        return path;
    }
    QString File(const QString& name, const QByteArray& data) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        // The local QFile closes as the function returns, which flushes the data before a test
        // reads the path.
        return path;
    }
    static int Count(const TLUTLibrary& lib, TLUTLibrary::TKind kind) {
        int n = 0;
        for (const auto& e : lib.Entries()) n += e.Kind == kind;
        return n;
    }
    QTemporaryDir dir_;
};

TEST_F(LUTLibraryTest, FirstOpeningSelectsTheFirstBuiltInTable) {
    TLUTLibrary lib;
    lib.Initialize(QString(), QByteArray(), QString());
    ASSERT_EQ(Count(lib, TLUTLibrary::TKind::BuiltIn), 18);
    EXPECT_EQ(lib.Selected(), 0);
    EXPECT_EQ(lib.SelectedName(), lib.Entries()[0].Name);
    EXPECT_FALSE(lib.SelectedData().isEmpty());
    ASSERT_TRUE(lib.ParsedTable());
}

TEST_F(LUTLibraryTest, NamesMatchExactlyAndHandedInBytesStaySelected) {
    const QStringList names = EmbeddedLUTNames();
    ASSERT_GT(names.size(), 3);
    TLUTLibrary lib;
    lib.Initialize(names[3], QByteArray(), QString());
    EXPECT_EQ(lib.Selected(), 3);
    EXPECT_EQ(lib.SelectedData(), ReadEmbeddedLUT(names[3]));

    // Another case selects the first entry, while the handed-in table stays the selected one.
    const QByteArray mine = FlatCube(1, 0, 0);
    TLUTLibrary other;
    // This needs a lower-case letter in names[3]; a name already in capitals would match exactly
    // and select row 3.
    other.Initialize(names[3].toUpper(), mine, QString());
    EXPECT_EQ(other.Selected(), 0);
    EXPECT_EQ(other.SelectedData(), mine);
    EXPECT_EQ(other.SelectedName(), names[3].toUpper());
}

TEST_F(LUTLibraryTest, AZipIsReadOnceAndNamesRepeatNowhere) {
    // Two of the four entries count. The folder and the extension are dropped from the name,
    // "CUBE" is accepted in capitals, and the "._" file under __MACOSX is skipped despite its
    // .cube ending.
    const QString a = Zip("a.zip", {{"looks/One.cube", FlatCube(1, 0, 0)},
                                    {"__MACOSX/looks/._One.cube", "junk"},
                                    {"readme.txt", "x"},
                                    {"Two.CUBE", FlatCube(0, 1, 0)}});
    const QString b = Zip("b.zip", {{"ONE.cube", FlatCube(0, 0, 1)}, {"Three.cube", FlatCube(0.5f, 0.5f, 0.5f)}});
    TLUTLibrary lib;
    lib.Initialize(QString(), QByteArray(), QString());
    const int builtIn = int(lib.Entries().size());
    // AddFiles returns the row of the last table added: "One" takes row builtIn and "Two" builtIn
    // + 1.
    EXPECT_EQ(lib.AddFiles({a}), builtIn + 1);
    EXPECT_EQ(lib.AddFiles({a}), -1);  // the same archive again adds nothing
    EXPECT_EQ(lib.AddFiles({b}), builtIn + 2);  // "ONE" is known already
    ASSERT_EQ(LoadedZipLUTs().size(), 3u);
    EXPECT_EQ(LoadedZipLUTs()[0].first, "One");
    EXPECT_EQ(LoadedZipLUTs()[1].first, "Two");
    EXPECT_EQ(LoadedZipLUTs()[2].first, "Three");

    // The next opening lists them again, after the built-in tables.
    TLUTLibrary next;
    next.Initialize(QString(), QByteArray(), QString());
    EXPECT_EQ(Count(next, TLUTLibrary::TKind::Zip), 3);
    EXPECT_EQ(next.Entries()[size_t(builtIn)].Name, "One");
}

// The preview cache tells tables apart by kind and content, not by name.
TEST_F(LUTLibraryTest, ABuiltInAndAZipTableOfTheSameNameArePreviewedApart) {
    const QString builtInName = EmbeddedLUTNames().first();
    const QString z = Zip("same.zip", {{builtInName + ".cube", FlatCube(1, 0, 0)}});
    TLUTLibrary lib;
    lib.Initialize(QString(), QByteArray(), QString());
    // The shared pointer keeps this table alive for the comparison after another row is selected.
    const std::shared_ptr<const TCubeTable> builtIn = lib.ParsedTable();
    const QString builtInKey = lib.CacheKey();
    const int zipRow = lib.AddFiles({z});
    // The name repeats a built-in one and still gets its own row, so the check for repeated names
    // does not cover built-in tables.
    ASSERT_GE(zipRow, 0);
    EXPECT_EQ(lib.Entries()[size_t(zipRow)].Name, builtInName);
    ASSERT_TRUE(lib.Select(zipRow));
    EXPECT_NE(lib.CacheKey(), builtInKey);
    const std::shared_ptr<const TCubeTable> zipped = lib.ParsedTable();
    ASSERT_TRUE(builtIn && zipped);
    EXPECT_EQ(zipped->Size, 2);
    EXPECT_NE(builtIn->Size, zipped->Size);
    // Back and forth parses each time the key changes; the same key parses once.
    const int parses = lib.ParseCount();
    lib.ParsedTable();
    EXPECT_EQ(lib.ParseCount(), parses);
    ASSERT_TRUE(lib.Select(0));
    lib.ParsedTable();
    // Row 0 was already parsed at the start of the test, yet it counts again: the table parsed
    // before the current one is not kept.
    EXPECT_EQ(lib.ParseCount(), parses + 1);
}

TEST_F(LUTLibraryTest, FilesFromDiskKeepTheirPath) {
    const QString cube = File("Mine.cube", FlatCube(0, 1, 0));
    const QString text = File("notes.txt", "hello");
    TLUTLibrary lib;
    lib.Initialize(QString(), QByteArray(), QString());
    const int last = lib.AddFiles({cube, dir_.filePath("missing.cube"), text});
    ASSERT_EQ(lib.Entries()[size_t(last)].Name, "notes");
    // The missing file gets no row, so "Mine" sits directly before "notes". The text file does get
    // one, as its content is not checked when it is added.
    ASSERT_TRUE(lib.Select(last - 1));
    EXPECT_EQ(lib.SelectedName(), "Mine");
    EXPECT_EQ(lib.SelectedPath(), cube);
    EXPECT_EQ(lib.SelectedData(), FlatCube(0, 1, 0));
    ASSERT_TRUE(lib.ParsedTable());
    // A text that is no table selects but previews nothing.
    ASSERT_TRUE(lib.Select(last));
    EXPECT_FALSE(lib.ParsedTable());

    // The next opening reads the kept path again.
    TLUTLibrary next;
    // Without handed-in bytes the data has to come from the path.
    next.Initialize("Mine", QByteArray(), cube);
    EXPECT_EQ(next.SelectedData(), FlatCube(0, 1, 0));
    EXPECT_EQ(next.SelectedPath(), cube);
}

TEST_F(LUTLibraryTest, OnlyTheNewestPreviewGenerationCounts) {
    TLUTLibrary lib;
    const int first = lib.BeginPreview();
    const int second = lib.BeginPreview();
    // Starting a second preview makes the first number stale, so a late result can be told from
    // the current one.
    EXPECT_FALSE(lib.IsNewest(first));
    EXPECT_TRUE(lib.IsNewest(second));
}

}  // namespace
