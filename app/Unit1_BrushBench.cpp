// The hidden "-brushbench" mode: loads the picture, waits until the window has its stored sliders,
// runs one brush harness on a thread of its own and ends the program when it returns.
#include "app/Unit1.h"
#include "app/U_Timer.h"
#include "core/U_DebugLog.h"
#include "core/U_UiThread.h"
#include "editing/U_BrushBench.h"
#include "core/U_WorkState.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

// "401,404" -> {401, 404}; items that are no integer are left out.
std::vector<int> IntList(const QString& text) {
    // Order and duplicates are kept and spaces around an item are ignored: "401, x,,404" gives
    // {401, 404}.
    std::vector<int> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        if (ok) out.push_back(v);
    }
    return out;
}

}  // namespace

bool TForm1::StartBrushBench(const QStringList& args) {
    // Arguments 2 and 3 are the picture and the output folder; effects, mode and parameters may
    // follow. False means nothing was started, while later failures return true because the
    // program's exit is already scheduled.
    if (args.size() < 4 || !QFileInfo(args[2]).isFile()) return false;
    const QString folder = QFileInfo(args[3]).absoluteFilePath();
    std::vector<int> effects;
    if (args.size() > 4 && args[4].compare(QLatin1String("all"), Qt::CaseInsensitive) != 0) effects = IntList(args[4]);
    // Reached with no list given, with "all", and with a list that holds no valid integer.
    if (effects.empty()) effects = DefaultBrushBenchEffects();
    const QString mode = args.size() > 5 ? args[5].toLower() : QString();
    const std::vector<int> params = args.size() > 6 ? IntList(args[6]) : std::vector<int>();
    auto fail = [](const QString& text) {
        DebugLog(text);
        std::fprintf(stderr, "%s\n", qPrintable(text));
        // QCoreApplication::exit does nothing before the event loop runs, so the zero timer delays
        // it until then. Code 2 marks a failed set-up, 1 an exception in the harness, 0 a normal
        // end.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(2); });
    };
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("-brushbench: cannot create the folder ") + folder);
        return true;
    }
    if (!LoadLargeImage(args[2])) {
        fail(QStringLiteral("-brushbench: cannot open ") + args[2]);
        return true;
    }
    // The harness starts once the picture is shown and the start-up timer has set the sliders.
    auto* poll = new QTimer(this);
    poll->setInterval(20);
    connect(poll, &QTimer::timeout, this, [this, poll, folder, effects, mode, params] {
        // A missing timer counts as finished. There is no time limit: polling goes on until a
        // picture is present.
        if ((InitializationTimer && InitializationTimer->Enabled()) || !Work().VAzImage) return;
        // Stopped first so that the harness starts only once; deleteLater because the timer is
        // still emitting its own signal.
        poll->stop();
        poll->deleteLater();
        // The settings are captured by value, as StartBrushBench has long returned when the thread
        // runs.
        QThread* t = QThread::create([folder, effects, mode, params] {
            int code = 0;
            try {
                if (mode == QLatin1String("full"))
                    RunFullBench(folder, effects, params);
                else if (mode == QLatin1String("work"))
                    RunBrushWorkBench(folder, effects, params);
                else if (mode == QLatin1String("verify"))
                    RunBrushVerify(folder, effects, params);
                else
                    RunBrushBench(folder, effects, mode == QLatin1String("app"));
            } catch (const std::exception& e) {
                // An exception leaving the thread function would terminate the program, so it is
                // logged and turned into an exit code.
                DebugLogException(QStringLiteral("BrushBench"), e);
                std::fprintf(stderr, "-brushbench: %s\n", e.what());
                code = 1;
            }
            // Runs after success and caught failure alike, handing the exit over to the UI thread.
            QueueOnUi([code] { QCoreApplication::exit(code); });
        });
        connect(t, &QThread::finished, t, &QObject::deleteLater);
        t->start();
    });
    poll->start();
    return true;
}
