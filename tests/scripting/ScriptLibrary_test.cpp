// The 36 built-in scripts: the archive's entries in the library's order, each parsing without an
// error and running on a 1-pixel picture and on a 12-megapixel photo; the scripts whose effects
// are not registered yet are listed by name, so the list shrinks as the families land. A contact
// sheet of every script on two photos is written beside the test (script_contact_sheet.png).
#include "assets/U_ZipArchive.h"
#include "assets/U_repository.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectServices.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include "gfx/Canvas.h"
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "gfx/Text.h"
#include "scripting/U_ScriptEngine.h"
#include "scripting/U_ScriptLibrary.h"
#include "tests/support/GuiApplication.h"
#include "tests/support/TestPictures.h"
#include <gtest/gtest.h>
#include <set>

namespace {

const char* const kNames[36] = {
    "Abstract Line Poster", "Abstract Portrait", "Ballpoint and crosshatch", "Banknote Engraving",
    "Circles with contours", "Comic book", "Enhanced Color Pencil Sketch", "Enhanced Watercolor",
    "Moraval Cloisonne", "Gouache and Brushstrokes", "Kestabe Fifties", "Ink and Wash", "Modern Art Gallery",
    "Quasmir Morning Glow", "Mosaic with contours", "Oil over Drawing", "Paint on sketch",
    "Palette Knife Abstract", "Pencil blend", "Photo Enhancer", "Post Impressionist", "Pseudo HDR",
    "Ostrevin Chiaroscuro", "Ulmarro Garden Party", "Trennor Bravura", "Super Pastel", "Super Smooth",
    "Triangles with contours", "Triple Watercolor", "Truchet Tiles Mosaic", "Halvick Golden Haze",
    "Brellin Impasto", "Brellin Palette", "Vector Poster", "Vector with contours", "Watercolor and Gouache",
};

// Scripts naming an effect without a routine yet; each family that lands takes its names out.
const std::set<QString> kWaitingForEffects = {};

class TestHost : public IEffectHost {};

std::vector<TScriptCommand> Parse(const TScriptEntry& e) {
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    EXPECT_TRUE(ParseScript(SplitScriptLines(e.Text), cmds, errors)) << e.Name.toStdString() << ": "
                                                                      << errors.join(" | ").toStdString();
    return cmds;
}

void PassThrough(const gfx::ImagePtr& src, gfx::Surface& d, int, int, int, int, int, bool) {
    d.canvas().clear(0);
    d.canvas().drawImage(*src, 0, 0);
}

class ScriptLibrary : public testing::Test {
protected:
    void SetUp() override {
        qltest::EnsureGuiApplication();
        ResetUiThreadForTesting();
        SetUiThread();
        ResetWorkStateForTesting();
        ResetEffectEngineForTesting();
        ClearEffectTableForTesting();
        InstallEffectTable();
        SetEffectHost(&host_);
        ASSERT_NE(CreateForm3(), nullptr);
        for (const TImageListItem& f : Form3->FrameList()) ctx_.FrameBitmaps.push_back(f.Bitmap);
        for (const TImageListItem& t : Form3->TextureList) ctx_.TextureBitmaps.push_back(t.Bitmap);
        ctx_.CurrentFrameBitmap = Form3->Frame();
        ctx_.BrushAtlas = Form3->TemplateMatchingBrushes;
        scripts_ = LoadEmbeddedScripts();
    }
    void TearDown() override {
        SetEffectHost(nullptr);
    }
    gfx::ImagePtr RunOn(const TScriptEntry& e, const gfx::ImagePtr& pic, QString& error) {
        Work().VAzSourceImage = pic;
        Work().VAzImage = pic;
        TScriptEngine engine;
        return engine.Run(Parse(e), pic, pic, ctx_, error);
    }
    TestHost host_;
    TScriptContext ctx_;
    std::vector<TScriptEntry> scripts_;
};

TEST_F(ScriptLibrary, ArchiveHoldsTheScriptsInOrderAndEveryOneParses) {
    ASSERT_EQ(scripts_.size(), 36u);
    for (size_t i = 0; i < 36; ++i) {
        EXPECT_EQ(scripts_[i].Name, kNames[i]);
        EXPECT_TRUE(scripts_[i].BuiltIn);
        EXPECT_TRUE(scripts_[i].Text.startsWith(u'#')) << "a banner first";
        EXPECT_EQ(scripts_[i].Text.count("\r\n"), scripts_[i].Text.count('\n')) << "CR LF line ends";
        Parse(scripts_[i]);
    }
    // Entry names only name the scripts; the entries are deflated.
    const auto zip = assets::TZipReader::OpenBytes(BuiltinScriptsArchive());
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->NameAt(28), "Triple_Watercolor.qls");
    EXPECT_LT(BuiltinScriptsArchive().size(), [&] {
        qsizetype n = 0;
        for (const TScriptEntry& e : scripts_) n += e.Text.toUtf8().size();
        return n;
    }());
}

TEST_F(ScriptLibrary, ReaderTakesQlsEntriesOnly) {
    const auto bytes = assets::WriteZipBytes({{"A_b.QLS", "RESET\r\n"}, {"notes.txt", "x"}, {"sub/C_d.qls", "SWAP"}});
    ASSERT_TRUE(bytes);
    const std::vector<TScriptEntry> got = ReadScriptArchive(*bytes, false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Name, "A b");
    EXPECT_EQ(got[1].Name, "C d");
    EXPECT_FALSE(got[1].BuiltIn);
    EXPECT_TRUE(ReadScriptArchive("not a zip", true).empty());
}

