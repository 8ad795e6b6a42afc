/*
 * Runs the settings store on a settings file in a temporary home and compares both the values it
 * returns and the exact bytes it leaves on disk. The fixture drops the store's in-memory state
 * around each test. A test therefore puts its file in place before its first GetSetting or
 * SetSetting, since the store works from memory after that. SetSetting writes the file out again
 * from this memory, which is why the tests read the bytes back directly.
 */
#include "core/U_Settings.h"
#include "tests/support/TempHome.h"
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSettingsForTesting(); }
    void TearDown() override { ResetSettingsForTesting(); }
    void WriteFile(const QByteArray& bytes) {
        // QFile::open creates a file but not its parent folder, so the folder has to come first.
        QDir().mkpath(home.documents() + "/Quillory");
        QFile f(SettingsFileName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadFile() {
        QFile f(SettingsFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qltest::TempHome home;
};

TEST_F(SettingsTest, AbsentFileGivesDefaultsAndFirstSetCreatesFolderAndFile) {
    EXPECT_EQ(SettingsFileName(), home.documents() + "/Quillory/settings.txt");
    EXPECT_EQ(GetSetting("dpi", "300"), "300");
    EXPECT_FALSE(QFileInfo::exists(SettingsFileName()));
    SetSetting("dpi", "72");
    EXPECT_EQ(ReadFile(), QByteArray("dpi=72\r\n"));
}

TEST_F(SettingsTest, NamesMatchWithoutCaseAndFirstLineWins) {
    WriteFile("THEME=light\r\ntheme=dark\r\n");
    EXPECT_EQ(GetSetting("theme", "x"), "light");
    SetSetting("Theme", "dark");
    // The first match is changed in place and keeps its own spelling, THEME; the later duplicate
    // stays as it was.
    EXPECT_EQ(ReadFile(), QByteArray("THEME=dark\r\ntheme=dark\r\n"));
}

TEST_F(SettingsTest, ValueWithEqualsAndEmptyValue) {
    // The lone CR ends a line too, otherwise dpi would not be found as a name of its own.
    WriteFile("heifurl=https://x/?a=b=c\nplain line\rdpi=\n");
    EXPECT_EQ(GetSetting("heifurl"), "https://x/?a=b=c");
    // A name present with an empty value gives the empty value; the default is for absent names.
    EXPECT_EQ(GetSetting("dpi", "300"), "");
    EXPECT_EQ(GetSetting("plain line", "d"), "d");
}

TEST_F(SettingsTest, EmptyValueDeletesAndAbsentStaysAbsentButFileIsRewritten) {
    WriteFile("a=1\r\nb=2\r\n");
    SetSetting("a", "");
    EXPECT_EQ(ReadFile(), QByteArray("b=2\r\n"));
    // The file goes while the store still holds b=2, so the next SetSetting brings it back even
    // though zzz was not there to delete.
    QFile::remove(SettingsFileName());
    SetSetting("zzz", "");
    EXPECT_EQ(ReadFile(), QByteArray("b=2\r\n"));
}

TEST_F(SettingsTest, EncodingsReadAndNonAsciiSurvives) {
    struct Case { QByteArray bytes; QString value; };
    // The last case is UTF-16 with a byte order mark; its length of 8 is given because the text
    // contains zero bytes.
    const Case cases[] = {
        {QByteArray("\xEF\xBB\xBF" "batchfolder=/data/j\xC3\xBCrgen\r\n"), QString::fromUtf8("/data/j\xC3\xBCrgen")},
        {QByteArray("batchfolder=/data/j\xC3\xBCrgen\r\n"), QString::fromUtf8("/data/j\xC3\xBCrgen")},
        {QByteArray("batchfolder=/data/j\xFCrgen\r\n"), QString::fromUtf8("/data/j\xC3\xBCrgen")},  // Latin-1
        {QByteArray("\xFF\xFE" "b\0=\0x\0", 8), QString("x")},
    };
    for (const Case& c : cases) {
        ResetSettingsForTesting();
        WriteFile(c.bytes);
        EXPECT_EQ(GetSetting(c.bytes.contains('=') && c.bytes.contains("batch") ? "batchfolder" : "b"), c.value);
    }
    ResetSettingsForTesting();
    QFile::remove(SettingsFileName());
    const QString v = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC \xD0\x96");
    SetSetting("batchfolder", v);
    // Forces the next read to come from the file and not from memory.
    ResetSettingsForTesting();
    EXPECT_EQ(GetSetting("batchfolder"), v);
    EXPECT_FALSE(ReadFile().startsWith("\xEF\xBB\xBF"));
}

TEST_F(SettingsTest, UnreadableFileIsNeverOverwritten) {
    if (geteuid() == 0) {
        // root reads any file: make the file a folder instead, which cannot be read as text
        QDir().mkpath(SettingsFileName());
        SetSetting("dpi", "72");
        EXPECT_TRUE(QFileInfo(SettingsFileName()).isDir());
        EXPECT_EQ(GetSetting("dpi"), "72");  // still applies in memory
        return;
    }
    WriteFile("dpi=150\r\n");
    // Mode 0 must be set before the store's first access, so that its load fails; the mode is
    // restored below only to inspect the bytes.
    chmod(SettingsFileName().toLocal8Bit().constData(), 0);
    SetSetting("jpegquality", "80");
    chmod(SettingsFileName().toLocal8Bit().constData(), 0644);
    EXPECT_EQ(ReadFile(), QByteArray("dpi=150\r\n"));
    EXPECT_EQ(GetSetting("jpegquality"), "80");
}

}  // namespace
