/*
 * Checks the ABR reader by building brush files in memory, loading them and comparing the
 * resulting tips with the bytes that went in. The usual path is a TSample, wrapped as a record for
 * versions 1 and 2 or as an item of a "samp" block for the later ones, then Load, then MaskOf,
 * which turns a tip back into plain mask bytes. The loader appends to the list it is given and
 * returns how many tips it added, so a reused list has to be cleared when a test looks at tips[0].
 */
#include "assets/U_ABRReader.h"

#include "BrushFixtures.h"
#include "gfx/Codec.h"
#include <QFile>
#include <gtest/gtest.h>

using namespace brushfix;

namespace {

// The tip's mask; fails the test when a pixel's four channels differ.
std::vector<uint8_t> MaskOf(const gfx::ImagePtr& tip) {
    std::vector<uint8_t> m;
    for (int y = 0; y < tip->height(); ++y)
        for (int x = 0; x < tip->width(); ++x) {
            const uint8_t* p = tip->row(y) + 4 * x;
            EXPECT_TRUE(p[0] == p[3] && p[1] == p[3] && p[2] == p[3]) << x << "," << y;
            m.push_back(p[3]);
        }
    return m;
}

int Load(const QByteArray& file, std::vector<gfx::ImagePtr>& tips, int maxSize = 256, int maxTips = 150,
         const TBrushTipFn& fn = {}) {
    return LoadABRBrushes(file, tips, maxSize, maxTips, fn);
}

TSample Grey16(int w, int h, std::vector<uint16_t> values, bool packBits) {
    TSample s{w, h, 16, packBits, {}, {}};
    for (uint16_t v : values) {
        s.pixels.push_back(uint8_t(v >> 8));
        s.pixels.push_back(uint8_t(v & 0xFF));
    }
    return s;
}

struct VersionCase {
    int version, subVersion;
};

class AbrVersions : public ::testing::TestWithParam<VersionCase> {};

// Every version and sub-version, with a raw 8-bit, a PackBits 8-bit and a PackBits 16-bit sample.
TEST_P(AbrVersions, ReadsEverySampleKind) {
    const auto [version, sub] = GetParam();
    const TSample raw8 = Grey8(5, 3, 9, false), packed8 = Grey8(7, 4, 200, true);
    const TSample packed16 = Grey16(3, 1, {0x8000, 0x7F80, 0x0100}, true);
    QByteArray file;
    if (version <= 2)
        file = AbrV12(version, {AbrRecord(version, raw8), AbrRecord(version, packed8), AbrRecord(version, packed16)});
    else
        file = AbrV6(version, sub, {SampBlock(sub, {raw8, packed8, packed16})});
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(file, tips), 3);
    ASSERT_EQ(tips.size(), 3u);
    EXPECT_EQ(tips[0]->size(), QSize(5, 3));
    EXPECT_EQ(MaskOf(tips[0]), raw8.pixels);
    EXPECT_EQ(tips[1]->size(), QSize(7, 4));
    EXPECT_EQ(MaskOf(tips[1]), packed8.pixels);
    // The 16-bit results fit value / 128, rounded down and capped at 255: 0x8000 gives 256 and so
    // 255, 0x7F80 gives 255, 0x0100 gives 2. Full strength is thus reached at 0x8000, not at
    // 0xFFFF.
    EXPECT_EQ(MaskOf(tips[2]), (std::vector<uint8_t>{255, 255, 2}));
}

INSTANTIATE_TEST_SUITE_P(All, AbrVersions,
                         ::testing::Values(VersionCase{1, 0}, VersionCase{2, 0}, VersionCase{6, 1}, VersionCase{6, 2},
                                           VersionCase{7, 1}, VersionCase{7, 2}, VersionCase{10, 1},
                                           VersionCase{10, 2}));

TEST(AbrReader, RawSixteenBitSamples) {
    const TSample s = Grey16(4, 1, {0xFFFF, 0x0080, 0x007F, 0x4000}, false);
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(AbrV6(6, 2, {SampBlock(2, {s})}), tips), 1);
    // By the same scale 0xFFFF is capped at 255, 0x0080 is the smallest value that gives 1, 0x007F
    // falls to 0 and 0x4000 is 16384 / 128 = 128.
    EXPECT_EQ(MaskOf(tips[0]), (std::vector<uint8_t>{255, 1, 0, 128}));
}

