// Paper, watercolour, canvas, cloth, cardboard, film and pencil textures. All but the aged paper
// and the film repeat seamlessly: every noise lattice has a whole number of cells across the picture.
#include "tools/assetgen/AssetGen.h"

#include <algorithm>
#include <cmath>

namespace ag {

namespace {

// Maps pixel coordinates to a noise lattice of `cells` cells across the picture, repeating.
struct Tiler {
    // Lattice size in cells, which is also the period handed to the noise functions. Both stay at
    // 1 or more so the period is never zero.
    int px, py;
    float sx, sy;
    // Picks a row count that keeps cells roughly square and then rounds it to a whole number,
    // because a fractional period would leave a seam. For 1562x1279 and 3 cells, 3 * 1279 / 1562 =
    // 2.46, so py becomes 2 and sy is 2 / 1279.
    Tiler(int w, int h, int cells) {
        px = std::max(1, cells);
        py = std::max(1, int(std::lround(double(cells) * h / w)));
        sx = float(px) / float(w);
        sy = float(py) / float(h);
    }
    // The offsets ox and oy are in pixels, not cells, because they are added before scaling.
    // AddWashes uses them to warp the lookup.
    float fbm(int x, int y, uint32_t seed, int oct, float gain = 0.5f, float ox = 0, float oy = 0) const {
        return Fbm((float(x) + ox) * sx, (float(y) + oy) * sy, seed, oct, gain, px, py);
    }
    float perlin(float x, float y, uint32_t seed) const { return Perlin(x * sx, y * sy, seed, px, py); }
    Cell worley(float x, float y, uint32_t seed) const { return Worley(x * sx, y * sy, seed, px, py); }
};

// Fibres: thin bright ridges of warped noise.
float Fibres(const Tiler& t, int x, int y, uint32_t seed) {
    // Dividing by sx turns lattice cells back into pixels, so the warp is 6 * 0.02 = 0.12 of a
    // cell times the noise, whatever the picture size.
    float wx = 6.0f * t.fbm(x, y, seed + 7, 2) / t.sx * 0.02f;
    float wy = 6.0f * t.fbm(x, y, seed + 9, 2) / t.sy * 0.02f;
    // The ridge peaks where the noise crosses zero. The power of 10 then thins it: a noise value
    // of 0.1 still gives 0.9^10 = 0.35, while 0.2 gives only 0.11.
    float r = 1.0f - std::fabs(t.perlin(float(x) + wx, float(y) + wy, seed));
    return std::pow(r, 10.0f);
}

// Adds three scales of relief: broad lumps, fibres and fine grain. At width 829 the lattices have
// 59, 34 and 276 cells. The seed offsets keep the layers from lining up with each other.
Plane PaperHeights(int w, int h, uint32_t seed) {
    Tiler coarse(w, h, std::max(2, w / 14)), fib(w, h, std::max(2, w / 24)), fine(w, h, std::max(2, w / 3));
    Plane ht(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float v = 0.5f * coarse.fbm(x, y, seed, 4, 0.55f) + 0.35f * Fibres(fib, x, y, seed + 50) +
                      0.15f * fine.fbm(x, y, seed + 90, 1);
            ht.at(x, y) = v;
        }
    });
    return ht;
}

// Builds the rough surface from rounded Worley bumps, with slow swells, fibres and grain on top.
// Both watercolour papers start from it.
Plane ColdPressHeights(int w, int h, uint32_t seed) {
    Tiler bumps(w, h, std::max(2, w / 11)), big(w, h, std::max(2, w / 40)), fine(w, h, std::max(2, w / 3));
    Tiler fib(w, h, std::max(2, w / 30));
    Plane ht(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            Cell c = bumps.worley(float(x), float(y), seed);
            // The bump is highest at a cell's feature point and its argument falls to 0 at a
            // distance of 1 / 1.1 = 0.91 cells, which leaves valleys between neighbouring bumps.
            float bump = Smooth(0.0f, 1.0f, 1.0f - c.f1 * 1.1f);
            float v = 0.55f * bump + 0.3f * (0.5f + 0.5f * big.fbm(x, y, seed + 3, 4)) +
                      0.1f * Fibres(fib, x, y, seed + 11) + 0.05f * fine.fbm(x, y, seed + 17, 1);
            ht.at(x, y) = v;
        }
    });
    return ht;
}

