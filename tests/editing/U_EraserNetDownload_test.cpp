// The eraser add-on's download, install and removal against an HTTPS server inside the test (its
// certificate made here and trusted only by the test's client): what is accepted, what is refused,
// and that nothing half-installed survives a refusal.
#include "editing/U_EraserNet.h"
#include "assets/U_ZipArchive.h"
#include "tests/support/CoreApplication.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempHome.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

QCoreApplication& App() { return qltest::CoreApp(); }

QByteArray Sha(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); }

// A file that cannot be opened reads the same as an empty one, so callers that need real content
// check the result for emptiness themselves.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each call reuses the one path in tmp, so the previous archive is deleted first and the bytes are
// returned rather than the path. An empty result means that writing failed.
QByteArray ZipBytes(const std::vector<assets::TZipWriteEntry>& entries, QTemporaryDir& tmp) {
    const QString path = tmp.filePath("archive.zip");
    QFile::remove(path);
    if (!assets::WriteZipFile(path, entries)) return {};
    return ReadFile(path);
}

// An archive with entries given as raw names and Unix modes (links, escaping names).
QByteArray RawZip(QTemporaryDir& tmp, const std::vector<std::tuple<std::string, QByteArray, mode_t>>& entries) {
    const QString path = tmp.filePath("raw.zip");
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return {};
    // With a last argument of 0, zip_source_buffer neither copies nor frees the bytes, and libzip
    // reads them only in zip_close. This vector keeps them alive until then.
    std::vector<QByteArray> keep;
    keep.reserve(entries.size());
    for (const auto& [name, data, mode] : entries) {
        keep.push_back(data);
        zip_source_t* src = zip_source_buffer(za, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE);
        // Zip stores a Unix mode in the upper 16 bits of the external attributes: S_IFLNK | 0777
        // is 0xA1FF and is stored as 0xA1FF0000, which marks the entry as a link. Mode 0 leaves
        // the attributes libzip gives by default.
        if (i >= 0 && mode) zip_file_set_external_attributes(za, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(mode) << 16);
    }
    if (zip_close(za) != 0) return {};
    return ReadFile(path);
}

class NetDownloadTest : public ::testing::Test {
protected:
    qltest::TempHome home;  // the per-user add-on folder lives under it
    QTemporaryDir tmp;
    THttpsServer server;
    QString user;
    QByteArray good;  // the stand-in runtime and a model the stand-in accepts

    void SetUp() override {
        App();
        // Without a certificate the server cannot speak TLS, so the test is skipped with the
        // reason. GoogleTest still runs TearDown after a skip here.
        if (!Cert().why.isEmpty()) GTEST_SKIP() << Cert().why.toStdString();
        ASSERT_TRUE(server.Start(Cert().cert, Cert().key));
        SetAddOnCaCertificatesForTesting({Cert().cert});
        // The per-user folder is left empty on purpose, so the real default path is used. The
        // check below proves that it lies under the temporary home before any test installs to it
        // or deletes it.
        SetEraserFoldersForTesting(tmp.filePath("prog/"), {}, tmp.filePath("sys/"));
        user = EraserUserModelDir();
        ASSERT_TRUE(user.startsWith(home.appData() + "/Quillory/EraserNN"));
        good = ZipBytes({{EraserRuntimeNames().first(), ReadFile(QL_FAKE_ORT)}, {EraserModelName(), "invert"}}, tmp);
        ASSERT_FALSE(good.isEmpty());
    }
    // These settings are made through free functions and would outlive the fixture, so they are
    // cleared here for the tests that follow.
    void TearDown() override {
        ClearEraserDownloadForTesting();
        SetAddOnCaCertificatesForTesting({});
        SetEraserFoldersForTesting({}, {}, {});
    }
    void Serve(const QByteArray& body) {
        // The body is captured by value because the handler runs after Serve has returned. The
        // last field says whether the reply announces its length.
        server.handler = [body](const QByteArray&) { return TReply{200, body, {}, true}; };
    }
};

}  // namespace

TEST_F(NetDownloadTest, InstallsAVerifiedArchiveAndAnswersAtOnceAfterwards) {
    Serve(good);
    // The build's digest may come in either letter case.
    SetEraserDownloadForTesting(server.Url("/nn/EraserNN-1.zip"), QString::fromLatin1(Sha(good)).toUpper());
    // Each progress call overwrites this, so the comparison with the archive's size checks the
    // last report, not a sum.
    qint64 seen = 0;
    QString error;
    ASSERT_TRUE(NetDownload([&](qint64 done, qint64, bool&) { seen = done; }, &error)) << error.toStdString();
    EXPECT_EQ(seen, good.size());
    // 2 stands for a model in the per-user folder with its runtime beside it; 1 would be a copy
    // installed with the program, 0 none that can be used.
    EXPECT_EQ(FindEraserModel(), 2);
    EXPECT_EQ(ReadFile(user + EraserModelName()), QByteArray("invert"));
    EXPECT_FALSE(QFile::exists(user + "download.tmp"));
    EXPECT_FALSE(QDir(user + "unpack").exists());
    // The next erase loads the installed runtime.
    const TPixels px(100, 0xFF336699u);
    TBytes hole(100, 0);
    // Index 44 is x = 4, y = 4 in the 10 by 10 window, a single hole pixel away from the edges.
    hole[44] = 1;
    EXPECT_FALSE(EraserInpaint(px, hole, 10, 10).empty());
    EXPECT_EQ(server.requests, 1);
    EXPECT_TRUE(NetDownload());
    EXPECT_EQ(server.requests, 1);  // already installed: no request
    // Removal unloads and deletes the folder.
    EXPECT_TRUE(NetRemove());
    EXPECT_FALSE(QDir(user).exists());
    // State 0 means neither loaded (1) nor failed (2), so a later erase may try to load again.
    EXPECT_EQ(EraserRuntimeState(), 0);
}