TEST(AbrReader, RefusedHeaders) {
    // The sample is good in the cases that hold one, so the result 0 has to come from the header.
    // A count of -1 is written as FF FF; only -2 makes AbrV12 fill in the number of records.
    const TSample s = Grey8(2, 2, 1, false);
    const QByteArray cases[] = {
        AbrV12(1, {AbrRecord(1, s)}, -1),       // brush count 0xFFFF
        AbrV6(6, 3, {SampBlock(2, {s})}),       // sub-version 3
        AbrV6(6, 0, {SampBlock(2, {s})}),
        AbrV6(5, 2, {SampBlock(2, {s})}),       // no such version
        QByteArray("\x00\x01", 2),              // shorter than a header
        QByteArray(),
    };
    for (const QByteArray& f : cases) {
        std::vector<gfx::ImagePtr> tips;
        EXPECT_EQ(Load(f, tips), 0);
        EXPECT_TRUE(tips.empty());
    }
}

TEST(AbrReader, OtherRecordTypesAreSkippedByTheirLength) {
    const TSample s = Grey8(3, 3, 40, true);
    std::vector<gfx::ImagePtr> tips;
    // The type 1 record holds 40 filler bytes, and the type 2 record behind it is found only if
    // the reader moves on by exactly that length.
    ASSERT_EQ(Load(AbrV12(2, {AbrRecord(2, s, 1), AbrRecord(2, s)}), tips), 1);
    EXPECT_EQ(MaskOf(tips[0]), s.pixels);
}

// PackBits rows given directly: row counts, then the packed bytes (the write position runs on
// from row to row; writes past the buffer are dropped; -128 is a no-op).
TEST(AbrReader, PackBitsRows) {
    struct Case {
        int w, h;
        QByteArray packed;
        std::vector<uint8_t> mask;
    } cases[] = {
        {3, 1, QByteArray("\x00\x02\xFE\xAA", 4), {0xAA, 0xAA, 0xAA}},
        {3, 1, QByteArray("\x00\x04\x02\x01\x02\x03", 6), {1, 2, 3}},
        {3, 1, QByteArray("\x00\x05\x80\x02\x01\x02\x03", 7), {1, 2, 3}},
        {2, 1, QByteArray("\x00\x01\x80", 3), {0, 0}},
        // A literal longer than the row's bytes copies what is there.
        {3, 1, QByteArray("\x00\x03\x05\x07\x08", 5), {7, 8, 0}},
        // The first row writes three bytes: the third lands in the second row, whose run of three
        // keeps one byte at the buffer's end.
        {2, 2, QByteArray("\x00\x02\x00\x02\xFE\x09\xFE\x05", 8), {9, 9, 9, 5}},
        // Row counts of zero or less read nothing.
        {2, 2, QByteArray("\x00\x00\xFF\xFF\x01\x06\x06", 7), {0, 0, 0, 0}},
        // A repeat header at the row's end has no byte to repeat.
        {2, 1, QByteArray("\x00\x03\x01\x04\x05", 5), {4, 5}},
        {2, 1, QByteArray("\x00\x03\x00\x04\xFF", 5), {4, 0}},
    };
    for (const Case& c : cases) {
        // A non-empty rawPacked goes into the file as it is, so pixels can stay empty. Bytes that
        // no row writes are expected as 0: header 05 asks for six literals, finds 07 and 08, and
        // the third pixel stays 0.
        TSample s{c.w, c.h, 8, true, {}, c.packed};
        std::vector<gfx::ImagePtr> tips;
        ASSERT_EQ(Load(AbrV6(6, 1, {SampBlock(1, {s})}), tips), 1) << c.packed.toHex().constData();
        EXPECT_EQ(MaskOf(tips[0]), c.mask) << c.packed.toHex().constData();
    }
}

TEST(AbrReader, ShrinksToTheSizeLimit) {
    // One factor, limit / longer side, scales both sides, and neither drops below 1: 1000 x 3
    // gives 256 x 0.768, so 256 x 1, and 300 x 511 gives 150.3 x 256, so 150 x 256.
    struct Case {
        int w, h;
        QSize out;
    } cases[] = {{512, 300, {256, 150}}, {1000, 3, {256, 1}}, {256, 256, {256, 256}}, {300, 511, {150, 256}}};
    std::vector<TSample> samples;
    for (const Case& c : cases) samples.push_back(Grey8(c.w, c.h, 3, true));
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(AbrV6(10, 2, {SampBlock(2, samples)}), tips), 4);
    for (size_t i = 0; i < tips.size(); ++i) EXPECT_EQ(tips[i]->size(), cases[i].out) << i;
    std::vector<gfx::ImagePtr> unlimited;
    // A size limit of 0 means no limit.
    ASSERT_EQ(Load(AbrV6(10, 2, {SampBlock(2, samples)}), unlimited, 0), 4);
    EXPECT_EQ(unlimited[0]->size(), QSize(512, 300));
}

