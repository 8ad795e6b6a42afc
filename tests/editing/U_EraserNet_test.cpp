// The eraser network through a stand-in runtime library (the real runtime and model are an add-on
// this build never ships): loading, the tensors handed over, the answers it refuses, the idle wait,
// and the refinement that decides where the network's result is taken.
#include "editing/U_EraserNet.h"
#include "EraserFixtures.h"
#include "FakeOnnxRuntime.h"
#include "core/U_Workers.h"
#include "editing/U_SmartEraser.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <thread>

using namespace qltest;

namespace {

// The same library the eraser loads through its links, so both see one control block.
TFakeOrtControl& Fake() {
    static TFakeOrtControl* c = [] {
        void* h = dlopen(QL_FAKE_ORT, RTLD_NOW);
        auto f = h ? reinterpret_cast<TFakeOrtControl* (*)()>(dlsym(h, "FakeOrtControl")) : nullptr;
        return f ? f() : nullptr;
    }();
    if (!c) throw std::runtime_error("the stand-in runtime cannot be loaded");
    return *c;
}

class EraserNet : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString program, user, system;
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        program = tmp.filePath("prog/");
        user = tmp.filePath("user/");
        system = tmp.filePath("sys/");
        for (const QString& d : {program + "EraserNN", user, system}) ASSERT_TRUE(QDir().mkpath(d));
        SetEraserFoldersForTesting(program, user, system);
        Fake().Reset();
    }
    void TearDown() override {
        Fake().hold = 0;
        SetEraserFoldersForTesting({}, {}, {});
        EXPECT_EQ(Fake().live.load(), 0) << "runtime objects left unreleased";
    }
    static void Model(const QString& dir, const char* mode) {
        QFile f(dir + EraserModelName());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mode);
    }
    static void Runtime(const QString& dir, const QString& name = EraserRuntimeNames().first()) {
        ASSERT_TRUE(QFile::link(QStringLiteral(QL_FAKE_ORT), dir + name));
    }
};

// A colourful opaque window with a hole in its middle.
constexpr int kW = 16, kH = 12;
TPixels Window() { return MakePixels(kW, kH, [](int x, int y) { return Rgb(10 * x, 7 * y + 3, 200 - 5 * x - y); }); }
TBytes Hole() { return MakeMask(kW, kH, [](int x, int y) { return x >= 5 && x < 11 && y >= 3 && y < 9; }); }

}  // namespace

TEST_F(EraserNet, ResultTakesTheNetworkOnlyInTheHole) {
    Model(user, "invert");
    Runtime(user);
    SetEffectThreadCount(3);
    const TPixels in = Window();
    const TBytes hole = Hole();
    const TPixels out = EraserInpaint(in, hole, kW, kH);
    SetEffectThreadCount(0);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(Fake().holePixels.load(), 36);  // mask 0 on the hole, 255 elsewhere
    EXPECT_EQ(Fake().intraThreads.load(), 3);
    for (size_t i = 0; i < in.size(); ++i) {
        if (!hole[i]) {
            ASSERT_EQ(out[i], in[i]) << i;
            continue;
        }
        // The stand-in answers 255 - value per plane: red, green, blue planes in that order.
        const uint32_t p = in[i];
        const uint32_t want = 0xFF000000u | (255 - ((p >> 16) & 255)) << 16 | (255 - ((p >> 8) & 255)) << 8 | (255 - (p & 255));
        ASSERT_EQ(out[i], want) << i;
    }
    EXPECT_EQ(EraserRuntimeState(), 1);
    // Loaded once: a second erase runs on the same session.
    EXPECT_FALSE(EraserInpaint(in, hole, kW, kH).empty());
    EXPECT_EQ(Fake().sessions.load(), 1);
    EXPECT_EQ(Fake().runs.load(), 2);
    EXPECT_EQ(EraserInferencesRunning(), 0);
}

