#pragma once
// The old-painting effects' slider mapping, shared by their bridges and the reader of old
// parameter files.

// Slider value P (limited to 0..100) onto 0..255 through the point (B, A), rounding half up.
int MapSlider(int P, int A, int B);
