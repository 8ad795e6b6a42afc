/*
 * Converts single colours between RGB and hue, saturation and value; both functions are stateless,
 * take their inputs by value and hand results back through references.
 */
#include "painters/U_CPColor.h"
#include <algorithm>
#include <cmath>

void RGBToHSV(float R, float G, float B, float& H, float& S, float& V) {
    const float mx = std::max(R, std::max(G, B));
    const float mn = std::min(R, std::min(G, B));
    const float d = mx - mn;
    V = mx;
    S = mx > 0 ? d / mx : 0.0f;
    // Greys leave here, before the divisions by d.
    if (d <= 0) {
        H = 0;
        return;
    }
    float h;
    if (mx == R)
        h = (G - B) / d / 6.0f;
    else if (mx == G)
        h = ((B - R) / d + 2.0f) / 6.0f;
    else
        h = ((R - G) / d + 4.0f) / 6.0f;
    // Goes negative in the red sector when B exceeds G: (1, 0, 0.5) gives -0.5 / 6, about -0.083,
    // which wraps to 0.917.
    if (h < 0) h += 1.0f;
    H = h;
}

void HSVToRGB(float H, float S, float V, float& R, float& G, float& B) {
    float h = H - std::floor(H);
    h *= 6.0f;
    int i = int(std::floor(h));
    const float f = h - float(i);
    i = ((i % 6) + 6) % 6;  // h rounded up to 6.0 at the top of the turn
    const float p = V * (1.0f - S);
    const float q = V * (1.0f - S * f);
    const float t = V * (1.0f - S * (1.0f - f));
    switch (i) {
        case 0: R = V, G = t, B = p; break;
        case 1: R = q, G = V, B = p; break;
        case 2: R = p, G = V, B = t; break;
        case 3: R = p, G = q, B = V; break;
        case 4: R = t, G = p, B = V; break;
        default: R = V, G = p, B = q; break;
    }
}