TEST_F(ScriptLibrary, ScriptsWaitingForTheirEffectsAreListed) {
    std::set<QString> waiting;
    for (const TScriptEntry& e : scripts_)
        for (const TScriptCommand& c : Parse(e))
            if (c.Kind == TScriptCommandKind::sckEffect && !LookupEffect(c.EffectNumber)) waiting.insert(e.Name);
    EXPECT_EQ(waiting, kWaitingForEffects);
}

TEST_F(ScriptLibrary, EveryScriptRunsOnOnePixel) {
    const gfx::ImagePtr pixel = gfx::Image::FromQImage([] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        i.fill(0xFF806040);
        return i;
    }());
    for (const TScriptEntry& e : scripts_) {
        QString error;
        const gfx::ImagePtr r = RunOn(e, pixel, error);
        EXPECT_TRUE(error.isEmpty()) << e.Name.toStdString() << ": " << error.toStdString();
        EXPECT_TRUE(r) << e.Name.toStdString();
    }
}

// At 12 MP the effects are replaced by a pass-through (their own tests and benches cover them at
// that size); the engine's own commands, blends, frames, text and textures run at full size. Six
// scripts per test, so that each stays within its time limit under the sanitizers.
class ScriptLibraryAt12MP : public ScriptLibrary, public testing::WithParamInterface<int> {};

TEST_P(ScriptLibraryAt12MP, EveryScriptRunsOnA12MegapixelPhoto) {
    const gfx::DecodeResult d = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/plasma_FallenLeaf_2560x1600.jpg"));
    ASSERT_TRUE(d.ok());
    const gfx::ImagePtr photo = gfx::Resize(*d.image, 4384, 2740);
    ClearEffectTableForTesting();
    for (int n = 100; n <= 613; ++n) RegisterEffect(n, PassThrough);
    ASSERT_EQ(scripts_.size(), 36u);
    for (int i = GetParam() * 6; i < GetParam() * 6 + 6; ++i) {
        const TScriptEntry& e = scripts_[size_t(i)];
        QString error;
        const gfx::ImagePtr r = RunOn(e, photo, error);
        EXPECT_TRUE(error.isEmpty()) << e.Name.toStdString() << ": " << error.toStdString();
        ASSERT_TRUE(r) << e.Name.toStdString();
        EXPECT_GE(r->width(), photo->width());
    }
}
INSTANTIATE_TEST_SUITE_P(SixScripts, ScriptLibraryAt12MP, testing::Range(0, 6));

// Six sheets of six scripts each (one row a script), so that ctest spreads the runs over the cores.
class ScriptLibrarySheet : public ScriptLibrary, public testing::WithParamInterface<int> {};

TEST_P(ScriptLibrarySheet, ContactSheetOfEveryScriptOnTwoPhotos) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // 72 runs of real effects take longer than a test may under the sanitizers; the runs on one
    // pixel and at 12 MP cover the engine there.
    GTEST_SKIP() << "the contact sheet is made by the ordinary build";
#endif
    // At the sheet's cell size: what the sheet shows, at a cost a test can carry on a loaded machine.
    const gfx::ImagePtr cat = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    const gfx::ImagePtr street = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/opencv_leuven_street.jpg"));
    const gfx::ImagePtr photos[2] = {gfx::Resize(*cat, 300, 200), gfx::Resize(*street, 300, 225)};
    constexpr int kCell = 300, kLabel = 18, kCols = 2, kScripts = 6;
    const int rows = kScripts;
    gfx::SurfacePtr sheet = gfx::Surface::MakeRaster(kCols * kCell, rows * (kCell + kLabel));
    ASSERT_TRUE(sheet);
    gfx::Canvas& c = sheet->canvas();
    c.clear(0xFF303030);
    const gfx::Font font(QString(), 11);
    ASSERT_EQ(scripts_.size(), 36u);
    int cell = 0;
    for (int i = GetParam() * kScripts; i < (GetParam() + 1) * kScripts; ++i) {
        const TScriptEntry& e = scripts_[size_t(i)];
        for (const gfx::ImagePtr& photo : photos) {
            QString error;
            const gfx::ImagePtr r = RunOn(e, photo, error);
            EXPECT_TRUE(error.isEmpty()) << e.Name.toStdString() << ": " << error.toStdString();
            const int x = (cell % kCols) * kCell, y = (cell / kCols) * (kCell + kLabel) + kLabel;
            c.drawText(e.Name, x + 4, y - 5, font, gfx::Paint(0xFFFFFFFF));
            if (r) {
                const double k = std::min(double(kCell) / r->width(), double(kCell) / r->height());
                c.drawImageRect(*r, QRectF(x, y, r->width() * k, r->height() * k), gfx::SamplingOptions::Mitchell());
            }
            ++cell;
        }
    }
    EXPECT_TRUE(gfx::EncodeToFile(*sheet->snapshot(), QStringLiteral("script_contact_sheet_%1.png").arg(GetParam() + 1),
                                  gfx::ImageFormat::Png)
                    .isEmpty());
}
INSTANTIATE_TEST_SUITE_P(SixSheets, ScriptLibrarySheet, testing::Range(0, 6));

}  // namespace
