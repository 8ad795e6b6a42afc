// The script engine over fake effects that paint known colours, registered in the real dispatch
// table, so every EFFECT goes through ProcessEffectOnSurface as in the program.
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectSeed.h"
#include "core/U_EffectServices.h"
#include "core/U_RunRandom.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "scripting/U_ScriptEngine.h"
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Takes a colour with plain alpha; fill converts it to the premultiplied format.
gfx::ImagePtr Solid(int w, int h, uint32_t argb) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor::fromRgba(argb));
    return gfx::Image::FromQImage(std::move(img));
}
// Points at a pixel's bytes in memory, which on a little-endian machine are blue, green, red,
// alpha. Index 0 is therefore blue and 2 red in the checks below.
const uint8_t* Px(const gfx::ImagePtr& img, int x = 0, int y = 0) { return img->row(y) + size_t(x) * 4; }

// The effects are registered as plain functions and cannot capture anything, so they leave what
// they saw in these globals for the test to read after a run.
uint64_t g_lastSourceId = 0;
uint32_t g_lastSeed = 0;

void PaintRed(const gfx::ImagePtr& src, gfx::Surface& d, int, int, int, int, int, bool) {
    g_lastSourceId = src->uniqueId();
    d.canvas().clear(0xFFFF0000);
}
void PaintGrey(const gfx::ImagePtr& src, gfx::Surface& d, int, int, int, int, int, bool) {
    g_lastSourceId = src->uniqueId();
    d.canvas().clear(0xFF808080);
}
// The first number of the EFFECT line picks the failure: 1 gives a message that already names a
// line, 2 throws something that is not a std::exception, any other value a plain message.
void Boom(const gfx::ImagePtr&, gfx::Surface&, int P1, int, int, int, int, bool) {
    if (P1 == 1) throw std::runtime_error("line 9: already placed");
    if (P1 == 2) throw 42;  // not an exception object
    throw std::runtime_error("boom");
}
// Records the seed in force while an effect runs, which may be gone again once the script ends.
void NoteSeed(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
    g_lastSeed = RunRandom().Seed();
    d.canvas().clear(0xFF000000);
}

class TestHost : public IEffectHost {};

// Gives each test an emptied effect table holding just the four fakes, and a known erase switch
// and seed. This state is global, so SetUp and TearDown both reset it. Tests call Run, which
// parses a text and hands the commands to the engine with ctx_.
class ScriptEngineTest : public testing::Test {
protected:
    void SetUp() override {
        ResetEffectEngineForTesting();
        // The clearing comes first, as after the registrations it would remove the fakes again.
        ClearEffectTableForTesting();
        RegisterEffect(300, PaintRed);
        RegisterEffect(101, PaintGrey);  // a kept-picture effect: multiplied over the shown picture
        RegisterEffect(302, Boom);
        RegisterEffect(306, NoteSeed);
        SetEffectHost(&host_);
        Work().FEraseBdChecked = true;
        SetFixedSeed(false, 0);
    }
    void TearDown() override {
        // host_ is a member of the fixture and goes away with it, so the global pointer to it has
        // to be dropped here.
        SetEffectHost(nullptr);
        ClearEffectTableForTesting();
        EffectServices() = TEffectServices{};  // nothing here fills them but a test
        SetFixedSeed(false, 0);
    }
    // A null source stands for source_, and a null working picture for the source. A test that
    // wants the engine itself to see null must call engine_.Run directly.
    gfx::ImagePtr Run(const char* text, QString& error, gfx::ImagePtr source = nullptr, gfx::ImagePtr working = nullptr) {
        std::vector<TScriptCommand> cmds;
        QStringList errors;
        EXPECT_TRUE(ParseScript(SplitScriptLines(QString::fromUtf8(text)), cmds, errors)) << errors.join('\n').toStdString();
        if (!source) source = source_;
        if (!working) working = source;
        return engine_.Run(cmds, source, working, ctx_, error);
    }
    TestHost host_;
    TScriptEngine engine_;
    TScriptContext ctx_;
    gfx::ImagePtr source_ = Solid(16, 12, 0xFF0000C8);  // blue 200
};

