/*
 * Checks the brush archive reader against archives built in memory. AFBrushEntries turns brushes
 * into a document entry followed by their tile entries, a test may then spoil one of them,
 * AFArchive packs the list, and Load gives the tips. Whole masks are mostly compared, through
 * MaskOf, with what Expected works out from the brush's own samples. Some tests go one level
 * lower: they read the table of contents first and pass it to DecodeAFTip with a record's start
 * and end in the document.
 */
#include "assets/U_AFBrushReader.h"

#include "BrushFixtures.h"
#include <gtest/gtest.h>

using namespace brushfix;

namespace {

struct TMask {
    int w = 0, h = 0;
    std::vector<uint8_t> m;
    bool operator==(const TMask& o) const { return w == o.w && h == o.h && m == o.m; }
};

TMask MaskOf(const gfx::ImagePtr& tip) {
    TMask r{tip->width(), tip->height(), {}};
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) r.m.push_back(tip->row(y)[4 * x + 3]);
    return r;
}

// What a brush should become: mask bytes (16-bit: the high byte), cut to the non-zero part and
// shrunk to the limit.
TMask Expected(const TAFBrush& br, int maxSize = 256) {
    std::vector<uint8_t> full;
    for (uint32_t v : br.values) full.push_back(uint8_t(br.format == 7 ? v >> 8 : v));
    // The bounds start inverted so that the first non-zero pixel sets all four. A mask with none
    // would leave them so and give a negative size (40 wide: -1 - 40 + 1 = -40), so callers need a
    // brush with some non-zero mask byte.
    int l = br.w, r = -1, t = br.h, b = -1;
    for (int y = 0; y < br.h; ++y)
        for (int x = 0; x < br.w; ++x)
            if (full[size_t(y * br.w + x)]) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    TMask e{r - l + 1, b - t + 1, {}};
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x) e.m.push_back(full[size_t(y * br.w + x)]);
    // This is the program's own shrinking, so a match proves the rebuilding and the crop but not
    // the averaging.
    ShrinkMaskToFit(e.m, e.w, e.h, maxSize);
    return e;
}

int Load(const QByteArray& archive, std::vector<gfx::ImagePtr>& tips, int maxTips = 150, const TBrushTipFn& fn = {},
         int maxSize = 256) {
    return LoadAFBrushes(archive, tips, maxSize, maxTips, fn);
}

TEST(AFBrushReader, RebuildsBrushesFromTheirTiles) {
    const TAFBrush big = AFDisc(300, 300), wide16 = AFDisc(300, 90, 7), small = AFDisc(40, 25);
    for (bool ft4 : {false, true}) {
        std::vector<gfx::ImagePtr> tips;
        ASSERT_EQ(Load(AFArchive(AFBrushEntries({big, wide16, small}), ft4), tips), 3) << ft4;
        EXPECT_EQ(MaskOf(tips[0]), Expected(big));
        EXPECT_EQ(MaskOf(tips[1]), Expected(wide16));
        EXPECT_EQ(MaskOf(tips[2]), Expected(small));
        // In a 300 x 300 disc the outermost pixels reach only (1 - 0.9967) * 255 = 0.85, which
        // becomes 0, so the crop leaves 298 x 298 before the shrink to 256.
        EXPECT_EQ(tips[0]->size(), QSize(256, 256));
    }
}

TEST(AFBrushReader, TileGrid) {
    QByteArray doc;
    const auto entries = AFBrushEntries({AFDisc(300, 300), AFDisc(300, 10, 7)}, false, &doc);
    // 8-bit 300 x 300: 2 x 2 tiles of 256; 16-bit 300 wide: three columns of 128.
    const int at = int(doc.indexOf("1atS"));
    EXPECT_EQ(doc.mid(at + 4, 4), QByteArray("\x04\x00\x00\x00", 4));
    const int at2 = int(doc.indexOf("1atS", at + 4));
    EXPECT_EQ(doc.mid(at2 + 4, 4), QByteArray("\x03\x00\x00\x00", 4));
    const QByteArray archive = AFArchive(entries);
    TAFTableOfContents toc;
    ASSERT_TRUE(ReadAFTableOfContents(archive, toc));
    const int64_t second = doc.indexOf("mByD", doc.indexOf("mByD") + 4);
    const TAFTip tip = DecodeAFTip(archive, doc, second, doc.size(), toc);
    ASSERT_TRUE(tip.OK);
    // DecodeAFTip gives the cropped size before any shrinking, hence the limit 0 in Expected.
    EXPECT_EQ(QSize(tip.W, tip.H), QSize(Expected(AFDisc(300, 10, 7), 0).w, Expected(AFDisc(300, 10, 7), 0).h));
}

