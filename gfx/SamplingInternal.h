#pragma once
// Switches of the resampler for the graphics layer's own tests (not for use elsewhere).

namespace gfx::detail {

// Off, axis-aligned resampling runs its plain rows instead of the AVX2 ones (the bytes are the same;
// tests compare the two). On by default.
void SetResampleVectorRows(bool on);

}  // namespace gfx::detail
