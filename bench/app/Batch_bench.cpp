// The batch's throughput on 20 copies of the 12-megapixel photo (a JPEG at quality 90), with
// effect 401 and with a three-command script, beside the per-file times of its parts measured alone:
// the effect's (or the script's) own run, the load, the JPEG encode and write, the history save.
// BM_BatchMemory runs 200 files and reports the resident memory after every 50 (it must level off
// at the undo ring's bound).
#include "app/U_BatchMode.h"
#include "app/Unit1.h"
#include "app/doc/U_PictureFiles.h"
#include "bench/support/BenchPhoto.h"
#include "core/ImageHistory.h"
#include "core/U_AdvancedParams.h"
#include "core/U_EffectRunner.h"
#include "core/U_Settings.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/AtomicFile.h"
#include "scripting/U_ScriptEngine.h"
#include "scripting/U_Scripts.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

void InstallEffectTable();

namespace {

constexpr int kFiles = 20;
const char* const kScript = "RESET\nEFFECT 401 60 52 65 45 52\nEFFECT 401 50 50 50 50 30\n";
const int kParams[5] = {55, 52, 52, 12, 52};

// Current resident memory in MiB.
double RssMiB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

struct TEnv {
    QTemporaryDir home;
    QTemporaryDir dir;
    QString photo;  // the 12 MP JPEG
    TForm1* form = nullptr;
    QStringList messages;

    TEnv() {
        static int argc = 1;
        static char name[] = "batch_bench";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        new QApplication(argc, argv);
        SetUiThread();
        LoadAdvancedSettings();
        TForm1::MessageFn = [this](const QString& t) { messages << t; };
        form = new TForm1();
        form->resize(1400, 900);
        form->show();
        InstallEffectTable();
        Work().SelectedEffectNumber = 401;
        // The window starts with "Add texture" on; the effect's own time below runs without it.
        Work().AddTextureChecked = false;
        for (int k = 0; k < 5; ++k) form->TrackBars[size_t(k)]->setValue(kParams[k]);
        QByteArray jpeg;
        EncodeImageByExtension(*bench::SharedPhoto12MP(), QStringLiteral("p.jpg"), 90, 300, jpeg);
        photo = dir.path() + QStringLiteral("/photo.jpg");
        platform::WriteFileAtomically(photo, jpeg);
    }

    // Fresh copies of the photo in a new folder.
    QStringList Copies(const QString& folder, int n) {
        QDir().mkpath(folder);
        QStringList out;
        for (int i = 0; i < n; ++i) {
            out << folder + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            QFile::copy(photo, out.last());
        }
        return out;
    }