TEST(AbrReader, ShrinkAveragesTheSourceBoxes) {
    // 5 x 2 to 2 x 1 (2 / 5 = 0.4: width 2, height 0.8 -> 1): boxes of columns 0..1 and 2..4.
    std::vector<uint8_t> m{10, 20, 30, 40, 50, 11, 21, 31, 41, 51};
    int w = 5, h = 2;
    ShrinkMaskToFit(m, w, h, 2);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 1);
    // The sums are 62 and 243, so integer division gives 15 and 40 where the exact means are 15.5
    // and 40.5: the average is rounded down.
    EXPECT_EQ(m, (std::vector<uint8_t>{(10 + 20 + 11 + 21) / 4, (30 + 40 + 50 + 31 + 41 + 51) / 6}));
    // Halves go to the even neighbour: 5 x 1 at a limit of 2 gives 2 x 0.4 -> 2 x 1; 10 x 5 at a
    // limit of 5 gives 5 x 2.5 -> 5 x 2.
    std::vector<uint8_t> big(50, 7);
    w = 10, h = 5;
    ShrinkMaskToFit(big, w, h, 5);
    EXPECT_EQ(QSize(w, h), QSize(5, 2));
    EXPECT_EQ(big, std::vector<uint8_t>(10, 7));
}

TEST(AbrReader, SamplesAboveThePixelLimitAreSkipped) {
    auto flat = [](int side) {
        // Every row one run of 128 repeated: tiny PackBits data for a huge sample.
        QByteArray counts, data;
        for (int y = 0; y < side; ++y) {
            QByteArray row;
            for (int left = side; left > 0; left -= 128) {
                // 128 copies need the header 1 - 128 = -127. At side 8193 a single pixel is left
                // after 64 runs; its header is 0, which PackBits reads as one literal byte, so the
                // pair still gives one 200.
                row.append(char(int8_t(1 - std::min(left, 128))));
                row.append(char(200));
            }
            BE16(counts, int(row.size()));
            data.append(row);
        }
        return TSample{side, side, 8, true, {}, counts + data};
    };
    std::vector<gfx::ImagePtr> tips;
    // 8192 x 8192 is 67,108,864 pixels and still loads, while one more on each side is skipped.
    // The larger sample comes first, so this also shows that the item after a skipped one is read.
    ASSERT_EQ(Load(AbrV6(6, 2, {SampBlock(2, {flat(8193), flat(8192)})}), tips), 1);
    EXPECT_EQ(tips[0]->size(), QSize(256, 256));
    EXPECT_EQ(MaskOf(tips[0]), std::vector<uint8_t>(256 * 256, 200));
}

TEST(AbrReader, SampBlockAfterOtherBlocksAndNothingAfterIt) {
    const TSample a = Grey8(4, 4, 1, false), b = Grey8(6, 2, 2, true);
    // The 30 bytes of "patt" are not a multiple of 4 and no padding follows, so a block's length
    // has to be taken as it stands. The first "samp" block ends the parse: sample b and the
    // garbage behind it add nothing.
    const QByteArray file = AbrV6(6, 2,
                                  {Block("patt", QByteArray(30, 'p')), Block("desc", QByteArray()),
                                   SampBlock(2, {a}), SampBlock(2, {b}), QByteArray("garbage")});
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(Load(file, tips), 1);
    EXPECT_EQ(MaskOf(tips[0]), a.pixels);
}

TEST(AbrReader, TipLimitAndStopRequest) {
    std::vector<TSample> samples(300, Grey8(2, 2, 5, false));
    const QByteArray file = AbrV6(6, 2, {SampBlock(2, samples)});
    std::vector<gfx::ImagePtr> tips;
    EXPECT_EQ(Load(file, tips, 256, 150), 150);
    EXPECT_EQ(tips.size(), 150u);
    tips.clear();
    int calls = 0;
    // The callback returns false on its first call, which asks the loader to stop. The tip just
    // read still counts, so the result is 1 and not 0.
    EXPECT_EQ(Load(file, tips, 256, 150, [&] { return ++calls < 0; }), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tips.size(), 1u);
    // The list's earlier tips stay and only new ones count.
    EXPECT_EQ(Load(AbrV12(1, {AbrRecord(1, samples[0])}), tips), 1);
    EXPECT_EQ(tips.size(), 2u);
}

