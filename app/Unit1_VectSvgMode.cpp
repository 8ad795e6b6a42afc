/*
 * Runs one Vectorize job through the main window without a user and ends the process with an exit
 * code. StartVectSvgMode asks for the picture and starts a timer, whose ticks wait for the source
 * picture, start effect 505, wait for it to end and then call Finish. Finish writes the SVG or a
 * note and exits with 0 either way, so the caller tells success by the files; running out of ticks
 * exits with 2.
 */
#include "app/Unit1_VectSvgMode.h"
#include "app/Unit1.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectRunner.h"
#include "core/U_WorkState.h"
#include "platform/AtomicFile.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectSvg.h"
#include "vector/U_VectorizeRun.h"
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTickMs = 200;
constexpr int kMaxTicks = 900;  // three minutes

// " 30 " gives 30; a missing argument or one such as "3x" gives the fallback.
int ArgInt(const QStringList& args, int pos, int fallback) {
    if (pos >= args.size()) return fallback;
    bool ok = false;
    const int v = args[pos].trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// Writes the result, or the note of why there is none. Any failure is logged; the run ends anyway.
void Finish(TForm1& form, const QStringList& args) {
    try {
        // One undo and one redo before the result is judged, so the identity test below also
        // covers the document's way back through the history.
        if (args.size() > 10 && args[10].compare(QLatin1String("undoredo"), Qt::CaseInsensitive) == 0) {
            if (form.FHistory) form.FHistory->Flush();
            SpeedButton5Click(form);
            if (form.FHistory) form.FHistory->Flush();
            SpeedButton6Click(form);
        }
        const TVectDocument& d = VectDoc();
        // The same picture object is required, not equal pixels: regions that belong to another
        // picture must not pass as this result.
        const bool identity = d.ResultImage && d.ResultImage == Work().VAzImage;
        const bool good = (!d.regions().empty() || !d.patches().empty()) && identity;
        const QString out = args[3];
        if (good) {
            const QString err = SaveVectorDocumentSvg(out, true);
            if (!err.isEmpty()) DebugLog(QStringLiteral("-vectsvg: ") + err);
        } else {
            const QString note = QString::asprintf("regions=%d patches=%d identity=%s", int(d.regions().size()),
                                                   int(d.patches().size()), identity ? "True" : "False");
            const QString err = platform::WriteFileAtomically(out + QStringLiteral(".FAILED.txt"), note.toUtf8());
            if (!err.isEmpty()) DebugLog(QStringLiteral("-vectsvg: ") + err);
        }
    } catch (const std::exception& e) {
        DebugLog(QStringLiteral("-vectsvg: ") + QString::fromLocal8Bit(e.what()));
    }
    QCoreApplication::exit(0);
}

}  // namespace

// The caller must pass at least four entries, since the input and output paths are read by index.
bool StartVectSvgMode(TForm1& form, const QStringList& args) {
    // Opening may finish later (the HEIF add-on offer): the timer waits for the picture.
    form.LoadLargeImage(args[2]);
    auto* timer = new QTimer(&form);
    timer->setInterval(kTickMs);
    // Held by shared pointer so that the values last from tick to tick.
    auto state = std::make_shared<int>(0);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, &form, [&form, timer, args, state, ticks] {
        // One limit covers loading and processing together. _Exit runs no destructors or exit
        // handlers, so work still in progress cannot hold up the end.
        if (++*ticks > kMaxTicks) {
            std::fprintf(stderr, "-vectsvg: no result after %d ticks\n", kMaxTicks);
            std::fflush(stderr);
            std::_Exit(2);
        }
        TWorkState& w = Work();
        if (*state == 0) {
            if (!w.VAzSourceImage) return;
            *state = 1;
            if (args.size() > 9) vectorize::SetVectDumpFolder(args[9]);
            ProcessEffect(505, ArgInt(args, 4, 24), ArgInt(args, 5, 40), ArgInt(args, 6, 50), ArgInt(args, 7, 35),
                          ArgInt(args, 8, 55), false);
            return;
        }
        if (w.FCurrentEffectNumber.load() != -1) return;
        // Stopped first, so that a later tick cannot enter Finish again.
        timer->stop();
        Finish(form, args);
    });
    timer->start();
    return true;
}
