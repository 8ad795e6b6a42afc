// The script reference: its quick index (columns, jump targets), its line classes for the
// highlighting, its width, its tables from the program's data, and every example in it parses.
#include "scripting/U_ScriptHelp.h"
#include "scripting/U_Scripts.h"
#include <gtest/gtest.h>

namespace {

// Builds the reference anew for each test. Entry i of hot_ belongs to name i of HelpIndexNames(),
// and its line numbers are indices into text_, so the two members must come from the same
// BuildHelpText call.
class ScriptHelpTest : public ::testing::Test {
protected:
    void SetUp() override { text_ = BuildHelpText(hot_); }
    // Finds the hotspot through the position of its name in HelpIndexNames(), as a hotspot is
    // matched to its name by index alone.
    const THelpIndexHotspot& Hot(const char* name) {
        const qsizetype i = HelpIndexNames().indexOf(QString::fromLatin1(name));
        EXPECT_GE(i, 0);
        return hot_[size_t(i)];
    }
    QStringList text_;
    std::vector<THelpIndexHotspot> hot_;
};

TEST_F(ScriptHelpTest, QuickIndexRowsPutNamesAtColumns0And14And28) {
    // In three columns, 25 names fill eight rows and leave one name on a ninth.
    ASSERT_EQ(hot_.size(), 25u);
    EXPECT_EQ(text_[0], QStringLiteral("QUILLORY SCRIPT REFERENCE"));
    EXPECT_EQ(text_[3], QStringLiteral("QUICK INDEX  (click a command to jump)"));
    EXPECT_EQ(text_[5], QStringLiteral("ANTIALIASING  BLEND         CANVAS"));
    for (size_t i = 0; i < hot_.size(); ++i) {
        const THelpIndexHotspot& h = hot_[i];
        EXPECT_EQ(h.LineIndex, 5 + int(i) / 3);
        EXPECT_EQ(h.StartCol, 14 * (int(i) % 3));
        EXPECT_EQ(text_[h.LineIndex].mid(h.StartCol, h.Len), HelpIndexNames()[qsizetype(i)]);
    }
    EXPECT_EQ(text_[hot_.back().LineIndex], QStringLiteral("WATERMARK"));
}

TEST_F(ScriptHelpTest, IndexNamesJumpToTheirEntries) {
    struct TCase {
        const char* name;
        const char* line;  // the target line starts with this
    };
    const TCase cases[] = {
        {"TEXT", "TEXT"},       {"TEXTURE", "TEXTURE"},         {"RESIZE", "RESIZE"},
        {"EFFECT", "EFFECT <id>"}, {"WATERMARK", "WATERMARK <x> <y>"}, {"FRAME", "FRAME [#N]"},
        {"SVG", "SVG PATHS"},   {"LUT_FILE", "LUT_FILE <filepath>"}, {"TRUCHET_TILE", "TRUCHET_TILE #N"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const THelpIndexHotspot& h = Hot(c.name);
        // Must stop the case here, because a negative target would be used as an index into text_
        // below.
        ASSERT_GE(h.TargetLine, 0);
        EXPECT_TRUE(text_[h.TargetLine].startsWith(QString::fromLatin1(c.line))) << text_[h.TargetLine].toStdString();
    }
    // The prefix test above would also accept TEXTURE for TEXT, so the whole line and its
    // underline are compared.
    EXPECT_EQ(text_[Hot("TEXT").TargetLine], QStringLiteral("TEXT"));
    EXPECT_EQ(text_[Hot("TEXT").TargetLine + 1], QStringLiteral("----"));
    // The jump must reach the command's syntax line, not the heading of the effects table.
    EXPECT_NE(text_[Hot("EFFECT").TargetLine], QStringLiteral("EFFECTS"));
    for (const THelpIndexHotspot& h : hot_) EXPECT_GE(h.TargetLine, 0);
}

TEST_F(ScriptHelpTest, LinesAreClassedForTheirColours) {
    // A line's class can depend on the next one: TEXT is a heading because dashes follow, while
    // RESET at the very end, with nothing after it, is a command. A lone # is a comment but "#no
    // blank" is not, and the single capital of "X marks" does not make a command.
    const QStringList lines = {
        "TEXT", "----", "  Example:  RESET", "  # This is a comment", "#", "EFFECT <id> <P1>",
        "  Runs an effect", "X marks", "FULL EXAMPLE", "============", "#no blank", "RESET",
    };
    using K = THelpLineKind;
    const K expected[] = {K::Heading, K::Heading, K::Example, K::Comment, K::Comment, K::Command,
                          K::Normal,  K::Normal,  K::Heading, K::Heading, K::Normal,  K::Command};
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_EQ(ClassifyHelpLine(lines, i), expected[i]);
    }
}

TEST_F(ScriptHelpTest, TextFitsItsColumnsAndEveryExampleParses) {
    int examples = 0;
    for (const QString& line : text_) EXPECT_LE(line.size(), 56) << line.toStdString();
    for (int i = 0; i < text_.size(); ++i) {
        const QString t = text_[i].trimmed();
        if (!t.startsWith(QStringLiteral("Example:"))) continue;
        ++examples;
        std::vector<TScriptCommand> cmds;
        QStringList errors;
        // mid(8) cuts off "Example:", which is eight characters long; the blank after it is left
        // to the parser.
        EXPECT_TRUE(ParseScript({t.mid(8)}, cmds, errors)) << t.toStdString() << errors.join(u'|').toStdString();
    }
    // Without a minimum the loop would pass even if no line were recognised as an example.
    EXPECT_GT(examples, 25);
    // The syntax lines name real commands (their placeholders are not values).
    for (const THelpIndexHotspot& h : hot_) {
        std::vector<TScriptCommand> cmds;
        QStringList errors;
        // The result is ignored on purpose: placeholders such as <x> may cause errors, and only an
        // unknown command name counts as a failure.
        ParseScript({text_[h.TargetLine]}, cmds, errors);
        for (const QString& e : errors) EXPECT_FALSE(e.contains(QStringLiteral("Unknown command"))) << e.toStdString();
    }
    // The full example at the end runs as it stands.
    const qsizetype full = text_.indexOf(QStringLiteral("FULL EXAMPLE"));
    // indexOf gives -1 when the heading is absent, which would make the slice below start in the
    // wrong place.
    ASSERT_GT(full, 0);
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    // Skips the heading and its underline, then parses to the end of the reference, so text added
    // after the example must parse as script too.
    EXPECT_TRUE(ParseScript(text_.mid(full + 2), cmds, errors)) << errors.join(u'|').toStdString();
    // The count catches a command that is dropped without an error.
    EXPECT_EQ(cmds.size(), 12u);
}

TEST_F(ScriptHelpTest, TablesComeFromTheProgramsData) {
    const QString all = text_.join(u'\n');
    // Checked before the loop, which would pass on an empty list.
    EXPECT_EQ(EmbeddedLUTNamesForHelp().size(), 18);
    for (const QString& lut : EmbeddedLUTNamesForHelp()) EXPECT_TRUE(all.contains(lut)) << lut.toStdString();
    for (const char* s : {"300 Watercolor", "611 Ombrevo", "  CLASSIC PAINTERS", "Multi-arcs", "Fans"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(s))) << s;
}

}  // namespace
