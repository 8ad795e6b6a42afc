// The update check: how version texts compare, and one check against an HTTPS server inside the
// test (the client trusts only its certificate): what a manual and an automatic check show.
#include "app/doc/U_UpdateCheck.h"
#include "assets/U_AddOnDownload.h"
#include "tests/support/CoreApplication.h"
#include "tests/support/HttpsTestServer.h"
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using update::TUpdateShow;

// Qt's event loop and network classes need an application object, so the fixture calls this before
// it starts the server.
QCoreApplication& App() { return qltest::CoreApp(); }

// The cleaned text is compared for every row, the numbers only where parsing succeeds. Outer
// blanks go and the text is cut at an underscore or a space, but a line feed in the middle stays
// and makes the text no version.
TEST(UpdateVersion, TextsParseAndCompareAsTheTableSays) {
    struct Case {
        const char* text;
        bool parses;
        int major, minor;
        const char* clean;
    } cases[] = {
        {"4.71", true, 4, 71, "4.71"},
        {"  V4.71_beta \n", true, 4, 71, "V4.71"},
        {"V5.0_rc1", true, 5, 0, "V5.0"},
        {"4.71 notes follow", true, 4, 71, "4.71"},
        {"4.8.1", false, 0, 0, "4.8.1"},
        {"4.71\nnotes", false, 0, 0, "4.71\nnotes"},
        {"471", false, 0, 0, "471"},
        {"x.1", false, 0, 0, "x.1"},
        {"+4.71", false, 0, 0, "+4.71"},
        {"4.71 _beta", true, 4, 71, "4.71"},
        {"", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Starting at -1 exposes a parser that reports success without writing both numbers, even
        // for V5.0, where the minor number is 0.
        int major = -1, minor = -1;
        EXPECT_EQ(update::ParseVersion(QString::fromLatin1(c.text), major, minor), c.parses) << c.text;
        if (c.parses) {
            EXPECT_EQ(major, c.major) << c.text;
            EXPECT_EQ(minor, c.minor) << c.text;
        }
        EXPECT_EQ(update::CleanVersionText(QString::fromLatin1(c.text)), QString::fromLatin1(c.clean)) << c.text;
    }
    // A NUL ends the number reader's text but not ours: "5<NUL>junk.0" is no version (found by fuzzing).
    int major = -1, minor = -1;
    EXPECT_FALSE(update::ParseVersion(QStringLiteral("V5") + QChar(0) + QStringLiteral("junk.0_rc"), major, minor));
    EXPECT_TRUE(update::IsNewer(4, 71, 4, 70));
    // 8 is less than 70, so 4.8 is older than 4.70; read as decimal fractions the order would be
    // the reverse.
    EXPECT_FALSE(update::IsNewer(4, 8, 4, 70)) << "minor numbers compare as integers";
    EXPECT_TRUE(update::IsNewer(4, 100, 4, 70));
    EXPECT_FALSE(update::IsNewer(4, 70, 4, 70));
    EXPECT_TRUE(update::IsNewer(5, 0, 4, 70));
    EXPECT_FALSE(update::IsNewer(3, 99, 4, 70));
}

// Evaluate is tested without a network. A newer version gives the panel and any other valid
// version the notice, whoever asked; only for a failure does it matter whether the check was
// manual.
TEST(UpdateVersion, AnAnswerBecomesPanelNoticeOrNothing) {
    struct Case {
        bool manual, ok;
        const char* body;
        TUpdateShow show;
        bool failed;
        const char* remote;
    } cases[] = {
        {false, true, "4.71", TUpdateShow::Panel, false, "4.71"},
        {true, true, "V5.0_rc1", TUpdateShow::Panel, false, "V5.0"},
        {false, true, "4.70", TUpdateShow::Notice, false, "4.70"},
        {false, true, "4.8", TUpdateShow::Notice, false, "4.8"},
        {true, true, "3.99", TUpdateShow::Notice, false, "3.99"},
        {false, false, "", TUpdateShow::Nothing, true, ""},
        {true, false, "", TUpdateShow::Notice, true, ""},
        // An answer that is no version: silent at start-up, the failure notice when asked for.
        {false, true, "<html>moved</html>", TUpdateShow::Nothing, true, ""},
        {true, true, "4.8.1", TUpdateShow::Notice, true, ""},
    };
    for (const Case& c : cases) {
        const update::TUpdateResult r = update::Evaluate(c.manual, c.ok, QString::fromLatin1(c.body));
        EXPECT_EQ(r.show, c.show) << c.body << " manual " << c.manual;
        EXPECT_EQ(r.failed, c.failed) << c.body;
        // A failed answer leaves the remote version empty, even when the body held text such as
        // 4.8.1.
        EXPECT_EQ(r.remoteVersion, QString::fromLatin1(c.remote)) << c.body;
        EXPECT_EQ(r.localVersion, QStringLiteral("4.70"));
    }
}

class UpdateServer : public ::testing::Test {
protected:
    THttpsServer server;
    void SetUp() override {
        App();
        // A non-empty text is the reason why the server could not start. Skipping inside SetUp
        // also keeps the test body from running.
        if (const QString why = StartTrusted(server); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        update::SetVersionFileUrlForTesting(server.Url(QStringLiteral("/tessane_version.txt")));
    }
    void TearDown() override {
        // Both overrides outlive the fixture, so they are cleared here or later tests in the same
        // process would inherit them.
        SetAddOnCaCertificatesForTesting({});
        update::SetVersionFileUrlForTesting({});
    }
    // The check on a worker thread while this thread serves.
    update::TUpdateResult Check(bool manual) {
        update::TUpdateResult r;
        // The worker writes r first and sets the flag after it; r is read only once the thread has
        // ended.
        std::atomic<bool> done{false};
        std::unique_ptr<QThread> t(QThread::create([&] {
            r = update::CheckNow(manual);
            done = true;
        }));
        t->start();
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The flag is set just before the thread function returns, so the thread may still be
        // running here. Destroying a running QThread aborts the program.
        t->wait();
        return r;
    }
};

TEST_F(UpdateServer, NewerVersionOfferedAnd404OnlyReportedWhenAsked) {
    QByteArray path;
    server.handler = [&](const QByteArray& p) {
        path = p;
        // The line ending must be trimmed for the remote version to come out as 4.71.
        return TReply{200, "4.71\r\n"};
    };
    update::TUpdateResult r = Check(false);
    EXPECT_EQ(path, "/tessane_version.txt");
    EXPECT_EQ(r.show, TUpdateShow::Panel);
    EXPECT_EQ(r.remoteVersion, QStringLiteral("4.71"));

    server.handler = [](const QByteArray&) { return TReply{404, "not here"}; };
    EXPECT_EQ(Check(false).show, TUpdateShow::Nothing);
    r = Check(true);
    EXPECT_EQ(r.show, TUpdateShow::Notice);
    EXPECT_TRUE(r.failed);
}

TEST_F(UpdateServer, OversizedAnswerIsRefusedWithOrWithoutItsLength) {
    for (bool announce : {true, false}) {
        server.handler = [announce](const QByteArray&) {
            // Five bytes over the cap, and the text starts with a valid newer version, so only its
            // size can make it fail. When the length is not announced, the limit has to act on the
            // bytes received.
            return TReply{200, "4.71 " + QByteArray(int(update::kMaxAnswerBytes), 'x'), {}, announce};
        };
        const update::TUpdateResult r = Check(true);
        EXPECT_TRUE(r.failed) << "length announced " << announce;
        EXPECT_EQ(r.show, TUpdateShow::Notice);
    }
    // The same text under the cap is read.
    server.handler = [](const QByteArray&) { return TReply{200, "4.71 " + QByteArray(100, 'x')}; };
    EXPECT_EQ(Check(true).show, TUpdateShow::Panel);
}

TEST_F(UpdateServer, RedirectsAndPlainHttpAreNotFollowed) {
    // The target is on the same trusted server, so a refusal can only come from the redirect
    // itself. Following it would raise the request count to 2.
    server.handler = [this](const QByteArray&) {
        return TReply{302, "", "Location: " + server.Url(QStringLiteral("/other")).toLatin1() + "\r\n"};
    };
    EXPECT_TRUE(Check(true).failed);
    EXPECT_EQ(server.requests, 1);
    // Same server and path, only the scheme differs; the count staying at 1 shows that the address
    // is refused before anything is sent.
    update::SetVersionFileUrlForTesting(server.Url(QStringLiteral("/tessane_version.txt"), "http"));
    EXPECT_TRUE(Check(true).failed);
    EXPECT_EQ(server.requests, 1) << "no request over plain HTTP";
}

TEST_F(UpdateServer, NoHostMeansNoRequest) {
    update::SetVersionFileUrlForTesting({});
    // Clearing the override leaves the build's own address. If there were one, the check below
    // would contact a real host, so the test stops here.
    ASSERT_TRUE(update::VersionFileUrl().isEmpty()) << "this build has an update host";
    const update::TUpdateResult r = Check(true);
    EXPECT_EQ(r.show, TUpdateShow::Notice);
    EXPECT_EQ(server.requests, 0);
}

}  // namespace
