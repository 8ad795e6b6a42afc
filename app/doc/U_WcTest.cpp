/*
 * Runs one effect on one picture from command-line arguments and reports the outcome as a line of
 * text. RunWcTestModeWithArgs makes sure an application object exists, then RunWcTest decodes the
 * input, paints onto a raster surface, encodes the output and writes the status file. Problems on
 * the way are thrown as exceptions and turned into an ERROR status in one place, so the status
 * file is attempted after failures too.
 */
#include "app/doc/U_WcTest.h"
#include "core/U_EffectCatalogue.h"
#include "app/doc/U_PictureFiles.h"
#include "assets/U_repository.h"
#include "core/U_EffectRunner.h"
#include "effects/painting/U_GouachePainting.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "platform/AtomicFile.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace {

// Failures of the test itself; reported as "Exception" like any other plain failure.
struct TWcTestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The demangler allocates its buffer with malloc, hence std::free as the deleter. If demangling
// fails, the raw type name is reported.
QString ClassName(const std::exception& e) {
    if (dynamic_cast<const TWcTestError*>(&e)) return QStringLiteral("Exception");
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : typeid(e).name());
}

// A missing or unreadable number silently takes the fallback, so a mistyped argument does not stop
// the run; the status line shows the values used.
int IntArg(const QStringList& args, int i, int fallback) {
    if (i >= args.size()) return fallback;
    bool ok = false;
    const int v = args[i].trimmed().toInt(&ok);
    return ok ? v : fallback;
}

}  // namespace

int FindWcTestOption(const QStringList& args) {
    for (int i = 1; i < args.size(); ++i)
        if (args[i].compare(QLatin1String("--wctest"), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString RunWcTest(const QStringList& args) {
    // With the option at index 1, input is 2, output 3, P1..P5 are 4 to 8 and the effect is 9.
    // Without the option k is 0 and reading starts at index 1.
    const int k = std::max(0, FindWcTestOption(args));
    const QString input = k + 1 < args.size() ? args[k + 1] : QString();
    const QString output = k + 2 < args.size() ? args[k + 2] : QString();
    int p[5];
    for (int i = 0; i < 5; ++i) p[i] = IntArg(args, k + 3 + i, 50);
    const int effect = IntArg(args, k + 8, 308);
    // Worked out before the try block because the status file needs it after a failure as well.
    const QString outDir = QFileInfo(output).absolutePath();
    QString status = QStringLiteral("ok");
    try {
        if (input.isEmpty() || !QFileInfo(input).isFile()) throw TWcTestError("input not found: " + input.toStdString());
        const gfx::ImagePtr picture = LoadImageWithFallbacks(input);
        if (!picture) throw TWcTestError("failed to decode: " + input.toStdString());
        // Without a routine the run would paint nothing and still say "ok".
        const TEffectInfo* info = FindEffectInfo(effect);
        if (!info || !info->Routine())
            throw TWcTestError("effect " + std::to_string(effect) + " has no routine in this build");
        gfx::SurfacePtr surface = gfx::Surface::MakeRaster(picture->width(), picture->height());
        if (!surface) throw TWcTestError("picture too large for available memory");
        // The repository's pictures (brush tips, brush atlas, textures), as the program has them.
        // Freed before this returns, so the frames no effect uses are not all decoded first.
        CreateForm3(false);
        // A destructor does the release, so DestroyForm3 also runs when a later step throws.
        struct TFreeForm3 {
            ~TFreeForm3() { DestroyForm3(); }
        } freeForm3;
        PrepareWorkingBrushSheet(effect);
        // Effect 308 writes its per-pass diagnostic files beside the output, in this mode only.
        const TGouacheDumpFolderScope dumps(outDir);
        ProcessEffectOnSurface(picture, *surface, effect, p[0], p[1], p[2], p[3], p[4], false);
        const gfx::ImagePtr result = surface->snapshot();
        const gfx::ImageFormat format = gfx::FormatFromFileName(output);
        if (format == gfx::ImageFormat::Unknown) throw TWcTestError("unsupported output format: " + output.toStdString());
        gfx::EncodeOptions opt;
        opt.quality = 80;
        const QString err = gfx::EncodeToFile(*result, output, format, opt);
        if (!err.isEmpty()) throw TWcTestError(err.toStdString());
        // Reached after the encoder reported no error, for example "ok effect=308 640x480
        // P=50,50,50,50,50".
        status = QString::asprintf("ok effect=%d %dx%d P=%d,%d,%d,%d,%d", effect, picture->width(), picture->height(), p[0],
                                   p[1], p[2], p[3], p[4]);
    } catch (const std::exception& e) {
        status = QStringLiteral("ERROR ") + ClassName(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
    // Written whole or not at all: a runner never reads a half-written status.
    const QString why = platform::WriteFileAtomically(QDir(outDir).filePath(QStringLiteral("wctest_status.txt")), status.toUtf8());
    // This addition reaches the caller alone, as the file that would carry it could not be
    // written.
    if (!why.isEmpty()) status += QStringLiteral(" (status file not written: ") + why + QStringLiteral(")");
    return status;
}

// True means the mode was handled, not that the effect succeeded; success is told by the status
// text.
bool RunWcTestModeWithArgs(const QStringList& args) {
    if (FindWcTestOption(args) < 0) return false;
    std::unique_ptr<QGuiApplication> app;
    if (!QCoreApplication::instance()) {
        // Must come before the application object, which picks its platform plugin while being
        // constructed. A value already set by the user is kept.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps references to argc and argv, so they must outlive it; static
        // storage ensures that.
        static int argc = 1;
        static char name[] = "quillory";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    RunWcTest(args);
    return true;
}