// Tile bytes are running differences: the sum, modulo the sample range, is the sample.
TEST(AFBrushReader, RunningSums) {
    struct Case {
        int format, w;
        QByteArray start;  // the tile's first bytes; the rest stays 0
        std::vector<uint8_t> mask;
    } cases[] = {
        {6, 3, QByteArray("\x0A\x05\xFB", 3), {10, 15, 10}},
        {7, 2, QByteArray("\x00\x01\x00\xFF", 4), {1, 0}},
        {7, 3, QByteArray("\x00\x80\x00\x70\x00\x10", 6), {128, 240, 0}},
    };
    // The sums wrap around: 10, 10 + 5 = 15, 15 + 251 = 266, which is 10 modulo 256. The 16-bit
    // differences are stored low byte first: 0x8000, 0x7000 and 0x1000 add up to 0x8000, 0xF000
    // and 0, whose high bytes are 128, 240 and 0.
    for (const Case& c : cases) {
        // Samples of 1 keep the tile from counting as empty; otherwise there would be no tile
        // entry at entries[1] to overwrite.
        TAFBrush br{c.format, c.w, 1, std::vector<uint32_t>(size_t(c.w), 1), false};  // tile flag set
        auto entries = AFBrushEntries({br});
        QByteArray tile(65536, '\0');
        tile.replace(0, c.start.size(), c.start);
        entries[1].decoded = tile;
        QByteArray doc = entries[0].decoded;
        const QByteArray archive = AFArchive(entries);
        TAFTableOfContents toc;
        ASSERT_TRUE(ReadAFTableOfContents(archive, toc));
        const TAFTip tip = DecodeAFTip(archive, doc, doc.indexOf("mByD"), doc.size(), toc);
        ASSERT_TRUE(tip.OK);
        // Zero columns at the ends are cropped away.
        std::vector<uint8_t> want = c.mask;
        while (!want.empty() && want.back() == 0) want.pop_back();
        EXPECT_EQ(tip.Mask, want) << c.start.toHex().constData();
    }
}

TEST(AFBrushReader, DarkOnLightIsInvertedAndCropped) {
    // White ground with a dark 5 x 3 block at (10, 6).
    TAFBrush br{6, 30, 20, std::vector<uint32_t>(600, 255), false};
    for (int y = 6; y < 9; ++y)
        for (int x = 10; x < 15; ++x) br.values[size_t(y * 30 + x)] = 20;
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(AFArchive(AFBrushEntries({br})), tips), 1);
    const TMask m = MaskOf(tips[0]);
    EXPECT_EQ(QSize(m.w, m.h), QSize(5, 3));
    // Inverted, the block is 255 - 20 = 235 and the ground 0, which the crop removes.
    EXPECT_EQ(m.m, std::vector<uint8_t>(15, 235));
}

// Records that fail a check are skipped; the others load, in record order.
TEST(AFBrushReader, BadRecordsAreSkipped) {
    // In each case a good b follows the spoiled record, so one tip equal to b shows both that the
    // record was dropped and that reading went on.
    const TAFBrush a = AFDisc(20, 20), b = AFDisc(31, 17);
    TAFBrush locked = AFDisc(25, 25);
    locked.locked = true;
    TAFBrush empty{6, 40, 40, std::vector<uint32_t>(1600, 0), false};

    auto withFormat5 = AFBrushEntries({a, b});
    withFormat5[0].decoded.replace(withFormat5[0].decoded.indexOf("tmrF") + 4, 1, "\x05");
    auto missingTile = AFBrushEntries({a, b});
    missingTile.erase(missingTile.begin() + 1);  // a's only tile
    auto shortTile = AFBrushEntries({a, b});
    shortTile[1].decoded.chop(1);
    // The recorded size agrees with the data here, so it is the tile's length itself, one short of
    // 65,536, that has to be refused.
    shortTile[1].sizeOverride = 65535;
    auto lyingTile = AFBrushEntries({a, b});
    lyingTile[1].sizeOverride = 65535;  // inflates to more than recorded
    auto badZlib = AFBrushEntries({a, b});
    badZlib[1].packedOverride = Zlib(badZlib[1].decoded).left(100);
    auto countMismatch = AFBrushEntries({a, b});
    countMismatch[0].decoded.replace(countMismatch[0].decoded.indexOf("1atS") + 4, 1, "\x02");

    struct Case {
        const char* what;
        std::vector<TAFArchiveEntry> entries;
    } cases[] = {
        {"sample format 5", withFormat5},          {"locked record", AFBrushEntries({locked, b})},
        {"all tiles empty", AFBrushEntries({empty, b})}, {"tile missing from the table", missingTile},
        {"tile of 65535 bytes", shortTile},        {"tile longer than recorded", lyingTile},
        {"truncated zlib tile", badZlib},          {"tile count mismatch", countMismatch},
    };
    for (const Case& c : cases) {
        std::vector<gfx::ImagePtr> tips;
        ASSERT_EQ(Load(AFArchive(c.entries), tips), 1) << c.what;
        EXPECT_EQ(MaskOf(tips[0]), Expected(b)) << c.what;
    }
}

