// The editor's line builders: each built line parses back to the values it was built from (also
// under a locale with a decimal comma, and for texts holding quotes), the caret rules of an insert
// and the parse-error summary.
#include "effects/stylize/U_TruchetTiles.h"
#include "scripting/U_ScriptLines.h"
#include "scripting/U_Scripts.h"
#include <QLocale>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The one command a line parses to (fails the test on errors).
TScriptCommand ParseOne(const QString& line) {
    // The EXPECT checks do not stop the test, so a line that gives no command still reaches the
    // return below.
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    EXPECT_TRUE(ParseScript({line}, cmds, errors)) << line.toStdString() << ": " << errors.join(u'|').toStdString();
    EXPECT_EQ(cmds.size(), 1u) << line.toStdString();
    // The default command keeps a failed parse from indexing an empty vector; the caller's field
    // checks then run on default values.
    return cmds.empty() ? TScriptCommand{} : cmds[0];
}

// The German locale writes 0.5 as "0,5", so a builder that formatted through the default locale
// would fail the text comparisons below.
class ScriptLinesTest : public ::testing::Test {
protected:
    // Builders must not follow the user's locale.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    // The default locale belongs to the whole process, so it is set to C again for the tests that
    // run after this one.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// Each row is tested in both directions: the built text against the expected text, then the fields
// that the parser reads back from that text.
TEST_F(ScriptLinesTest, BuiltLinesParseBackToTheirValues) {
    struct TCase {
        // The line is built while the table is initialised, so the builders have all run before
        // the first check does.
        QString line, expected;  // expected empty: only the parsed values are checked
        std::function<void(const TScriptCommand&)> check;
    };
    TTruchetTileSet tile;
    TruchetKindFromName(QStringLiteral("Waves"), tile.Kind);
    // Weight, curvature, fill and jitter are fractions here but percentages in the line: 0.08,
    // 0.6, 0 and 1 become 8, 60, 0 and 100, while the 3 bands and seed 7 are written as they are.
    tile.Bands = 3, tile.Weight = 0.08f, tile.Curvature = 0.6f, tile.Fill = 0, tile.Jitter = 1, tile.Seed = 7;
    // Text with one kind of quote is wrapped in the other kind. This one holds both, so neither
    // wrapping fits and the builder gives up the double quotes: say "hi" it's becomes say hi it's.
    const QString both = QStringLiteral("say \"hi\" it's");
    // It must be declared before the table, because the builder that receives its address runs
    // during the table's initialisation.
    bool dropped = false;
    const TCase cases[] = {
        {ScriptTextureLine(-1, 30, 0.5), "TEXTURE 30 0.5",
         [](const TScriptCommand& c) {
             // Index -1 stands for no texture number: the line has no "#N" token, and the parser
             // reports the absence as -1 again.
             EXPECT_EQ(c.TextureIndex, -1);
             EXPECT_EQ(c.TextureStrength, 30);
             EXPECT_FLOAT_EQ(c.TextureScale, 0.5f);
         }},
        {ScriptTextureLine(2, 30, 1), "TEXTURE #2 30 1", [](const TScriptCommand& c) { EXPECT_EQ(c.TextureIndex, 2); }},
        {ScriptTextureLine(-1, -1, 1), "TEXTURE", [](const TScriptCommand& c) { EXPECT_EQ(c.TextureStrength, -1); }},
        {ScriptTextureLine(1, 30, std::nan("")), "TEXTURE", nullptr},
        {ScriptFontLine(QStringLiteral("Times New Roman"), 36, QStringLiteral("italic"), QString()),
         "FONT \"Times New Roman\" 36 italic",
         [](const TScriptCommand& c) {
             EXPECT_EQ(c.FontName, QStringLiteral("Times New Roman"));
             EXPECT_FLOAT_EQ(c.FontSize, 36);
             EXPECT_EQ(c.FontStyleStr, QStringLiteral("italic"));
         }},
        {ScriptFontLine(QStringLiteral("Arial"), 24.26, QStringLiteral("bold"), QStringLiteral("#FFFFFFFF")),
         "FONT Arial 24.3 bold #FFFFFFFF",
         [](const TScriptCommand& c) {
             // The size is written with one decimal, so 24.26 comes back as 24.3 and not as the
             // value passed in.
             EXPECT_FLOAT_EQ(c.FontSize, 24.3f);
             EXPECT_EQ(c.FontColor, 0xFFFFFFFFu);
         }},
        {ScriptTextLine(QStringLiteral("50%"), QStringLiteral("50%"), QStringLiteral("say \"hi\"")),
         "TEXT 50% 50% 'say \"hi\"'",
         [](const TScriptCommand& c) {
             // The inner double quotes survive because the builder chose single quotes for the
             // wrapping.
             EXPECT_EQ(c.TextString, QStringLiteral("say \"hi\""));
             EXPECT_TRUE(c.TextXPercent);
         }},
        {ScriptTextLine(QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("it's mine")),
         "TEXT 10 20 \"it's mine\"",
         [](const TScriptCommand& c) { EXPECT_EQ(c.TextString, QStringLiteral("it's mine")); }},
        {ScriptTextLine(QStringLiteral("1"), QStringLiteral("2"), both, &dropped), "TEXT 1 2 \"say hi it's\"",
         [](const TScriptCommand& c) { EXPECT_EQ(c.TextString, QStringLiteral("say hi it's")); }},
        {ScriptWatermarkLine(QStringLiteral("99%"), QStringLiteral("99%"), QStringLiteral("/tmp/my \"logo\".png"), 100),
         "WATERMARK 99% 99% '/tmp/my \"logo\".png' alpha=100%",
         [](const TScriptCommand& c) {
             EXPECT_EQ(c.WmPath, QStringLiteral("/tmp/my \"logo\".png"));
             EXPECT_FLOAT_EQ(c.WmAlpha, 100);
         }},
        {ScriptFontLine(QStringLiteral("O'Neil \"Sans\""), 12, QString(), QString()), "FONT \"O'Neil Sans\" 12",
         [](const TScriptCommand& c) { EXPECT_EQ(c.FontName, QStringLiteral("O'Neil Sans")); }},
        {ScriptFontLine(QStringLiteral("'Quirky"), 12, QString(), QString()), "FONT \"'Quirky\" 12",
         [](const TScriptCommand& c) { EXPECT_EQ(c.FontName, QStringLiteral("'Quirky")); }},
        {ScriptBrushFrameLine(60, QStringLiteral("#FFFFFFFF"), 40), "FRAME brushstrokes 60 #FFFFFFFF",
         [](const TScriptCommand& c) {
             EXPECT_EQ(c.FrameStyle, QStringLiteral("brushstrokes"));
             EXPECT_EQ(c.FrameSize, 60);
             // The line carries no brush= option for 40, since the parser fills in 40 by itself;
             // the next row's 55 differs from that default and has to be written out.
             EXPECT_EQ(c.FrameBrushSize, 40);
         }},
        {ScriptBrushFrameLine(20, QString(), 55), "FRAME brushstrokes 20 brush=55",
         [](const TScriptCommand& c) { EXPECT_EQ(c.FrameBrushSize, 55); }},
        {ScriptFrameLine(3, 20, ScriptColourText(0xFFFFFFFF)), "FRAME #3 20 #FFFFFFFF",
         [](const TScriptCommand& c) {
             EXPECT_EQ(c.FrameIndex, 3);
             EXPECT_EQ(c.FrameSize, 20);
             EXPECT_EQ(c.FrameColor, 0xFFFFFFFFu);
         }},
        {ScriptFrameLine(-1, -1, QStringLiteral("#FF000000")), "FRAME", nullptr},
        {ScriptBlendLine(QStringLiteral("myslot"), 50, QStringLiteral("normal")), "BLEND myslot 50 normal",
         [](const TScriptCommand& c) { EXPECT_FLOAT_EQ(c.BlendOpacity, 0.5f); }},
        {ScriptEffectLine(404, 1, 2, 3, 4, 5), "EFFECT 404 1 2 3 4 5",
         [](const TScriptCommand& c) {
             EXPECT_EQ(c.EffectNumber, 404);
             EXPECT_EQ(c.P5, 5);
         }},
        {ScriptTruchetTileLine(tile), "TRUCHET_TILE Waves 3 8 60 0 100 7",
         [](const TScriptCommand& c) {
             // Parsing undoes the percentage scaling, so the 8 in the line is 0.08 again.
             EXPECT_EQ(c.TruchetTile.Bands, 3);
             EXPECT_FLOAT_EQ(c.TruchetTile.Weight, 0.08f);
             EXPECT_EQ(c.TruchetTile.Seed, 7);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // QString compares a null and an empty string as equal, so the comparison is skipped when
        // a row gives no expected text.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(c.line, c.expected);
        }
        // Rows without a check are parsed too, which still proves that the parser accepts their
        // line as exactly one command.
        const TScriptCommand cmd = ParseOne(c.line);
        // A nullptr row holds an empty std::function, and calling that would throw.
        if (c.check) c.check(cmd);
    }
    EXPECT_TRUE(dropped);  // the text holding both quote kinds lost its double quotes
}

// The snapshot is changed step by step, so each expectation also depends on the fields left over
// from the steps before it.
TEST_F(ScriptLinesTest, CurrentEffectAddsItsPreparingLineFirst) {
    TScriptEffectSnapshot s;
    // An untouched snapshot gives effect 100 with all five parameters at 50. Once an effect is
    // set, as below, parameters that were not assigned come out as 0.
    EXPECT_EQ(ScriptCurrentEffectLines(s), QStringList{QStringLiteral("EFFECT 100 50 50 50 50 50")});
    s.Effect = 404;
    s.P[0] = 80;
    s.LutFilePath = QStringLiteral("/home/me/My LUTs/Film.cube");
    const QStringList lut = ScriptCurrentEffectLines(s);
    // An assertion rather than an expectation, because both entries are indexed next.
    ASSERT_EQ(lut.size(), 2);
    EXPECT_EQ(lut[0], QStringLiteral("LUT_FILE \"/home/me/My LUTs/Film.cube\""));
    EXPECT_EQ(lut[1], QStringLiteral("EFFECT 404 80 0 0 0 0"));
    // The path holds a space and is quoted in the line; parsing has to take the quotes off again
    // to return the same path.
    EXPECT_EQ(ParseOne(lut[0]).LutFilePath, s.LutFilePath);
    // With the path empty, the same effect 404 is prepared by its embedded LUT name instead of a
    // file.
    s.LutFilePath.clear();
    s.LutName = QStringLiteral("HDR");
    EXPECT_EQ(ScriptCurrentEffectLines(s)[0], QStringLiteral("LUT_EMBEDDED HDR"));
    // LutName still holds "HDR" here, yet effect 406 gets the palette line: the effect number
    // decides which kind of preparing line is built.
    s.Effect = 406;
    EXPECT_EQ(ScriptCurrentEffectLines(s)[0], QStringLiteral("PALETTE_EMBEDDED"));
    s.Effect = 504;  // no stored tile: the EFFECT line alone
    EXPECT_EQ(ScriptCurrentEffectLines(s).size(), 1);
}

TEST_F(ScriptLinesTest, InsertReplacesAnEmptyLineGoesBelowTextAndAppendsPastTheEnd) {
    // The caret and the result are line indexes counted from 0; the result is where the new line
    // ended up.
    struct TCase {
        QStringList before;
        int caret;
        QStringList after;
        int at;
    };
    const QString x = QStringLiteral("SWAP");
    // A line of spaces counts as empty and is replaced. With the caret on "RESET" at 0 the new
    // line goes to 1, and a caret of 1 in a one-line script is past the end, so the line is
    // appended.
    const TCase cases[] = {
        {{"RESET", "", "CLEAR"}, 1, {"RESET", "SWAP", "CLEAR"}, 1},
        {{"RESET", "   ", "CLEAR"}, 1, {"RESET", "SWAP", "CLEAR"}, 1},
        {{"RESET", "CLEAR"}, 0, {"RESET", "SWAP", "CLEAR"}, 1},
        {{"RESET"}, 1, {"RESET", "SWAP"}, 1},
        {{}, 0, {"SWAP"}, 0},
    };
    for (const TCase& c : cases) {
        // The insert edits the list in place, so it works on a copy of the constant row.
        QStringList lines = c.before;
        EXPECT_EQ(InsertScriptLineAt(lines, c.caret, x), c.at);
        EXPECT_EQ(lines, c.after);
    }
}

TEST_F(ScriptLinesTest, ErrorSummaryShowsFiveAndCountsTheRest) {
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    QStringList lines;
    // Seven unknown commands give seven errors: five are shown in full and the sixth line counts
    // the remaining two.
    for (int i = 0; i < 7; ++i) lines << QStringLiteral("BOGUS%1").arg(i);
    ASSERT_FALSE(ParseScript(lines, cmds, errors));
    const QStringList shown = ScriptErrorSummary(errors).split(u'\n');
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown[0], QStringLiteral("Line 1: Unknown command \"BOGUS0\""));
    EXPECT_EQ(shown[4], errors[4]);
    EXPECT_EQ(shown[5], QStringLiteral("... and 2 more errors"));
    // With exactly five errors the counting line is left out, so there is no "0 more".
    EXPECT_EQ(ScriptErrorSummary(errors.mid(0, 5)).split(u'\n').size(), 5);
}

}  // namespace
