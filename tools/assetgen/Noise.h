#pragma once
// Deterministic noise and random numbers for the asset generator. Every function is pure in its
// arguments, so pictures can be filled row by row on many threads and still come out identical.
#include <cmath>
#include <cstdint>

namespace ag {

inline uint32_t Hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}
inline uint32_t Hash2(int x, int y, uint32_t seed) {
    return Hash32(uint32_t(x) * 0x8da6b343U ^ Hash32(uint32_t(y) * 0xd8163841U ^ seed * 0xcb1ab31fU));
}
inline float HashF(int x, int y, uint32_t seed) { return float(Hash2(x, y, seed) >> 8) * (1.0f / 16777216.0f); }

inline int Wrap(int v, int p) {
    if (p <= 0) return v;
    int m = v % p;
    return m < 0 ? m + p : m;
}
inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float Smooth(float e0, float e1, float x) {
    float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// Gradient noise in about -1..1. px, py > 0 make it repeat every px, py lattice cells.
inline float Perlin(float x, float y, uint32_t seed, int px = 0, int py = 0) {
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    float fx = x - float(x0), fy = y - float(y0);
    auto grad = [&](int ix, int iy, float dx, float dy) {
        uint32_t h = Hash2(Wrap(ix, px), Wrap(iy, py), seed);
        float a = float(h >> 8) * (6.28318530718f / 16777216.0f);
        return std::cos(a) * dx + std::sin(a) * dy;
    };
    float n00 = grad(x0, y0, fx, fy), n10 = grad(x0 + 1, y0, fx - 1, fy);
    float n01 = grad(x0, y0 + 1, fx, fy - 1), n11 = grad(x0 + 1, y0 + 1, fx - 1, fy - 1);
    float u = Fade(fx), v = Fade(fy);
    return 1.41f * Lerp(Lerp(n00, n10, u), Lerp(n01, n11, u), v);
}

// Fractal sum of octaves; the period doubles with the frequency so tiling is kept.
inline float Fbm(float x, float y, uint32_t seed, int octaves, float gain = 0.5f, int px = 0, int py = 0) {
    float sum = 0.0f, amp = 1.0f, norm = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * Perlin(x, y, seed + uint32_t(o) * 101u, px, py);
        norm += amp;
        amp *= gain;
        x *= 2.0f;
        y *= 2.0f;
        px *= 2;
        py *= 2;
    }
    return sum / norm;
}

// Ridged fractal noise in 0..1: sharp crests, used for mountains and paint ridges.
inline float Ridged(float x, float y, uint32_t seed, int octaves, int px = 0, int py = 0) {
    float sum = 0.0f, amp = 0.5f, norm = 0.0f, prev = 1.0f;
    for (int o = 0; o < octaves; ++o) {
        float n = 1.0f - std::fabs(Perlin(x, y, seed + uint32_t(o) * 131u, px, py));
        n *= n;
        sum += n * amp * prev;
        norm += amp;
        prev = n;
        amp *= 0.5f;
        x *= 2.0f;
        y *= 2.0f;
        px *= 2;
        py *= 2;
    }
    return sum / norm;
}

struct Cell {
    float f1, f2;  // distances to the nearest and second-nearest feature point
    uint32_t id;   // hash of the nearest cell
};
// Cellular noise with one feature point per lattice cell.
inline Cell Worley(float x, float y, uint32_t seed, int px = 0, int py = 0) {
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    Cell c{9.0f, 9.0f, 0};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            int cx = x0 + i, cy = y0 + j;
            uint32_t h = Hash2(Wrap(cx, px), Wrap(cy, py), seed);
            float fx = float(cx) + float(h & 0xffff) / 65536.0f;
            float fy = float(cy) + float(h >> 16) / 65536.0f;
            float d = std::sqrt((fx - x) * (fx - x) + (fy - y) * (fy - y));
            if (d < c.f1) {
                c.f2 = c.f1;
                c.f1 = d;
                c.id = h;
            } else if (d < c.f2) {
                c.f2 = d;
            }
        }
    return c;
}

// Small fast generator (splitmix64) for sequences of random decisions.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 0x1234567ULL) {}
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Range(double a, double b) { return a + (b - a) * Uniform(); }
    int Int(int n) { return int(Uniform() * n); }
    double Normal() {
        double u1 = Uniform() + 1e-12, u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    uint64_t s_;
};

}  // namespace ag
