// Importance, flow and sampling fields of the classic painter, and the packing of the analysis
// planes into bytes.
#include "painters/U_CPPainter.h"
#include "painters/U_CPTables.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;

inline float Smooth(float t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3.0f - 2.0f * t);
}

// Central differences with the pixel itself standing in for a missing neighbour.
inline void Grad(const float* L, int W, int H, int x, int y, float& dx, float& dy) {
    // The cast to size_t comes before the product so that large planes do not overflow an int.
    const size_t j = size_t(y) * W + x;
    const float* r = L + size_t(y) * W;
    // The difference is not halved: a ramp of 0.1 per pixel gives 0.2 inside the picture but 0.1
    // on its border, where one neighbour is the pixel itself.
    dx = r[x < W - 1 ? x + 1 : x] - r[x > 0 ? x - 1 : x];
    dy = L[(y < H - 1 ? j + W : j)] - L[(y > 0 ? j - W : j)];
}

TCPPlane LumaOf(const std::array<TCPPlane, 3>& P, const TPainter& p) {
    TCPPlane L(size_t(p.N));
    // ParFor hands out row ranges with both ends included, hence y1 + 1 in the loop limit here and
    // in the other passes.
    p.ParFor(p.H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * p.W; j < size_t(y1 + 1) * p.W; ++j)
            L[j] = 0.299f * P[0][j] + 0.587f * P[1][j] + 0.114f * P[2][j];
    });
    return L;
}

// (P - mean) * (Dev / deviation), or 0 everywhere for a deviation below 0.001; sums in Double, in raster order.
void Standardise(TCPPlane& P, float Dev, const TPainter& p) {
    double s = 0, s2 = 0;
    for (float v : P) {
        s += v;
        s2 += double(v) * v;
    }
    const double n = double(P.size());
    // Rounding can push the variance of a nearly even plane slightly below zero, which the square
    // root must not see.
    const double mean = s / n, var = std::max(0.0, s2 / n - mean * mean), dev = std::sqrt(var);
    const float m = float(mean), k = dev < 0.001 ? 0.0f : float(Dev / dev);
    p.ParFor(p.H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * p.W; j < size_t(y1 + 1) * p.W; ++j) P[j] = k == 0 ? 0.0f : (P[j] - m) * k;
    });
}

// Values outside 0 to 1 are clamped first, because a float outside the byte range cannot be
// converted meaningfully.
std::shared_ptr<TPlane<uint8_t>> Bytes(const TCPPlane& P, const TPainter& p) {
    auto b = NewSharedPlane<uint8_t>(P.size());
    uint8_t* d = b->data();
    p.ParFor(p.H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * p.W; j < size_t(y1 + 1) * p.W; ++j)
            d[j] = uint8_t(platform::RoundEven(std::clamp(P[j], 0.0f, 1.0f) * 255.0f));
    });
    return b;
}
}  // namespace