TEST_F(EraserNet, RefusedAnswersAndWindowsGiveNoResult) {
    struct Case {
        const char* name;
        const char* model;  // null: no model anywhere
        bool runtime;
        int apiVersion;
        int w, h;
        bool transparent;
        int sessions, runs, state;
    };
    const Case cases[] = {
        {"output one column too wide", "wide", true, 13, kW, kH, false, 1, 1, 1},
        {"run fails, runtime stays ready", "runerror", true, 13, kW, kH, false, 1, 1, 1},
        {"model the runtime cannot open", "badmodel", true, 13, kW, kH, false, 1, 0, 2},
        {"runtime without API version 13", "invert", true, 12, kW, kH, false, 0, 0, 2},
        {"no runtime library anywhere", "invert", false, 13, kW, kH, false, 0, 0, 2},
        {"no model", nullptr, true, 13, kW, kH, false, 0, 0, 2},
        {"window 7 wide", "invert", true, 13, 7, 100, false, 0, 0, 0},
        {"a transparent pixel", "invert", true, 13, kW, kH, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEraserFoldersForTesting(program, user, system);
        for (const QString& d : {program + "EraserNN/", user})
            for (const QString& f : QDir(d).entryList(QDir::Files | QDir::System)) QFile::remove(d + f);
        Fake().Reset();
        Fake().maxApiVersion = c.apiVersion;
        // Installed with the program: the runtime beside the model in the "EraserNN" folder.
        if (c.model) Model(program + "EraserNN/", c.model);
        if (c.runtime) Runtime(program + "EraserNN/");
        TPixels in = MakePixels(c.w, c.h, [](int x, int y) { return Grey(x * 9 + y); });
        if (c.transparent) in[5] = 0x80404040u;
        const TBytes hole = MakeMask(c.w, c.h, [](int x, int y) { return x > 2 && y > 2 && x < 6 && y < 6; });
        EXPECT_TRUE(EraserInpaint(in, hole, c.w, c.h).empty());
        // A failed start is not tried again within the run.
        EXPECT_TRUE(EraserInpaint(in, hole, c.w, c.h).empty());
        EXPECT_EQ(Fake().sessions.load(), c.sessions);
        EXPECT_EQ(Fake().runs.load(), c.runs * (c.state == 1 ? 2 : 1));
        EXPECT_EQ(EraserRuntimeState(), c.state);
        EXPECT_EQ(EraserInferencesRunning(), 0);  // never below 0 after a failed start
        UnloadEraserRuntime();
        EXPECT_EQ(Fake().live.load(), 0);
    }
}

TEST_F(EraserNet, UnloadLetsABrokenAddOnBeTriedAgain) {
    Model(user, "badmodel");
    Runtime(user);
    EXPECT_TRUE(EraserInpaint(Window(), Hole(), kW, kH).empty());
    EXPECT_EQ(EraserRuntimeState(), 2);
    Model(user, "invert");
    EXPECT_TRUE(EraserInpaint(Window(), Hole(), kW, kH).empty());  // still failed
    UnloadEraserRuntime();
    EXPECT_FALSE(EraserInpaint(Window(), Hole(), kW, kH).empty());
    EXPECT_EQ(Fake().sessions.load(), 2);
}

TEST_F(EraserNet, FindModelOverTheThreeFolders) {
    struct Case {
        const char* name;
        bool inSub, inProgram, inUser, runtimeInUser;
        int want;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, 0},
        {"program's EraserNN folder", true, false, false, false, 1},
        {"program folder", false, true, false, false, 1},
        {"downloaded add-on", false, false, true, true, 2},
        {"per-user model without the runtime", false, false, true, false, 0},
        {"program copy wins over the add-on", true, false, true, true, 1},
    };
    for (const Case& c : cases) {
        for (const QString& d : {program + "EraserNN/", program, user})
            for (const QString& f : QDir(d).entryList(QDir::Files | QDir::System)) QFile::remove(d + f);
        if (c.inSub) Model(program + "EraserNN/", "invert");
        if (c.inProgram) Model(program, "invert");
        if (c.inUser) Model(user, "invert");
        if (c.runtimeInUser) Runtime(user, EraserRuntimeNames().last());
        EXPECT_EQ(FindEraserModel(), c.want) << c.name;
    }
}

