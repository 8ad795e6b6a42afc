// The watercolour data and the tone tools of effects 311 and 312.
#include "painters/U_OPToneTools.h"
#include "tests/painters/PainterTestPictures.h"
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <gtest/gtest.h>

namespace {

// Colours are given blue first, as stored, while LocalContrast takes its means red first. The same
// colour is therefore written in opposite orders in the flat test below.
TOPImage Flat(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    TOPImage img;
    InitOPImage(img, w, h);
    for (size_t i = 0; i < img.Px.size(); i += 3) img.Px[i] = b, img.Px[i + 1] = g, img.Px[i + 2] = r;
    return img;
}

// Also true for a picture without pixels, since the loop then finds no byte to object to.
bool AllWhite(const TOPImage& img) {
    for (uint8_t v : img.Px)
        if (v != 255) return false;
    return true;
}

class ToneTools : public ::testing::Test {
protected:
    // Loading before each test, not once for the suite, matters because one test resets the data.
    // The others then pass in whatever order they run.
    void SetUp() override { LoadWatercolorResource(); }
};

}  // namespace

TEST_F(ToneTools, EdgeAnglesAtZeroGxAndElsewhere) {
    // With gx at 0 there is no quotient gy / gx, so one fixed angle is expected for either sign of
    // gy, and for gy 0 too.
    for (int gy = -255; gy <= 255; ++gy) EXPECT_EQ(EdgeAngleOf(0, gy), 3.14159) << gy;
    EXPECT_DOUBLE_EQ(EdgeAngleOf(1, 1), std::atan(1.0) + 1.5707);
    // The minus sign belongs to the quotient: atan(-7 / 3) is about -1.166, and adding 1.5707
    // gives about 0.405.
    EXPECT_DOUBLE_EQ(EdgeAngleOf(-3, 7), std::atan(-7.0 / 3.0) + 1.5707);
    const TWatercolorData& d = WatercolorData();
    EXPECT_EQ(d.Mark.size(), 62500u);
    EXPECT_EQ(d.Paper.size(), 786432u);
}

TEST_F(ToneTools, WatercolorDataOfAnotherLengthIsRefusedAndLeavesTheDataUnloaded) {
    ResetWatercolorResourceForTesting();
    // Empty, one byte short and one byte long: the length must match exactly, so data with a
    // surplus byte is refused as well.
    for (int n : {0, kWatercolorDataBytes - 1, kWatercolorDataBytes + 1})
        EXPECT_THROW(LoadWatercolorResourceFromForTesting(QByteArray(n, '\x80')), std::runtime_error) << n;
    EXPECT_TRUE(WatercolorData().Mark.empty());
    LoadWatercolorResource();  // the next call tries again
    EXPECT_EQ(WatercolorData().EdgeAngles.size(), 511u * 511u);
}

TEST_F(ToneTools, LocalContrastLeavesWhatItMust) {
    const TOPImage busy = PainterScene(40, 30);
    struct Case {
        const char* Name;
        TOPImage Img;
        int Amount, MeanR, MeanG, MeanB;
        bool Changes;
    };
    // A picture one pixel high or wide consists only of its last row or column, which must stay as
    // it was, so even amount 80 changes nothing there.
    const Case cases[] = {
        {"amount 0", busy, 0, 10, 20, 30, false},
        {"one pixel high", PainterScene(30, 1), 80, 0, 0, 0, false},
        {"one pixel wide", PainterScene(1, 30), 80, 0, 0, 0, false},
        {"busy", busy, 50, 100, 100, 100, true},
    };
    for (const Case& c : cases) {
        TOPImage img = c.Img;
        LocalContrast(img, c.Amount, c.MeanR, c.MeanG, c.MeanB, 255);
        EXPECT_EQ(img.Px != c.Img.Px, c.Changes) << c.Name;
        // The last row and column stay as they were.
        for (int y = 0; y < img.H; ++y)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(OPImageRow(img, y)[size_t(img.W - 1) * 3 + k], OPImageRow(c.Img, y)[size_t(img.W - 1) * 3 + k])
                    << c.Name;
        for (size_t i = 0; i < size_t(img.W) * 3; ++i)
            EXPECT_EQ(OPImageRow(img, img.H - 1)[i], OPImageRow(c.Img, img.H - 1)[i]) << c.Name;
    }
}

TEST_F(ToneTools, LocalContrastOfAFlatPictureAtItsMeanChangesOnlyWhereTheFillReaches) {
    // The shifted copies cover the left and top margins; the right and bottom ones keep the fill
    // value, which the 9 x 9 box meets within 4 pixels of those sides.
    const TOPImage src = Flat(20, 16, 30, 90, 200);
    TOPImage img = src;
    // The means equal the picture's own colour, so any change can come only from the fill value.
    LocalContrast(img, 80, 200, 90, 30, 255);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            // At x = 16 the box spans columns 12 to 20, and 20 is the first one outside the
            // picture. At x = 15 it ends at 19 and the pixel stays.
            const bool reached = (x >= 20 - 4 || y >= 16 - 4) && x < 19 && y < 15;
            EXPECT_EQ(std::memcmp(OPImageRow(img, y) + x * 3, OPImageRow(src, y) + x * 3, 3) != 0, reached)
                << x << "," << y;
        }
}

TEST_F(ToneTools, LocalContrastOnTwoRowsChangesRowZeroButItsLastColumn) {
    const TOPImage src = PainterScene(30, 2);
    TOPImage img = src;
    LocalContrast(img, 90, 0, 0, 0, 255);
    int changed = 0;
    for (int x = 0; x < 29; ++x)
        for (int k = 0; k < 3; ++k) changed += OPImageRow(img, 0)[x * 3 + k] != OPImageRow(src, 0)[x * 3 + k];
    // Row 1 is the last row and stays fixed, so row 0 is the one to look at. Of its 29 * 3 = 87
    // bytes more than a third must change.
    EXPECT_GT(changed, 29);
}

TEST_F(ToneTools, EdgeLineStrokesDrawAlongEdgesOnly) {
    TOPImage lines;
    EdgeLineStrokes(Flat(30, 20, 10, 120, 240), lines, 4, 180, 20);
    EXPECT_TRUE(AllWhite(lines)) << "a flat picture";
    EdgeLineStrokes(PainterScene(2, 30), lines, 4, 180, 20);
    EXPECT_TRUE(AllWhite(lines)) << "two pixels wide";
    // A vertical edge between dark and light: dark lines along it, nothing far from it, never in
    // the last row or column.
    TOPImage edge = Flat(40, 40, 20, 20, 20);
    // Columns 0 to 19 stay at 20 and columns 20 to 39 become 230, so the only step in the picture
    // lies between columns 19 and 20.
    for (int y = 0; y < 40; ++y)
        for (int x = 20; x < 40; ++x) std::fill_n(OPImageRow(edge, y) + x * 3, 3, 230);
    EdgeLineStrokes(edge, lines, 4, 180, 20);
    EXPECT_LT(OPImageRow(lines, 20)[20 * 3], 200);
    // Column 5 is 15 columns from the step, too far for a line to reach.
    EXPECT_EQ(OPImageRow(lines, 20)[5 * 3], 255);
    for (int y = 0; y < 40; ++y) EXPECT_EQ(OPImageRow(lines, y)[39 * 3], 255);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(OPImageRow(lines, 39)[x * 3], 255);
}
