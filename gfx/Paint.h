#pragma once
// How a draw looks: colour, antialiasing, fill or stroke, blend mode or custom blender, shader,
// colour filter, image filter and mask filter.
#include "gfx/Filters.h"
#include "gfx/Image.h"
#include "gfx/Sampling.h"
#include "gfx/Types.h"
#include <QPointF>
#include <QTransform>
#include <memory>
#include <vector>

namespace gfx {

enum class BlendMode {
    Clear, Src, Dst, SrcOver, DstOver, SrcIn, DstIn, SrcOut, DstOut, SrcATop, DstATop, Xor, Plus, Modulate,
    Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight, SoftLight, Difference, Exclusion,
    Multiply, Hue, Saturation, Color, Luminosity
};

// Blends one premultiplied pixel s over d by mode (8-bit, the reference used by every draw path).
void BlendPixel(BlendMode mode, const uint8_t* s, uint8_t* d);
// The same over rows: d[i] = lerp(d[i], blend(s[i], d[i]), cov[i] / 255); cov may be null (full).
void BlendRow(BlendMode mode, const uint8_t* s, uint8_t* d, const uint8_t* cov, int n);

// A custom per-pixel blender: result of premultiplied src over dst for a row (coverage is applied
// by the caller afterwards).
class Blender {
public:
    virtual ~Blender() = default;
    virtual void blendRow(const uint8_t* src, const uint8_t* dst, uint8_t* out, int n) const = 0;
};
using BlenderPtr = std::shared_ptr<const Blender>;
// Picks, per pixel, src or dst by Rec. 709 luma of the premultiplied colours (src when its luma is
// >= dst's for lighten, <= for darken) and mixes: out = dst + (picked - dst) * mix on all channels.
BlenderPtr MakeLumaPickBlender(float mix, bool lighten);

// Source colours in place of the paint colour.
struct Shader {
    enum class Kind { Linear, Radial, Image } kind = Kind::Linear;
    // Gradients: colours (unpremultiplied) at positions 0..1 (empty = evenly spread).
    QPointF p0, p1;  // linear: start and end; radial: centre in p0
    double radius = 0;
    std::vector<Color> colors;
    std::vector<float> positions;
    TileMode tileX = TileMode::Clamp, tileY = TileMode::Clamp;
    // Image shader.
    ImagePtr image;
    SamplingOptions sampling;
    QTransform localMatrix;  // shader space -> user space
};
using ShaderPtr = std::shared_ptr<const Shader>;
ShaderPtr MakeLinearGradient(QPointF p0, QPointF p1, std::vector<Color> colors, std::vector<float> pos = {},
                             TileMode tile = TileMode::Clamp);
ShaderPtr MakeRadialGradient(QPointF center, double radius, std::vector<Color> colors, std::vector<float> pos = {},
                             TileMode tile = TileMode::Clamp);
ShaderPtr MakeImageShader(ImagePtr img, TileMode tx, TileMode ty, const SamplingOptions& s = {},
                          const QTransform& local = QTransform());

// Colour filters: a matrix, a blend of a fixed colour by a mode, or two of them composed.
struct ColorFilter {
    enum class Kind { Matrix, Blend, Compose } kind = Kind::Matrix;
    ColorMatrix matrix;
    Color color = 0;
    BlendMode mode = BlendMode::SrcOver;
    std::shared_ptr<const ColorFilter> outer, inner;  // Compose: outer(inner(x))
};
using ColorFilterPtr = std::shared_ptr<const ColorFilter>;
ColorFilterPtr MakeMatrixFilter(const ColorMatrix& m);
ColorFilterPtr MakeBlendFilter(Color c, BlendMode mode);
ColorFilterPtr MakeComposeFilter(ColorFilterPtr outer, ColorFilterPtr inner);
// Applies a colour filter to premultiplied pixels in place.
void ApplyColorFilter(const ColorFilter& f, uint8_t* pixels, size_t rowBytes, int w, int h);

// Image filters, each on the output of its input (null input = the drawn content).
struct ImageFilter {
    enum class Kind { Blur, Convolve, Color, DropShadow, Offset } kind = Kind::Blur;
    float sigmaX = 0, sigmaY = 0;
    TileMode edge = TileMode::Decal;
    Kernel3x3 kernel;
    ColorFilterPtr colorFilter;
    float dx = 0, dy = 0;  // drop shadow and offset
    Color shadowColor = kBlack;
    bool shadowOnly = false;
    std::shared_ptr<const ImageFilter> input;
};
using ImageFilterPtr = std::shared_ptr<const ImageFilter>;
ImageFilterPtr MakeBlurFilter(float sx, float sy, TileMode edge = TileMode::Decal, ImageFilterPtr input = nullptr);
ImageFilterPtr MakeConvolveFilter(const Kernel3x3& k, ImageFilterPtr input = nullptr);
ImageFilterPtr MakeColorImageFilter(ColorFilterPtr cf, ImageFilterPtr input = nullptr);
ImageFilterPtr MakeDropShadowFilter(float dx, float dy, float sx, float sy, Color c, bool shadowOnly = false,
                                    ImageFilterPtr input = nullptr);
ImageFilterPtr MakeOffsetFilter(float dx, float dy, ImageFilterPtr input = nullptr);
// Runs a filter chain over a premultiplied picture; the result has the same size and place.
ImagePtr ApplyImageFilter(const ImageFilter& f, const Image& src);
// How far (pixels) a filter chain may spread content beyond its source.
int ImageFilterMargin(const ImageFilter& f);

enum class PaintStyle { Fill, Stroke, StrokeAndFill };
enum class Cap { Butt, Round, Square };
enum class Join { Miter, Round, Bevel };

class Paint {
public:
    Paint() = default;
    explicit Paint(Color c) : color(c) {}

    Color color = kBlack;
    bool antiAlias = false;
    PaintStyle style = PaintStyle::Fill;
    float strokeWidth = 0;  // 0 = hairline, one device pixel whatever the transform
    Cap cap = Cap::Butt;
    Join join = Join::Miter;
    float miter = 4;
    std::vector<float> dashes;  // on, off, on, off ... lengths; empty = solid
    float dashPhase = 0;
    BlendMode blendMode = BlendMode::SrcOver;
    BlenderPtr blender;  // overrides blendMode when set
    ShaderPtr shader;
    ColorFilterPtr colorFilter;
    ImageFilterPtr imageFilter;
    float maskBlurSigma = 0;  // a Gaussian blur of the shape's coverage (normal style)

    float alphaf() const { return ColorA(color) / 255.0f; }
    void setAlphaf(float a);
    void setColor(Color c) { color = c; }
    void setStroke(float width) { style = PaintStyle::Stroke; strokeWidth = width; }
};

}  // namespace gfx
