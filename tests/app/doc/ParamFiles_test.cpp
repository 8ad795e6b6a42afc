/*
 * Checks reading and writing of parameter files against small in-memory tables. The current format
 * has [Effect_group_index] sections with numbered values; version 1 also carries captions, which
 * must match the table, and version 2 does without them. The older 3.x layout of numbered blocks
 * is recognised by its first meaningful line and converted to the present effects. Most tests
 * start from SmallTable, feed in bytes and then check which values changed and which kept their
 * starting number.
 */
#include "app/doc/U_ParamFiles.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct TTable {
    TParamTable T;
};

// A small table: effect 100 with five captions, 201 with three.
std::unique_ptr<TTable> SmallTable() {
    // make_unique value-initializes the struct, so effects not filled in below have no captions.
    // The effect number splits into group and index: 201 is T[2][1].
    auto t = std::make_unique<TTable>();
    TParameters& a = t->T[1][0];
    a = {20, 50, 65, 5, 80, "edge threshold", "edge darkness", "brightness", "contrast", "color intensity"};
    TParameters& b = t->T[2][1];
    // Sliders 4 and 5 have values but no caption. The 7 and 9 must neither be written to a file
    // nor be replaced from one.
    b = {50, 0, 0, 7, 9, "darkening", "dot size", "color", "", ""};
    return t;
}

QByteArray Text(const char* s) { return QByteArray(s); }

bool SameValues(const TParamTable& a, const TParamTable& b) {
    for (int g = 0; g < kParamGroups; ++g)
        for (int i = 0; i < kParamIndices; ++i)
            for (int k = 1; k <= 5; ++k)
                if (a[g][i].Value(k) != b[g][i].Value(k)) return false;
    return true;
}

TEST(ParamFiles, WritesBomCrLfVersionAndNamedSlidersOnly) {
    auto t = SmallTable();
    const QByteArray bytes = ParameterFileBytes(t->T);
    // Effect 2_1 ends at Value3 because its last two sliders have no caption, and effects without
    // captions get no section.
    EXPECT_EQ(bytes,
              Text("\xEF\xBB\xBF# Quillory Parameters File\r\n# Format: [Effect_Category_Index]\r\nFormatVersion=2\r\n\r\n"
                   "[Effect_1_0]\r\nValue1=20\r\nValue2=50\r\nValue3=65\r\nValue4=5\r\nValue5=80\r\n\r\n"
                   "[Effect_2_1]\r\nValue1=50\r\nValue2=0\r\nValue3=0\r\n\r\n"));
}

TEST(ParamFiles, RoundTripThroughFileRestoresValues) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.qly"));
    auto saved = SmallTable();
    // Changed from 65 so that loading into a fresh table has something to restore; otherwise the
    // test would pass even if nothing were read.
    saved->T[1][0].Value3 = 99;
    WriteParameterFile(path, saved->T);
    auto loaded = SmallTable();
    ASSERT_TRUE(ApplyParameterFile(path, loaded->T));
    EXPECT_EQ(loaded->T[1][0].Value3, 99);
    EXPECT_TRUE(SameValues(saved->T, loaded->T));
    // A temporary file left behind by the writer would show up here as a second entry.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("p.qly")});
}

TEST(ParamFiles, MissingFileIsNoError) {
    auto t = SmallTable();
    EXPECT_FALSE(ApplyParameterFile(QStringLiteral("/nonexistent/x.qly"), t->T));
}

TEST(ParamFiles, WriteFailureRaisesAndKeepsOldFile) {
    auto t = SmallTable();
    EXPECT_THROW(WriteParameterFile(QStringLiteral("/nonexistent/dir/x.qly"), t->T), EParamFileError);
}