// Damaged structure ends the parse with the tips read so far, and never loops.
TEST(AbrReader, DamagedStructureKeepsEarlierTips) {
    const TSample s = Grey8(3, 2, 8, true);
    // Puts a good item on both sides of the bad one; a result of 1 shows that the parse did not
    // pick up the second. Following a length of -4 from behind its own four-byte field would lead
    // back to the same item without end.
    auto negItem = [&](int64_t len) {
        QByteArray body = SampItem(2, s);
        QByteArray bad;
        BE32(bad, len);
        bad.append(QByteArray(64, '\0'));
        return Block("samp", body + bad + SampItem(2, s));
    };
    QByteArray negRecord = AbrV12(1, {AbrRecord(1, s)}, 3);
    BE16(negRecord, 2);
    BE32(negRecord, -8);
    negRecord.append(AbrRecord(1, s));
    QByteArray negBlock = AbrV6(6, 2, {});
    negBlock.append("8BIMpatt");
    // A block header takes 4 + 4 + 4 bytes, so following -12 would return to this same header for
    // ever. The good "samp" block behind it must not be reached.
    BE32(negBlock, -12);
    negBlock.append(SampBlock(2, {s}));
    QByteArray truncated = AbrV6(7, 2, {SampBlock(2, {s, Grey8(40, 40, 1, false)})});
    // The last item is 320 bytes of headers and filler plus 1600 pixels, with no padding, so this
    // cuts 100 pixel bytes and the 3 x 2 sample before it stays whole.
    truncated.chop(100);
    QByteArray badSig = AbrV6(6, 2, {Block("patt", QByteArray(4, 'p'))});
    badSig.append("8BIXsamp");
    BE32(badSig, 0);

    struct Case {
        const char* what;
        QByteArray file;
        int tips;
    } cases[] = {
        {"negative item length", AbrV6(6, 2, {negItem(-4)}), 1},
        {"empty item", AbrV6(6, 2, {negItem(0)}), 1},
        {"negative record length", negRecord, 1},
        {"negative block length", negBlock, 0},
        {"truncated sample data", truncated, 1},
        {"bad signature", badSig, 0},
        {"no samples", AbrV6(6, 2, {Block("samp", QByteArray()), Block("desc", QByteArray(10, 'd'))}), 0},
    };
    for (const Case& c : cases) {
        std::vector<gfx::ImagePtr> tips;
        EXPECT_EQ(Load(c.file, tips), c.tips) << c.what;
    }
}

TEST(AbrReader, FileForm) {
    std::vector<gfx::ImagePtr> tips;
    EXPECT_EQ(LoadABRBrushesFromFile(QStringLiteral("/nonexistent/x.abr"), tips, 256, 150, {}), 0);
}

// The real files: counts, sizes and one tip compared against another decoder's output.
TEST(AbrReader, RealFiles) {
    const QString dir = QStringLiteral(QL_TESTDATA_DIR "/brushes/");
    std::vector<gfx::ImagePtr> tips;
    ASSERT_EQ(LoadABRBrushesFromFile(dir + "krita_brushes_by_mar_ka_d338ela.abr", tips, 256, 150, {}), 31);
    int shrunk = 0;
    for (const auto& t : tips) {
        EXPECT_LE(std::max(t->width(), t->height()), 256);
        // Tips that were 256 on the longer side from the start count too, so the check below is
        // only a lower bound.
        shrunk += std::max(t->width(), t->height()) == 256;
    }
    EXPECT_GE(shrunk, 21);
    EXPECT_EQ(tips[10]->size(), QSize(199, 20));
    EXPECT_EQ(MaskOf(tips[10]), std::vector<uint8_t>(199 * 20, 255));

    tips.clear();
    ASSERT_EQ(LoadABRBrushesFromFile(dir + "agpsd_special_v10.abr", tips, 256, 150, {}), 1);
    const gfx::DecodeResult ref = gfx::DecodeFile(dir + "agpsd_special_v10.sample-80b60ae0.png");
    ASSERT_TRUE(ref.ok());
    ASSERT_EQ(tips[0]->size(), ref.image->size());
    std::vector<uint8_t> alpha;
    for (int y = 0; y < ref.image->height(); ++y)
        for (int x = 0; x < ref.image->width(); ++x) alpha.push_back(ref.image->row(y)[4 * x + 3]);
    EXPECT_EQ(MaskOf(tips[0]), alpha);

    tips.clear();
    EXPECT_EQ(LoadABRBrushesFromFile(dir + "agpsd_simple_v6_nosamples.abr", tips, 256, 150, {}), 0);
}

}  // namespace