TEST_F(ScriptEngineTest, SaveEffectBlendGivesTheHalfMix) {
    QString error;
    const gfx::ImagePtr r = Run("SAVE a\nEFFECT 300 0 0 0 0 0\nBLEND a 50", error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Half of red 255 over none gives 127.5, and half of blue 200 gives 100. The tolerance allows
    // one step of rounding.
    EXPECT_NEAR(Px(r)[2], 127.5, 1.01);  // red
    EXPECT_NEAR(Px(r)[0], 100, 1.01);    // blue
    EXPECT_EQ(LastEffectNumber(), 300);
}

TEST_F(ScriptEngineTest, FailuresNameTheirLine) {
    // A message that starts with its own line number passes through unchanged, while the others
    // get the number of the failing script line. Blank lines and comment lines count, so the
    // fourth line is named as 4 in the third case.
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"RESET\nSAVE x\nLOAD b", "Line 3: Slot \"b\" not found"},
        {"BLEND nothing 20", "Line 1: Slot \"nothing\" not found for BLEND"},
        {"RESET\n\n# c\nEFFECT 302 0 0 0 0 0", "Line 4: boom"},
        {"EFFECT 302 1 0 0 0 0", "line 9: already placed"},
        {"\nEFFECT 302 2 0 0 0 0", "Line 2: Unknown error"},
        {"TEXTURE #9", "Line 1: Texture #9 not found (indexes are #0..#5)"},
        {"TEXTURE", "Line 1: No texture loaded (select a texture first or use TEXTURE #N)"},
        {"FRAME #1 20", "Line 1: Frame #1 not found (indexes are #0..#0)"},
        {"RESIZE 0.4 600", "Line 1: Could not create 0x600 surface"},
        {"RESIZE 70000 10", "Line 1: Could not create 70000x10 surface"},
        {"RESIZE 1e9% 100%", "Line 1: Could not create 160000000x12 surface"},
        {"FRAME #0 2000000000", "Line 1: Could not create 4000000016x4000000012 surface"},
        {"FRAME brushstrokes 20", "Line 1: No brush atlas available for brushstrokes frame"},
        {"WATERMARK 1 1 /no/such/mark.png", "Line 1: Watermark file not found: /no/such/mark.png"},
        {"WATERMARK 1 1 /dev/null", "Line 1: Watermark file is not a regular file: /dev/null"},
        {"PALETTE_FILE /dev/zero", "Line 1: Cannot read the picture \"/dev/zero\""},
        {"TRUCHET_TILE #1", "Line 1: TRUCHET_TILE #1 needs a TRUCHET_SET first"},
        {"TRUCHET_SET /dev/zero", "Line 1: No tile set in \"/dev/zero\""},
    };
    // Six slots give the range #0..#5 named in the message. Slot 0 is set to null below and still
    // counts.
    for (int i = 0; i < 6; ++i) ctx_.TextureBitmaps.push_back(Solid(4, 4, 0xFF808080));
    ctx_.TextureBitmaps[0] = nullptr;
    // The 2000000000 frame case reaches 16 + 2 * 2000000000 = 4000000016, more than an int holds,
    // so the size in the message must be worked out in a wider type.
    ctx_.FrameBitmaps = {Solid(8, 8, 0)};
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(Run(c.script, error), nullptr) << c.script;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.script;
        // A failed run must not leave a source behind that a caller could take for a result.
        EXPECT_EQ(engine_.ResultSourceImage(), nullptr);
    }
    QString error;
    EXPECT_EQ(engine_.Run({}, source_, source_, ctx_, error), nullptr);
    EXPECT_EQ(error, "Script is empty");
    // The very same picture comes back, not a copy, as the pointers are compared.
    EXPECT_EQ(Run("RESET", error, nullptr, nullptr), source_);
    // One default command gets the run past the check for an empty script, so the missing source
    // is what it reports.
    std::vector<TScriptCommand> one(1);
    engine_.Run(one, nullptr, source_, ctx_, error);
    EXPECT_EQ(error, "No image loaded");
}

