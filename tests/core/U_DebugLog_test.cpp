/*
 * Checks the debug log: the command-line switch that asks for it, the shape of its lines, and that
 * two threads writing at once do not mix their text. Tests that write first create a TempHome,
 * then switch the log on, write, switch it off and only then read the file back from the documents
 * folder. The on/off state is shared by the whole process, so those tests set it themselves.
 */
#include "core/U_DebugLog.h"
#include "tests/support/TempHome.h"
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

QStringList ReadLines(const QString& fn) {
    QFile f(fn);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray all = f.readAll();
    // A file that does not end in CR LF holds an unfinished last line; an empty file is accepted.
    EXPECT_TRUE(all.isEmpty() || all.endsWith("\r\n"));
    QStringList lines = QString::fromUtf8(all).split("\r\n");
    // The split leaves an empty string behind the last line end, which would count as one line too
    // many. Blank log lines would vanish here as well.
    lines.removeAll(QString());
    return lines;
}

TEST(DebugLog, SwitchIsCaseInsensitiveAndExact) {
    struct Case { QStringList args; bool on; };
    const Case cases[] = {
        {{"quillory", "--debug-log"}, true},
        {{"quillory", "pic.jpg", "--DEBUG-Log"}, true},
        {{"quillory", "--debug-logx"}, false},
        {{"quillory", "-debug-log"}, false},
        {{"--debug-log"}, false},  // the program name is not a parameter
    };
    for (const Case& c : cases) EXPECT_EQ(IsDebugLogRequested(c.args), c.on) << c.args.join(' ').toStdString();
}

TEST(DebugLog, NoFileWithoutSwitch) {
    qltest::TempHome home;
    SetDebugLogEnabledForTesting(false);
    DebugLog("hello");
    DebugLogFmt("%d", 3);
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Quillory_debug.log"));
}

TEST(DebugLog, LineShapesAndAppend) {
    qltest::TempHome home;
    SetDebugLogEnabledForTesting(true);
    DebugLog(">>> Startup begin");
    DebugLogFmt("value %.2f of %s", 1.5, "x");
    DebugLogException("FitTextControl(Button1)", std::runtime_error("bad size"));
    SetDebugLogEnabledForTesting(true);  // a second run appends
    DebugLog("second run");
    SetDebugLogEnabledForTesting(false);
    const QStringList lines = ReadLines(home.documents() + "/Quillory_debug.log");
    ASSERT_EQ(lines.size(), 4);
    QRegularExpression shape("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  (.*)$");
    QStringList texts;
    for (const QString& l : lines) {
        auto m = shape.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        texts << m.captured(1);
    }
    EXPECT_EQ(texts[0], ">>> Startup begin");
    EXPECT_EQ(texts[1], "value 1.50 of x");
    EXPECT_EQ(texts[2], "!! EXCEPTION in FitTextControl(Button1): runtime_error: bad size");
    EXPECT_EQ(texts[3], "second run");
}

TEST(DebugLog, WholeLinesFromTwoThreads) {
    qltest::TempHome home;
    SetDebugLogEnabledForTesting(true);
    const QString a(200, 'a'), b(200, 'b');
    std::thread t1([&] { for (int i = 0; i < 300; ++i) DebugLog(a); });
    std::thread t2([&] { for (int i = 0; i < 300; ++i) DebugLog(b); });
    t1.join();
    t2.join();
    SetDebugLogEnabledForTesting(false);
    const QStringList lines = ReadLines(home.documents() + "/Quillory_debug.log");
    ASSERT_EQ(lines.size(), 600);
    for (const QString& l : lines) {
        // The time takes 12 characters, as in "12:34:56.789", and two spaces follow, so the text
        // begins at index 14.
        const QString text = l.mid(14);
        EXPECT_TRUE(text == a || text == b);
    }
}

}  // namespace
