// The English language list must list exactly the interface texts of the sources.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

TEST(StringList, EnglishListMatchesTheCode) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 missing";
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python, {QStringLiteral(QL_TESTS_DIR "/../tools/extract_strings.py"), "--root",
                     QStringLiteral(QL_TESTS_DIR "/.."), "--check"});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// Updating the list keeps every other language aligned with it: a text that left the code leaves
// all lists at the same line, and new texts are appended.
TEST(StringList, WriteKeepsTheLanguageListsAligned) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir root;
    QDir(root.path()).mkpath("app/lang");
    auto write = [&](const QString& rel, const QByteArray& text) {
        QFile f(root.path() + "/" + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    auto read = [&](const QString& rel) {
        QFile f(root.path() + "/" + rel);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    write("app/Form.cpp",
          "void F() { label->setText(QStringLiteral(\"Open\")); Translate(\"Save\" \" all\");\n"
          "  // Translate(\"In a comment\")\n  DebugLog(\"Translate(\\\"not a call\\\")\");\n"
          "  b->setToolTip(TrText(\"First line\\nSecond line\")); x->setText(QString::number(3)); }\n");
    write("app/lang/en.txt", "Gone\nOpen\nOld\n");
    write("app/lang/de.txt", "Weg\nÖffnen\n");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(python, {QStringLiteral(QL_TESTS_DIR "/../tools/extract_strings.py"), "--root", root.path(), "--check"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    p.start(python, {QStringLiteral(QL_TESTS_DIR "/../tools/extract_strings.py"), "--root", root.path(), "--write"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_EQ(read("app/lang/en.txt").toStdString(), "Open\nFirst line\nSave all\nSecond line\n");
    // Each new text leaves an empty line in the other lists, so they stay aligned and the lines
    // to fill can be listed.
    EXPECT_EQ(read("app/lang/de.txt").toStdString(), "Öffnen\n\n\n\n");
    p.start(python, {QStringLiteral(QL_TESTS_DIR "/../tools/extract_strings.py"), "--root", root.path(), "--missing"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAll().toStdString(), "de.txt:2: First line\nde.txt:3: Save all\nde.txt:4: Second line\n");
    write("app/lang/de.txt", "Öffnen\nErste Zeile\nAlles speichern\nZweite Zeile\n");
    p.start(python, {QStringLiteral(QL_TESTS_DIR "/../tools/extract_strings.py"), "--root", root.path(), "--missing"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

// The effect catalogue's rows are data: their list entries, slider captions and the category
// captions (without their leading blanks) are listed; the names used in file names are not.
TEST(StringList, CatalogueRowsGiveTheirEntriesAndCaptions) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 missing";
    QTemporaryDir root;
    QDir(root.path()).mkpath("core");
    QFile f(root.path() + "/core/U_EffectCatalogue.cpp");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#define QL_PAINTER_STYLE(brush) \\\n    {\"brush size\", \"relief\"}, { brush, 60 }\n"
            "constexpr TEffectInfo kRows[] = {\n"
            "    {103, \"Crosshatch\", \"Crosshatch file\", {\"density\", \"\"}, {75, 0}},\n"
            "    {104, \"Crosshatch 2\", UiTextMark(\"Crosshatch\"), {\"shading\"}, {60}, 0, \" 2\"},\n"
            "    {900, nullptr, \"Frame only\", {}, {}},\n"
            "};\n"
            "static_assert(true, \"not a text of the rows\");\n"
            "const char* const kGroupCaptions[2] = {\"      Sketch && Drawing\", \"      Pen && Ink\"};\n");
    f.close();
    QProcess p;
    p.start(python, {QStringLiteral(QL_TESTS_DIR "/../tools/extract_strings.py"), "--root", root.path(), "--print"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).toStdString(),
              "Crosshatch\nCrosshatch 2\nPen && Ink\nSketch && Drawing\nbrush size\ndensity\nrelief\nshading\n");
}