TEST_F(ScriptEngineTest, CanvasNoclearEffectMultipliesOverTheCanvas) {
    // Green, unlike both the source and the canvas, so a leftover of the working picture would
    // show in the result.
    const gfx::ImagePtr working = Solid(16, 12, 0xFF00FF00);
    QString error;
    const gfx::ImagePtr r = Run("CANVAS #F5EEDC\nNOCLEAR\nEFFECT 101 0 0 0 0 0", error, source_, working);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(g_lastSourceId, source_->uniqueId());  // the effect took its colours from the source
    // Multiplying the canvas #F5EEDC, which is 245, 238, 220, by grey 128 gives about 123, 119 and
    // 110.
    EXPECT_NEAR(Px(r)[2], 245 * 128 / 255.0, 1.01);
    EXPECT_NEAR(Px(r)[1], 238 * 128 / 255.0, 1.01);
    EXPECT_NEAR(Px(r)[0], 220 * 128 / 255.0, 1.01);
    EXPECT_EQ(Px(Work().VAzImage)[2], 245);  // the canvas was shown
    EXPECT_TRUE(Work().FEraseBdChecked);     // the switch is back
}

TEST_F(ScriptEngineTest, SwapMakesTheResultTheNewSource) {
    QString error;
    const gfx::ImagePtr r = Run("EFFECT 300 0 0 0 0 0\nSWAP", error);
    ASSERT_TRUE(error.isEmpty());
    EXPECT_EQ(engine_.ResultSourceImage(), r);
    EXPECT_EQ(Px(r)[2], 255);
    // The working picture is red here and differs from the source, so getting source_ back shows
    // that dst holds what SWAP replaced.
    EXPECT_EQ(Run("SWAP\nLOAD dst", error, source_, Solid(16, 12, 0xFFFF0000)), source_);  // dst: the previous source
}

TEST_F(ScriptEngineTest, CancelBeforeTheFirstCommand) {
    std::vector<std::pair<int, QString>> steps;
    engine_.OnProgress = [&](int step, int count, const QString& text) {
        steps.push_back({step, text});
        EXPECT_EQ(count, 2);
    };
    // Progress is reported before cancelling is asked about, so one step is seen although no
    // command runs.
    engine_.OnCancel = [] { return true; };
    // Not the value SetUp gives, so a switch left changed by the run would show at the end.
    Work().FEraseBdChecked = false;
    QString error;
    EXPECT_EQ(Run("CLEAR\nEFFECT 300 0 0 0 0 0", error), nullptr);
    EXPECT_EQ(error, "Cancelled by user");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].second, "Clear background");
    EXPECT_FALSE(Work().FEraseBdChecked);
}

TEST_F(ScriptEngineTest, EraseSwitchAndSeedComeBackAfterAnError) {
    Work().FEraseBdChecked = false;
    SetFixedSeed(true, 7);
    QString error;
    // The failing last effect ends the run after CLEAR and SEED have taken hold, so what follows
    // tests the clean-up on the error path.
    Run("CLEAR\nSEED 42\nEFFECT 306 0 0 0 0 0\nEFFECT 302 0 0 0 0 0", error);
    EXPECT_EQ(error, "Line 4: boom");
    EXPECT_EQ(g_lastSeed, 42u);  // the script's seed reached its effect
    EXPECT_FALSE(Work().FEraseBdChecked);
    EXPECT_TRUE(FixedSeedActive());
    EXPECT_EQ(FixedSeed(), 7);

    Run("EFFECT 306 0 0 0 0 0", error);  // without SEED the user's fixed seed holds
    EXPECT_EQ(g_lastSeed, 7u);
    // With the fixed seed 7 still set, AUTO has to reach past it to this shared one.
    SetSharedRandomSeed(12345);
    Run("SEED AUTO\nEFFECT 306 0 0 0 0 0", error);  // AUTO sets the user's fixed seed aside
    EXPECT_EQ(g_lastSeed, 12345u);
}

TEST_F(ScriptEngineTest, TextureFollowsTheScriptSeed) {
    // A texture with a pattern, so its tile offset shows in the result.
    QImage t(37, 37, QImage::Format_ARGB32_Premultiplied);
    // 36 * 7 = 252 still fits a colour byte, so red and green rise steadily over the tile and a
    // shift in either direction changes the pixels.
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 37; ++x) t.setPixel(x, y, qRgb(x * 7, y * 7, (x * y) % 256));
    ctx_.TextureBitmaps = {gfx::Image::FromQImage(t)};
    const gfx::ImagePtr photo = Solid(64, 48, 0xFF808080);
    // Runs a script on the flat photo and returns a copy of all its pixel bytes, so two results
    // can be compared after their pictures are gone.
    auto digest = [&](const char* script) {
        QString error;
        const gfx::ImagePtr r = Run(script, error, photo, photo);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return QByteArray(reinterpret_cast<const char*>(r->pixels()), qsizetype(r->rowBytes() * r->height()));
    };
    const QByteArray a = digest("SEED 5\nTEXTURE #0 60 1");
    EXPECT_EQ(digest("SEED 5\nTEXTURE #0 60 1"), a);
    bool differs = false;
    // Two seeds may happen to give the same offset, so seeds 6 to 11 are tried and one that
    // differs is enough.
    for (int seed = 6; seed < 12 && !differs; ++seed)
        differs = digest(("SEED " + std::to_string(seed) + "\nTEXTURE #0 60 1").c_str()) != a;
    EXPECT_TRUE(differs);
}