// Edge strength of the scene is blurred, divided by a high but not extreme level and lowered away
// from the picture's centre. It reads the float Scene planes, so it has to run before Shrink
// releases them.
void TPainter::BuildImportance() {
    const TCPPlane L = LumaOf(Scene, *this);
    Imp.resize(size_t(N));
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) {
                float dx, dy;
                Grad(L.data(), W, H, x, y, dx, dy);
                Imp[size_t(y) * W + x] = std::sqrt(dx * dx + dy * dy);
            }
    });
    GaussBlur(Imp, W, H, 6 * U, Team);
    // The normalising level: the 90th percentile of 4096 samples from the painter's stream.
    std::vector<float> smp(4096);
    // Sampling takes 4096 draws from Rnd, so the painter's later draws depend on this loop having
    // run. The cap at N - 1 covers a product that rounds up to N.
    for (float& s : smp) {
        const double r = Rnd.Next();
        s = Imp[size_t(std::min<int64_t>(int64_t(r * N), N - 1))];
    }
    std::sort(smp.begin(), smp.end());
    // The lower bound keeps a nearly flat picture from having its faint noise stretched to full
    // importance.
    const float p90 = std::max(0.05f / U, smp[3686]);
    // The centre is that of the whole picture seen from this part, so a part fades like the same
    // area of the whole.
    const float cx = FullW / 2 - OffX, cy = FullH / 2 - OffY, hw = FullW / 2, hh = FullH / 2;
    const float focus = St.CenterFocus;
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t j = size_t(y) * W + x;
                const float f = std::clamp(Imp[j] / p90, 0.0f, 1.0f);
                const float ax = (float(x) - cx) / hw, ay = (float(y) - cy) / hh;
                const float d = std::sqrt(ax * ax + ay * ay);
                // d / sqrt(2) is 1 in the corners, and the fade starts at 0.35. In the middle of
                // the right edge d is 1, e is about 0.57, and a focus of 0.5 leaves about 71% of
                // the importance.
                const float e = Smooth((d / float(std::sqrt(2.0)) - 0.35f) / 0.65f);
                Imp[j] = f * (1 - focus * e);
            }
    });
}