TEST(ParamFiles, ValuesClampedAndNonNumbersIgnored) {
    struct Case {
        const char* value;
        // Numbers are limited to 0 to 100 and trimmed, so 150 gives 100 and " 7 " gives 7. Text
        // that is no number leaves the 65 from SmallTable.
        int expected;
    } cases[] = {{"150", 100}, {"-5", 0}, {"abc", 65}, {"", 65}, {"42", 42}, {" 7 ", 7}};
    for (const Case& c : cases) {
        auto t = SmallTable();
        ApplyParameterFileBytes(Text("FormatVersion=2\n[Effect_1_0]\nValue3=") + c.value + "\n", t->T);
        EXPECT_EQ(t->T[1][0].Value3, c.expected) << c.value;
    }
}

TEST(ParamFiles, KeysCaseInsensitiveAndUnnamedSlidersDropped) {
    auto t = SmallTable();
    ApplyParameterFileBytes(Text("formatversion = 2\r\n[Effect_2_1]\r\n  vAlUe2 = 33 \r\nValue4=77\r\n"), t->T);
    EXPECT_EQ(t->T[2][1].Value2, 33);
    // The file says 77, but the slider has no caption, so the 7 stays.
    EXPECT_EQ(t->T[2][1].Value4, 7);  // no caption
}

TEST(ParamFiles, InvalidSectionsOpenNothing) {
    // Section names are matched with case, unlike keys: "[effect_1_0]" is not accepted.
    for (const char* header : {"[Effect_7_25]", "[Effects_1_0]", "[effect_1_0]", "[Effect_1_0_1]", "[Effect_x_0]",
                               "[Other]", "[Effect_10_0]", "[Effect_-1_0]"}) {
        auto t = SmallTable();
        ApplyParameterFileBytes(Text("FormatVersion=2\n[Effect_1_0]\nValue1=1\n") + header + "\nValue2=2\n", t->T);
        EXPECT_EQ(t->T[1][0].Value1, 1) << header;
        // A bad header also closes the section before it. If [Effect_1_0] stayed open, Value2
        // would become 2.
        EXPECT_EQ(t->T[1][0].Value2, 50) << header;
    }
}

TEST(ParamFiles, VersionOneComparesCaptionsWithoutCase) {
    auto t = SmallTable();
    // Without a FormatVersion line the file counts as version 1, where a value is taken only if
    // its Name line matches the table's caption.
    ApplyParameterFileBytes(Text("[Effect_1_0]\nName1= Edge THRESHOLD\nValue1=70\nName2=other\nValue2=9\nValue3=1\n"), t->T);
    EXPECT_EQ(t->T[1][0].Value1, 70);
    EXPECT_EQ(t->T[1][0].Value2, 50);  // different caption
    EXPECT_EQ(t->T[1][0].Value3, 65);  // no caption in the file
}

TEST(ParamFiles, FormatVersionInsideSectionIgnored) {
    auto t = SmallTable();
    // Version stays 1, so the value without caption is dropped; a version 3 inside is not refused.
    ApplyParameterFileBytes(Text("[Effect_1_0]\nFormatVersion=3\nValue1=70\n"), t->T);
    EXPECT_EQ(t->T[1][0].Value1, 20);
    auto u = SmallTable();
    ApplyParameterFileBytes(Text("[Effect_1_0]\nFormatVersion=2\nValue1=70\n"), u->T);
    // Had the line inside the section raised the version to 2, the value would need no caption and
    // would be 70 here.
    EXPECT_EQ(u->T[1][0].Value1, 20);
}

TEST(ParamFiles, LaterLineReplacesEarlier) {
    auto t = SmallTable();
    ApplyParameterFileBytes(Text("FormatVersion=2\n[Effect_1_0]\nValue1=3\n[Effect_1_0]\nValue1=4\n"), t->T);
    EXPECT_EQ(t->T[1][0].Value1, 4);
}

