#pragma once
// Small runs for the Vectorize stage tests: index maps drawn as text, palettes as lists.
#include "tests/effects/photo/PhotoTestSupport.h"
#include "vector/U_VectorizeLabel.h"
#include "vector/U_VectorizeRun.h"
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace vectest {

using Rgb = std::array<int, 3>;

inline uint32_t Word(const Rgb& c, int a = 255) { return phototest::Px(c[0], c[1], c[2], a); }

// Rows of one character per pixel: '0'..'9' and 'a'..'z' are palette indices 0..35, '.' is masked.
inline std::vector<uint8_t> Map(const std::vector<std::string>& rows) {
    std::vector<uint8_t> v;
    for (const std::string& r : rows)
        for (const char c : r) v.push_back(c == '.' ? 255 : c <= '9' ? uint8_t(c - '0') : uint8_t(c - 'a' + 10));
    return v;
}

inline void SetPalette(vectorize::TVectorizeRun& run, const std::vector<Rgb>& pal, int palCount = -1) {
    run.PalR.fill(0);
    run.PalG.fill(0);
    run.PalB.fill(0);
    for (size_t i = 0; i < pal.size(); ++i) {
        run.PalR[i] = uint8_t(pal[i][0]);
        run.PalG[i] = uint8_t(pal[i][1]);
        run.PalB[i] = uint8_t(pal[i][2]);
    }
    run.PalSize = int(pal.size());
    run.PalCount = palCount < 0 ? int(pal.size()) : palCount;
}

// A labelled run whose prefiltered pixels are exactly their palette colours.
inline void MakeRun(vectorize::TVectorizeRun& run, const std::vector<std::string>& rows, const std::vector<Rgb>& pal,
                    int palCount = -1) {
    run.w = int(rows[0].size());
    run.h = int(rows.size());
    SetPalette(run, pal, palCount);
    const std::vector<uint8_t> map = Map(rows);
    run.IndexMap.assign(map.begin(), map.end());
    run.RGBBuf.resize(run.IndexMap.size());
    run.SrcBuf.resize(run.IndexMap.size());
    for (size_t p = 0; p < run.IndexMap.size(); ++p) {
        const uint8_t i = run.IndexMap[p];
        run.RGBBuf[p] = run.SrcBuf[p] = i == 255 ? 0u : Word(pal[i]);
    }
    vectorize::LabelRegions(run, run.IndexMap.data());
}

// The palette index of each pixel's region, as rows of text like Map's.
inline std::vector<std::string> RegionRows(const vectorize::TVectorizeRun& run) {
    std::vector<std::string> rows;
    for (int y = 0; y < run.h; ++y) {
        std::string r;
        for (int x = 0; x < run.w; ++x) {
            const int i = run.RegionPal[size_t(run.LabelMap[size_t(y) * size_t(run.w) + size_t(x)])];
            r += i == 255 ? '.' : i < 10 ? char('0' + i) : char('a' + i - 10);
        }
        rows.push_back(r);
    }
    return rows;
}

inline Rgb PalAt(const vectorize::TVectorizeRun& run, int i) {
    return {run.PalR[size_t(i)], run.PalG[size_t(i)], run.PalB[size_t(i)]};
}

}  // namespace vectest