TEST_F(ScriptEngineTest, ResizeScalesResultAndSource) {
    QString error;
    const gfx::ImagePtr r = Run("EFFECT 300 0 0 0 0 0\nRESIZE 50% 25%\nRESET", error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // 50% of 16 is 8 and 25% of 12 is 3.
    EXPECT_EQ(r->size(), QSize(8, 3));  // RESET brings back the resized source
    // Blue 200 shows that this is the source and not the red result.
    EXPECT_EQ(Px(r)[0], 200);
    TScriptCommand c;
    c.Kind = TScriptCommandKind::sckResize;
    c.ResizeW = 33.3f;
    c.ResizeWPercent = true;
    c.ResizeH = 600.5f;
    // A percentage keeps its fraction in the step text, while 600.5 pixels shows as 600.
    EXPECT_EQ(TScriptEngine::StepText(c), "Resize to 33.3%x600");
}

TEST_F(ScriptEngineTest, FramesTheResultAndTheSource) {
    QImage f(20, 20, QImage::Format_ARGB32_Premultiplied);
    f.fill(0xFFFFFFFF);
    // Cuts a clear 10x10 opening into the 20x20 frame, which leaves a border of 5 on each side.
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) f.setPixel(x, y, 0);
    ctx_.FrameBitmaps = {gfx::Image::FromQImage(f)};
    QString error;
    const gfx::ImagePtr r = Run("FRAME #0 2\nRESET", error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The picture, the 2 asked for on both sides and the 5 of border on both sides: 30x26. RESET
    // returns this size, so the source was framed as well.
    EXPECT_EQ(r->size(), QSize(16 + 4 + 10, 12 + 4 + 10));

    // The brushstrokes border: through its service, brush size clamped to 10..200, source unchanged.
    int brushSeen = 0;
    // Stands in for the real border and notes the brush size it is given. It refers to a local of
    // this test, and TearDown empties the services before another test could call it.
    EffectServices().RenderBrushstrokesFrame = [&](const gfx::ImagePtr& src, const gfx::ImagePtr&, uint32_t, int width,
                                                   int brush) {
        brushSeen = brush;
        return Solid(src->width() + 2 * width, src->height() + 2 * width, 0xFFFFFFFF);
    };
    ctx_.BrushAtlas = Solid(4, 4, 0xFF000000);
    // 16 + 2 * 20 = 56 and 12 + 2 * 20 = 52; the brush size of 5 is raised to 10.
    EXPECT_EQ(Run("FRAME brushstrokes 20 brush=5", error)->size(), QSize(56, 52));
    EXPECT_EQ(brushSeen, 10);
    Run("FRAME brushstrokes 20 #FFFFFFFF brush=500", error);
    EXPECT_EQ(brushSeen, 200);
    // Unlike the picture frame above, this border leaves the source alone, so RESET gives back the
    // same object.
    EXPECT_EQ(Run("FRAME brushstrokes 3\nRESET", error), source_);
    brushSeen = 0;
    EXPECT_EQ(Run("FRAME brushstrokes 2147483647", error), nullptr);
    // 16 + 2 * 2147483647 = 4294967310, which would wrap round in 32 bits and look like a small
    // size.
    EXPECT_EQ(error, "Line 1: Could not create 4294967310x4294967306 surface");
    EXPECT_EQ(brushSeen, 0);  // refused before the border is painted
}

// A null picture matches nothing, not even another null, so a failed run cannot pass for an equal
// one.
bool SamePixels(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    if (!a || !b || a->width() != b->width() || a->height() != b->height()) return false;
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->row(y), b->row(y), size_t(a->width()) * 4) != 0) return false;
    return true;
}