// Light paint washes: pigment pools with darker dried edges and granulation in the paper's valleys.
void AddWashes(FImage& img, const Plane& ht, uint32_t seed, float strength) {
    // The pools use a 3-cell lattice and the warp a 2-cell one, so both shapes are large compared
    // with the paper grain.
    Tiler t(img.w, img.h, 3), warp(img.w, img.h, 2);
    const RGB pig[3] = {Hex(0x5f86b0), Hex(0xc08a4a), Hex(0x8aa36a)};
    ForRows(img.h, [&](int y) {
        for (int x = 0; x < img.w; ++x) {
            // Bends the pool outlines by up to tens of pixels. The warp noise has its own
            // whole-cell lattice, so the shifted lookups still meet at the picture's borders. All
            // three pigments share this warp.
            float wx = 60.0f * warp.fbm(x, y, seed + 1, 3), wy = 60.0f * warp.fbm(x, y, seed + 2, 3);
            RGB c = img.at(x, y);
            for (int k = 0; k < 3; ++k) {
                float d = t.fbm(x, y, seed + 10 + uint32_t(k) * 7, 5, 0.55f, wx, wy);
                // Each later pigment needs a higher noise value before it appears (0.08, 0.14,
                // 0.20), so it covers less of the sheet.
                float level = 0.08f + 0.06f * float(k);
                float inside = Smooth(level - 0.01f, level + 0.03f, d);
                // A narrow bell centred just inside the pool outline, at level + 0.01. There the
                // edge term alone adds 0.18 before strength and granulation. Well inside, at level
                // + 0.3, it is gone and the flat wash gives 0.22 * 0.85 = 0.19.
                float edge = std::exp(-std::pow((d - level - 0.01f) / 0.018f, 2.0f));
                // Low paper takes more pigment: a height of 0.2 gives a factor of 0.99, a height
                // of 1.0 only 0.51.
                float gran = 0.75f + 0.6f * (0.6f - ht.at(x, y));
                float amount = strength * (0.22f * inside * (0.7f + 0.5f * (d - level)) + 0.18f * edge) * gran;
                amount = std::clamp(amount, 0.0f, 0.6f);
                // Multiplying by a tint between white and the pigment acts like a transparent
                // glaze: an amount of 0 leaves the colour alone, and overlapping washes darken
                // each other. The clamp above keeps the mix weight in range.
                c = c * Mix(RGB{1, 1, 1}, pig[k], amount);
            }
            img.at(x, y) = c;
        }
    });
}

// Lights the height plane and multiplies the result onto the base colour. The tint argument sets
// how strongly slow noise shifts that colour over the sheet; the height itself adds only a slight
// extra brightness.
FImage ShadePaper(const Plane& ht, float strength, RGB base, uint32_t seed, float tint) {
    Plane lit = ShadeHeights(ht, strength);
    FImage img(ht.w, ht.h);
    Tiler big(ht.w, ht.h, 4);
    ForRows(ht.h, [&](int y) {
        for (int x = 0; x < ht.w; ++x) {
            float t = tint * big.fbm(x, y, seed + 501, 3);
            float l = 0.8f + 0.2f * lit.at(x, y) + 0.05f * (ht.at(x, y) - 0.5f);
            // Red moves by the full t, green by 0.8 t and blue by 0.5 t, so brighter patches also
            // turn warmer and darker ones cooler. A t of 0.01 raises the channels by 1%, 0.8% and
            // 0.5%.
            img.at(x, y) = RGB{base.r * (1 + t), base.g * (1 + t * 0.8f), base.b * (1 + t * 0.5f)} * l;
        }
    });
    return img;
}

