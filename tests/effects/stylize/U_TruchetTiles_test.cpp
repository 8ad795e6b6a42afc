// Truchet tile sets: kind names, the built-in table, scaling by strength and the ".qlt" file
// (round trip, locale independence, bad lines, refusing what it must not read, atomic saving).
#include "effects/stylize/U_TruchetTiles.h"
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <clocale>

namespace {

QByteArray Qlt(const char* body) { return QByteArray("Quillory Truchet tile set 1\r\n") + body; }

TEST(TruchetTileSets, KindNamesAndLookUp) {
    EXPECT_EQ(TruchetKindName(TTruchetKind::tkDiamond), QStringLiteral("Rings"));
    EXPECT_EQ(TruchetKindName(TTruchetKind::tkFan), QStringLiteral("Fans"));
    EXPECT_EQ(TruchetKindName(TTruchetKind(17)), QStringLiteral("Truchet"));
    TTruchetKind k = TTruchetKind::tkFan;
    EXPECT_TRUE(TruchetKindFromName(QStringLiteral("rINGS"), k));
    EXPECT_EQ(k, TTruchetKind::tkDiamond);
    EXPECT_TRUE(TruchetKindFromName(QStringLiteral("MULTI-ARCS"), k));
    EXPECT_EQ(k, TTruchetKind::tkMultiArc);
    // No trimming, and no folding beyond A..Z (a dotless or accented letter is another letter).
    for (const QString& bad : {QStringLiteral(" Rings"), QStringLiteral("Rings "), QStringLiteral("R\u0130NGS"), QString()}) {
        k = TTruchetKind::tkFan;
        EXPECT_FALSE(TruchetKindFromName(bad, k)) << bad.toStdString();
        EXPECT_EQ(k, TTruchetKind::tkArc);
    }
}

TEST(TruchetTileSets, BuiltInTable) {
    const std::vector<TTruchetTileSet> d = DefaultTruchetTileSets();
    ASSERT_EQ(d.size(), 15u);
    EXPECT_EQ(d[0].Name, QStringLiteral("Triangles"));
    EXPECT_EQ(d[6].Name, QStringLiteral("Discs"));
    EXPECT_EQ(d[6].Kind, TTruchetKind::tkArc);
    EXPECT_EQ(d[6].Fill, 1.0f);
    EXPECT_EQ(d[11].Name, QStringLiteral("Zigzag"));
    EXPECT_EQ(d[11].Bands, 6);
    EXPECT_EQ(d[11].Curvature, 0.85f);
    EXPECT_EQ(d[14].Kind, TTruchetKind::tkBeads);
    EXPECT_EQ(d[14].Weight, 0.2f);
    for (const TTruchetTileSet& t : d) {
        EXPECT_EQ(t.Jitter, 1.0f);
        EXPECT_EQ(t.Seed, 1);
        EXPECT_EQ(t.EdgeWeight, 0.0f);
    }
}

TEST(TruchetTileSets, ScalingByStrength) {
    TTruchetTileSet tri = MakeTruchetTileSet("t", TTruchetKind::tkTriangle, 1, 0.1f, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(ScaleTruchetTileSet(tri, 0.3f, 1).Curvature, 0.3f);
    tri.Curvature = 0.9f;
    EXPECT_EQ(ScaleTruchetTileSet(tri, 1.0f, 1).Curvature, 1.0f);
    EXPECT_EQ(ScaleTruchetTileSet(tri, 0.7f, 1).Fill, 0.0f);  // a fill of 0 stays 0

    const TTruchetTileSet arc = MakeTruchetTileSet("a", TTruchetKind::tkArc, 1, 0.2f, 0.46f, 0.5f);
    const TTruchetTileSet s = ScaleTruchetTileSet(arc, 0.5f, 2);
    EXPECT_FLOAT_EQ(s.Weight, float(0.2f * 2 * (1.45 * 0.5 + 0.3)));
    EXPECT_FLOAT_EQ(s.EdgeWeight, float(0.2f * 2 * 0.3));  // from the weight, whatever the strength
    EXPECT_FLOAT_EQ(s.Fill, float(0.5f * (1.6 * 0.5 + 0.12)));
    EXPECT_EQ(s.Curvature, arc.Curvature);
    EXPECT_EQ(ScaleTruchetTileSet(arc, 5.0f, 10).Weight, 1.0f);  // strength and results limited

    const TTruchetTileSet beads = MakeTruchetTileSet("b", TTruchetKind::tkBeads, 3, 0.2f, 0.3f, 0.6f);
    EXPECT_EQ(ScaleTruchetTileSet(beads, 0.1f, 1).Fill, 0.6f);
    EXPECT_EQ(ScaleTruchetTileSet(beads, 0.1f, 1).Curvature, 0.3f);
}

TEST(TruchetTileFile, WrittenForm) {
    const QByteArray text = FormatTruchetTileSets({DefaultTruchetTileSets()[2]});
    EXPECT_EQ(text, QByteArray("\xEF\xBB\xBFQuillory Truchet tile set 1\r\nArcs|2|1|0.1800|0.4600|0.0000|1.0000|1|0.0000\r\n"));
    EXPECT_TRUE(FormatTruchetTileSets({}).isEmpty());
}

TEST(TruchetTileFile, RoundTripKeepsValues) {
    TTruchetTileSet a = MakeTruchetTileSet(QStringLiteral("Mine|with bar"), TTruchetKind::tkSpiral, 5, 0.12345f, 0.98765f, 0.5f);
    a.Jitter = 0.25f;
    a.Seed = -123456789;
    a.EdgeWeight = 0.0333f;
    TTruchetTileSet b = MakeTruchetTileSet(QString(), TTruchetKind::tkWeave, 8, 1.0f, 0.0f, 0.0f);
    b.Seed = 2147483647;
    TTruchetTileSet c = MakeTruchetTileSet(QStringLiteral("Z\u00fcrich \u00e9t\u00e9 \U0001F600"), TTruchetKind::tkFan, 1, 0, 1, 1);
    // A line break in a name would split its line in two and lose the set: it is written as a blank.
    const TTruchetTileSet d = MakeTruchetTileSet(QStringLiteral("two\nlines\r"), TTruchetKind::tkArc, 2, 0.1f, 0.2f, 0.3f);
    const std::vector<TTruchetTileSet> back = ParseTruchetTileSets(FormatTruchetTileSets({a, b, c, d}));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3].Name, QStringLiteral("two lines "));
    EXPECT_EQ(back[0].Name, QStringLiteral("Mine with bar"));
    EXPECT_EQ(back[1].Name, QStringLiteral("Weave"));
    EXPECT_EQ(back[2].Name, c.Name);
    const TTruchetTileSet* in[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].Kind, in[i]->Kind);
        EXPECT_EQ(back[i].Bands, in[i]->Bands);
        EXPECT_NEAR(back[i].Weight, in[i]->Weight, 5e-5);
        EXPECT_NEAR(back[i].Curvature, in[i]->Curvature, 5e-5);
        EXPECT_NEAR(back[i].Fill, in[i]->Fill, 5e-5);
        EXPECT_NEAR(back[i].Jitter, in[i]->Jitter, 5e-5);
        EXPECT_EQ(back[i].Seed, in[i]->Seed);
        EXPECT_NEAR(back[i].EdgeWeight, in[i]->EdgeWeight, 5e-5);
    }
}