TEST(AFBrushReader, NotAnArchive) {
    QByteArray good = AFArchive(AFBrushEntries({AFDisc(9, 9)}));
    QByteArray badSig = good;
    badSig[3] = 'B';
    QByteArray badTable = good;
    badTable.replace(badTable.lastIndexOf("#FT2"), 4, "#FT3");
    QByteArray tableOutside = good;
    // These are the low bytes of the table offset, which becomes 0xFFF0 = 65520, past the end of
    // this small archive.
    tableOutside[16] = char(0xF0), tableOutside[17] = char(0xFF);
    auto noDoc = AFBrushEntries({AFDisc(9, 9)});
    noDoc[0].name = "Brushes.da";
    auto badDoc = AFBrushEntries({AFDisc(9, 9)});
    badDoc[0].packedOverride = "garbage";
    auto hugeDoc = AFBrushEntries({AFDisc(9, 9)});
    hugeDoc[0].sizeOverride = int64_t(1) << 40;  // claims a terabyte: refused before anything is allocated
    // Bytes 16 to 23 hold the table offset, so a file cut to 23 bytes is one short of it.
    const QByteArray cases[] = {badSig, badTable, tableOutside, AFArchive(noDoc), AFArchive(badDoc),
                                AFArchive(hugeDoc), good.left(23), QByteArray()};
    for (const QByteArray& a : cases) {
        std::vector<gfx::ImagePtr> tips;
        EXPECT_EQ(Load(a, tips), 0);
    }
    std::vector<gfx::ImagePtr> tips;
    EXPECT_EQ(Load(good, tips), 1);
}

// A value tag whose Int32 would pass the record's end makes the record unusable.
TEST(AFBrushReader, ValueTagAtTheRecordsEnd) {
    QByteArray doc;
    auto entries = AFBrushEntries({AFDisc(12, 12)}, false, &doc);
    const QByteArray archive = AFArchive(entries);
    TAFTableOfContents toc;
    ASSERT_TRUE(ReadAFTableOfContents(archive, toc));
    const int64_t s = doc.indexOf("mByD");
    EXPECT_TRUE(DecodeAFTip(archive, doc, s, doc.size(), toc).OK);
    const int64_t h = doc.indexOf("HpmB");
    // The tag takes bytes h to h + 3 and its value h + 4 to h + 7; with the end exclusive, a
    // record ending at h + 7 lacks the last value byte.
    EXPECT_FALSE(DecodeAFTip(archive, doc, s, h + 7, toc).OK);
    // The tile table's count must lie inside too.
    EXPECT_FALSE(DecodeAFTip(archive, doc, s, doc.indexOf("1atS") + 6, toc).OK);
}

TEST(AFBrushReader, TipLimitAndStop) {
    std::vector<TAFBrush> brushes;
    // Widths run from 8 to 57 and repeat, so neighbouring tips differ and a wrong order shows.
    for (int i = 0; i < 200; ++i) brushes.push_back(AFDisc(8 + i % 50, 9));
    const QByteArray archive = AFArchive(AFBrushEntries(brushes));
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(archive, tips, 150), 150);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(MaskOf(tips[size_t(i)]), Expected(brushes[size_t(i)])) << i;
    tips.clear();
    int calls = 0;
    // The first call tests 1 > 5, which is false and stops the load, so one tip is returned and
    // there is no second call.
    EXPECT_EQ(Load(archive, tips, 150, [&] { return ++calls > 5; }), 1);
    EXPECT_EQ(calls, 1);
}

TEST(AFBrushReader, ZstandardTiles) {
    // Brush a needs two rows of tiles, and b fills the 128 columns of a 16-bit tile exactly.
    const TAFBrush a = AFDisc(70, 300), b = AFDisc(128, 64, 7);
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(AFArchive(AFBrushEntries({a, b}, true)), tips), 2);
    EXPECT_EQ(MaskOf(tips[0]), Expected(a));
    EXPECT_EQ(MaskOf(tips[1]), Expected(b));
}

}  // namespace