// Each pixel collects weighted products of gradients: a narrow and a wide average of the picture,
// a default direction and optional vortices. Summing products instead of vectors keeps opposite
// gradients from cancelling. The direction across the strongest gradient is stored as cosine and
// sine of twice its angle, which MakeDir turns into bytes.
void TPainter::BuildFlow() {
    const size_t n = size_t(N);
    TCPPlane L = LumaOf(Src, *this);
    GaussBlur(L, W, H, std::max(0.8f, U), Team);
    TCPPlane E(n), F(n), G(n);
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) {
                float ix, iy;
                Grad(L.data(), W, H, x, y, ix, iy);
                const size_t j = size_t(y) * W + x;
                E[j] = ix * ix, F[j] = ix * iy, G[j] = iy * iy;
            }
    });
    // The wide averages are taken from the raw products, so they must come before E, F and G are
    // blurred in place.
    const TCPPlane E2 = GaussBlurred(E, W, H, St.FlowSigma * 4 * U, Team);
    const TCPPlane F2 = GaussBlurred(F, W, H, St.FlowSigma * 4 * U, Team);
    const TCPPlane G2 = GaussBlurred(G, W, H, St.FlowSigma * 4 * U, Team);
    GaussBlur(E, W, H, St.FlowSigma * U, Team);
    GaussBlur(F, W, H, St.FlowSigma * U, Team);
    GaussBlur(G, W, H, St.FlowSigma * U, Team);
    double tr = 0;
    for (size_t j = 0; j < n; ++j) tr += double(E[j] + G[j]);
    // The mean gradient energy sets the scale for the default direction and the vortices; its
    // floor lets both still act on a picture without edges.
    const float Tr = std::max(float(tr / double(N)), 0.0005f / (U * U));
    // This is the gradient that would belong to the default stroke direction, hence the 90
    // degrees, and the sine is negated because y grows downwards. A DefaultAngle of 0 gives (0,
    // -1), which leads to horizontal strokes.
    const double a = (double(St.DefaultAngle) + 90.0) * kPi / 180.0;
    const float dx = float(std::cos(a)), dy = float(-std::sin(a));
    const float Dw = St.DefaultWeight * Tr;
    float Vk = 0;
    TCPPlane Ps;
    if (St.Vortex > 0) {
        const float Sc = St.SwirlScale * 2.5f * U;
        Ps.resize(n);
        ParFor(H, [&](int y0, int y1) {
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const float X = float(x) + OffX, Y = float(y) + OffY;
                    Ps[size_t(y) * W + x] = ValueNoise(X / Sc, Y / Sc, St.Seed + 102) +
                                            0.35f * ValueNoise(X * 2 / Sc, Y * 2 / Sc, St.Seed + 103);
                }
        });
        GaussBlur(Ps, W, H, 0.2f * Sc, Team);
        // Noise and picture brightness are brought to deviations of 1 and 0.7 before they are
        // added, so the contrast of the picture does not decide how much each contributes.
        Standardise(Ps, 1.0f, *this);
        TCPPlane T = GaussBlurred(L, W, H, St.SwirlScale * 0.15f * U, Team);
        Standardise(T, 0.7f, *this);
        for (size_t j = 0; j < n; ++j) Ps[j] += T[j];
        float g = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                float px, py;
                Grad(Ps.data(), W, H, x, y, px, py);
                g += px * px + py * py;
            }
        g /= float(N);
        // Dividing by the field's mean squared gradient makes the average pull of the vortices
        // Vortex times that of the picture, whatever the noise scale.
        Vk = St.Vortex * Tr / std::max(1e-12f, g);
    }
    FlowC.resize(n);
    FlowS.resize(n);
    const float swirl = St.Swirl, swScale = St.SwirlScale * U;
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                float e = E[i] + 0.5f * E2[i] + Dw * dx * dx;
                float f = F[i] + 0.5f * F2[i] + Dw * dx * dy;
                float g = G[i] + 0.5f * G2[i] + Dw * dy * dy;
                if (Vk > 0) {
                    float px, py;
                    Grad(Ps.data(), W, H, x, y, px, py);
                    // Vortices act mainly in calm areas. Where the wide energy equals 0.12 Tr, ee
                    // is 1 and the factor 0.55; near strong edges it sinks towards 0.1.
                    const float ee = (E2[i] + G2[i]) / (Tr * 0.12f);
                    const float w = Vk * (0.9f / (ee * ee + 1) + 0.1f);
                    e += w * px * px, f += w * px * py, g += w * py * py;
                }
                const float m = std::sqrt((e - g) * (e - g) + 4 * f * f);
                float c = 0, s = 0;
                if (!(m < 1e-12f)) {
                    // The minus signs turn the gradient axis into the edge axis. A vertical edge
                    // has e = 1 and f = g = 0, so c = -1 and s = 0: a doubled angle of 180
                    // degrees, a stroke at 90. Where no axis stands out, both stay 0.
                    c = -(e - g) / m;
                    s = -2 * f / m;
                    if (swirl != 0) {
                        const float z = FractalNoise((float(x) + OffX) / swScale, (float(y) + OffY) / swScale,
                                                     St.Seed + 101);
                        // The turn is doubled because c and s hold the doubled angle. With swirl 1
                        // and z = 0.75 the stroke direction turns by 0.5 radians.
                        const double b = std::atan2(double(s), double(c)) + 2.0 * (double(swirl) * (z - 0.5) * 2.0);
                        c = float(std::cos(b));
                        s = float(std::sin(b));
                    }
                }
                FlowC[i] = c, FlowS[i] = s;
            }
    });
}

void TPainter::MakeDir() {
    Dir = NewSharedPlane<uint8_t>(size_t(N));
    uint8_t* d = Dir->data();
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
            const float c = FlowC[j], s = FlowS[j];
            if (std::fabs(c) + std::fabs(s) < 1e-6f) {
                d[j] = 0;
                continue;
            }
            double t = std::atan2(double(s), double(c)) * 0.5;
            if (t < 0) t += kPi;
            // A half turn is split into 256 steps, since a stroke direction has no sign. Rounding
            // may reach 256, which the mask takes to 0, the same direction; 90 degrees is stored
            // as 128.
            d[j] = uint8_t(platform::RoundI(t * 256.0 / kPi) & 255);
        }
    });
}

