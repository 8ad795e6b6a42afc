// The eraser network against the real network runtime library, so a wrong place in its function
// table, a wrong argument or a wrong tensor layout shows up (the stand-in of U_EraserNet_test is
// written from the same table as the code and cannot catch those).
//
// Optional, skipped with a message unless both are there when CMake runs (scripts/install-deps.sh
// installs both):
//  - the runtime: npm's onnxruntime-node installed with --ignore-scripts (it ships
//    libonnxruntime.so.1), found in the install script's folder, or through
//    QL_ONNXRUNTIME_NODE_MODULES=<a node_modules> or QL_ONNXRUNTIME_LIB=<the library itself>;
//  - the tiny models: a Python with the onnx module (Debian's python3-onnx; QL_ONNX_PYTHON picks
//    one) runs make_eraser_models.py at build time.
#include "editing/U_EraserNet.h"
#include "EraserFixtures.h"
#include "core/U_Workers.h"
#include "editing/U_SmartEraser.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using namespace qltest;

#if defined(__SANITIZE_ADDRESS__)
// The runtime keeps process-wide allocations and is unloaded before the leak check runs, so they
// cannot be matched to it by library name: leak checking is off for this executable only (the
// stand-in runtime's tests keep it).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

const QString kLib = QStringLiteral(QL_REAL_ORT);
const QString kModels = QStringLiteral(QL_ORT_MODELS);

QString ModelFile(const char* name) { return kModels + '/' + QLatin1String(name) + QStringLiteral(".onnx"); }

class EraserNetRuntime : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString program, user, system;
    void SetUp() override {
        if (kLib.isEmpty() || !QFileInfo(kLib).isFile())
            GTEST_SKIP() << "no network runtime library: run scripts/install-deps.sh (npm's onnxruntime-node) "
                            "and configure again, or set QL_ONNXRUNTIME_NODE_MODULES or QL_ONNXRUNTIME_LIB";
        if (kModels.isEmpty() || !QFileInfo(ModelFile("invert")).isFile())
            GTEST_SKIP() << "no test models: install python3-onnx (or set QL_ONNX_PYTHON) and configure again";
        ASSERT_TRUE(tmp.isValid());
        program = tmp.filePath("prog/");
        user = tmp.filePath("user/");
        system = tmp.filePath("sys/");
        for (const QString& d : {program + "EraserNN", user, system}) ASSERT_TRUE(QDir().mkpath(d));
        SetEraserFoldersForTesting(program, user, system);
    }
    void TearDown() override {
        SetEraserFoldersForTesting({}, {}, {});
        EXPECT_EQ(EraserInferencesRunning(), 0);
    }
    // A downloaded add-on: model and runtime in the per-user folder.
    void Install(const char* model, bool runtime = true) {
        SetEraserFoldersForTesting(program, user, system);  // unloads what an earlier row loaded
        for (const QString& f : QDir(user).entryList(QDir::Files | QDir::System)) QFile::remove(user + f);
        if (model != nullptr) {
            const QString to = user + EraserModelName();
            if (std::strcmp(model, "garbage") == 0) {
                QFile f(to);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("not a network");
            } else {
                ASSERT_TRUE(QFile::copy(ModelFile(model), to));
            }
        }
        if (runtime) {
            ASSERT_TRUE(QFile::link(kLib, user + EraserRuntimeNames().first()));
        }
    }
};

// Not square, so a swapped width and height is caught too.
constexpr int kW = 23, kH = 14;
TPixels Window() { return MakePixels(kW, kH, [](int x, int y) { return Rgb(10 * x, 17 * y + 3, 250 - 9 * x - y); }); }
TBytes Hole() { return MakeMask(kW, kH, [](int x, int y) { return x >= 5 && x < 17 && y >= 3 && y < 10; }); }

uint32_t Inverted(uint32_t p) {
    return 0xFF000000u | (255 - ((p >> 16) & 255)) << 16 | (255 - ((p >> 8) & 255)) << 8 | (255 - (p & 255));
}

}  // namespace

TEST_F(EraserNetRuntime, NetworkResultFillsOnlyTheHole) {
    struct Case {
        const char* model;
        uint32_t (*want)(uint32_t);  // the hole pixel the network gives for an input pixel
    };
    const Case cases[] = {
        // 255 - image per plane: the red, green and blue planes go and come back in that order.
        {"invert", Inverted},
        // The mask arrives as the second input, 0 in the hole.
        {"mask", [](uint32_t) { return 0xFF000000u; }},
    };
    const TPixels in = Window();
    const TBytes hole = Hole();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Install(c.model);
        SetEffectThreadCount(3);
        const TPixels out = EraserInpaint(in, hole, kW, kH);
        SetEffectThreadCount(0);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], hole[i] ? c.want(in[i]) : in[i]) << i;
        EXPECT_EQ(EraserRuntimeState(), 1);
        // The session is kept: a second erase of another size runs on it.
        const TPixels big = MakePixels(64, 40, [](int x, int y) { return Rgb(x, y, x + y); });
        const TBytes bigHole = MakeMask(64, 40, [](int x, int y) { return x > 30 && y > 20; });
        const TPixels out2 = EraserInpaint(big, bigHole, 64, 40);
        ASSERT_EQ(out2.size(), big.size());
        EXPECT_EQ(out2[63 + 39 * 64], c.want(big[63 + 39 * 64]));
        EXPECT_EQ(out2[0], big[0]);
    }
}

TEST_F(EraserNetRuntime, BrokenAddOnGivesNoResultAndIsTriedOnce) {
    struct Case {
        const char* name;
        const char* model;
        bool runtime;
        int state;
    };
    const Case cases[] = {
        {"answer one column too wide", "wide", true, 1},
        {"model the runtime cannot read", "garbage", true, 2},
        {"model without the runtime", "invert", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.model, c.runtime);
        EXPECT_TRUE(EraserInpaint(Window(), Hole(), kW, kH).empty());
        EXPECT_TRUE(EraserInpaint(Window(), Hole(), kW, kH).empty());
        EXPECT_EQ(EraserRuntimeState(), c.state);
        EXPECT_EQ(EraserInferencesRunning(), 0);
    }
    // An unload lets a mended add-on in.
    Install("garbage");
    EXPECT_TRUE(EraserInpaint(Window(), Hole(), kW, kH).empty());
    ASSERT_TRUE(QFile::remove(user + EraserModelName()));
    ASSERT_TRUE(QFile::copy(ModelFile("invert"), user + EraserModelName()));
    EXPECT_TRUE(EraserInpaint(Window(), Hole(), kW, kH).empty());
    UnloadEraserRuntime();
    EXPECT_FALSE(EraserInpaint(Window(), Hole(), kW, kH).empty());
}

TEST_F(EraserNetRuntime, EraserFallsBackToTheBitAndTakesAWorkingNetwork) {
    Install(nullptr, false);
    const TPixels classical = EraseThinStroke();
    for (const char* model : {"wide", "garbage"}) {
        Install(model);
        EXPECT_EQ(EraseThinStroke(), classical) << model;
    }
    Install("invert");
    EXPECT_NE(EraseThinStroke(), classical);
    EXPECT_EQ(EraserRuntimeState(), 1);
}