// Height of a woven surface. `n` threads across the picture; twill shifts the crossings.
float Weave(float tx, float ty, bool twill, float& threadId) {
    // One unit of tx or ty is one thread, so the whole part names the crossing and the fraction is
    // the position inside it.
    int i = int(std::floor(tx)), j = int(std::floor(ty));
    float fx = tx - float(i), fy = ty - float(j);
    float wu = std::sin(3.14159265f * fx), wv = std::sin(3.14159265f * fy);
    // Plain weave alternates like a chessboard. In twill the warp is on top where (i - j) mod 4 is
    // 0 or 1, and each row moves that pair one thread sideways, which draws the diagonal ribs.
    bool warpTop = twill ? (Wrap(i - j, 4) < 2) : (((i + j) & 1) == 0);
    // The upper thread arches along its own length, from 0.75 at the ends of the crossing to 1.0
    // in the middle. The lower thread stays at a flat 0.55.
    float along = 0.75f + 0.25f * std::sin(3.14159265f * (warpTop ? fy : fx));
    // The max guards the fractional power: sin can come out slightly below zero near the end of
    // the cell, and pow of a negative base with exponent 0.6 is NaN.
    float hw = std::pow(std::max(wu, 0.0f), 0.6f) * (warpTop ? along : 0.55f);
    float hf = std::pow(std::max(wv, 0.0f), 0.6f) * (warpTop ? 0.55f : along);
    // For coordinates of 0 and above, warp threads report their column (0, 1, 2...) and weft
    // threads -1 minus their row (-1, -2...). The sign therefore tells the direction, and no two
    // threads share an id.
    threadId = hw >= hf ? float(i) : -1.0f - float(j);
    return std::max(hw, hf);
}

}  // namespace

QImage MakePaperTexture(int w, int h, uint32_t seed) {
    Plane ht = PaperHeights(w, h, seed);
    return ToQImage(ShadePaper(ht, 3.0f, Hex(0xf3efe6), seed, 0.02f));
}

// The same height plane feeds both the shading and the washes, so the pigment settles in the
// valleys the light shows. A wash of 0 leaves bare paper.
QImage MakeWatercolorPaper(int w, int h, uint32_t seed, float wash) {
    Plane ht = ColdPressHeights(w, h, seed);
    FImage img = ShadePaper(ht, 2.2f, Hex(0xf4f1ea), seed, 0.025f);
    if (wash > 0) AddWashes(img, ht, seed + 1000, wash);
    return ToQImage(img);
}

// Shades the rough paper, then multiplies ageing, browned borders and stains onto it. Borders and
// stains are not wrapped, so this picture has to be used whole.
QImage MakeOldWatercolorPaper(int w, int h, uint32_t seed) {
    Plane ht = ColdPressHeights(w, h, seed);
    FImage img = ShadePaper(ht, 2.0f, Hex(0xeee2c4), seed, 0.05f);
    Tiler big(w, h, 3);
    Rng rng(seed);
    // Centre and radius are in pixels. A positive k is the strength of a filled stain; a negative
    // k marks a ring, and its size is not used.
    struct Spot {
        float x, y, r, k;
    };
    std::vector<Spot> spots;
    // Cubing the random number favours small stains: 0.5 gives a radius of 3 + 22 * 0.125 = 5.75,
    // while the largest approach 25. Braced initialisers run left to right, so the random draws
    // keep a fixed order.
    for (int i = 0; i < 140; ++i)
        spots.push_back({float(rng.Range(0, w)), float(rng.Range(0, h)), float(3 + 22 * std::pow(rng.Uniform(), 3.0)),
                         float(rng.Range(0.3, 1.0))});
    for (int i = 0; i < 5; ++i)
        spots.push_back({float(rng.Range(0, w)), float(rng.Range(0, h)), float(rng.Range(90, 260)), -1.0f});
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            RGB c = img.at(x, y);
            float age = 0.5f + 0.5f * big.fbm(x, y, seed + 77, 4);
            c = c * Mix(RGB{1, 1, 1}, Hex(0xe8cf9c), 0.35f + 0.45f * age);
            // Distance to the nearest side as a fraction of that dimension. The browning fades out
            // 12% inward, about 187 px from the left and right at width 1562.
            float ex = std::min(x, w - 1 - x) / float(w), ey = std::min(y, h - 1 - y) / float(h);
            float edge = 1.0f - Smooth(0.0f, 0.12f, std::min(ex, ey));
            c = c * Mix(RGB{1, 1, 1}, Hex(0xc9a066), 0.45f * edge);
            for (const Spot& s : spots) {
                float dx = float(x) - s.x, dy = float(y) - s.y;
                // A cheap box test spares the square root and noise for distant stains. The
                // outline wobble stretches a radius by at most about 1.25, so 1.6 leaves room for
                // the ring's soft outer side too.
                if (std::fabs(dx) > s.r * 1.6f || std::fabs(dy) > s.r * 1.6f) continue;
                float wob = 1.0f + 0.25f * Perlin(float(x) * 0.05f, float(y) * 0.05f, seed + uint32_t(s.r));
                float d = std::sqrt(dx * dx + dy * dy) / (s.r * wob);
                if (s.k > 0) {
                    float a = s.k * (1.0f - Smooth(0.3f, 1.0f, d));
                    c = c * Mix(RGB{1, 1, 1}, Hex(0xa8743c), 0.55f * a);
                } else {
                    // The dried rim is a thin bell at the wobbly radius. Its width scales with the
                    // stain, about 3 px at radius 100, and the area inside gets only a faint tint.
                    float ring = std::exp(-std::pow((d - 1.0f) / 0.03f, 2.0f));
                    float in = 1.0f - Smooth(0.9f, 1.0f, d);
                    c = c * Mix(RGB{1, 1, 1}, Hex(0xc49a62), 0.1f * in + 0.35f * ring);
                }
            }
            img.at(x, y) = c;
        }
    });
    return ToQImage(img);
}