// Swapping with an empty temporary gives the memory back, which clear() would not do. After this
// call the scene, importance and flow are available only as bytes, so code that reads the float
// planes has to run earlier.
void TPainter::Shrink() {
    for (int c = 0; c < 3; ++c) SceneB[c] = Bytes(Scene[c], *this);
    ImpB = Bytes(Imp, *this);
    if (!Flesh.empty()) {
        FleshB = Bytes(Flesh, *this);
        TCPPlane().swap(Flesh);
    }
    if (!SkyP.empty()) {
        // Only SkyP is tested, so WatP has to be filled whenever SkyP is.
        SkyB = Bytes(SkyP, *this);
        WatB = Bytes(WatP, *this);
        TCPPlane().swap(SkyP);
        TCPPlane().swap(WatP);
    }
    if (!SalP.empty()) {
        SalB = Bytes(SalP, *this);
        TCPPlane().swap(SalP);
    }
    for (auto& s : Scene) TCPPlane().swap(s);
    TCPPlane().swap(Imp);
    // MakeDir reads FlowC and FlowS, so they can be released only after it.
    MakeDir();
    TCPPlane().swap(FlowC);
    TCPPlane().swap(FlowS);
}

// A point outside takes the direction of the nearest border pixel. The result covers only half a
// turn, so a caller following a path has to flip it to match its last step.
void TPainter::FlowAt(float X, float Y, float& DX, float& DY) const {
    const int x = std::clamp(int(X), 0, W - 1), y = std::clamp(int(Y), 0, H - 1);
    Tan(y * W + x, DX, DY);
}

void TPainter::Tan(int j, float& DX, float& DY) const {
    const uint8_t k = (*Dir)[size_t(j)];
    DX = CPTables().AngCos[k];
    DY = CPTables().AngSin[k];
}

// Blends the four nearest values of a 512 x 512 tile that repeats through the mask. The cast cuts
// towards zero, so the fractions lie in 0 to 1 only for coordinates that are not negative.
float TPainter::GrainAt(float GX, float GY) const {
    const int a = int(GX), b = int(GY);
    const float fx = GX - float(a), fy = GY - float(b);
    const float* g = Grain->data();
    auto at = [g](int x, int y) { return g[size_t(uint32_t(y) & 511u) * 512u + (uint32_t(x) & 511u)]; };
    return (at(a, b) * (1 - fx) + at(a + 1, b) * fx) * (1 - fy) + (at(a, b + 1) * (1 - fx) + at(a + 1, b + 1) * fx) * fy;
}

float TPainter::Field(float X, float Y, float Scale, int32_t ASeed) const {
    const float k = 1.0f / (Scale * U);
    // Noise of 0.5 maps to 0 and 0.75 to 0.9; values further out are cut at -1 and 1. The offset
    // goes in before scaling, so parts of one picture share one field.
    const float v = (FractalNoise((X + OffX) * k, (Y + OffY) * k, ASeed + St.Seed) - 0.5f) * 3.6f;
    return std::clamp(v, -1.0f, 1.0f);
}

TCPPlane TPainter::ScenePlane(int c) const {
    TCPPlane p(static_cast<size_t>(N));
    const uint8_t* s = SceneB[c]->data();
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) p[j] = float(s[j]) / 255.0f;
    });
    return p;
}

// Starts from the byte scene, so Shrink must have run. New planes are built and then put in place
// of the old ones, which leaves a plane still held elsewhere unchanged.
void TPainter::SetReference(float Sigma) {
    RefSigma = Sigma;
    for (int c = 0; c < 3; ++c) {
        auto r = std::make_shared<TCPPlane>(ScenePlane(c));
        GaussBlur(*r, W, H, Sigma, Team);
        Ref[c] = std::move(r);
    }
}

// A point outside returns false and leaves R, G and B untouched. The test is made on the floats
// because the cast would turn -0.5 into column 0.
bool TPainter::RefAt(float X, float Y, float& R, float& G, float& B) const {
    if (X < 0 || Y < 0 || X >= float(W) || Y >= float(H)) return false;
    const size_t j = size_t(int(Y)) * W + size_t(int(X));
    R = (*Ref[0])[j], G = (*Ref[1])[j], B = (*Ref[2])[j];
    return true;
}
