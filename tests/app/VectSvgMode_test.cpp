// The hidden "-vectsvg" run of the program, end to end (offscreen): the SVG it writes renders like
// the effect's own result, the ninth argument writes the dump files, "undoredo" keeps the result,
// and a picture without shapes leaves a ".FAILED.txt" note instead.
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include "tests/support/TestPictures.h"
#include "vector/U_VectDocument.h"
#include "vector/U_Vectorize.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Each test starts the built program as a separate process and judges it by its exit code and the
// files it leaves in a temporary folder. MeanDifferenceFromResult then runs the effect again
// inside the test process and compares it with the rasterised SVG. Its five numbers must be the
// ones the child process used, whether they were passed as arguments or taken as defaults. The
// pixel comparison needs rsvg-convert; the checks on files and text run without it.
const QString kPhoto = QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png");

// Runs the program with args in a home of its own; its exit code.
int RunProgram(const QTemporaryDir& home, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display is needed this way. HOME and the XDG folders point into the temporary directory,
    // so settings and caches kept under them stay apart from the user's own.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QL_PROGRAM), QStringList{QStringLiteral("-vectsvg")} + args);
    // This is also false when the program could not be started. The kill and second wait end the
    // child before p is destroyed.
    if (!p.waitForFinished(240000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    // A crash leaves no meaningful exit code, so it becomes -1, like a timeout, and a caller
    // expecting 0 fails for each of them.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

gfx::ImagePtr Decode(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return gfx::DecodeImage(f.readAll()).image;
}

// Mean absolute difference per channel of the rendered SVG from the effect's own result.
double MeanDifferenceFromResult(const QString& svg, int p1, int p2, int p3, int p4, int p5) {
    const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    // The return values keep two cases apart: -1 means the converter is absent, which callers
    // tolerate, while 1e9 means rendering, decoding or size went wrong and fails a "less than 2"
    // check.
    if (rsvg.isEmpty()) return -1;
    const QString png = svg + QStringLiteral(".png");
    QProcess r;
    r.start(rsvg, {QStringLiteral("-o"), png, svg});
    if (!r.waitForFinished(60000) || r.exitCode() != 0) return 1e9;
    const gfx::ImagePtr rendered = Decode(png);
    if (!rendered) return 1e9;
    const gfx::ImagePtr src = qltest::LoadTestPicture(kPhoto);
    phototest::RecordingHost host;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    Vectorize(src, *s, p1, p2, p3, p4, p5, false);
    ResetVectorDocumentForTesting();
    const gfx::ImagePtr want = s->snapshot();
    if (rendered->width() != want->width() || rendered->height() != want->height()) return 1e9;
    // Alpha counts as a fourth channel. For a 40 x 30 picture 4800 values are summed; if each is
    // off by 2, the sum 9600 gives a mean of 2.0, which already fails the limit.
    double sum = 0;
    for (int y = 0; y < want->height(); ++y)
        for (int x = 0; x < 4 * want->width(); ++x)
            sum += std::abs(int(rendered->row(y)[x]) - int(want->row(y)[x]));
    return sum / (4.0 * want->width() * want->height());
}

// A file that cannot be opened reads as empty, so a contains or startsWith check on it simply
// fails.
QByteArray FileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(VectSvgMode, DefaultsWriteAnSvgThatRendersLikeTheResult) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString out = home.filePath(QStringLiteral("out.svg"));
    ASSERT_EQ(RunProgram(home, {kPhoto, out}), 0);
    const QByteArray svg = FileText(out);
    ASSERT_TRUE(svg.contains("<!-- Created with Quillory Tessane - Vectorize effect -->"));
    EXPECT_GT(svg.count("<path "), 20);
    // The run got no effect settings, so these five numbers have to equal the program's defaults;
    // if a default changes, change it here too.
    const double diff = MeanDifferenceFromResult(out, 24, 40, 50, 35, 55);
    if (diff < 0) GTEST_SKIP() << "rsvg-convert is not installed";
    EXPECT_LT(diff, 2.0);
}

TEST(VectSvgMode, NinthArgumentWritesDumpsAndUndoRedoKeepsTheResult) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString out = home.filePath(QStringLiteral("out.svg"));
    const QString dumps = home.filePath(QStringLiteral("dumps"));
    ASSERT_TRUE(QDir().mkpath(dumps));
    // Counting "-vectsvg" as the first argument, the dump folder is the ninth and the undo-redo
    // word the tenth.
    ASSERT_EQ(RunProgram(home, {kPhoto, out, QStringLiteral("30"), QStringLiteral("15"), QStringLiteral("50"),
                                QStringLiteral("35"), QStringLiteral("35"), dumps, QStringLiteral("UndoRedo")}),
              0);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".FAILED.txt"))) << FileText(out + QStringLiteral(".FAILED.txt")).constData();
    ASSERT_TRUE(FileText(out).contains("<path "));
    for (const char* f : {"00_timing.csv", "10_label.png", "25_region_loops.csv", "26_arc_chain.csv", "27_arc_fit.csv",
                          "28_arcs.csv", "29_safety.csv"})
        EXPECT_TRUE(QFile::exists(QDir(dumps).filePath(QString::fromLatin1(f)))) << f;
    // The leading line break shows that rows end in CR LF and that "render" opens a row of its
    // own.
    EXPECT_TRUE(FileText(QDir(dumps).filePath(QStringLiteral("00_timing.csv"))).contains("\r\nrender;"));
    // After undo and redo the saved drawing is still the run's result.
    const double diff = MeanDifferenceFromResult(out, 30, 15, 50, 35, 35);
    if (diff >= 0) {
        EXPECT_LT(diff, 2.0);
    }
}

TEST(VectSvgMode, APictureWithoutShapesLeavesAFailureNote) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QImage clear(40, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const QString in = home.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(clear.save(in));
    const QString out = home.filePath(QStringLiteral("out.svg"));
    // The exit code is 0 even without a drawing, so only the note tells a caller that nothing was
    // written.
    ASSERT_EQ(RunProgram(home, {in, out}), 0);
    EXPECT_FALSE(QFile::exists(out));
    const QByteArray note = FileText(out + QStringLiteral(".FAILED.txt"));
    EXPECT_TRUE(note.startsWith("regions=0 patches=0 identity=")) << note.constData();
}