    // One whole batch; false when it did not finish.
    bool RunBatch(const QStringList& files, const QString& out, bool script, const std::function<void(int)>& afterFile = {}) {
        form->StartBatchMode();
        TBatchMode& b = *form->BatchMode();
        if (script) b.UseScript(QString::fromLatin1(kScript), QStringLiteral("bench"));
        b.AddSources(files);
        b.DestEdit()->setText(out);
        b.ToFolderButton()->setChecked(true);
        messages.clear();
        b.StartClick();
        int seen = 0;
        const bool ok = ProcessQueuedUiCallsUntil(
            [&] {
                if (afterFile && form->FHistory && form->FHistory->Count() != seen) afterFile(seen = form->FHistory->Count());
                return !Work().FBatchRunning && !messages.isEmpty();
            },
            3600 * 1000);
        if (form->FHistory) form->FHistory->Flush();
        return ok;
    }
};

TEnv& Env() {
    static TEnv* e = new TEnv;
    return *e;
}

void CpuCounter(benchmark::State& state, double cpu0, double perItems) {
    state.counters["cpu_s_per_file"] = (bench::ProcessCpuSeconds() - cpu0) / perItems;
}

// The effect's own run on the loaded photo (the synchronous entry, no publication).
void BM_EffectOwn(benchmark::State& state) {
    TEnv& e = Env();
    const gfx::ImagePtr src = OpenPictureFile(e.photo).image;
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
        ProcessEffectOnSurface(src, *dest, 401, kParams[0], kParams[1], kParams[2], kParams[3], kParams[4], false);
        benchmark::DoNotOptimize(dest->snapshot());
    }
    CpuCounter(state, cpu0, double(state.iterations()));
}
BENCHMARK(BM_EffectOwn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The script's own run.
void BM_ScriptOwn(benchmark::State& state) {
    TEnv& e = Env();
    const gfx::ImagePtr src = OpenPictureFile(e.photo).image;
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    ParseScript(SplitScriptLines(QString::fromLatin1(kScript)), cmds, errors);
    const double cpu0 = bench::ProcessCpuSeconds();
    for (auto _ : state) {
        TScriptEngine engine;
        QString error;
        benchmark::DoNotOptimize(engine.Run(cmds, src, src, TScriptContext{}, error));
    }
    CpuCounter(state, cpu0, double(state.iterations()));
}
BENCHMARK(BM_ScriptOwn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Load(benchmark::State& state) {
    TEnv& e = Env();
    for (auto _ : state) benchmark::DoNotOptimize(OpenPictureFile(e.photo).image);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_EncodeAndWrite(benchmark::State& state) {
    TEnv& e = Env();
    const gfx::ImagePtr src = bench::SharedPhoto12MP();
    const QString path = e.dir.path() + QStringLiteral("/enc.jpg");
    for (auto _ : state) {
        QByteArray bytes;
        EncodeImageByExtension(*src, path, JpegQuality.load(), SaveDpi.load(), bytes);
        QFile::remove(path);
        platform::WriteNewFileAtomically(path, bytes);
    }
}
BENCHMARK(BM_EncodeAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A history save of a result with its source, until committed (its encoders run beside the next
// file in the batch; this is its whole cost).
void BM_HistorySave(benchmark::State& state) {
    TEnv& e = Env();
    const gfx::ImagePtr src = OpenPictureFile(e.photo).image;
    const gfx::ImagePtr result = CopyToRaster(src);
    for (auto _ : state) {
        e.form->FHistory->Save(result, CopyToRaster(src));
        e.form->FHistory->Flush();
    }
}
BENCHMARK(BM_HistorySave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The whole batch, reported per file.
void BM_Batch(benchmark::State& state) {
    TEnv& e = Env();
    const bool script = state.range(0) != 0;
    int run = 0;
    double cpu = 0, wallMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString base = e.dir.path() + QStringLiteral("/run%1_%2").arg(script).arg(run++);
        const QStringList files = e.Copies(base + QStringLiteral("/in"), kFiles);
        const double cpu0 = bench::ProcessCpuSeconds();
        QElapsedTimer t;
        t.start();
        state.ResumeTiming();
        if (!e.RunBatch(files, base + QStringLiteral("/out"), script)) state.SkipWithError("batch did not finish");
        wallMs += double(t.nsecsElapsed()) / 1e6;
        cpu += bench::ProcessCpuSeconds() - cpu0;
        QDir(base).removeRecursively();
    }
    const double n = double(kFiles) * double(state.iterations());
    state.counters["ms_per_file"] = wallMs / n;
    state.counters["cpu_s_per_file"] = cpu / n;
}
BENCHMARK(BM_Batch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 200 files; resident memory after every 50 and at the end.
void BM_BatchMemory(benchmark::State& state) {
    TEnv& e = Env();
    for (auto _ : state) {
        const QString base = e.dir.path() + QStringLiteral("/mem");
        const QStringList files = e.Copies(base + QStringLiteral("/in"), 200);
        std::vector<double> rss;
        int lastDone = 0;
        // The counted steps: each file's result is one history step.
        e.RunBatch(files, base + QStringLiteral("/out"), false, [&](int count) {
            if (count / 50 != lastDone / 50) rss.push_back(RssMiB());
            lastDone = count;
        });
        for (size_t i = 0; i < rss.size(); ++i) state.counters["rss_mib_at_" + std::to_string(50 * (i + 1))] = rss[i];
        state.counters["rss_mib_end"] = RssMiB();
        state.counters["history_mib"] = double(e.form->FHistory->MemoryUsedBytes()) / (1024.0 * 1024.0);
        QDir(base).removeRecursively();
    }
}
BENCHMARK(BM_BatchMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