QImage MakeCanvasTexture(int w, int h, uint32_t seed, float paint) {
    // About 8 pixels per thread. The plain weave closes at the borders when the thread count is
    // even, as with 1024 / 8 = 128. The vertical count is rounded to whole threads for the same
    // reason.
    int n = std::max(8, w / 8);
    Tiler slub(w, h, std::max(2, w / 64)), fine(w, h, std::max(2, w / 4));
    Plane ht(w, h);
    Plane tone(w, h);
    float sx = float(n) / float(w), sy = float(std::max(1, int(std::lround(double(n) * h / w)))) / float(h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            // Shifts the lookup by a fraction of a thread so that the threads wander. The noise
            // repeats with the picture, so the shift matches at opposite borders.
            float jx = 0.18f * slub.fbm(x, y, seed, 3), jy = 0.18f * slub.fbm(x, y, seed + 5, 3);
            float id;
            float v = Weave(float(x) * sx + jx, float(y) * sy + jy, false, id);
            float thick = 0.85f + 0.3f * slub.fbm(x, y, seed + 9, 2);
            v = v * thick + 0.08f * fine.fbm(x, y, seed + 13, 1);
            // Paint pulls the surface towards a nearly flat level of 0.7, and high threads most of
            // all, while deep gaps keep their depth. With paint at 0.6 the pull is at most 0.3, so
            // a height of 1.0 drops to about 0.91.
            if (paint > 0) v = Lerp(v, 0.7f + 0.1f * fine.fbm(x, y, seed + 21, 2), paint * Smooth(0.2f, 0.9f, v) * 0.5f);
            ht.at(x, y) = v;
            // Hashing the thread id gives one tone along a whole thread. The second pass uses it
            // for the colour.
            tone.at(x, y) = HashF(int(std::floor(id)), 0, seed + 33);
        }
    });
    Plane lit = ShadeHeights(ht, 2.5f);
    FImage img(w, h);
    RGB raw = Hex(0xc9b493), primed = Hex(0xefece4);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            RGB base = Mix(raw, primed, paint);
            // The difference between threads fades as paint covers them: its range shrinks from
            // 0.08 on raw cloth to 0.032 at paint 0.6.
            base = base * (0.95f + 0.08f * tone.at(x, y) * (1.0f - paint));
            float l = 0.55f + 0.3f * lit.at(x, y) + 0.25f * ht.at(x, y);
            img.at(x, y) = base * l;
        }
    });
    return ToQImage(img);
}

