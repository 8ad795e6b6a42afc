// Script files: the encodings read and written, and importing files and archives the user picks
// (platform debris, oversized entries, entry names with folders, files that are no regular files).
#include "assets/U_ZipArchive.h"
#include "platform/AtomicFile.h"
#include "scripting/U_ScriptFiles.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Packs the entries in memory. EXPECT is used because ASSERT needs a function returning void; a
// failed write is recorded and the test goes on with an empty array.
QByteArray Zip(const std::vector<assets::TZipWriteEntry>& entries) {
    std::optional<QByteArray> z = assets::WriteZipBytes(entries);
    EXPECT_TRUE(z.has_value());
    return z.value_or(QByteArray());
}

// The file is closed when f leaves scope, so its bytes are on disk before an import reads them. A
// failed ASSERT leaves only this helper, not the calling test.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Keeps the order of the import, so comparing the result checks order as well as names.
QStringList Names(const TScriptImport& r) {
    QStringList out;
    for (const TScriptEntry& e : r.Entries) out << e.Name;
    return out;
}

TEST(ScriptFiles, SavedTextComesBackUnchangedWithoutAByteOrderMark) {
    // Saving and loading must not depend on the locale's encoding, so the locale is plain C while
    // path and text hold characters outside ASCII.
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "C", 1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Caf\u00e9 script.qls"));
    const QString text = QStringLiteral("RESET\r\nTEXT 50% 50% \"Caf\u00e9 \u2014 \u6771\u4eac\"\r\n");
    // The returned string is the error; an empty one means the file was saved.
    ASSERT_EQ(SaveScriptFile(path, text), QString());
    // Read back raw first, since the importer's decoder would hide a byte order mark.
    const platform::ReadFileResult r = platform::ReadRegularFile(path, kMaxScriptEntryBytes);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.data.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(r.data, text.toUtf8());
    const TScriptImport back = ImportScriptFiles({path});
    ASSERT_EQ(back.Entries.size(), 1u);
    EXPECT_EQ(back.Entries[0].Text, text);
    EXPECT_EQ(back.Entries[0].Name, QStringLiteral("Caf\u00e9 script"));
    EXPECT_FALSE(back.Entries[0].BuiltIn);
}

TEST(ScriptFiles, DecodesByMarkThenUtf8ThenLatin1ForStrayBytes) {
    struct TCase {
        const char* what;
        QByteArray bytes;
        QString text;
    };
    const QString cafe = QStringLiteral("Caf\u00e9");
    QByteArray utf16le("\xFF\xFE", 2);
    // Low byte first, to match the FF FE mark: U+00E9 becomes E9 00.
    for (QChar c : cafe) utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    // The Latin-1 fallback works byte by byte, not for the whole text: in the stray byte case E6
    // 9D B1 still decodes as one character and only FC becomes U+00FC. Overlong and cut sequences
    // count as stray bytes too, so C0 AF gives two characters and not a slash.
    const TCase cases[] = {
        {"latin-1", QByteArray("Caf\xE9"), cafe},
        {"utf-8", cafe.toUtf8(), cafe},
        {"utf-8 with mark", QByteArray("\xEF\xBB\xBF") + cafe.toUtf8(), cafe},
        {"utf-16 with mark", utf16le, cafe},
        {"utf-8 and a stray byte", QByteArray("\xE6\x9D\xB1 \xFC"), QStringLiteral("\u6771 \u00fc")},
        {"overlong form", QByteArray("\xC0\xAF"), QStringLiteral("\u00c0\u00af")},
        {"cut sequence at the end", QByteArray("a\xE6\x9D"), QStringLiteral("a\u00e6\u009d")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecodeScriptBytes(c.bytes), c.text);
    }
}

TEST(ScriptFiles, ArchiveOfPlatformDebrisOnlyImportsNothing) {
    TScriptImport r;
    // The "._" prefix is judged on the last part of the entry name, so it also counts inside a
    // folder and with an upper-case extension.
    ImportScriptArchive(Zip({{"__MACOSX/x.qls", "RESET"}, {"._y.qls", "RESET"}, {"sub/._z.QLS", "RESET"}}),
                        QStringLiteral("a.zip"), r);
    EXPECT_TRUE(r.Entries.empty());
}

TEST(ScriptFiles, OversizedEntrySkippedOthersImportedUnderTheirDisplayNames) {
    TScriptImport r;
    // One byte over the limit, the smallest size that must be refused.
    const QByteArray big(kMaxScriptEntryBytes + 1, '#');
    ImportScriptArchive(Zip({{"one_script.qls", "RESET"},
                             {"huge.qls", big},
                             {"folder/Deep_One.QLS", "SWAP"},
                             {"readme.txt", "not a script"}}),
                        QStringLiteral("a.zip"), r);
    // The folder and the extension are dropped and underscores become blanks: folder/Deep_One.QLS
    // gives "Deep One".
    EXPECT_EQ(Names(r), (QStringList{"one script", "Deep One"}));
    // Only the oversized script is reported; readme.txt is passed over without a message.
    ASSERT_EQ(r.Skipped.size(), 1);
    EXPECT_TRUE(r.Skipped[0].startsWith(QStringLiteral("huge.qls")));
}

TEST(ScriptFiles, ArchiveWithMoreScriptsThanTheCapImportsTheFirstOnesAndSaysSo) {
    std::vector<assets::TZipWriteEntry> entries;
    // The <= makes one entry more than the cap. Numbers are padded to four digits, so the last
    // name kept, s0999, shows that the first 1000 were taken in order.
    for (int i = 0; i <= kMaxScriptsPerArchive; ++i)
        entries.push_back({QStringLiteral("s%1.qls").arg(i, 4, 10, QLatin1Char('0')), "RESET"});
    TScriptImport r;
    ImportScriptArchive(Zip(entries), QStringLiteral("many.zip"), r);
    ASSERT_EQ(int(r.Entries.size()), kMaxScriptsPerArchive);
    EXPECT_EQ(r.Entries.back().Name, QStringLiteral("s0999"));
    EXPECT_EQ(r.Skipped, QStringList{QStringLiteral("many.zip: too many scripts")});
}

TEST(ScriptFiles, FilesThatAreNotRegularOrTooLargeAreSkippedWithoutBlocking) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.qls"));
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
    // importer that simply opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.qls"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString big = dir.filePath(QStringLiteral("big.qls"));
    Write(big, QByteArray(kMaxScriptEntryBytes + 1, '#'));
    const QString good = dir.filePath(QStringLiteral("good.txt"));
    Write(good, "RESET\n");
    const QString notZip = dir.filePath(QStringLiteral("broken.ZIP"));
    Write(notZip, "PK but not really");
    const TScriptImport r =
        ImportScriptFiles({fifo, folder, big, good, notZip, dir.filePath(QStringLiteral("missing.qls"))});
    EXPECT_EQ(Names(r), QStringList{QStringLiteral("good")});
    // The pipe, the folder, the big file, the broken archive and the missing file. good.txt is
    // imported, although a .txt entry inside an archive is not.
    EXPECT_EQ(r.Skipped.size(), 5);
}

}  // namespace
