// A script's SEED reaches only its own effect runs: a preview running on another thread meanwhile
// keeps the user's fixed seed, and the process-wide seed is never written (run under TSan too).
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "scripting/U_ScriptEngine.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace {

// Each thread reads back the seed that its own last effect run saw; one shared variable would mix
// the script's runs with the preview's.
thread_local uint32_t tl_seed = 0;

// Notes the seed it runs under and copies the source, so the run still yields a picture.
void NoteSeed(const gfx::ImagePtr& src, gfx::Surface& d, int, int, int, int, int, bool) {
    tl_seed = RunRandom().Seed();
    d.canvas().clear(0);
    d.canvas().drawImage(*src, 0, 0);
}

class TestHost : public IEffectHost {};

TEST(ScriptSeed, APreviewDuringASeedScriptKeepsItsOwnSeed) {
    ResetUiThreadForTesting();
    SetUiThread();
    ResetEffectEngineForTesting();
    ClearEffectTableForTesting();
    RegisterEffect(306, NoteSeed);
    TestHost host;
    SetEffectHost(&host);
    // Seed 7 plays the user's setting, and the script's 42 must never show up in its place.
    SetFixedSeed(true, 7);

    QImage img(64, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xFF406080);
    const gfx::ImagePtr pic = gfx::Image::FromQImage(img);
    Work().VAzImage = pic;
    Work().VAzSourceImage = pic;

    std::vector<TScriptCommand> script;
    QStringList errors;
    ASSERT_TRUE(ParseScript({"SEED 42", "EFFECT 306 0 0 0 0 0", "EFFECT 306 0 0 0 0 0"}, script, errors));

    // Atomic because both threads raise done and the main thread reads it while they run.
    std::atomic<int> scriptWrong{0}, previewWrong{0}, done{0};
    std::thread scripts([&] {
        for (int i = 0; i < 40; ++i) {
            TScriptEngine engine;
            QString error;
            engine.Run(script, pic, pic, TScriptContext{}, error);
            // After Run the value comes from the second EFFECT, so SEED must hold beyond the first
            // one.
            if (!error.isEmpty() || tl_seed != 42) ++scriptWrong;
        }
        ++done;
    });
    std::thread previews([&] {
        for (int i = 0; i < 120; ++i) {
            gfx::SurfacePtr s = gfx::Surface::MakeRaster(64, 48);
            ProcessEffectOnSurface(pic, *s, 306, 0, 0, 0, 0, 0, true);
            if (tl_seed != 7) ++previewWrong;
            if (!FixedSeedActive() || FixedSeed() != 7) ++previewWrong;
        }
        ++done;
    });
    // The main thread serves queued UI calls until both workers finish; joining at once would
    // leave such calls waiting.
    EXPECT_TRUE(ProcessQueuedUiCallsUntil([&] { return done.load() == 2; }, 120000));
    scripts.join();
    previews.join();
    EXPECT_EQ(scriptWrong.load(), 0);
    EXPECT_EQ(previewWrong.load(), 0);
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), 7);
    // The host is a local object, so its pointer is withdrawn before it goes out of scope.
    SetEffectHost(nullptr);
    SetFixedSeed(false, 0);
}

}  // namespace
