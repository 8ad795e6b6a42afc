#pragma once
// Picture rotation for the main window's rotation tools: quarter turns, fine rotation about the
// centre (optionally cropped to the largest upright rectangle inside), and the tilt of a
// photograph estimated from its straight lines.
#include "gfx/Image.h"

// The picture turned by a quarter; null when image is null.
gfx::ImagePtr RotateImage90(const gfx::ImagePtr& image, bool clockwise);

// Size of a w x h picture rotated by angleDeg: the bounding box, or with crop the largest upright
// rectangle inside the rotated picture. Each side at least 1.
void RotatedSize(int w, int h, float angleDeg, bool crop, int& newW, int& newH);

// Rotates about the centre (positive angles turn clockwise on screen) onto RotatedSize; corners
// outside the picture stay transparent. fast selects nearest sampling instead of cubic Mitchell.
// Answers the input itself when it is null or |angleDeg| < 0.001.
gfx::ImagePtr RotateImage(const gfx::ImagePtr& image, float angleDeg, bool fast, bool crop);

// A detected line segment: deviation in degrees from vertical (or horizontal), centroid offset from
// the picture's centre across the lines, length in pixels.
struct TSeg {
    float Dev = 0, Pos = 0, Weight = 0;
};

// Robust fit of Dev as a straight line in Pos; angle is the fitted deviation at the centre. False
// when there is no segment or no weight.
bool FitSkewLine(const TSeg* segs, int count, float& angle, float& totalWeight, float& sigma);

// The tilt in degrees in the rotation sense of RotateImage (the caller turns by the negated
// result); 0 when nothing reliable is found.
float DetectSkewAngle(const gfx::ImagePtr& image);