QImage MakeImpastoTexture(int w, int h, uint32_t seed) {
    Plane ht(w, h, 0.0f);
    Rng rng(seed);
    // One stroke per 900 pixels, so 1165 strokes at 1024x1024. They are laid one after another,
    // because a later stroke covers the earlier ones and the order shapes the result.
    const int strokes = w * h / 900;
    for (int s = 0; s < strokes; ++s) {
        float cx = float(rng.Range(0, w)), cy = float(rng.Range(0, h));
        // About a third of the strokes turn by a further quarter circle, so the surface is crossed
        // by two main directions.
        float ang = float(rng.Range(-0.9, 0.9)) + (rng.Uniform() < 0.3 ? 1.57f : 0.0f);
        float len = float(rng.Range(30, 90)), wid = float(rng.Range(10, 26));
        float ca = std::cos(ang), sa = std::sin(ang);
        uint32_t sd = uint32_t(rng.Next());
        // Half the side of the square that is scanned. The stroke reaches just over half its
        // length and half its width from the centre, so this holds it at any angle.
        int r = int(len * 0.6f + wid) + 2;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                float u = (float(dx) * ca + float(dy) * sa) / (len * 0.5f);
                float v = (-float(dx) * sa + float(dy) * ca) / (wid * 0.5f);
                float edge = 1.0f + 0.15f * Perlin(u * 3.0f, v * 0.5f, sd);
                // In stroke coordinates, u runs along and v across, each near 1 in size at the
                // rim. The fourth power on u gives blunt ends where plain squares would give an
                // ellipse.
                float q = u * u * u * u + v * v;
                if (q > edge) continue;
                float cover = Smooth(edge, edge * 0.7f, q);
                // The noise changes six times faster across the stroke than along it, which
                // stretches it into bristle streaks.
                float bristle = 0.55f + 0.45f * Perlin(u * 1.5f, v * 9.0f, sd + 1);
                // Paint piles up along both sides but at only one end, where u is positive, as if
                // the brush had pushed it there.
                float ridge = 0.3f * Smooth(0.5f, 1.0f, std::fabs(v)) + 0.25f * Smooth(0.6f, 1.0f, u);
                float hh = 0.5f + 0.35f * bristle + ridge;
                // Wrapping lets a stroke that leaves one side come back on the opposite one, which
                // keeps the texture seamless.
                int X = Wrap(int(cx) + dx, w), Y = Wrap(int(cy) + dy, h);
                float& dst = ht.at(X, Y);
                // Blending towards the stroke's own height, instead of adding to it, keeps
                // overlapping strokes from growing without limit.
                dst = Lerp(dst, hh, cover);
            }
    }
    BlurPlane(ht, 0.8f, true);
    Plane lit = ShadeHeights(ht, 6.0f);
    Tiler tint(w, h, 4);
    FImage img(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float t = tint.fbm(x, y, seed + 3, 3);
            RGB base = Mix(Hex(0xf1ede3), Hex(0xe9e1cf), 0.5f + t);
            img.at(x, y) = base * (0.62f + 0.38f * lit.at(x, y));
        }
    });
    return ToQImage(img);
}

QImage MakeClothTexture(int w, int h, uint32_t seed, RGB colour, bool twill) {
    // The weave closes at the borders when the thread count is even for plain cloth and a multiple
    // of 4 for twill. At width 1024 the counts are 170 and 204.
    int n = std::max(8, w / (twill ? 5 : 6));
    float sx = float(n) / float(w), sy = float(std::max(1, int(std::lround(double(n) * h / w)))) / float(h);
    Tiler slub(w, h, std::max(2, w / 48)), fuzz(w, h, std::max(2, w / 2));
    Plane ht(w, h), tone(w, h), warpMask(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float jx = 0.12f * slub.fbm(x, y, seed, 3), jy = 0.12f * slub.fbm(x, y, seed + 5, 3);
            float id;
            float v = Weave(float(x) * sx + jx, float(y) * sy + jy, twill, id);
            ht.at(x, y) = v * (0.9f + 0.2f * slub.fbm(x, y, seed + 7, 2)) + 0.06f * fuzz.fbm(x, y, seed + 8, 1);
            tone.at(x, y) = HashF(int(std::floor(id)), 1, seed + 9);
            // Uses the sign convention of Weave to record which direction is on top, so the second
            // pass can colour warp and weft separately.
            warpMask.at(x, y) = id >= 0 ? 1.0f : 0.0f;
        }
    });
    Plane lit = ShadeHeights(ht, 2.0f);
    FImage img(w, h);
    // Twill gets a weft three quarters of the way to off-white, so its ribs stand out in two
    // colours. Plain cloth gets only a slight difference.
    RGB weft = Mix(colour, RGB{0.92f, 0.9f, 0.86f}, twill ? 0.75f : 0.15f);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            RGB base = Mix(weft, colour, warpMask.at(x, y)) * (0.9f + 0.16f * tone.at(x, y));
            img.at(x, y) = base * (0.5f + 0.3f * lit.at(x, y) + 0.3f * ht.at(x, y));
        }
    });
    return ToQImage(img);
}

