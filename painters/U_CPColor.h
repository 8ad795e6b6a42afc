#pragma once
// Hue, saturation and value of the classic painter: components 0..1, hue as a fraction of the
// full turn. Used by the skin mask, the colour pick of the layers, the city view and the pop-art
// portrait.

// V = max; S = (max - min) / max (0 when max = 0); H the hexcone hue in 0..1 (0 when max = min).
void RGBToHSV(float R, float G, float B, float& H, float& S, float& V);
// The hue is wrapped to its fractional part; the six sectors of the hexcone.
void HSVToRGB(float H, float S, float V, float& R, float& G, float& B);
