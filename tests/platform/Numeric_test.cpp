/*
 * Holds platform::ParseDouble against std::from_chars, which serves as the reference. A fixed list
 * covers the edge forms and a generator adds 200000 more texts; both go through
 * ExpectLikeFromChars. The generator's seed is fixed, so each run tries the same texts.
 */
#include "platform/Numeric.h"
#include <gtest/gtest.h>
#include <charconv>
#include <cstring>
#include <random>
#include <string>

namespace {

// ParseDouble against std::from_chars on one text: the same answer and the same bits.
void ExpectLikeFromChars(const std::string& t) {
    double want = 12345, got = 12345;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), want, std::chars_format::general);
    // from_chars is content with a valid start, as in "12a", where it stops at the a. Only a text
    // used up to its end counts as a number here.
    const bool ok = r.ec == std::errc() && r.ptr == t.data() + t.size();
    ASSERT_EQ(platform::ParseDouble(t.data(), t.data() + t.size(), got), ok) << t;
    if (ok) {
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << t << ": " << want << " " << got;
    }
}

}  // namespace

TEST(Numeric, ParseDoubleGivesFromCharsBits) {
    for (const char* t : {"0", "-0", "-0.0", "0.", ".5", "-.5", "5.", ".", "-", "", "+1", "1.2.3", "1e5", "-1.5E-3", "1e",
                          "inf", "-nan", "0x10", "12a", " 1", "0.1", "0.3", "123456789012345", "1234567890123456",
                          "0.000000000000001", "0.0000000000000001", "999999999999999", "9999999999999999",
                          "99999999999999.9", "4384.00", "-2740.25", "1.7976931348623157e308", "1e400", "007"})
        ExpectLikeFromChars(t);
    // Random decimals of up to 17 digits, the point anywhere, some signed, some with another character.
    std::mt19937 rng(17);
    for (int n = 0; n < 200000; ++n) {
        std::string t;
        if (rng() % 3 == 0) t += '-';
        const int digits = int(rng() % 18);
        // Gives -1 to digits: with 3 digits, -1 means no point, 0 to 2 put it before that digit
        // and 3 puts it last.
        const int point = int(rng() % (digits + 2)) - 1;
        for (int d = 0; d < digits; ++d) {
            if (d == point) t += '.';
            t += char('0' + rng() % 10);
        }
        if (point == digits) t += '.';
        if (rng() % 50 == 0) t.insert(rng() % (t.size() + 1), 1, "e.x+-"[rng() % 5]);
        ExpectLikeFromChars(t);
    }
}
