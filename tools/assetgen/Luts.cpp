// Colour look-up tables in the ".cube" format: film stocks, grades and painterly looks, each made
// from a few tone and colour operations.
#include "tools/assetgen/AssetGen.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace ag {

namespace {

using Op = std::function<RGB(RGB)>;

float SCurve(float v, float amount, float pivot = 0.5f) {
    v = Clamp01(v);
    float s = v < pivot ? pivot * std::pow(v / pivot, 1.0f + amount) : 1.0f - (1.0f - pivot) * std::pow((1.0f - v) / (1.0f - pivot), 1.0f + amount);
    return s;
}
RGB Contrast(RGB c, float a) { return {SCurve(c.r, a), SCurve(c.g, a), SCurve(c.b, a)}; }
// Scales the distance from grey: 0 gives grey, 1 leaves the colour alone, and above 1 a channel
// can leave 0..1.
RGB Saturate(RGB c, float k) {
    float l = Luma(c);
    return RGB{l, l, l} + (c - RGB{l, l, l}) * k;
}
// Lift is where 0 lands and gain where 1 lands; gamma is applied after both, so it moves the
// lifted black too. In "Vintage", blue 0 becomes 0.08 and then 0.08^(1/0.95), about 0.07. Gamma
// must not be 0.
RGB LiftGammaGain(RGB c, RGB lift, RGB gamma, RGB gain) {
    auto f = [](float v, float l, float g, float k) {
        v = Clamp01(v);
        v = l + (k - l) * v;
        return std::pow(std::max(v, 0.0f), 1.0f / g);
    };
    return {f(c.r, lift.r, gamma.r, gain.r), f(c.g, lift.g, gamma.g, gain.g), f(c.b, lift.b, gamma.b, gain.b)};
}
// Tints shadows and highlights towards two colours (0.5 grey means no tint).
RGB SplitTone(RGB c, RGB shadow, RGB highlight, float amount) {
    float l = Clamp01(Luma(c));
    // Squared weights keep each tint near its own end: black gets the shadow tint in full, white
    // the highlight tint, and mid grey a quarter of each.
    float ws = (1.0f - l) * (1.0f - l), wh = l * l;
    RGB t = (shadow - RGB{0.5f, 0.5f, 0.5f}) * (ws * amount) + (highlight - RGB{0.5f, 0.5f, 0.5f}) * (wh * amount);
    return c + t;
}
// Turns the two colour axes of YIQ and leaves y alone, so brightness is roughly kept. The i and q
// weights each sum to 0, so greys do not change.
RGB HueRotate(RGB c, float deg) {
    float a = deg * 3.14159265f / 180.0f, cs = std::cos(a), sn = std::sin(a);
    float y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    float i = 0.596f * c.r - 0.274f * c.g - 0.322f * c.b;
    float q = 0.211f * c.r - 0.523f * c.g + 0.312f * c.b;
    float i2 = i * cs - q * sn, q2 = i * sn + q * cs;
    return {y + 0.956f * i2 + 0.621f * q2, y - 0.272f * i2 - 0.647f * q2, y - 1.106f * i2 + 1.703f * q2};
}
// Maps 0 to black and 1 to white, in a straight line between.
RGB Fade(RGB c, float black, float white) { return RGB{black, black, black} + c * (white - black); }
// Lifts the middle and compresses the highlights. At exposure 1.6 an input of 0.5 gives about
// 0.75, while 1 reaches only 0.89, so white comes out slightly grey.
RGB Filmic(RGB c, float exposure) {
    auto f = [&](float v) {
        v *= exposure;
        return Clamp01((v * (2.51f * v + 0.03f)) / (v * (2.43f * v + 0.59f) + 0.14f));
    };
    return {f(c.r), f(c.g), f(c.b)};
}

// Samples op on an n x n x n grid and writes one line per point; 17 gives steps of 1/16 and 4913
// lines. n must be at least 2, since n - 1 is a divisor.
QByteArray Cube(const QString& title, const Op& op, int n = 17) {
    QByteArray out;
    out += "TITLE \"" + title.toUtf8() + "\"\n";
    out += "# Quillory built-in look\n";
    out += "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    out += "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    char line[64];
    // The format expects red to change fastest and blue slowest, so the nesting order must stay.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                RGB c{float(r) / float(n - 1), float(g) / float(n - 1), float(b) / float(n - 1)};
                RGB o = op(c);
                // Only the final result is clamped, so the steps inside a look may overshoot and
                // come back. The clamp also keeps every line at 21 characters, well inside the
                // buffer.
                snprintf(line, sizeof line, "%.4f %.4f %.4f\n", double(Clamp01(o.r)), double(Clamp01(o.g)),
                         double(Clamp01(o.b)));
                out += line;
            }
    return out;
}

}  // namespace

