/*
 * Shrinks pictures by averaging boxes and brings small planes back to full size by bilinear
 * interpolation. The reduction sums the source rows of an output row column by column, then adds
 * up those column sums per box, with an AVX2 or a plain row summer giving the same integers. Both
 * enlargers share one axis mapping and one blend, and work out the column positions once before
 * the rows are split into bands. Each band writes only its own output rows. Unusable input sizes
 * end early with the output already allocated.
 */
#include "painters/U_CPResample.h"
#include "platform/Numeric.h"
#include "platform/System.h"
#include <immintrin.h>
#include <algorithm>
#include <cmath>

namespace {
// a div n for 0 <= a < 2^53 and n >= 1: the Double quotient, corrected to the floor (an integer
// division costs several times more than the box sum it ends).
inline int64_t FloorDiv(int64_t a, int64_t n) {
    int64_t q = int64_t(double(a) / double(n));
    // Rounding in the Double division can lift the quotient onto the next integer. The error stays
    // below 1 in the stated range, so one step is enough.
    if (q * n > a) --q;
    else if ((q + 1) * n <= a) ++q;
    return q;
}

// Col[j] = the sum of rows R[0..Rows-1] at byte j, j < n (sums below 2^32: Rows < 2^24).
void SumRows(const uint8_t* const* R, int Rows, uint32_t* Col, size_t n) {
    for (size_t j = 0; j < n; ++j) Col[j] = R[0][j];
    for (int k = 1; k < Rows; ++k)
        for (size_t j = 0; j < n; ++j) Col[j] += R[k][j];
}

// The target attribute enables AVX2 for this function alone, so it may be called only after the
// CPU check.
__attribute__((target("avx2"))) void SumRowsAvx2(const uint8_t* const* R, int Rows, uint32_t* Col, size_t n) {
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i a = _mm256_setzero_si256();
        for (int k = 0; k < Rows; ++k) {
            // This load reads just 8 bytes, which with the bound j + 8 <= n never passes the end
            // of a row; the loop below takes the remainder.
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(R[k] + j));
            a = _mm256_add_epi32(a, _mm256_cvtepu8_epi32(b));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Col + j), a);
    }
    for (; j < n; ++j) {
        uint32_t a = 0;
        for (int k = 0; k < Rows; ++k) a += R[k][j];
        Col[j] = a;
    }
}
}  // namespace

TOPImage DownsampleImage(const TOPImage& Src, int NW, int NH, TOPTeam* Team) {
    TOPImage out;
    NW = std::max(1, NW);
    NH = std::max(1, NH);
    InitOPImage(out, NW, NH);
    if (Src.W <= 0 || Src.H <= 0 || Src.Px.size() < size_t(Src.W) * size_t(Src.H) * 3) return out;
    const double ry = double(Src.H) / double(NH), rx = double(Src.W) / double(NW);
    std::vector<int> xa(static_cast<size_t>(NW)), xb(static_cast<size_t>(NW));
    for (int x = 0; x < NW; ++x) {
        // Cells follow the ratio without gaps: 10 pixels to 4 gives 0-1, 2-4, 5-6 and 7-9. When
        // the target is larger than the source, a cell could come out empty, so its end is pushed
        // to at least one past its start.
        xa[x] = std::min(Src.W - 1, int(double(x) * rx));
        xb[x] = std::max(std::min(Src.W, int(double(x + 1) * rx)), xa[x] + 1);
    }
    // Each output row sums its source rows per column first (integer sums, so the order of the
    // additions does not matter), then each box along that row.
    const size_t rowBytes = size_t(Src.W) * 3;
    const bool narrow = Src.H < (1 << 24), avx2 = platform::CpuHasAvx2();
    auto boxes = [&](const auto* col, int rows, uint8_t* d) {
        for (int x = 0; x < NW; ++x) {
            int64_t s[3] = {0, 0, 0};
            for (int sx = xa[x]; sx < xb[x]; ++sx)
                for (int c = 0; c < 3; ++c) s[c] += int64_t(col[size_t(sx) * 3 + c]);
            const int64_t n = int64_t(rows) * (xb[x] - xa[x]);
            // Adding half the count rounds to nearest: a sum of 7 over 2 samples gives 4.
            for (int c = 0; c < 3; ++c) d[size_t(x) * 3 + c] = uint8_t(FloorDiv(s[c] + n / 2, n));
        }
    };
    ParBands(Team, NH, [&](int ya, int yb) {
        std::vector<int64_t> col(narrow ? 0 : rowBytes);
        std::vector<uint32_t> col32(narrow ? rowBytes : 0);
        std::vector<const uint8_t*> rows;
        for (int y = ya; y <= yb; ++y) {
            const int y0 = std::min(Src.H - 1, int(double(y) * ry));
            const int y1 = std::max(std::min(Src.H, int(double(y + 1) * ry)), y0 + 1);
            uint8_t* d = OPImageRow(out, y);
            if (narrow) {
                rows.clear();
                for (int sy = y0; sy < y1; ++sy) rows.push_back(OPImageRow(Src, sy));
                (avx2 ? SumRowsAvx2 : SumRows)(rows.data(), y1 - y0, col32.data(), rowBytes);
                boxes(col32.data(), y1 - y0, d);
            } else {
                const uint8_t* r0 = OPImageRow(Src, y0);
                for (size_t j = 0; j < rowBytes; ++j) col[j] = r0[j];
                for (int sy = y0 + 1; sy < y1; ++sy) {
                    const uint8_t* r = OPImageRow(Src, sy);
                    for (size_t j = 0; j < rowBytes; ++j) col[j] += r[j];
                }
                boxes(col.data(), y1 - y0, d);
            }
        }
    });
    return out;
}

