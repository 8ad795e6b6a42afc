// The English language list must list exactly the interface texts of the sources.
#include <QProcess>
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
