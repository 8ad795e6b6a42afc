/*
 * Checks the choices behind the effect panel: which switches and side window go with an effect
 * number, how a colour table is found in a zip archive and stored, how a palette reference picture
 * is loaded, and when a finished palette knife result may be swapped in. Most of the functions
 * work on an options or state object that the test passes in. The script slots write to the shared
 * working state instead, so their test resets that state and the service table when it is done. A
 * choice that fails must leave the earlier one in place.
 */
#include "app/doc/U_EffectPanel.h"
#include "assets/U_ZipArchive.h"
#include "core/U_EffectServices.h"
#include "gfx/Canvas.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace {

// The loops run over the whole list, so an effect that wrongly gains a switch is caught as well as
// one that loses it.
const int kEffects[] = {100, 101, 102, 103, 104, 200, 201, 202, 203, 204, 300, 301, 302, 303, 304, 305, 306, 307,
                        308, 309, 310, 311, 312, 400, 401, 402, 403, 404, 405, 406, 500, 501, 502, 503, 504, 505,
                        506, 507, 508, 600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613, 614};

TEST(EffectPanel, SwitchConditions) {
    // The set has gaps inside its groups: 306 and 309 to 312 are out although their neighbours are
    // in, so a plain range test would not do.
    const std::set<int> erase = {100, 101, 102, 103, 104, 200, 201, 202, 203, 204, 300, 301,
                                 302, 303, 304, 305, 307, 308, 500, 501, 502, 503};
    for (int e : kEffects) {
        EXPECT_EQ(EraseBackgroundEnabledFor(e), erase.count(e) == 1) << e;
        EXPECT_EQ(ContourSwitchShownFor(e), e == 500 || e == 502 || e == 503) << e;
        EXPECT_EQ(PathsOnlySwitchShownFor(e), e == 505) << e;
        EXPECT_EQ(VectorStrokesSwitchShownFor(e), e == 309 || e == 506 || e == 507) << e;
    }
    // Neighbouring numbers can differ: 404 opens LUTs, 405 nothing and 406 PaletteRef. An unknown
    // number such as -1 gives None.
    struct {
        int e;
        TSideWindow w;
    } side[] = {{302, TSideWindow::Brushes}, {309, TSideWindow::Brushes}, {312, TSideWindow::Brushes},
                {305, TSideWindow::None},    {404, TSideWindow::LUTs},    {504, TSideWindow::Truchet},
                {406, TSideWindow::PaletteRef}, {405, TSideWindow::None}, {-1, TSideWindow::None}};
    for (const auto& c : side) EXPECT_EQ(SideWindowFor(c.e), c.w) << c.e;
}

TEST(EffectPanel, BuiltInArchiveDefaultIsFirstCubeEntry) {
    // A null name asks for the default table.
    auto lut = FindEmbeddedLUT(QString());
    ASSERT_TRUE(lut);
    EXPECT_EQ(lut->Name, QStringLiteral("Architecture"));
    EXPECT_TRUE(lut->Data.contains("LUT_3D_SIZE"));
}

TEST(EffectPanel, NameMatchIsWholeAndCaseInsensitive) {
    // "Cinematic saturation" comes first, so a prefix match would find it.
    auto zip = assets::WriteZipBytes({{QStringLiteral("Quillory_LUTs/"), {}},
                                      {QStringLiteral("Quillory_LUTs/readme.txt"), "x"},
                                      {QStringLiteral("Quillory_LUTs/Cinematic saturation.cube"), "sat"},
                                      {QStringLiteral("Quillory_LUTs/Cinematic.CUBE"), "cin"}});
    // An ASSERT, since the archive is dereferenced from here on.
    ASSERT_TRUE(zip);
    // The name is compared with the entry's name without folder and extension, and ".CUBE" is
    // accepted as well as ".cube". The Name that comes back is spelled as in the archive, not as
    // in the request.
    auto lut = FindLUTInArchive(*zip, QStringLiteral("cinematic"));
    ASSERT_TRUE(lut);
    EXPECT_EQ(lut->Name, QStringLiteral("Cinematic"));
    EXPECT_EQ(lut->Data, QByteArray("cin"));
    // A null name passes over the folder entry and readme.txt and takes the first cube entry.
    EXPECT_EQ(FindLUTInArchive(*zip, QString())->Name, QStringLiteral("Cinematic saturation"));
    // "cine" begins both table names but equals neither, so nothing is found.
    EXPECT_FALSE(FindLUTInArchive(*zip, QStringLiteral("cine")));
    // Bytes that are no archive, or no bytes at all, give an empty result like an unknown name
    // does.
    EXPECT_FALSE(FindLUTInArchive(QByteArray("not a zip"), QString()));
    EXPECT_FALSE(FindLUTInArchive(QByteArray(), QString()));
}

