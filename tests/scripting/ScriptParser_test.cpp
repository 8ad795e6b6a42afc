// The script language: one table of lines, each with the command it gives (checked field by field)
// or the exact error text; then whole scripts for line numbering, listed versus dropped errors
// and their order.
#include "scripting/U_Scripts.h"
#include <gtest/gtest.h>
#include <functional>

namespace {

using K = TScriptCommandKind;
using Check = std::function<void(const TScriptCommand&)>;

// A row describes one of three outcomes: accepted (empty error, check set), dropped (error, no
// check) or listed despite its error (both set). The last one is for lines where only a part was
// unusable.
struct Case {
    const char* line;
    const char* error;  // empty: accepted without errors
    Check check;        // on the command, when the line is not dropped
};

// Marks a command that must be listed but whose fields do not matter to the row. A nullptr in its
// place would demand that the line is dropped.
void NoCheck(const TScriptCommand&) {}

const Case kCases[] = {
    {"EFFECT 300 150 x 0 0 0", "",
     [](const TScriptCommand& c) {
         EXPECT_EQ(c.Kind, K::sckEffect);
         EXPECT_EQ(c.EffectNumber, 300);
         EXPECT_EQ(c.P1, 150);  // not clamped
         EXPECT_EQ(c.P2, 0);    // no number: 0
     }},
    {"EFFECT Watercolor 30 40 40 100", "Line 1: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)", nullptr},
    {"EFFECT 614 50 50 50 50 50", "Line 1: Unknown effect \"614\"", nullptr},
    {"EFFECT 'Pencil Sketch 1' 50 50 50 50 $1F", "",
     [](const TScriptCommand& c) {
         // An effect can be given by name as well as by number. The quotes keep the spaced name in
         // one token; without them its words would count as separate arguments.
         EXPECT_EQ(c.EffectNumber, 100);
         EXPECT_EQ(c.P5, 31);  // "$" hexadecimal
     }},
    {"effect\t300 1 2 3 4 5", "Line 1: Unknown command \"effect\t300\"", nullptr},  // a tab is part of a token
    {"SAVE MySlot", "", [](const TScriptCommand& c) { EXPECT_EQ(c.SlotName, "myslot"); }},
    {"LOAD", "Line 1: LOAD requires a slot name", nullptr},
    {"BLEND a 150", "", [](const TScriptCommand& c) { EXPECT_FLOAT_EQ(c.BlendOpacity, 1.0f); }},
    {"BLEND a x foo", "",
     [](const TScriptCommand& c) {
         // Neither the unreadable opacity nor the unknown mode is an error: they fall back to one
         // half and to SrcOver.
         EXPECT_FLOAT_EQ(c.BlendOpacity, 0.5f);
         EXPECT_EQ(c.BlendMode, gfx::BlendMode::SrcOver);
     }},
    {"BLEND A 25 softlight", "",
     [](const TScriptCommand& c) {
         // Slot names are stored in lower case, as with SAVE above, so "A" and "a" mean the same
         // slot.
         EXPECT_EQ(c.BlendSlot, "a");
         EXPECT_FLOAT_EQ(c.BlendOpacity, 0.25f);
         EXPECT_EQ(c.BlendMode, gfx::BlendMode::SoftLight);
     }},
    {"BLEND a", "Line 1: BLEND requires at least slot and opacity", nullptr},
    {"TEXTURE 30", "",
     [](const TScriptCommand& c) {
         // A lone number is not taken as the strength: all three fields keep the -1 that stands
         // for "not given".
         EXPECT_EQ(c.TextureIndex, -1);
         EXPECT_EQ(c.TextureStrength, -1);
         EXPECT_FLOAT_EQ(c.TextureScale, -1);
     }},
    {"TEXTURE #1 30 0,5", "",
     [](const TScriptCommand& c) {
         EXPECT_EQ(c.TextureIndex, 1);
         EXPECT_EQ(c.TextureStrength, 30);
         // A decimal comma is read like a point, so "0,5" is 0.5.
         EXPECT_FLOAT_EQ(c.TextureScale, 0.5f);
     }},
    {"frame #2 20", "",
     [](const TScriptCommand& c) {
         // Command words match in any letter case.
         EXPECT_EQ(c.Kind, K::sckFrame);
         EXPECT_EQ(c.FrameIndex, 2);
         EXPECT_EQ(c.FrameSize, 20);
     }},
    {"FRAME #FFFFFFFF 20", "Line 1: Invalid hex color \"20\"",  // "#FF..." is no index: it is the size
     [](const TScriptCommand& c) {
         // Since the first token was used up as the size, "20" lands in the colour position and is
         // the text that the error quotes.
         EXPECT_EQ(c.FrameIndex, -1);
         EXPECT_EQ(c.FrameSize, -1);  // "#FFFFFFFF" is no whole number
     }},
    {"FRAME #3 20 #80FF0000", "", [](const TScriptCommand& c) { EXPECT_EQ(c.FrameColor, 0x80FF0000u); }},
    {"FRAME brushstrokes 20 brush=80 #FFFFFFFF", "Line 1: Unknown option \"#FFFFFFFF\"",
     [](const TScriptCommand& c) {
         // Once an option such as brush=80 has been read, a bare colour is no longer accepted, but
         // the size and brush read before it are kept.
         EXPECT_EQ(c.FrameStyle, "brushstrokes");
         EXPECT_EQ(c.FrameSize, 20);
         EXPECT_EQ(c.FrameBrushSize, 80);
     }},
    {"FRAME brushstrokes", "",
     [](const TScriptCommand& c) {
         // The missing size stays -1, while the brush size gets its real default of 40 at once.
         EXPECT_EQ(c.FrameSize, -1);
         EXPECT_EQ(c.FrameBrushSize, 40);
     }},
    {"FRAME Brushstrokes 40 nocolor", "Line 1: Invalid color or option \"nocolor\"", NoCheck},
    {"TEXT 50% 98% 'My Art' shadow=on size=18 color=zz \"font=Times New\"", "",
     [](const TScriptCommand& c) {
         EXPECT_FLOAT_EQ(c.TextX, 50);
         EXPECT_TRUE(c.TextXPercent);
         EXPECT_FLOAT_EQ(c.TextY, 98);
         EXPECT_EQ(c.TextString, "My Art");
         EXPECT_EQ(c.TextShadowOverride, 1);
         EXPECT_FLOAT_EQ(c.TextSizeOverride, 18);
         EXPECT_EQ(c.TextColorOverride, 0u);  // invalid colour ignored
         // Quoting the whole option, key included, keeps the space of the font name inside one
         // token.
         EXPECT_EQ(c.TextFontOverride, "Times New");
     }},
    {"TEXT 10 10 \"\"", "", [](const TScriptCommand& c) { EXPECT_TRUE(c.TextString.isEmpty()); }},  // empty quotes
    {"TEXT 10 10", "Line 1: TEXT requires at least x, y, and a string", nullptr},
    {"WATERMARK 99% 99% 'C:\\logo.png' alpha=350 width=40%", "",
     [](const TScriptCommand& c) {
         // The parser does not treat a backslash as an escape; the doubled ones here belong to the
         // C++ literal.
         EXPECT_EQ(c.WmPath, "C:\\logo.png");
         // Alpha is capped, so 350 is stored as 100 without an error.
         EXPECT_FLOAT_EQ(c.WmAlpha, 100);
         EXPECT_FLOAT_EQ(c.WmWidth, 40);
         EXPECT_TRUE(c.WmWidthPercent);
     }},
    {"FONT Georgia 24 italic #AAFFFFFF", "",
     [](const TScriptCommand& c) {
         EXPECT_EQ(c.FontName, "Georgia");
         EXPECT_EQ(c.FontStyleStr, "italic");
         // Eight hex digits hold the alpha first, so AA is the alpha here.
         EXPECT_EQ(c.FontColor, 0xAAFFFFFFu);
     }},
    {"FONT Georgia 24 bold #12", "Line 1: Invalid hex color \"#12\"", NoCheck},
    {"RESIZE 50% 600", "",
     [](const TScriptCommand& c) {
         // Width and height each carry their own percent flag, so the two units can be mixed in
         // one command.
         EXPECT_TRUE(c.ResizeWPercent);
         EXPECT_FALSE(c.ResizeHPercent);
         EXPECT_FLOAT_EQ(c.ResizeH, 600);
     }},
    {"RESIZE abc 600", "Line 1: RESIZE dimensions must be positive", nullptr},
    {"RESIZE -5 600", "Line 1: RESIZE dimensions must be positive", nullptr},
    {"RESIZE 0.4 600", "", NoCheck},  // the parser only asks for a positive number
    {"NOCLEAR", "", [](const TScriptCommand& c) { EXPECT_EQ(c.P1, 0); }},
    {"CONTOUR ON #80F03510", "", [](const TScriptCommand& c) { EXPECT_EQ(c.ContourColor, 0x80F03510u); }},
    {"CONTOUR ON blue", "",
     [](const TScriptCommand& c) {
         EXPECT_EQ(c.P1, 1);
         // An unreadable contour colour silently becomes opaque black, whereas FONT reports an
         // error for a bad colour.
         EXPECT_EQ(c.ContourColor, 0xFF000000u);
     }},
    {"CANVAS #00FFFFFF", "", [](const TScriptCommand& c) { EXPECT_EQ(c.CanvasColor, 0xFFFFFFFFu); }},
    {"SVG PATHS 1.5", "",
     [](const TScriptCommand& c) {
         // 1.5 is no colour, so it is taken as the width, and colour 0 shows that none was given.
         EXPECT_EQ(c.SvgPathColor, 0u);
         EXPECT_FLOAT_EQ(c.SvgPathWidth, 1.5f);
     }},
    {"SVG PATHS #000000 0", "",
     [](const TScriptCommand& c) {
         // Six digits get a full alpha, which keeps a given black (0xFF000000) apart from the 0
         // that means no colour.
         EXPECT_EQ(c.SvgPathColor, 0xFF000000u);
         // A width of 0 is replaced by 1.
         EXPECT_FLOAT_EQ(c.SvgPathWidth, 1.0f);
     }},
    {"ANTIALIASING off", "", [](const TScriptCommand& c) { EXPECT_EQ(c.P1, 0); }},
    {"LUT_FILE C:\\My LUTs\\Film.cube", "", [](const TScriptCommand& c) { EXPECT_EQ(c.LutFilePath, "C:\\My LUTs\\Film.cube"); }},
    {"LUT_FILE \"C:\\My LUTs\\Film.cube\"", "", [](const TScriptCommand& c) { EXPECT_EQ(c.LutFilePath, "C:\\My LUTs\\Film.cube"); }},
    {"LUT_EMBEDDED   HDR  ", "", [](const TScriptCommand& c) { EXPECT_EQ(c.LutEmbeddedName, "HDR"); }},
    {"PALETTE_FILE", "Line 1: PALETTE_FILE requires a file path", nullptr},
    {"SEED auto", "", [](const TScriptCommand& c) { EXPECT_TRUE(c.SeedAuto); }},
    {"SEED 12.5", "Line 1: SEED requires a whole number or AUTO", nullptr},
    {"SEED -$10", "", [](const TScriptCommand& c) { EXPECT_EQ(c.Seed, -16); }},
    {"TRUCHET_TILE Waves 3 8 60 0 100 7", "",
     [](const TScriptCommand& c) {
         // Without a "#N" token the index is 0. Numbers in that form start at 1, as the row for
         // "#0" shows, so 0 cannot be mistaken for one.
         EXPECT_EQ(c.TruchetIndex, 0);
         EXPECT_EQ(c.TruchetTile.Name, "Waves");
         EXPECT_EQ(c.TruchetTile.Bands, 3);
         // The four values after the band count are percentages: 8, 60, 0 and 100 are stored as
         // 0.08, 0.6, 0 and 1.
         EXPECT_FLOAT_EQ(c.TruchetTile.Weight, 0.08f);
         EXPECT_FLOAT_EQ(c.TruchetTile.Curvature, 0.6f);
         EXPECT_FLOAT_EQ(c.TruchetTile.Fill, 0);
         EXPECT_FLOAT_EQ(c.TruchetTile.Jitter, 1.0f);
         EXPECT_EQ(c.TruchetTile.Seed, 7);
     }},
    {"TRUCHET_TILE #0", "Line 1: TRUCHET_TILE #N needs a tile number of 1 or more", nullptr},
    {"TRUCHET_TILE Blobs 1 2 3 4 5", "Line 1: Unknown tile family \"Blobs\"", nullptr},
    {"TRUCHET_TILE arcs 1 2", "Line 1: TRUCHET_TILE needs <family> <bands> <weight> <curve> <fill> <jitter>", nullptr},
    {"PAINT 1 2", "Line 1: Unknown command \"PAINT\"", nullptr},
};

TEST(ScriptParser, EachLineGivesItsCommandOrItsError) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.line);
        std::vector<TScriptCommand> cmds;
        QStringList errors;
        const bool ok = ParseScript({QString::fromUtf8(k.line)}, cmds, errors);
        const QString want = QString::fromUtf8(k.error);
        // The return value must agree with the error list: true only when there is no error, even
        // if the command was still listed.
        EXPECT_EQ(ok, want.isEmpty());
        EXPECT_EQ(errors.join(u'|'), want);
        // This has to be an assertion, because cmds[0] is read below.
        ASSERT_EQ(cmds.size(), k.check ? 1u : 0u) << "dropped versus listed";
        if (k.check) {
            EXPECT_EQ(cmds[0].LineNumber, 1);
            k.check(cmds[0]);
        }
    }
}