// One line after the header, and what it must load as (kind -1: the line is skipped).
struct TLineCase {
    const char* line;
    int kind;
    int bands;
    float weight, curvature, fill, jitter;
    int seed;
    float edge;
    const char* name;
};

TEST(TruchetTileFile, LineTable) {
    const TLineCase cases[] = {
        {"A|2|3|0.5|0.25|0.75|0.5|9|0.125", 2, 3, 0.5f, 0.25f, 0.75f, 0.5f, 9, 0.125f, "A"},
        // Eight fields, weight not a number: defaults, no edge weight.
        {"A|2|1|thick|0.3|0|1|0", 2, 1, 0.1f, 0.3f, 0, 1, 0, 0, "A"},
        {"A|17|1|0.1|0.1|0|1|0|0", -1},
        {"A|-1|1|0.1|0.1|0|1|0|0", -1},
        {"A|2.0|1|0.1|0.1|0|1|0|0", -1},
        {"A| 2|1|0.1|0.1|0|1|0|0", -1},
        {"A|2|1|0.1|0.1|0|1", -1},  // seven fields
        {"A|+2|0|1.5|-3|2|0.5|-7|9", 2, 1, 1.0f, 0, 1, 0.5f, -7, 1, "A"},
        {"A|2|12|0.1|0.1|0|1|0|0", 2, 8, 0.1f, 0.1f, 0, 1, 0, 0, "A"},
        // Every field empty but the kind: every default, and the kind's name.
        {"|13||||||", 13, 1, 0.1f, 0.46f, 0, 1, 0, 0, "Rings"},
        // Blanks are part of the name; numbers with a comma, NaN or infinity are not numbers.
        {"  two words |4|2|0,5|nan|inf|1e-1|99999999999|1E0", 4, 2, 0.1f, 0.46f, 0, 0.1f, 0, 1, "  two words "},
        {"A|2|1|0.1|0.1|0|1|0|0|extra|fields", 2, 1, 0.1f, 0.1f, 0, 1, 0, 0, "A"},
        {"quoted \"a|b\"|3|1|0.1|0.1|0|1|0", -1},  // quotes do not protect a bar
        // Byte-order marks opening a name are dropped, however many: the name reads back the same.
        {"\xEF\xBB\xBF\xEF\xBB\xBF B\x01|2|1|0.1|0.1|0|1|0|0", 2, 1, 0.1f, 0.1f, 0, 1, 0, 0, " B\x01"},
        {"\xEF\xBB\xBF|3|1|0.1|0.1|0|1|0|0", 3, 1, 0.1f, 0.1f, 0, 1, 0, 0, "Multi-arcs"},
    };
    for (const TLineCase& c : cases) {
        const std::vector<TTruchetTileSet> s = ParseTruchetTileSets(Qlt(c.line));
        SCOPED_TRACE(c.line);
        if (c.kind < 0) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        ASSERT_EQ(s.size(), 1u);
        const QByteArray written = FormatTruchetTileSets(s);
        EXPECT_EQ(FormatTruchetTileSets(ParseTruchetTileSets(written)), written) << "not read back as written";
        EXPECT_EQ(int(s[0].Kind), c.kind);
        EXPECT_EQ(s[0].Name, QString::fromUtf8(c.name));
        EXPECT_EQ(s[0].Bands, c.bands);
        EXPECT_FLOAT_EQ(s[0].Weight, c.weight);
        EXPECT_FLOAT_EQ(s[0].Curvature, c.curvature);
        EXPECT_FLOAT_EQ(s[0].Fill, c.fill);
        EXPECT_FLOAT_EQ(s[0].Jitter, c.jitter);
        EXPECT_EQ(s[0].Seed, c.seed);
        EXPECT_FLOAT_EQ(s[0].EdgeWeight, c.edge);
    }
}