TEST(EffectPanel, ExactlyOneTableSourceAfterAChoice) {
    TEffectOptions s;
    // A file path is set beforehand to show that choosing an embedded table clears it. Data and
    // path must not both be set, or it would be unclear which table applies.
    s.FLUTFilePath = QStringLiteral("/x/a.cube");
    ASSERT_TRUE(SelectEmbeddedLUT(s, QStringLiteral("cinematic"), true));
    EXPECT_EQ(s.FLUTName, QStringLiteral("Cinematic"));
    EXPECT_TRUE(s.FLUTFilePath.isEmpty());
    EXPECT_FALSE(s.FLUTData.isEmpty());
    // A failed lookup returns false and leaves the earlier table selected.
    EXPECT_FALSE(SelectEmbeddedLUT(s, QStringLiteral("no such table"), true));
    EXPECT_EQ(s.FLUTName, QStringLiteral("Cinematic"));
    // When a path is given, the path is the source and the bytes passed along are dropped. The
    // call for "Gallery" has no path, so there the bytes are kept and the old path is cleared.
    SelectChosenLUT(s, QStringLiteral("Mine"), QByteArray("ignored"), QStringLiteral("/x/mine.cube"));
    EXPECT_TRUE(s.FLUTData.isEmpty());
    EXPECT_EQ(s.FLUTFilePath, QStringLiteral("/x/mine.cube"));
    SelectChosenLUT(s, QStringLiteral("Gallery"), QByteArray("data"), QString());
    EXPECT_TRUE(s.FLUTFilePath.isEmpty());
    EXPECT_EQ(s.FLUTData, QByteArray("data"));
}

TEST(EffectPanel, ScriptTableSlotsSelectIntoTheWorkingState) {
    ResetWorkStateForTesting();
    InstallEmbeddedLUTServices();
    const TEffectServices& s = EffectServices();
    // Both slots are called below, so they must have been filled in by the install call.
    ASSERT_TRUE(s.LoadEmbeddedLUT && s.InitEmbeddedLUTs);
    TWorkState& w = Work();
    w.FLUTFilePath = QStringLiteral("/x/a.cube");
    EXPECT_TRUE(s.LoadEmbeddedLUT(QStringLiteral("noir")));
    EXPECT_EQ(w.FLUTName, QStringLiteral("Noir"));
    EXPECT_TRUE(w.FLUTData.contains("LUT_3D_SIZE"));
    EXPECT_TRUE(w.FLUTFilePath.isEmpty());
    EXPECT_FALSE(s.LoadEmbeddedLUT(QStringLiteral("no such table")));
    EXPECT_EQ(w.FLUTName, QStringLiteral("Noir"));
    // Goes back to the default, replacing the table chosen before; it is the same one that a null
    // name finds.
    s.InitEmbeddedLUTs();
    EXPECT_EQ(w.FLUTName, QStringLiteral("Architecture"));
    // Empties the shared service table so that tests running later do not find these slots filled.
    EffectServices() = TEffectServices{};
    ResetWorkStateForTesting();
}

QString WritePicture(const QTemporaryDir& dir, int w, int h, gfx::ImageFormat f, const char* name) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    s->canvas().clear(0xFF336699);
    const QString path = dir.filePath(QString::fromLatin1(name));
    // EncodeToFile returns an error text that is empty on success. EXPECT is used because ASSERT
    // cannot stand in a function that returns a value.
    EXPECT_TRUE(gfx::EncodeToFile(*s->snapshot(), path, f).isEmpty());
    return path;
}