TEST(ScriptParser, LineNumbersCountBlankAndCommentLinesAndAllErrorsComeInOrder) {
    const QString text = QStringLiteral(
        "\uFEFF# banner\r\n"
        "\r\n"
        "   # indented comment\n"
        "SAVE\n"                         // 4: dropped
        "\t \r"
        "FONT Arial 20 bold nocolour\n"  // 6: listed
        "RESET # not a comment here\n"   // 7: accepted, rest ignored
        "BLUR 3\n");                     // 8: dropped
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    EXPECT_FALSE(ParseScript(SplitScriptLines(text), cmds, errors));
    // One pass collects the errors of dropped and listed lines alike, in script order, and does
    // not stop at the first.
    EXPECT_EQ(errors, QStringList({"Line 4: SAVE requires a slot name", "Line 6: Invalid hex color \"nocolour\"",
                                   "Line 8: Unknown command \"BLUR\""}));
    // Only FONT and RESET remain. They keep their script line numbers 6 and 7, which differ from
    // their positions in the list.
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].Kind, K::sckFont);
    EXPECT_EQ(cmds[0].LineNumber, 6);
    EXPECT_EQ(cmds[1].Kind, K::sckReset);
    EXPECT_EQ(cmds[1].LineNumber, 7);
}

TEST(ScriptParser, TokensQuotesAndNumbers) {
    using V = std::vector<QString>;
    // A closing quote ends its token even without a space after it, so "b c", "d" and the rest are
    // separate. Quotes inside a token that has already begun are ordinary characters, as in e''f.
    EXPECT_EQ(SplitScriptTokens("a  'b c'\"d\"e''f"), (V{"a", "b c", "d", "e''f"}));
    // A quote that is never closed takes the rest of the line and is no error.
    EXPECT_EQ(SplitScriptTokens("x 'open to the end"), (V{"x", "open to the end"}));
    // Empty quotes still give a token, which is how TEXT can receive an empty string.
    EXPECT_EQ(SplitScriptTokens("'' \"\""), (V{"", ""}));
    EXPECT_EQ(SplitScriptTokens("a\tb c"), (V{"a\tb", "c"}));

    bool pct = false;
    // Outer spaces, a decimal comma and the percent sign are all accepted; the sign only sets the
    // flag and does not scale the 12.5.
    EXPECT_FLOAT_EQ(ParseScriptNumber(" 12,5% ", pct), 12.5f);
    EXPECT_TRUE(pct);
    // The second argument is what unreadable text returns. "nan" gets it too, so no NaN enters a
    // command this way.
    EXPECT_DOUBLE_EQ(ParseScriptFloat("1.2.3", 7), 7);
    EXPECT_DOUBLE_EQ(ParseScriptFloat("nan", 7), 7);
    EXPECT_EQ(ParseScriptInt("2147483648", -1), -1);  // out of range
    // Hexadecimal covers all 32 bits, so $FFFFFFFF becomes -1. The fallback is 0 here to tell that
    // result from a refusal.
    EXPECT_EQ(ParseScriptInt("$FFFFFFFF", 0), -1);

    uint32_t c = 0;
    // The "#" is optional and letters may be in lower case; six digits get the alpha FF.
    EXPECT_TRUE(ParseScriptColor("ff8000", c));
    EXPECT_EQ(c, 0xFFFF8000u);
    EXPECT_FALSE(ParseScriptColor("#12345", c));
    EXPECT_FALSE(ParseScriptColor("#GG0000", c));

    QString key, value;
    // The key comes back in upper case and the value without its quotes.
    SplitScriptOption("size='18'", key, value);
    EXPECT_EQ(key, "SIZE");
    EXPECT_EQ(value, "18");
    // The variables still hold the previous result, so this also shows that a text without "="
    // clears the key.
    SplitScriptOption("plain", key, value);
    EXPECT_TRUE(key.isEmpty());
    EXPECT_EQ(value, "plain");

    // Against "regular", the bold part raises 400 to 700 and the italic part sets the flag; spaces
    // around the word are ignored.
    EXPECT_EQ(ParseFontStyleKeyword(" bolditalic "), (TScriptFontStyle{700, 5, true}));
    EXPECT_EQ(ParseFontStyleKeyword("regular"), (TScriptFontStyle{400, 5, false}));
    // Each "#" allows a decimal but does not force one: 12.26 is rounded to 12.3, and 50 stays
    // "50" without a trailing point or zeros.
    EXPECT_EQ(FormatScriptFloat("0.#", 12.26), "12.3");
    EXPECT_EQ(FormatScriptFloat("0.##", 50), "50");
}

}  // namespace