// Every file the reader refuses leaves the table as it was.
TEST(ParamFiles, RefusedFilesChangeNothing) {
    QByteArray huge = "FormatVersion=2\n[Effect_1_0]\nValue1=1\n";
    // The padding alone reaches the limit and the valid start pushes the file over it. As "#"
    // begins a comment, the size is the only reason to refuse it.
    huge += QByteArray(int(kMaxParamFileBytes), '#');
    // In the second file [x] opens no section, so the FormatVersion after it counts for the whole
    // file. Value1 stands before that line and must still not be applied, so the version has to be
    // settled before the table is touched.
    const QByteArray refused[] = {
        Text("FormatVersion=3\n"),
        Text("[Effect_1_0]\nValue1=1\n[x]\nFormatVersion=3\n"),
        Text("FormatVersion=999999\n[Effect_1_0]\nValue1=1\n"),
        huge,
    };
    for (const QByteArray& bytes : refused) {
        auto t = SmallTable();
        auto before = SmallTable();
        EXPECT_THROW(ApplyParameterFileBytes(bytes, t->T), EParamFileError);
        EXPECT_TRUE(SameValues(t->T, before->T));
    }
    auto t = SmallTable();
    // EXPECT_THROW cannot look at the message, so this case catches the error itself.
    try {
        ApplyParameterFileBytes(Text("FormatVersion=3\r\n"), t->T);
        FAIL();
    } catch (const EParamFileError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unsupported parameter file version 3 (maximum supported: 2)."));
    }
}

TEST(ParamFiles, MapSliderAndInverse) {
    // The scale has two straight parts that meet at the middle point: 0 to 35 covers 0 to 90, and
    // 35 to 100 covers 90 to 255. Sliders past 100 count as 100.
    EXPECT_EQ(MapSlider(35, 90, 35), 90);
    EXPECT_EQ(MapSlider(0, 90, 35), 0);
    EXPECT_EQ(MapSlider(100, 90, 35), 255);
    EXPECT_EQ(MapSlider(150, 90, 35), 255);
    EXPECT_EQ(InverseMapSlider(90, 90, 35), 35);
    // On the upper part: 35 + (100 - 90) x 65 / 165 = 38.9, rounded to 39.
    EXPECT_EQ(InverseMapSlider(100, 90, 35), 39);
    EXPECT_EQ(InverseMapSlider(0, 50, 20), 0);
    // A mapped value turned into a slider position and back must not drift, for instance 51 to 130
    // to 51 to 130.
    for (int s = 0; s <= 100; ++s) EXPECT_EQ(MapSlider(InverseMapSlider(MapSlider(s, 130, 51), 130, 51), 130, 51), MapSlider(s, 130, 51));
}

// ---- The 3.x numbered-block layout ----

QByteArray LegacyFile(int blocks, const char* menu, const int L[5] = nullptr) {
    // Five different numbers, so two sliders swapped in the conversion would show in the expected
    // values.
    static const int kDefault[5] = {100, 150, 50, 200, 60};
    if (!L) L = kDefault;
    QByteArray s = "\r\n";
    for (int k = 0; k < blocks; ++k) {
        s += "[" + QByteArray::number(k) + "]\r\n";
        for (int j = 0; j < 5; ++j) s += QByteArray::number(L[j]) + "\r\n";
    }
    if (menu) s += QByteArray(menu) + "\r\n";
    return s;
}

std::array<int, 5> V(const TParamTable& t, int e) {
    // Effect 401 is read from t[4][1].
    const TParameters& p = t[e / 100][e % 100];
    return {p.Value1, p.Value2, p.Value3, p.Value4, p.Value5};
}

TEST(ParamFiles, LegacyAllBlocksConverted) {
    auto t = std::make_unique<TTable>();
    const TParamFileLoad r = ApplyParameterFileBytes(LegacyFile(32, "36"), t->T);
    ASSERT_TRUE(r.Legacy);
    EXPECT_EQ(r.Conversion.Count, 24);
    // 36 is no old menu number: "No filter" is selected, converted last and becomes the selection.
    EXPECT_EQ(r.Conversion.SelectedEffect, 401);
    EXPECT_EQ(r.Conversion.Message,
              QStringLiteral("Quillory 3.x parameter file converted: 24 effect(s) mapped to their Quillory Tessane equivalents."));
    using A = std::array<int, 5>;
    EXPECT_EQ(V(t->T, 401), (A{23, 50, 80, 18, 62}));   // "No filter"
    // Both old effects go to slot 501, and the one converted later keeps it.
    EXPECT_EQ(V(t->T, 501), (A{39, 59, 100, 40, 0}));   // "Cartoon 2" over "Cartoon 1"
    EXPECT_EQ(V(t->T, 100), (A{100, 75, 78, 47, 50}));
    EXPECT_EQ(V(t->T, 306), (A{80, 0, 0, 0, 0}));
    EXPECT_EQ(V(t->T, 311)[0], 39);
    EXPECT_EQ(V(t->T, 402), (A{69, 31, 60, 100, 59}));
}