TEST(EffectPanel, ReferencePictureSizeRule) {
    QTemporaryDir dir;
    TEffectOptions s;
    ASSERT_TRUE(SelectPaletteReference(s, WritePicture(dir, 300, 200, gfx::ImageFormat::Png, "small.png")));
    // Both sides are within 512, so the picture keeps its size; small references are not enlarged.
    EXPECT_EQ(s.FPaletteRefImage->width(), 300);
    EXPECT_EQ(s.FPaletteRefImage->height(), 200);
    // Swatches are planted here to show that choosing another reference discards them.
    s.FPaletteSwatches = {1, 2, 3};
    // 60 Mpx: decoded reduced, stored with a longer side of 512.
    const QString big = WritePicture(dir, 10000, 6000, gfx::ImageFormat::Jpeg, "big.jpg");
    ASSERT_TRUE(SelectPaletteReference(s, big));
    EXPECT_EQ(s.FPaletteRefImage->width(), 512);
    // 6000 x 512 / 10000 = 307.2, which becomes 307.
    EXPECT_EQ(s.FPaletteRefImage->height(), 307);
    EXPECT_EQ(s.FPaletteRefPath, big);
    EXPECT_TRUE(s.FPaletteSwatches.empty());
    // 1000 x 3: the short side never drops below one pixel.
    ASSERT_TRUE(SelectPaletteReference(s, WritePicture(dir, 3000, 1, gfx::ImageFormat::Png, "thin.png")));
    EXPECT_EQ(s.FPaletteRefImage->width(), 512);
    // Scaling 3000 x 1 to a width of 512 gives a height of about 0.17, which is raised to 1.
    EXPECT_EQ(s.FPaletteRefImage->height(), 1);
}

TEST(EffectPanel, UnreadableReferenceKeepsThePrevious) {
    QTemporaryDir dir;
    TEffectOptions s;
    ASSERT_TRUE(SelectPaletteReference(s, QString()));  // the built-in picture
    EXPECT_TRUE(s.FPaletteRefPath.isEmpty());
    EXPECT_LE(std::max(s.FPaletteRefImage->width(), s.FPaletteRefImage->height()), 512);
    // Keeps the pointer, so that the last check proves the same image object is still in place and
    // not merely an equal one.
    const gfx::ImagePtr before = s.FPaletteRefImage;
    QFile f(dir.filePath(QStringLiteral("bad.jpg")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closing flushes the bytes to disk before the file is read back by name.
    f.close();
    EXPECT_FALSE(SelectPaletteReference(s, f.fileName()));
    EXPECT_FALSE(SelectPaletteReference(s, dir.filePath(QStringLiteral("missing.png"))));
    EXPECT_EQ(s.FPaletteRefImage, before);
}

TEST(EffectPanel, PaletteKnifeSwapConditions) {
    TWorkState w;
    const int sliders[5] = {1, 2, 3, 4, 5};
    // The picture on show and the stored result are the same object. The last case puts in another
    // 4 x 4 image, which shows that identity counts and not size.
    auto pic = gfx::Surface::MakeRaster(4, 4)->snapshot();
    w.VAzImage = pic;
    w.FPKResult = pic;
    w.FPKEffect = 309;
    w.SelectedEffectNumber = 309;
    w.FPKParams = {1, 2, 3, 4, 5};
    auto brushes = std::make_shared<const std::vector<TOPBrush>>();
    w.CustomBrushes309 = brushes;
    // Only a raw pointer is remembered for comparison. The local brushes keeps the first set
    // alive, so the replacement set made later cannot land at the same address.
    w.FPKBrushes = brushes.get();
    EXPECT_TRUE(CanSwapPaletteKnifeResult(w, sliders, false));
    EXPECT_FALSE(CanSwapPaletteKnifeResult(w, sliders, true));  // background work
    const int moved[5] = {1, 2, 9, 4, 5};
    EXPECT_FALSE(CanSwapPaletteKnifeResult(w, moved, false));
    w.CustomBrushes309 = std::make_shared<const std::vector<TOPBrush>>();  // brushes replaced
    EXPECT_FALSE(CanSwapPaletteKnifeResult(w, sliders, false));
    // The brush sets still differ from the step before, yet the swap is allowed.
    w.FPKEffect = w.SelectedEffectNumber = 506;  // the brush set only matters for 309
    EXPECT_TRUE(CanSwapPaletteKnifeResult(w, sliders, false));
    w.SelectedEffectNumber = 507;
    EXPECT_FALSE(CanSwapPaletteKnifeResult(w, sliders, false));
    // Restores the matching effect so that the picture is the only thing that differs in the last
    // check.
    w.SelectedEffectNumber = 506;
    w.VAzImage = gfx::Surface::MakeRaster(4, 4)->snapshot();  // another picture on show
    EXPECT_FALSE(CanSwapPaletteKnifeResult(w, sliders, false));
}

}  // namespace