// Returns one pair per look: the file name and the text of the table. The name serves as both the
// title and the file name, so renaming a look renames its file.
std::vector<std::pair<QString, QByteArray>> MakeLuts() {
    struct L {
        const char* name;
        Op op;
    };
    const std::vector<L> luts = {
        {"Architecture", [](RGB c) {  // cool, clean, crisp: neutral whites, deep slate shadows
             c = Contrast(c, 0.25f);
             c = SplitTone(c, Hex(0x5a6a80), Hex(0x808080), 0.25f);
             return Saturate(c, 0.85f);
         }},
        {"Autumn", [](RGB c) {
             c = HueRotate(c, -8.0f);
             c = LiftGammaGain(c, {0.02f, 0.01f, 0.0f}, {1.05f, 1.0f, 0.88f}, {1.02f, 0.97f, 0.85f});
             return Saturate(Contrast(c, 0.15f), 1.15f);
         }},
        {"Bleach bypass", [](RGB c) {
             float l = Luma(c);
             RGB grey{l, l, l};
             // Losing just over half the colour before the strong curve leaves muted tones with
             // hard contrast.
             c = Mix(c, grey, 0.55f);
             return Contrast(c, 0.55f);
         }},
        {"Cinematic", [](RGB c) {
             c = Filmic(c, 1.6f);
             c = SplitTone(c, Hex(0x3f7a86), Hex(0xc8905a), 0.35f);
             return Fade(c, 0.03f, 0.97f);
         }},
        {"Cinematic saturation", [](RGB c) {
             c = Filmic(c, 1.6f);
             c = SplitTone(c, Hex(0x3f7a86), Hex(0xc8905a), 0.35f);
             return Saturate(c, 1.35f);
         }},
        {"Cold", [](RGB c) {
             c = LiftGammaGain(c, {0.0f, 0.01f, 0.04f}, {0.95f, 1.0f, 1.08f}, {0.92f, 0.98f, 1.04f});
             return Saturate(c, 0.9f);
         }},
        {"Cross process", [](RGB c) {
             // Each channel gets its own curve: red gains contrast, green is lifted, and blue is
             // squeezed into 0.12 to 0.88, which tints blacks blue and whites yellow.
             RGB o{SCurve(c.r, 0.6f), std::pow(Clamp01(c.g), 0.85f), 0.12f + 0.76f * c.b};
             return Saturate(o, 1.2f);
         }},
        {"Faded film", [](RGB c) {
             // Contrast is softened before the fade; the other way round, the curve would act on
             // the raised black level.
             c = Fade(Contrast(c, -0.1f), 0.12f, 0.93f);
             c = SplitTone(c, Hex(0x6a6a90), Hex(0x9a8a6a), 0.2f);
             return Saturate(c, 0.75f);
         }},
        {"Golden hour", [](RGB c) {
             c = LiftGammaGain(c, {0.03f, 0.01f, 0.0f}, {1.1f, 1.02f, 0.9f}, {1.06f, 0.98f, 0.82f});
             return Saturate(Contrast(c, 0.1f), 1.1f);
         }},
        {"Matte", [](RGB c) { return Saturate(Fade(Contrast(c, 0.2f), 0.09f, 0.95f), 0.9f); }},
        {"Moody blue", [](RGB c) {
             c = Contrast(c, 0.3f);
             c = SplitTone(c, Hex(0x304a78), Hex(0x8a8a9a), 0.45f);
             return Saturate(c, 0.7f);
         }},
        {"Noir", [](RGB c) {
             // Own weights instead of Luma; they sum to 1, so white stays at full strength before
             // the small cut in blue.
             float l = SCurve(0.25f * c.r + 0.65f * c.g + 0.1f * c.b, 0.7f);
             return RGB{l, l, l * 0.98f};
         }},
        {"Pastel", [](RGB c) {
             c = Fade(c, 0.1f, 1.0f);
             c = Saturate(c, 0.7f);
             return LiftGammaGain(c, {0.02f, 0.0f, 0.03f}, {1.15f, 1.15f, 1.15f}, {1.0f, 0.99f, 1.0f});
         }},
        {"Sepia", [](RGB c) {
             float l = SCurve(Luma(c), 0.15f);
             RGB tone = Mix(Hex(0x2a1a0e), Hex(0xf5e6c8), l);
             return Mix(RGB{l, l, l}, tone, 0.85f);
         }},
        {"Teal and orange", [](RGB c) {
             float l = Luma(c);
             // Red ahead of blue by 0.15 or more counts as fully warm. Greys have no lead and so
             // drift to teal: a grey l becomes about 0.87l, 1.02l, 1.05l before the contrast step.
             float warm = Smooth(0.0f, 0.15f, c.r - c.b);
             RGB teal = RGB{l * 0.7f, l * 1.05f, l * 1.1f}, orange = RGB{l * 1.25f, l * 0.95f, l * 0.65f};
             c = Mix(c, Mix(teal, orange, warm), 0.45f);
             return Contrast(c, 0.2f);
         }},
        {"Vintage", [](RGB c) {
             c = LiftGammaGain(c, {0.06f, 0.04f, 0.08f}, {1.05f, 1.0f, 0.95f}, {0.96f, 0.92f, 0.8f});
             return Saturate(Contrast(c, 0.12f), 0.8f);
         }},
        {"Vivid", [](RGB c) { return Saturate(Contrast(c, 0.3f), 1.45f); }},
        {"Warm slide", [](RGB c) {
             // The film curve goes first so that the later colour shifts work on its compressed
             // highlights.
             c = Filmic(c, 1.4f);
             c = LiftGammaGain(c, {0.0f, 0.0f, 0.02f}, {1.04f, 1.0f, 0.96f}, {1.03f, 1.0f, 0.94f});
             return Saturate(Contrast(c, 0.25f), 1.25f);
         }},
    };
    std::vector<std::pair<QString, QByteArray>> out;
    for (const L& l : luts) out.emplace_back(QString::fromUtf8(l.name) + ".cube", Cube(QString::fromUtf8(l.name), l.op));
    return out;
}

}  // namespace ag