TEST_F(EraserNet, IdleWaitGivesUpWhileAnInferenceRunsAndRemovalWaits) {
    Model(user, "invert");
    Runtime(user);
    Fake().hold = 1;
    TPixels out;
    std::thread erase([&] { out = EraserInpaint(Window(), Hole(), kW, kH); });
    while (Fake().running.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ran = false;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunWhenEraserIdle([&] { ran = true; }, 10));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(ran);
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(EraserInferencesRunning(), 1);
    // Removal waits for the running inference instead of unloading under it.
    bool removed = false;
    std::thread remove([&] { removed = NetRemove(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_TRUE(QDir(user).exists());
    EXPECT_EQ(EraserRuntimeState(), 1);
    Fake().hold = 0;
    erase.join();
    remove.join();
    EXPECT_FALSE(out.empty());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(QDir(user).exists());
    EXPECT_EQ(EraserRuntimeState(), 0);
    EXPECT_TRUE(NetRemove());  // nothing left to remove
}

TEST_F(EraserNet, EraserIsClassicalToTheBitWithoutAWorkingNetwork) {
    const TPixels classical = EraseThinStroke();
    for (const char* model : {"wide", "badmodel", "runerror"}) {
        SetEraserFoldersForTesting(program, user, system);
        Model(user, model);
        QFile::remove(user + EraserRuntimeNames().first());
        Runtime(user);
        EXPECT_EQ(EraseThinStroke(), classical) << model;
    }
    // A working network changes the fill (the stand-in's inverted colours guide it).
    SetEraserFoldersForTesting(program, user, system);
    Fake().Reset();
    Model(user, "invert");
    EXPECT_NE(EraseThinStroke(), classical);
    EXPECT_EQ(Fake().runs.load(), 1);
}

TEST_F(EraserNet, WithANetworkResultTheSeamPassDoesNotRun) {
    // A thin tall stroke over rows of one colour each: the seam pass closes it and reports 0..50
    // on the way; the patch fill reports from 50 on.
    constexpr int W = 120, H = 140;
    const gfx::ImagePtr scene = ToImage(MakePixels(W, H, [](int, int y) { return Rgb(60 + y, 200 - y, 90); }), W, H);
    const gfx::ImagePtr mask =
        ToImage(MakePixels(W, H, [](int x, int y) { return x >= 57 && x < 63 && y >= 20 && y < 120 ? 0xFFFFFFFFu : 0u; }),
                W, H);
    auto lowest = [&] {
        int least = 1000;
        gfx::ImagePtr erased;
        SmartErase(scene, mask, nullptr, QRect(57, 20, 6, 100), erased, [&](int p) { least = std::min(least, p); });
        return least;
    };
    EXPECT_LT(lowest(), 50);  // classical
    Model(user, "invert");
    Runtime(user);
    SetEraserFoldersForTesting(program, user, system);  // the failed start without a model is forgotten
    EXPECT_GE(lowest(), 50);
    EXPECT_EQ(Fake().runs.load(), 1);
}

// ---- Refinement ----

namespace {

constexpr int kRW = 200, kRH = 200;
bool InBox(int x, int y) { return x >= 60 && x < 140 && y >= 60 && y < 140; }

struct TRefineScene {
    TPixels fill, net;
    TBytes hole = MakeMask(kRW, kRH, InBox);
};

// The fill drew a diagonal edge through the hole; the network kept the flat grey of the
// surroundings. realLine: the picture has that edge outside the hole too.
TRefineScene DiagonalScene(bool realLine) {
    TRefineScene s;
    auto side = [](int x, int y) { return x - y < 0 ? 100 : 160; };
    s.fill = MakePixels(kRW, kRH, [&](int x, int y) { return Grey(InBox(x, y) || realLine ? side(x, y) : 128); });
    s.net = MakePixels(kRW, kRH, [&](int x, int y) { return InBox(x, y) ? Grey(128) : s.fill[size_t(y) * kRW + x]; });
    return s;
}

}  // namespace

TEST(RefineWithNetwork, FalseEdgeThroughFlatSurroundingsTakesTheNetwork) {
    TRefineScene s = DiagonalScene(false);
    TPixels out = s.fill;
    RefineWithNetwork(out, s.net, s.hole, kRW, kRH, 40);
    int taken = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (!s.hole[i]) {
            ASSERT_EQ(out[i], s.fill[i]) << "a known pixel changed";
        }
        ASSERT_EQ(out[i] >> 24, 255u);
        taken += out[i] == s.net[i] && out[i] != s.fill[i];
    }
    EXPECT_GT(taken, 2000);
    // On the false edge itself the network's grey is taken whole.
    EXPECT_EQ(out[size_t(100) * kRW + 100], Grey(128));
}

TEST(RefineWithNetwork, CasesThatChangeNothing) {
    struct Case {
        const char* name;
        TRefineScene scene;
        int b;
    };
    TRefineScene same = DiagonalScene(false);
    same.net = same.fill;  // the network agrees with the fill: no candidate
    TRefineScene small;  // a short false edge: a small square in the fill
    small.fill = MakePixels(kRW, kRH, [](int x, int y) { return Grey(x >= 95 && x < 105 && y >= 95 && y < 105 ? 170 : 128); });
    small.net = MakePixels(kRW, kRH, [](int, int) { return Grey(128); });
    TRefineScene noHole = DiagonalScene(false);
    noHole.hole.assign(noHole.hole.size(), 0);
    TRefineScene wideHole = DiagonalScene(false);  // the component spans less than half the hole width
    const Case cases[] = {
        {"network agrees", same, 40},
        {"small component", small, 40},
        {"no hole", noHole, 40},
        {"component narrower than half the hole", wideHole, 200},
        {"the edge continues a real line outside the hole", DiagonalScene(true), 40},
    };
    for (const Case& c : cases) {
        TPixels out = c.scene.fill;
        RefineWithNetwork(out, c.scene.net, c.scene.hole, kRW, kRH, c.b);
        EXPECT_EQ(out, c.scene.fill) << c.name;
    }
}