TEST_F(NetDownloadTest, ModelInstalledWithTheProgramNeedsNoDownload) {
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("prog/EraserNN")));
    QFile m(tmp.filePath("prog/EraserNN/") + EraserModelName());
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write("invert");
    m.close();
    Serve(good);
    // Address and digest are valid, so the count of 0 requests below can only come from the model
    // already found.
    SetEraserDownloadForTesting(server.Url("/nn/EraserNN-1.zip"), QString::fromLatin1(Sha(good)));
    EXPECT_TRUE(NetDownload());
    EXPECT_EQ(server.requests, 0);
    EXPECT_FALSE(QDir(user).exists());
}

TEST_F(NetDownloadTest, RefusedDownloadsLeaveNothingBehind) {
    // The model comes before the bad entry here and after it in the next archive, so a refusal
    // must hold whether the bad name is met last or first.
    const QByteArray escaping = RawZip(tmp, {{EraserModelName().toStdString(), "invert", 0}, {"../x", "x", 0}});
    const QByteArray absolute = RawZip(tmp, {{"/tmp/x", "x", 0}, {EraserModelName().toStdString(), "invert", 0}});
    const QByteArray link =
        RawZip(tmp, {{EraserModelName().toStdString(), "invert", 0}, {"libonnxruntime.so.1", "/etc/passwd", S_IFLNK | 0777}});
    ASSERT_FALSE(escaping.isEmpty() || absolute.isEmpty() || link.isEmpty());
    struct Case {
        const char* name;
        TReply reply;
        // Empty means the digest of the served body; "-" stands for a digest that really is empty.
        QString digest;  // of the served body unless given
        const char* scheme;
        bool abort;
        // 0 where the refusal must come before any connection, 1 where the server's answer or the
        // archive is what gets refused.
        int requests;
    };
    const QString redirect = server.Url("/plain.zip", "http");
    const Case cases[] = {
        {"status 404", {404, good, {}, true}, {}, "https", false, 1},
        {"status 203 with the right archive", {203, good, {}, true}, {}, "https", false, 1},
        {"wrong digest", {200, good, {}, true}, QString::fromLatin1(Sha("other")), "https", false, 1},
        {"empty digest", {200, good, {}, true}, QStringLiteral("-"), "https", false, 0},
        {"plain http address", {200, good, {}, true}, {}, "http", false, 0},
        {"redirect to http", {302, {}, "Location: " + redirect.toLatin1() + "\r\n", true}, {}, "https", false, 1},
        {"aborted from the progress callable", {200, good, {}, true}, {}, "https", true, 1},
        {"entry named ../x", {200, escaping, {}, true}, {}, "https", false, 1},
        {"absolute entry name", {200, absolute, {}, true}, {}, "https", false, 1},
        {"link entry", {200, link, {}, true}, {}, "https", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests = 0;
        const TReply reply = c.reply;
        server.handler = [reply](const QByteArray&) { return reply; };
        // The "-" test has to come first: it is not an empty string, so it would otherwise be
        // handed on as the digest itself.
        const QString digest = c.digest == "-" ? QString() : c.digest.isEmpty() ? QString::fromLatin1(Sha(c.reply.body)) : c.digest;
        SetEraserDownloadForTesting(server.Url("/nn/EraserNN-1.zip", c.scheme), digest);
        const TNetProgress progress = [&](qint64, qint64, bool& abort) { abort = c.abort; };
        QString error;
        EXPECT_FALSE(NetDownload(progress, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(server.requests, c.requests);
        EXPECT_FALSE(QDir(user).exists()) << "an empty add-on folder stays";  // temporary file deleted, folder removed
        // Unpacked straight into the add-on folder, "../x" would land here, one level up. Unpacked
        // from the "unpack" folder it would land in the add-on folder, which the check above
        // covers.
        EXPECT_FALSE(QFile::exists(home.appData() + "/Quillory/x"));
        EXPECT_EQ(FindEraserModel(), 0);
    }
}

TEST_F(NetDownloadTest, FilesOfAnEarlierInstallationStayAfterAFailure) {
    ASSERT_TRUE(QDir().mkpath(user));
    QFile old(user + EraserModelName());  // a model without its runtime: downloaded again
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The model alone does not count as installed, so NetDownload really asks the server instead
    // of answering at once.
    EXPECT_EQ(FindEraserModel(), 0);
    server.handler = [](const QByteArray&) { return TReply{404, "none", {}, true}; };
    SetEraserDownloadForTesting(server.Url("/nn/EraserNN-1.zip"), QString::fromLatin1(Sha(good)));
    EXPECT_FALSE(NetDownload());
    EXPECT_EQ(server.requests, 1);
    // The archive's model holds "invert", so finding "old" shows that the file was neither
    // replaced nor deleted. Cleaning up may remove the folder only when nothing was there before.
    EXPECT_EQ(ReadFile(user + EraserModelName()), QByteArray("old"));
    EXPECT_FALSE(QFile::exists(user + "download.tmp"));
}

// The folder in the way holds a subfolder because a rename cannot replace a directory that is not
// empty. The archive is the one that installs in the first test, so only the move can fail.
TEST_F(NetDownloadTest, KeyFileIsMovedOnlyAfterEveryCompanion) {
    // A folder in the way of the runtime library: its move fails, so the model must not arrive.
    ASSERT_TRUE(QDir().mkpath(user + EraserRuntimeNames().first() + "/busy"));
    Serve(good);
    SetEraserDownloadForTesting(server.Url("/nn/EraserNN-1.zip"), QString::fromLatin1(Sha(good)));
    EXPECT_FALSE(NetDownload());
    EXPECT_FALSE(QFile::exists(user + EraserModelName()));
    EXPECT_FALSE(QDir(user + "unpack").exists());
    EXPECT_FALSE(QFile::exists(user + "download.tmp"));
}

TEST_F(NetDownloadTest, ArchiveWithTooManyEntriesWritesNothing) {
    std::vector<assets::TZipWriteEntry> entries;
    for (int i = 0; i < 300; ++i) entries.push_back({QStringLiteral("f%1.bin").arg(i), "x", true});
    // This makes 301 entries with the model among them, so the refusal is not about a missing
    // model.
    entries.push_back({EraserModelName(), "invert"});
    const QString zip = tmp.filePath("many.zip");
    ASSERT_TRUE(assets::WriteZipFile(zip, entries));
    const QString folder = tmp.filePath("many/");
    QString error;
    EXPECT_FALSE(InstallEraserArchive(zip, folder, EraserModelName(), &error));
    EXPECT_TRUE(error.contains("too many entries")) << error.toStdString();
    // A folder that was never created also lists as empty, so either outcome passes.
    EXPECT_TRUE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(NetDownloadTest, BodiesOverTheCapAreStopped) {
    const QByteArray body(64 * 1024, 'z');
    // An announced length lets the client refuse early; without one, only counting the received
    // bytes can reveal that 65536 exceeds the cap of 10000.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "length not announced");
        server.handler = [&](const QByteArray&) { return TReply{200, body, {}, announced}; };
        bool installed = false;
        TAddOnDownload d;
        d.url = server.Url("/big.zip");
        // The digest matches the body, which leaves the size as the only reason to refuse.
        d.digest = QString::fromLatin1(Sha(body));
        d.folder = tmp.filePath("capped/");
        d.maxBytes = 10000;
        // The assignment is also the return value: reaching this callable would both report
        // success and set the flag checked below.
        d.install = [&](const QString&, QString*) { return installed = true; };
        QString error;
        EXPECT_FALSE(DownloadAddOn(d, &error));
        EXPECT_TRUE(error.contains("too large")) << error.toStdString();
        EXPECT_FALSE(installed);
        EXPECT_FALSE(QDir(d.folder).exists());
    }
}

TEST_F(NetDownloadTest, FullDiskEndsTheDownloadCleanly) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ASSERT_TRUE(QDir().mkpath(user));
    // The 64 KiB file system is mounted over the add-on folder, so the 256 KiB body cannot fit.
    // Even root may be denied a mount, hence the second skip.
    if (::mount("tmpfs", QFile::encodeName(user).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    QByteArray body(256 * 1024, '\0');
    // The unsigned product wraps at 32 bits and its top byte is kept: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (int i = 0; i < body.size(); ++i) body[i] = char((i * 2654435761u) >> 24);
    Serve(body);
    SetEraserDownloadForTesting(server.Url("/nn/EraserNN-1.zip"), QString::fromLatin1(Sha(body)));
    QString error;
    EXPECT_FALSE(NetDownload({}, &error));
    EXPECT_TRUE(error.contains("cannot write")) << error.toStdString();
    // Looks for leftovers while the small file system is still mounted; after the unmount the path
    // would show the folder underneath. A mount point cannot be removed, so the folder is expected
    // to be empty, not gone.
    EXPECT_TRUE(QDir(user).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    ::umount2(QFile::encodeName(user).constData(), MNT_DETACH);
}