QImage MakeCardboardTexture(int w, int h, uint32_t seed) {
    Tiler coarse(w, h, std::max(2, w / 20)), fib(w, h, std::max(2, w / 18)), flecks(w, h, std::max(2, w / 7));
    Tiler big(w, h, 5);
    Plane ht(w, h), fl(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float v = 0.45f * coarse.fbm(x, y, seed, 4, 0.6f) + 0.4f * Fibres(fib, x, y, seed + 3) +
                      0.2f * Fibres(fib, x, y, seed + 4);
            Cell c = flecks.worley(float(x), float(y), seed + 5);
            // One id in seven becomes a fleck, and a higher bit of the same id decides whether it
            // is light (+1) or dark (-1). It is solid up to 0.12 cells from the feature point and
            // gone by 0.22.
            float f = (c.id % 7 == 0) ? (1.0f - Smooth(0.12f, 0.22f, c.f1)) * ((c.id >> 8) % 2 ? 1.0f : -1.0f) : 0.0f;
            // Light and dark flecks both stand slightly proud of the surface, hence the absolute
            // value.
            ht.at(x, y) = v + 0.1f * std::fabs(f);
            fl.at(x, y) = f;
        }
    });
    Plane lit = ShadeHeights(ht, 2.5f);
    FImage img(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            RGB base = Mix(Hex(0xa67f55), Hex(0xbf9a6c), 0.5f + big.fbm(x, y, seed + 9, 3));
            float f = fl.at(x, y);
            if (f > 0) base = Mix(base, Hex(0xd8c3a0), f * 0.7f);
            if (f < 0) base = Mix(base, Hex(0x5b4029), -f * 0.7f);
            img.at(x, y) = base * (0.72f + 0.28f * lit.at(x, y) + 0.1f * (ht.at(x, y) - 0.3f));
        }
    });
    return ToQImage(img);
}

