#pragma once
// Picture routines shared by several effects and tools: edge-preserving smoothing, sharpening, a
// scaled copy, region copies for tiled loading, clamps, the zip junk-entry filter and the registry
// of where a framed picture's content lies.
#include "core/U_Planes.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>

// Entries that macOS adds to zip archives ("__MACOSX/..." and "._name" resource forks).
bool IsMacJunkZipEntry(const QString& name);

// Copies the part of image starting at (x, y) with bitmap's size (cut to the image) into bitmap;
// bitmap pixels outside the copied part keep their values.
void CopyImageRegionToBitmap(const gfx::ImagePtr& image, gfx::Surface* bitmap, int x, int y);

float ClampSingle(float value, float lo, float hi);
uint8_t ClampByte(int value);

// The image's pixels as one plane of width * height words: its own rows when they follow each
// other without gaps, else a copy of them made in copy (rows in parallel).
const uint32_t* ImagePixelPlane(const gfx::Image& image, TPlane<uint32_t>& copy);
// Whether any of the width * height pixel words of px has an alpha below 255 (rows in parallel).
bool AnyTranslucentPixel(const uint32_t* px, int width, int height);

// A width x height copy drawn with cubic resampling (B = C = 1/3); null for a null image or a
// size that is not positive.
gfx::ImagePtr ResizeImage(const gfx::ImagePtr& image, int width, int height);

// Draws source onto cleared dest through a 3 x 3 sharpening kernel of strength amount / 100 (amount
// limited to 0..100); with source null, dest is sharpened in place. The three trailing values are
// not used.
void SharpenSurface(const gfx::ImagePtr& source, gfx::Surface* dest, int amount, int = 0, int = 0,
                    int = 0);

// Edge-preserving smoothing in place: every non-transparent pixel becomes the weighted mean of the
// non-transparent pixels of its (2 radius + 1) square whose guide colour lies within threshold of
// its own. guide null: self-guided, optionally on a copy reduced by downscale. threads > 0 uses at
// most that many threads (within the pool's limit). progress receives pass / passes at the start of every pass.
void SimilaritySmoothSurface_MT(gfx::Surface* surface, const gfx::ImagePtr& guide, int radius,
                                int threshold, int passes, bool useBilateral, float sigma,
                                float rangeSigma, int threads,
                                const std::function<void(float)>& progress, int downscale);

// Content rectangle of a picture (by identity), for pictures with an added frame. At most 64 are
// remembered; the least recently used is dropped first.
void RememberPictureRect(const gfx::ImagePtr& image, const QRect& r);
// The remembered rectangle, else the whole picture; empty for null.
QRect PictureRectFor(const gfx::ImagePtr& image);
void ClearPictureRectsForTesting();