TEST_F(ScriptEngineTest, BrushstrokesFrameDrawsItsBorderFromTheScriptSeed) {
    // SetUp has emptied the table, and this test needs the real border, not a fake one.
    InstallEffectTable();  // fills the border's slot as at start-up
    ASSERT_TRUE(EffectServices().RenderBrushstrokesFrame);
    // 38 cells of 50 pixels: dark bars on white, each turned its own way.
    QImage atlas(250, 400, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < atlas.height(); ++y)
        for (int x = 0; x < atlas.width(); ++x) {
            // Cells are numbered along the rows, five to a row: pixel (120, 60) lies in cell 1 * 5
            // + 2 = 7, whose bar is turned by 7 * 0.37 = 2.59 radians.
            const int k = (y / 50) * 5 + x / 50;
            const double a = k * 0.37, dx = x % 50 - 25.0, dy = y % 50 - 25.0;
            // Turns the offset from the cell's middle into the bar's own axes; the bar reaches 20
            // along one and 6 along the other.
            const bool bar = std::fabs(dx * std::cos(a) + dy * std::sin(a)) < 20 &&
                             std::fabs(-dx * std::sin(a) + dy * std::cos(a)) < 6;
            atlas.setPixel(x, y, bar ? 0xFF141414 : 0xFFFFFFFF);
        }
    ctx_.BrushAtlas = gfx::Image::FromQImage(atlas);
    source_ = Solid(60, 40, 0xFFC83232);

    QString error;
    const char* seeded = "SEED 5\nFRAME brushstrokes 20 #FF2050F0 brush=10";
    const gfx::ImagePtr r = Run(seeded, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // A border of 20 on each side turns 60x40 into 100x80.
    ASSERT_EQ(r->size(), QSize(100, 80));
    EXPECT_EQ(r->qimage().pixel(50, 40), 0xFFC83232u) << "the picture's middle is the picture";
    EXPECT_EQ(r->qimage().pixel(0, 0), 0xFF2050F0u) << "beyond the strokes, the flat border colour";
    EXPECT_EQ(r->qimage().pixel(99, 79), 0xFF2050F0u);
    // Strokes laid across the picture's edge mark the border: not a flat fill.
    int marked = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            // The picture covers x from 20 to 79 and y from 20 to 59; the rest is border.
            const bool outside = x < 20 || x >= 80 || y < 20 || y >= 60;
            if (outside && r->qimage().pixel(x, y) != 0xFF2050F0u) ++marked;
        }
    EXPECT_GT(marked, 100);

    // The script's SEED decides the strokes: the same seed, the same border; another, another one.
    EXPECT_TRUE(SamePixels(Run(seeded, error), r));
    EXPECT_FALSE(SamePixels(Run("SEED 6\nFRAME brushstrokes 20 #FF2050F0 brush=10", error), r));
    EXPECT_FALSE(SamePixels(Run("FRAME brushstrokes 20 #FF2050F0 brush=10", error),
                            Run("FRAME brushstrokes 20 #FF2050F0 brush=10", error)))
        << "without a SEED, each run starts where the last one left off";
    // The script's SEED must not stay on as the user's fixed seed after the runs.
    EXPECT_FALSE(FixedSeedActive());
}

TEST_F(ScriptEngineTest, TruchetTilesFromASet) {
    QTemporaryDir dir;
    const QString path = dir.filePath("one.qlt");
    // Only one entry is saved, so asking for #2 in the script goes past the end of the set.
    ASSERT_TRUE(SaveTruchetTileSets(path, {DefaultTruchetTileSets().front()}));
    const std::string script = "TRUCHET_SET " + path.toStdString() + "\nTRUCHET_TILE #2";
    QString error;
    Run(script.c_str(), error);
    EXPECT_EQ(error, "Line 2: The tile set holds only 1 tiles");
    // A tile given by name needs no TRUCHET_SET before it, and the tile is kept in the shared work
    // state after the run.
    Run("TRUCHET_TILE Waves 3 8 60 0 100 7", error);
    ASSERT_TRUE(error.isEmpty());
    ASSERT_TRUE(Work().StoredTruchetTile);
    EXPECT_EQ(Work().StoredTruchetTile->Name, "Waves");
}

}  // namespace
