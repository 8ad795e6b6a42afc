/*
 * Checks that the atomic writers swap in or create a file without leaving strays behind, and that
 * the bounded reader turns down what it cannot read in full. Each test builds its files in its own
 * QTemporaryDir, so the tests share no files and can run in any order. The writers answer with a
 * QString that is empty on success; the reader answers with a status, the data and an error text.
 * After a write, Others() lists the folder to show that nothing unexpected remains.
 */
#include "platform/AtomicFile.h"
#include "tests/support/TestFiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qltest::ReadAll;
using qltest::WriteAll;

// Every name in the folder but the given ones: a temporary file left behind shows here.
QStringList Others(const QString& folder, const QStringList& expected) {
    // Hidden is needed for names that begin with a dot, and System for dangling links and fifos,
    // which entryList otherwise leaves out.
    QStringList all = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& e : expected) all.removeAll(e);
    return all;
}

TEST(AtomicFile, ReplacesContentKeepsPermissionsAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const QString p = dir.filePath("a.txt");
    WriteAll(p, "old content that is longer");
    // 0640 is neither a new file's usual 0644 nor a temporary file's 0600, so only a copied mode
    // can pass the check below.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0640), 0);
    EXPECT_EQ(platform::WriteFileAtomically(p, "new"), QString());
    EXPECT_EQ(ReadAll(p), QByteArray("new"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Others(dir.path(), {"a.txt", "fresh.txt"}), QStringList());
    // A new file gets the usual permissions under the umask, not a temporary file's 0600.
    const mode_t mask = ::umask(022);
    const QString fresh = dir.filePath("fresh.txt");
    // The umask belongs to the whole process, so it is put back right after this call, before an
    // ASSERT could leave the test. 0666 without the bits of 022 gives 0644.
    EXPECT_EQ(platform::WriteFileAtomically(fresh, "x"), QString());
    ::umask(mask);
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // An empty payload is a valid file, not a failure.
    EXPECT_EQ(platform::WriteFileAtomically(p, QByteArray()), QString());
    EXPECT_EQ(QFileInfo(p).size(), 0);
}

TEST(AtomicFile, LinkIsFollowedAndKept) {
    QTemporaryDir dir;
    const QString target = dir.filePath("real.txt"), link = dir.filePath("link.txt");
    WriteAll(target, "old");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(platform::WriteFileAtomically(link, "new"), QString());
    // Replacing the name itself would leave a regular file here and the old text in the target, so
    // both are checked.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(target), QByteArray("new"));
}

TEST(AtomicFile, FailureIsReportedAndLeavesNothing) {
    QTemporaryDir dir;
    EXPECT_FALSE(platform::WriteFileAtomically(dir.filePath("missing/x.txt"), "x").isEmpty());
    const QString folder = dir.filePath("sub");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(platform::WriteFileAtomically(folder, "x").isEmpty());  // a folder is never replaced
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Others(dir.path(), {"sub"}), QStringList());
}

// The name serves both as the file's name in the test folder and as the trace label.
struct ReadCase {
    const char* name;
    platform::ReadStatus status;
};

TEST(AtomicFile, NewFileNeverReplacesAFileOrALink) {
    QTemporaryDir dir;
    const QString p = dir.filePath("new.png"), held = dir.filePath("held.png"), link = dir.filePath("link.png");
    // Starts as true, so the false expected below must have been written by the call.
    bool taken = true;
    EXPECT_EQ(platform::WriteNewFileAtomically(p, "fresh", &taken), QString());
    EXPECT_FALSE(taken);
    EXPECT_EQ(ReadAll(p), QByteArray("fresh"));
    WriteAll(held, "mine");
    // The link leads nowhere, so a check that follows links would call the name free. It must
    // still count as taken.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), link));
    for (const QString& target : {p, held, link}) {
        EXPECT_FALSE(platform::WriteNewFileAtomically(target, "other", &taken).isEmpty());
        EXPECT_TRUE(taken);
    }
    EXPECT_EQ(ReadAll(held), QByteArray("mine"));
    EXPECT_EQ(ReadAll(p), QByteArray("fresh"));
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere")));
    EXPECT_TRUE(Others(dir.path(), {"new.png", "held.png", "link.png"}).isEmpty());
}

TEST(ReadRegularFile, NonRegularAndOversizedInputsAreRefusedWithoutBlocking) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo"), zero = dir.filePath("zero"), folder = dir.filePath("folder"),
                  empty = dir.filePath("empty"), big = dir.filePath("big"), none = dir.filePath("none");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The device never ends and is reached through a link, so the type must be judged on what the
    // link leads to.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteAll(empty, QByteArray());
    // One byte over the limit of 100 passed below.
    WriteAll(big, QByteArray(101, 'x'));
    const ReadCase cases[] = {{"fifo", platform::ReadStatus::NotRegular}, {"zero", platform::ReadStatus::NotRegular},
                              {"folder", platform::ReadStatus::NotRegular},{"empty", platform::ReadStatus::Ok},
                              {"big", platform::ReadStatus::TooLarge},    {"none", platform::ReadStatus::NotFound}};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::alarm(1);  // a blocked open ends the test instead of hanging it
        const platform::ReadFileResult r = platform::ReadRegularFile(dir.filePath(c.name), 100);
        ::alarm(0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.ok(), r.error.isEmpty());
        EXPECT_TRUE(r.data.isEmpty());
    }
}

TEST(ReadRegularFile, ReadsWholeFileOrItsPrefix) {
    QTemporaryDir dir;
    const QString p = dir.filePath("f");
    WriteAll(p, "0123456789");
    EXPECT_EQ(platform::ReadRegularFile(p, 10).data, QByteArray("0123456789"));
    EXPECT_EQ(platform::ReadRegularFile(p, 10, 4).data, QByteArray("0123"));
    // The limit is held against the whole file, not the prefix: 10 bytes exceed 9 although only 4
    // are asked for.
    EXPECT_EQ(platform::ReadRegularFile(p, 9, 4).status, platform::ReadStatus::TooLarge);
}

}  // namespace
