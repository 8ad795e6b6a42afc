/*
 * Builds, parses and samples the fields of paint structure laid along strokes.
 * BuiltInPaintTileBlob writes a set as bytes, ParsePaintTiles checks such bytes and scales them to
 * floats, and LoadPaintTiles runs the two once and publishes the result through gTiles.
 * StrokeTileAt turns stroke coordinates into tile numbers and positions, then blends the values
 * PaintTileAt interpolates there. The published set stays unchanged, so sampling it takes no lock.
 */
#include "painters/U_CPPaintTiles.h"
#include "painters/U_CPToolkit.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {
constexpr int kTileW = 512, kTileH = 128, kTileSize = kTileW * kTileH;
constexpr int32_t kMaxTiles = 4096;  // a cap before allocating: 1 GiB of samples at most
constexpr float kSampleScale = 0.004724409448818898f;  // 0.6 / 127

int32_t ReadI32(const uint8_t* p) {
    // Assembled byte by byte, lowest first, so the result doesn't depend on the host's byte order;
    // the unsigned casts keep the shift by 24 out of the sign bit.
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return int32_t(v);
}
void PutI32(std::vector<uint8_t>& b, int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
[[noreturn]] void Bad() { throw std::runtime_error("Classic Painters: bad paint tiles"); }

float Smooth(float t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3.0f - 2.0f * t);
}

std::once_flag gOnce;
std::atomic<const TPaintTileSet*> gTiles{nullptr};
}  // namespace

TPaintTileSet ParsePaintTiles(std::span<const uint8_t> Blob) {
    // The header is 16 bytes; this test must precede the reads below and the subtraction of 16
    // from the size.
    if (Blob.size() < 16) Bad();
    const int32_t count = ReadI32(Blob.data() + 4);
    const int32_t w = ReadI32(Blob.data() + 8), h = ReadI32(Blob.data() + 12);
    if (count < 1 || count > kMaxTiles || w != kTileW || h != kTileH) Bad();
    const uint64_t need = uint64_t(count) * uint64_t(kTileSize);
    // Sixteen tiles need 1,048,576 sample bytes; bytes beyond the need are ignored.
    if (uint64_t(Blob.size() - 16) < need) Bad();
    TPaintTileSet s;
    s.Count = count;
    s.Samples.resize(size_t(need));
    const uint8_t* p = Blob.data() + 16;
    // The cast to int8_t restores the sign: byte 171 is -85 and becomes about -0.40.
    for (size_t i = 0; i < size_t(need); ++i) s.Samples[i] = float(int8_t(p[i])) * kSampleScale;
    return s;
}

