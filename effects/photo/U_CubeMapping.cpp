/*
 * Prepares per-channel lookups for a cube table and maps 8-bit pixels through them.
 * MakeCubeSampler does the domain scaling once for all 256 input levels, so that MapCubeRow can
 * hand ready offsets and fractions to the row mapper.
 */
#include "effects/photo/U_CubeReader.h"
#include "core/U_ParallelFor.h"
#include "gfx/Surface.h"
#include <algorithm>

static_assert(sizeof(TLUTRGBf) == 3 * sizeof(float), "the lattice is read as plain floats");

TCubeSampler MakeCubeSampler(std::shared_ptr<const TCubeTable> table, float intensity) {
    TCubeSampler s;
    s.Table = std::move(table);
    s.Intensity = std::clamp(intensity, 0.f, 1.f);
    const TCubeTable none;
    const TCubeTable& t = s.Table ? *s.Table : none;
    const int n = t.Size;
    const float top = float(std::max(0, n - 1));
    const float mins[3] = {t.DomainMin.R, t.DomainMin.G, t.DomainMin.B};
    const float maxs[3] = {t.DomainMax.R, t.DomainMax.G, t.DomainMax.B};
    // Offsets count floats, three per node, with red varying fastest, then green, then blue.
    const int strides[3] = {3, 3 * n, 3 * n * n};
    for (int c = 0; c < 3; ++c) {
        const float span = maxs[c] - mins[c];
        const float inv = span > 0 ? 1.f / span : 1.f;
        for (int i = 0; i < 256; ++i) {
            float x = (float(i) / 255.f - mins[c]) * inv * top;
            if (!(x > 0)) x = 0;  // also NaN
            if (x > top) x = top;
            const int lo = int(x);
            // For n = 33 and a domain of 0 to 1, level 128 lands at 16.06: node 16, fraction 0.06,
            // offset 48 for red and 1584 for green.
            s.Axis[c].Lo[i] = lo * strides[c];
            s.Axis[c].Frac[i] = x - float(lo);
            // The last node has no upper neighbour; a step of 0 keeps reads inside the lattice.
            s.Axis[c].Up[i] = lo < n - 1 ? strides[c] : 0;
        }
    }
    return s;
}

void MapCubeRow(const TCubeSampler& s, const uint8_t* src, uint8_t* dst, int count) {
    TetraMapRow(reinterpret_cast<const float*>(s.Table->Lattice.data()), s.Axis[0], s.Axis[1], s.Axis[2],
                s.Intensity, src, dst, count);
}
gfx::ImagePtr MapLUTToImage(const gfx::ImagePtr& source, std::shared_ptr<const TCubeTable> table,
                            int intensity) {
    if (!source || !table || !table->valid()) return nullptr;
    const int w = source->width(), h = source->height();
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(w, h);
    if (!out) return nullptr;
    // The intensity is a percentage here, while the sampler takes 0 to 1.
    const TCubeSampler s = MakeCubeSampler(std::move(table), float(intensity) / 100.f);
    uint8_t* dst = out->pixels();
    const size_t drb = out->rowBytes();
    ParallelFor(0, h, [&](int y) { MapCubeRow(s, source->row(y), dst + size_t(y) * drb, w); });
    return out->snapshot();
}
