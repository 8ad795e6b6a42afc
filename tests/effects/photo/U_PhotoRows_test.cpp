#include "effects/photo/U_PhotoRows.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Mean of the 2 radius + 1 samples around i, edge samples repeated, truncated.
int NaiveMean(const std::vector<uint8_t>& s, int i, int radius) {
    const int n = int(s.size());
    int sum = 0;
    for (int j = i - radius; j <= i + radius; ++j) sum += s[size_t(std::clamp(j, 0, n - 1))];
    return sum / (2 * radius + 1);
}

}  // namespace

// Rows shorter than the window, just longer, and long; all-255 rows give the largest sums.
TEST(PhotoRows, BoxMeansMatchTheWindowMeanAtEveryEdge) {
    struct Case { int len, radius; bool white; };
    const Case cases[] = {{1, 3, false}, {5, 0, false}, {5, 2, false}, {5, 9, false}, {12, 5, false},
                          {13, 6, false}, {200, 32, false}, {300, 100, true}, {97, 16, true}};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Case& c : cases) {
        std::vector<uint8_t> line(size_t(c.len));
        for (uint8_t& v : line) v = c.white ? 255 : uint8_t(byte(rng));
        std::vector<uint8_t> row(line.size());
        BoxMeanRow(line.data(), row.data(), c.len, c.radius);
        // The same samples as one column of a 3-wide plane.
        std::vector<uint8_t> plane(line.size() * 3), cols(plane.size());
        for (size_t y = 0; y < line.size(); ++y) plane[y * 3 + 1] = line[y];
        BoxMeanColumns(plane.data(), cols.data(), 3, c.len, c.radius);
        for (int i = 0; i < c.len; ++i) {
            const int want = NaiveMean(line, i, c.radius);
            ASSERT_EQ(row[size_t(i)], want) << c.len << " r" << c.radius << " at " << i;
            ASSERT_EQ(cols[size_t(i) * 3 + 1], want) << c.len << " r" << c.radius << " at " << i;
        }
    }
}