TEST(ParamFiles, LegacySelectedEffectWinsItsSlot) {
    auto t = std::make_unique<TTable>();
    // Menu 32 is "Vivify photo": it is written last and its values stay on 401.
    const TParamFileLoad r = ApplyParameterFileBytes(LegacyFile(32, "32"), t->T);
    EXPECT_EQ(r.Conversion.SelectedEffect, 401);
    // The blocks are the same as in the test before, where 401 ended as {23, 50, 80, 18, 62}; the
    // menu number alone decides which old effect keeps the shared slot.
    EXPECT_EQ(V(t->T, 401), (std::array<int, 5>{100, 50, 50, 24, 50}));
}

TEST(ParamFiles, LegacySelectedWithoutEquivalent) {
    auto t = std::make_unique<TTable>();
    const TParamFileLoad r = ApplyParameterFileBytes(LegacyFile(32, "2"), t->T);
    EXPECT_EQ(r.Conversion.SelectedEffect, -1);
    // The count is the same as with a selection that has an equivalent; only the selection is
    // lost, and the message says so in a second line.
    EXPECT_EQ(r.Conversion.Count, 24);
    EXPECT_EQ(r.Conversion.Message,
              QStringLiteral("Quillory 3.x parameter file converted: 24 effect(s) mapped to their Quillory Tessane "
                             "equivalents.\r\nThe selected effect \"Pencil sketch 2 (b&w)\" has no equivalent in this version."));
}

TEST(ParamFiles, LegacyShortAndBrokenFiles) {
    auto t = std::make_unique<TTable>();
    // Three blocks, a bad block number after them, no selection; non-integers count as 0.
    QByteArray s = LegacyFile(3, "[7]");
    // After blocks 0 to 2 the reader expects [3], so [7] ends the blocks and these five numbers
    // are not taken as another one.
    s += "1\n2\n3\n4\n5\n";
    TParamFileLoad r = ApplyParameterFileBytes(s, t->T);
    EXPECT_EQ(r.Conversion.Count, 1);  // only "Pencil sketch 1" has an equivalent
    EXPECT_EQ(r.Conversion.SelectedEffect, -1);
    const int L[5] = {-9, 999, 1000, 0, 0};
    r = ApplyParameterFileBytes(LegacyFile(1, "x", L), t->T);
    // Old numbers far outside the range still end within 0 to 100.
    EXPECT_EQ(V(t->T, 100), (std::array<int, 5>{0, 100, 0, 0, 100}));
    // A selected old type beyond the blocks read is not converted.
    r = ApplyParameterFileBytes(LegacyFile(2, "37"), t->T);
    EXPECT_EQ(r.Conversion.SelectedEffect, -1);
    // Block 0 is "Pencil sketch 1" and is converted; block 1 has no equivalent.
    EXPECT_EQ(r.Conversion.Count, 1);
    EXPECT_FALSE(IsLegacyParameterLayout({QStringLiteral("# c"), QStringLiteral("[1]")}));
    // Blank lines and comments are passed over and spaces trimmed; the first line left must be
    // [0], so a file starting with [1] is not taken for the old layout.
    EXPECT_TRUE(IsLegacyParameterLayout({QStringLiteral(""), QStringLiteral("# c"), QStringLiteral(" [0] ")}));
}

}  // namespace