namespace {
// Sample position along one axis: pixel centres aligned, kept inside the small plane.
inline double AxisPos(int t, int small, int big) {
    // The upper limit keeps the truncated position at most small - 2, so the next pixel exists:
    // enlarging 4 to 8, the last position 3.25 becomes 2.999. With small below 2 the limits would
    // cross, which is why both enlargers return early then.
    return std::clamp((double(t) + 0.5) * double(small) / double(big) - 0.5, 0.0, double(small) - 1.001);
}
// The sample's left (or upper) pixel and its weight toward the next one.
struct TAxisCell {
    int I;
    float F;
};
inline TAxisCell AxisCell(int t, int small, int big) {
    const double p = AxisPos(t, small, big);
    const int i = int(p);
    return {i, float(p - i)};
}
inline float Bilinear(const float* P, int AW, int x0, int y0, float f, float dy) {
    const float* r0 = P + size_t(y0) * size_t(AW) + size_t(x0);
    const float* r1 = r0 + AW;
    return (r0[0] * (1 - f) + r0[1] * f) * (1 - dy) + (r1[0] * (1 - f) + r1[1] * f) * dy;
}
}  // namespace

std::vector<uint8_t> UpsampleBytes(const float* P, int AW, int AH, int W, int H, float AScale, TOPTeam* Team) {
    std::vector<uint8_t> out(size_t(std::max(W, 0)) * size_t(std::max(H, 0)));
    if (W <= 0 || H <= 0 || AW < 2 || AH < 2) return out;
    std::vector<int> X0(static_cast<size_t>(W));
    std::vector<float> FX(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x) {
        const TAxisCell cx = AxisCell(x, AW, W);
        X0[x] = cx.I;
        FX[x] = cx.F;
    }
    ParBands(Team, H, [&](int ya, int yb) {
        for (int y = ya; y <= yb; ++y) {
            const TAxisCell cy = AxisCell(y, AH, H);
            const int y0 = cy.I;
            const float dy = cy.F;
            uint8_t* d = out.data() + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) {
                const float v = std::clamp(Bilinear(P, AW, X0[x], y0, FX[x], dy) * AScale, 0.0f, 1.0f);
                d[x] = uint8_t(platform::RoundEven(v * 255.0f));
            }
        }
    });
    return out;
}

std::vector<uint8_t> UpsampleDir(const float* C, const float* S, int AW, int AH, int W, int H, TOPTeam* Team) {
    std::vector<uint8_t> out(size_t(std::max(W, 0)) * size_t(std::max(H, 0)));
    if (W <= 0 || H <= 0 || AW < 2 || AH < 2) return out;
    constexpr float kPi = 3.14159265358979323846f;
    std::vector<TAxisCell> CX(static_cast<size_t>(W));
    for (int x = 0; x < W; ++x) CX[x] = AxisCell(x, AW, W);
    ParBands(Team, H, [&](int ya, int yb) {
        for (int y = ya; y <= yb; ++y) {
            const TAxisCell cy = AxisCell(y, AH, H);
            const int y0 = cy.I;
            const float dy = cy.F;
            uint8_t* d = out.data() + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x) {
                const int x0 = CX[x].I;
                const float f = CX[x].F;
                // Blending the doubled angle's cosine and sine lets directions just above 0 and
                // just below pi average correctly, since both describe nearly the same line.
                const float c = Bilinear(C, AW, x0, y0, f, dy), s = Bilinear(S, AW, x0, y0, f, dy);
                if (std::fabs(c) + std::fabs(s) < 1e-6f) {
                    d[x] = 0;
                    continue;
                }
                float a = float(std::atan2(double(s), double(c)) * 0.5);
                // Halving atan2 gives -pi/2 to pi/2; adding pi to the negative half names the same
                // line within 0..pi.
                if (a < 0) a = a + kPi;
                // The factor is 256 / pi, so pi/2 becomes 128. An angle just under pi rounds to
                // 256 and the mask turns it into 0, the same direction.
                d[x] = uint8_t(uint32_t(platform::RoundEven(double(a) * 81.48733086305042)) & 0xFFu);
            }
        }
    });
    return out;
}