QImage MakeFilmTexture(int w, int h, uint32_t seed) {
    Plane v(w, h, 0.5f);
    Tiler grain(w, h, w / 2), clump(w, h, w / 9), blotch(w, h, 5);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            // Mid-grey plus four small layers: fine grain, clumps, broad blotches and noise for
            // each single pixel. Marks are added later to this plane, before any clamping.
            float g = 0.05f * grain.fbm(x, y, seed, 2) + 0.035f * clump.fbm(x, y, seed + 1, 2) +
                      0.04f * blotch.fbm(x, y, seed + 2, 4) + 0.03f * (HashF(x, y, seed + 3) - 0.5f);
            v.at(x, y) = 0.5f + g;
        }
    });
    // Scratches, dust and hairs all draw from this one generator in turn, so adding or removing a
    // draw changes every mark after it.
    Rng rng(seed + 10);
    // Vertical scratches, some bright (emulsion gone), some dark (base scratched).
    for (int s = 0; s < 34; ++s) {
        // A scratch may start above the picture or run past its bottom. The row loop cuts it to
        // the visible part, while the fade still follows its full length.
        float x0 = float(rng.Range(0, w)), y0 = float(rng.Range(-0.2, 0.8) * h);
        float len = float(rng.Range(0.2, 1.2) * h), wid = float(rng.Range(0.6, 2.4));
        float k = float(rng.Range(0.08, 0.3)) * (rng.Uniform() < 0.6 ? 1.0f : -1.0f);
        uint32_t sd = uint32_t(rng.Next());
        for (int y = std::max(0, int(y0)); y < std::min(h, int(y0 + len)); ++y) {
            // A slow wander of up to about 4 px and a quicker one of about 1 px. The constants
            // 0.5, 2.5 and 7.5 read separate rows of the same noise, so wander and breaks are
            // unrelated.
            float cx = x0 + 4.0f * Perlin(float(y) / 400.0f, 0.5f, sd) + 1.0f * Perlin(float(y) / 40.0f, 2.5f, sd);
            float fade = Smooth(0.0f, 0.1f, (float(y) - y0) / len) * Smooth(1.0f, 0.9f, (float(y) - y0) / len);
            // Where this noise is below -0.3 the scratch vanishes, which splits it into pieces.
            float breaks = Smooth(-0.3f, 0.1f, Perlin(float(y) / 60.0f, 7.5f, sd));
            for (int x = int(cx - wid - 2); x <= int(cx + wid + 2); ++x) {
                if (x < 0 || x >= w) continue;
                float d = std::fabs(float(x) - cx) / wid;
                v.at(x, y) += k * fade * breaks * std::exp(-d * d * 2.0f);
            }
        }
    }
    // Dust specks and hairs.
    for (int s = 0; s < 420; ++s) {
        float cx = float(rng.Range(0, w)), cy = float(rng.Range(0, h));
        float r = float(1.0 + 7.0 * std::pow(rng.Uniform(), 3.0));
        float k = rng.Uniform() < 0.75 ? -0.45f : 0.35f;
        uint32_t sd = uint32_t(rng.Next());
        // The noise can stretch a speck to about 1.4 times its radius, so twice the radius plus 2
        // holds the whole outline.
        int R = int(r * 2) + 2;
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx) {
                int X = int(cx) + dx, Y = int(cy) + dy;
                if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                float d = std::sqrt(float(dx * dx + dy * dy)) / (r * (1.0f + 0.4f * Perlin(dx * 0.4f, dy * 0.4f, sd)));
                v.at(X, Y) += k * (1.0f - Smooth(0.6f, 1.0f, d));
            }
    }
    for (int s = 0; s < 16; ++s) {
        float x = float(rng.Range(0, w)), y = float(rng.Range(0, h)), a = float(rng.Range(0, 6.28));
        int steps = int(rng.Range(150, 600));
        float k = rng.Uniform() < 0.8 ? -0.4f : 0.3f;
        for (int i = 0; i < steps; ++i) {
            // The small turns add up in the heading, so a hair curls smoothly instead of jittering
            // from step to step.
            a += float(rng.Normal() * 0.08);
            x += std::cos(a);
            y += std::sin(a);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int X = int(x) + dx, Y = int(y) + dy;
                    // Checked for each pixel because a hair can wander out of the picture and back
                    // in.
                    if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
                    float d = std::hypot(float(X) - x, float(Y) - y);
                    // Neighbouring steps touch the same pixels, so this blends towards a fixed
                    // tone of 0.1 or 0.8. Adding would make the hair darker or brighter wherever
                    // steps overlap.
                    v.at(X, Y) = Lerp(v.at(X, Y), 0.5f + k, std::max(0.0f, 1.0f - d) * 0.8f);
                }
        }
    }
    FImage img(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float l = std::clamp(v.at(x, y), 0.0f, 1.0f);
            img.at(x, y) = RGB{l * 1.03f, l, l * 0.94f};
        }
    });
    return ToQImage(img);
}

QImage MakePencilTexture(int w, int h, uint32_t seed) {
    // Column 2 * lum holds the tone for luminance lum: a ramp from dark graphite on the left to
    // bare paper on the right, with strokes strongest in the middle tones.
    Plane v(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            // Dividing by w - 1 makes the last column exactly 1, bare paper. The width must be at
            // least 2.
            float u = float(x) / float(w - 1);
            // Stroke strength peaks at 0.34 in the middle and drops to 0.04 at both ends, so the
            // darkest and lightest tones stay nearly even.
            float a = 1.2f * u * (1.0f - u) + 0.04f;
            // Two hatching directions of graphite lines plus paper tooth.
            float s1 = Perlin((float(x) * 0.9f + float(y) * 0.45f) * 0.02f, (float(y) - float(x) * 0.45f) * 0.55f, seed);
            // Noise that changes slowly along one diagonal and fast across the other becomes long
            // lines. This second direction fades out between u = 0.2 and 0.55, so only darker
            // tones are cross-hatched.
            float s2 = Perlin((float(x) * 0.7f - float(y) * 0.7f) * 0.03f, (float(y) + float(x)) * 0.5f, seed + 1);
            float tooth = Perlin(float(x) * 0.35f, float(y) * 0.35f, seed + 2);
            float stroke = 0.6f * s1 + 0.3f * s2 * Smooth(0.55f, 0.2f, u) + 0.25f * tooth;
            v.at(x, y) = std::clamp(u + a * stroke, 0.0f, 1.0f);
        }
    });
    FImage img(w, h);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float l = v.at(x, y);
            img.at(x, y) = RGB{l, l, l};
        }
    });
    return ToQImage(img);
}

}  // namespace ag
