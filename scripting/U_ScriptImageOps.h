#pragma once
// Picture operations of scripts that are not effects: blending, anchored text, watermarks and
// picture frames. Pure functions: an immutable picture in, a new one out (or the input itself
// when they cannot work); safe on any thread. Text needs a QGuiApplication.
#include "gfx/Image.h"
#include "gfx/Paint.h"
#include "scripting/U_Scripts.h"
#include <QRect>
#include <QString>
#include <cstdint>

// Near edge of an object of extent e placed at v along a side of length L: in percent, left of
// 50 % the near edge, right of it the far edge, at 50 % the centre; otherwise v is the near edge.
double ScriptAnchor(double v, bool percent, double L, double e);

// The overlay (stretched to the base's size when it differs) drawn over the base with the opacity
// (0..1) and the blend mode.
gfx::ImagePtr BlendImages(const gfx::ImagePtr& Base, const gfx::ImagePtr& Overlay, float Opacity,
                          gfx::BlendMode Mode);

gfx::ImagePtr DrawScriptText(const gfx::ImagePtr& Picture, double X, double Y, bool XPercent, bool YPercent,
                             const QString& Text, const QString& Family, float Size, const TScriptFontStyle& Style,
                             uint32_t Color, bool Shadow);

// The family when installed, else "Arial" when installed, else empty (the default typeface).
QString ResolveFontFamily(const QString& family);

// Cropped to the pixels of alpha above 8.
gfx::ImagePtr CropToOpaqueBounds(const gfx::ImagePtr& Picture);
// Halved with linear filtering while half the width stays at least TargetWidth.
gfx::ImagePtr DownscaleByHalving(const gfx::ImagePtr& Picture, int TargetWidth);

// The largest watermark file read.
constexpr qint64 kMaxWatermarkFileBytes = 256LL * 1024 * 1024;
gfx::ImagePtr DrawWatermark(const gfx::ImagePtr& Picture, double X, double Y, bool XPercent, bool YPercent,
                            const QString& Path, float WantedWidth, bool WidthPercent, float Alpha);

// The transparent opening of a frame bitmap as left, top, right, bottom (right and bottom
// exclusive); the whole bitmap when its pixels cannot be read.
QRect ScriptFrameWindow(const gfx::Image& Frame);
// The framed picture's size for a W x H picture and margin m, in 64 bits (may exceed any limit).
void ScriptFrameSize(int W, int H, const gfx::Image& Frame, int64_t Margin, int64_t& OutW, int64_t& OutH);
gfx::ImagePtr ApplyScriptFrame(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Frame, int Margin,
                               uint32_t MarginColor);

// True when a w x h picture may be made: each side 1..65535 and the area within the decoders'
// pixel limit.
bool ScriptSurfaceSizeOk(int64_t w, int64_t h);