TEST(TruchetTileFile, HeadersBlankLinesAndLineEnds) {
    // Header missing, repeated, in another case; blank and control-only lines; every line end.
    const QByteArray text = QByteArray("\xEF\xBB\xBF") + "A|1|1|0.1|0|0|1|0\n" + "QUILLORY truchet TILE SET 1\r\n" +
                            " \t\x01\r" + "B|2|1|0.1|0|0|1|0\r\n\r\n" + "  Quillory Truchet tile set 1  \n" +
                            "C|3|1|0.1|0|0|1|0";
    const std::vector<TTruchetTileSet> s = ParseTruchetTileSets(text);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Name, QStringLiteral("A"));
    EXPECT_EQ(s[1].Name, QStringLiteral("B"));
    EXPECT_EQ(s[2].Name, QStringLiteral("C"));
    EXPECT_TRUE(ParseTruchetTileSets(Qlt("\r\n  \r\n")).empty());
    EXPECT_TRUE(ParseTruchetTileSets(QByteArray()).empty());
}

TEST(TruchetTileFile, GermanLocaleReadsAndWritesTheSameFile) {
    const std::vector<TTruchetTileSet> sets = DefaultTruchetTileSets();
    const QByteArray before = FormatTruchetTileSets(sets);
    const QLocale savedQt;
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool haveC = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const QByteArray during = FormatTruchetTileSets(sets);
    const std::vector<TTruchetTileSet> back = ParseTruchetTileSets(before);
    std::setlocale(LC_ALL, savedC.c_str());
    QLocale::setDefault(savedQt);
    EXPECT_EQ(during, before) << (haveC ? "" : "(no German C locale installed; Qt's was set)");
    ASSERT_EQ(back.size(), sets.size());
    EXPECT_FLOAT_EQ(back[2].Weight, 0.18f);
}

TEST(TruchetTileFile, SaveAndLoadThroughFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sets.qlt"));
    std::vector<TTruchetTileSet> out = {TTruchetTileSet()};  // emptied by a failed load
    EXPECT_FALSE(LoadTruchetTileSets(path, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(SaveTruchetTileSets(path, {}));
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(SaveTruchetTileSets(path, DefaultTruchetTileSets()));
    ASSERT_TRUE(LoadTruchetTileSets(path, out));
    EXPECT_EQ(out.size(), 15u);

    // A failed save leaves the old file as it was.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool writable = QFileInfo(dir.path()).isWritable();  // root writes anyway
    if (!writable) EXPECT_FALSE(SaveTruchetTileSets(path, {DefaultTruchetTileSets()[3]}));
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!writable) {
        ASSERT_TRUE(LoadTruchetTileSets(path, out));
        EXPECT_EQ(out.size(), 15u);
    }
    EXPECT_FALSE(SaveTruchetTileSets(dir.filePath(QStringLiteral("no/such/folder/x.qlt")), DefaultTruchetTileSets()));
    ASSERT_TRUE(LoadTruchetTileSets(path, out));
    EXPECT_EQ(out.size(), 15u);

    // Only regular files of at most the cap are read: a folder, an oversized file, a header alone.
    EXPECT_FALSE(LoadTruchetTileSets(dir.path(), out));
    EXPECT_TRUE(out.empty());
    const QString big = dir.filePath(QStringLiteral("big.qlt"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Qlt("A|1|1|0.1|0|0|1|0\r\n"));
        f.resize(kMaxTruchetFileBytes + 1);
    }
    EXPECT_FALSE(LoadTruchetTileSets(big, out));
    const QString header = dir.filePath(QStringLiteral("header.qlt"));
    {
        QFile f(header);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Qlt(""));
    }
    EXPECT_FALSE(LoadTruchetTileSets(header, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