std::vector<uint8_t> BuiltInPaintTileBlob() {
    constexpr int kCount = 16;
    std::vector<uint8_t> b;
    b.reserve(16 + size_t(kCount) * kTileSize);
    for (char c : {'C', 'P', 'P', 'T'}) b.push_back(uint8_t(c));
    PutI32(b, kCount);
    PutI32(b, kTileW);
    PutI32(b, kTileH);
    std::vector<float> f(kTileSize);
    std::vector<int> q(kTileSize);
    // The ridge sizes repeat after 5 and 4 tiles, so the pair differs for all 16, and the noise
    // seeds differ as well.
    for (int t = 0; t < kCount; ++t) {
        // Bristle ridges: noise stretched along the stroke, finer octaves across, and a few clots.
        const float along = 40.0f + 6.0f * float(t % 5), across = 2.2f + 0.35f * float(t % 4);
        double sum = 0;
        for (int y = 0; y < kTileH; ++y)
            for (int x = 0; x < kTileW; ++x) {
                const float fx = float(x), fy = float(y);
                float v = 0.55f * ValueNoise(fx / along, fy / across, 1000 + 7 * t) +
                          0.3f * ValueNoise(fx / (0.45f * along), fy / (0.5f * across), 2000 + 7 * t) +
                          0.15f * ValueNoise(fx / 9.0f, fy / 9.0f, 3000 + 7 * t);
                const float clot = ValueNoise(fx / 23.0f, fy / 17.0f, 4000 + 7 * t);
                // A clot starts where its noise passes 0.72 and has its full height of 0.35 from
                // 0.92 on.
                v += 0.35f * Smooth((clot - 0.72f) / 0.2f);
                f[size_t(y) * kTileW + x] = v;
                sum += v;
            }
        const float mean = float(sum / kTileSize);
        float lo = 0, hi = 0;
        for (float& v : f) {
            v -= mean;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Takes the largest scale that keeps both ends in range: lo = -0.4 and hi = 0.5 give
        // min(212.5, 242) = 212.5. A side without values gets 1e9 and so doesn't limit.
        const float scale = std::min(lo < 0 ? -85.0f / lo : 1e9f, hi > 0 ? 121.0f / hi : 1e9f);
        long total = 0;
        for (int i = 0; i < kTileSize; ++i) {
            q[i] = std::clamp(platform::RoundEven(f[i] * scale), -85, 121);
            total += q[i];
        }
        // Rounding leaves a small sum; take it out one step per sample, spread over the tile.
        for (int i = 0; total != 0 && i < kTileSize; i += 7) {
            const int step = total > 0 ? -1 : 1;
            // Samples already at a limit are passed over, so the correction can't leave -85..121.
            if (q[i] + step < -85 || q[i] + step > 121) continue;
            q[i] += step;
            total += step;
        }
        for (int v : q) b.push_back(uint8_t(int8_t(v)));
    }
    return b;
}

const TPaintTileSet& LoadPaintTiles() {
    // A throwing call leaves the flag unset, so the next caller tries again.
    std::call_once(gOnce, [] {
        auto* s = new TPaintTileSet(ParsePaintTiles(BuiltInPaintTileBlob()));  // lives as long as the process
        // The release store pairs with the acquire loads, so a thread that sees the pointer also
        // sees the finished samples.
        gTiles.store(s, std::memory_order_release);
    });
    return *gTiles.load(std::memory_order_acquire);
}

// After the load this costs one atomic read; a null pointer falls back to loading the set.
const TPaintTileSet& PaintTiles() {
    const TPaintTileSet* s = gTiles.load(std::memory_order_acquire);
    return s ? *s : LoadPaintTiles();
}

// T must lie in 0..Count-1. The casts truncate, which equals floor only for X, Y >= 0.
float PaintTileAt(const TPaintTileSet& Set, int T, float X, float Y) {
    const int32_t xi = int32_t(X), yi = int32_t(Y);
    const float fx = X - float(xi), fy = Y - float(yi);
    auto mx = [](int32_t x) {
        // Columns 512..1023 run backwards: 512 reads 511 and 1023 reads 0, so the value stays
        // continuous where copies meet.
        uint32_t m = uint32_t(x) & 1023u;
        return m >= 512u ? 1023u - m : m;
    };
    auto my = [](int32_t y) {
        uint32_t m = uint32_t(y) & 255u;
        return m >= 128u ? 255u - m : m;
    };
    const uint32_t x0 = mx(xi), x1 = mx(xi + 1), y0 = my(yi), y1 = my(yi + 1);
    const float* s = Set.Samples.data() + size_t(T) * kTileSize;
    auto at = [s](uint32_t x, uint32_t y) { return s[y * 512u + x]; };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

float StrokeTileAt(const TPaintTileSet& Set, const TStrokeLay& Lay, float U, float V) {
    struct E {
        int32_t seg;
        float c, w;
    };
    E eu[2], ev[2];
    int nu = 0, nv = 0;
    if (Lay.CutU) {
        // floor, not a cast, so negative U works too: U = -10 is segment -1 at 374.
        const int32_t su = int32_t(std::floor(U / 384.0f));
        const float ua = U - 384.0f * float(su);
        const float w = Smooth(ua / 96.0f);
        eu[nu++] = {su, ua, w};
        // The previous segment runs on past its end while it fades. U = 400 is segment 1 at 16
        // with weight 0.074, and segment 0 at 400 with 0.926. Positions stay below 480, leaving 32
        // of the tile's 512 columns for the offset below.
        if (w < 1) eu[nu++] = {su - 1, ua + 384.0f, 1 - w};
    } else {
        // The absolute value satisfies the sampler's X >= 0 and mirrors the pattern about 0.
        eu[nu++] = {0, std::fabs(U), 1};
    }
    if (Lay.CutV) {
        const int32_t sv = int32_t(std::floor(V / 64.0f));
        const float va = V - 64.0f * float(sv);
        const float w = Smooth(va / 32.0f);
        ev[nv++] = {sv, va, w};
        if (w < 1) ev[nv++] = {sv - 1, va + 64.0f, 1 - w};
    } else {
        ev[nv++] = {0, std::fabs(V), 1};
    }
    float r = 0;
    const int32_t n = Set.Count;
    for (int a = 0; a < nu; ++a)
        for (int c = 0; c < nv; ++c) {
            // The weights of each axis sum to 1, so the products do too and the blend keeps the
            // tiles' amplitude.
            const float ww = eu[a].w * ev[c].w;
            if (!(ww > 0)) continue;
            const int32_t su = eu[a].seg, sv = ev[c].seg;
            // The hash depends on segment and seed alone, so every pixel of a segment gets the
            // same tile. With 16 tiles, a hash of 0.5 and PaintI 3 give 7 + 3 + 1 = 11.
            int32_t t = int32_t(CPLatticeHash(su, sv, Lay.Sd + 71) * float(n - 1));
            t = (t + Lay.PaintI + 1) % n;
            float x = eu[a].c, y = ev[c].c;
            if (Lay.CutU) x += 32.0f * CPLatticeHash(su, sv, Lay.Sd + 72);
            if (Lay.CutV) y += 32.0f * CPLatticeHash(su, sv, Lay.Sd + 73);
            r += ww * PaintTileAt(Set, t, x, y);
        }
    return r;
}
