/*
 * Re-colours a picture through a lookup table derived from two colour samples, one of the whole
 * picture and one of a reference. A run settles on both pictures, looks for a table under their
 * identities and four settings, builds one when there is no match, then maps the rows. The sample
 * and table caches are shared between runs and touched only under EffectLock, while sampling and
 * building happen outside it. Loading a reference and publishing swatches go through the
 * user-interface thread.
 */
#include "effects/photo/U_PaletteTransferEffect.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_ColourRuns.h"
#include "gfx/Sampling.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Colour caches, under EffectLock. Image identities are never reused, so they key safely.
struct TSampleSlot {
    uint64_t id = 0;
    std::shared_ptr<const TSampleBytes> sample;
};
TSampleSlot g_samples[2];

// Holds what the table depends on. Intensity is absent because it is applied while mapping rows,
// so moving that slider reuses the table.
struct TTableKey {
    uint64_t whole = 0, ref = 0;
    int p2 = 0, p3 = 0, p4 = 0, p5 = 0;
    bool operator==(const TTableKey&) const = default;
};
struct TTableCache {
    // Keeps the all-zero default key from counting as a match before a table has been stored.
    bool filled = false;
    TTableKey key;
    std::shared_ptr<const TTransferTable> table;
    std::vector<uint32_t> palette;
};
TTableCache g_table;
std::atomic<int> g_builds{0};

// Handed out in place of null, so PaletteTransfer can dereference a sample without testing it.
const std::shared_ptr<const TSampleBytes> kNoSample = std::make_shared<const TSampleBytes>();

}  // namespace

TPaletteTransferHooks& PaletteTransferHooks() {
    static TPaletteTransferHooks hooks;
    return hooks;
}

std::shared_ptr<const TSampleBytes> GetPaletteSample(const gfx::ImagePtr& image, int slot) {
    if (!image || slot < 0 || slot > 1 || image->width() <= 0 || image->height() <= 0) return kNoSample;
    const uint64_t id = image->uniqueId();
    {
        std::lock_guard lock(EffectLock());
        const TSampleSlot& s = g_samples[slot];
        // An empty sample is not a hit: a picture without enough opaque pixels is sampled again on
        // each call.
        if (s.id == id && s.sample && !s.sample->empty()) return s.sample;
    }
    const int W = image->width(), H = image->height();
    // Shrinks but never enlarges: 4000 x 3000 gives 0.05 and 200 x 150. A 5000 x 10 strip would
    // round to height 0, hence the lower limit of 1.
    const double scale = std::min(1.0, 200.0 / std::max(W, H));
    const int w = std::max(1, platform::RoundI(W * scale)), h = std::max(1, platform::RoundI(H * scale));
    const gfx::ImagePtr small = gfx::Resize(*image, w, h, gfx::SamplingOptions::Medium());
    if (!small) return kNoSample;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    if (!small->readPixels(px.data(), size_t(w) * 4, w, h, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Unpremul))
        return kNoSample;
    auto sample = std::make_shared<TSampleBytes>();
    sample->reserve(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t* p = &px[i * 4];
        if (p[3] < 128) continue;
        sample->push_back(p[2]);
        sample->push_back(p[1]);
        sample->push_back(p[0]);
    }
    // The lock was released while sampling, so two runs may both miss; the later store wins and
    // each returns its own sample.
    std::lock_guard lock(EffectLock());
    g_samples[slot] = {id, sample};
    return sample;
}

int PaletteTableBuildsForTesting() { return g_builds.load(); }

void ClearPaletteCachesForTesting() {
    std::lock_guard lock(EffectLock());
    g_samples[0] = g_samples[1] = TSampleSlot();
    g_table = TTableCache();
    g_builds = 0;
}

TPaletteTransferSettings PaletteTransferSettings(int P1, int P2, int P3, int P4, int P5) {
    // Only the intensity is limited here (250 becomes 1.0); the table builder clamps the others.
    return {float(std::clamp(P1, 0, 100)) / 100.f, P2, P3, P4, P5};
}

void PaletteTransfer(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview) {
    if (!Source) return;
    const TPaletteTransferSettings st = PaletteTransferSettings(P1, P2, P3, P4, P5);
    // A preview or an effect-brush run works on a part: the table comes from the whole picture.
    const bool crop = Preview || KeptPictureOverride() != nullptr;
    gfx::ImagePtr whole = crop ? CurrentRunContext().WholeSource : nullptr;
    if (!whole) whole = Source;
    gfx::ImagePtr ref = RunOptions().FPaletteRefImage;
    if (!ref && PaletteTransferHooks().LoadPaletteReference) {
        // No reference chosen yet: the window loads its stored or built-in one for this and later runs.
        RunOnUiSync([&] {
            if (!Work().FPaletteRefImage) PaletteTransferHooks().LoadPaletteReference(QString());
            // Writing to the local through the reference capture relies on RunOnUiSync returning
            // only after the call has finished.
            ref = Work().FPaletteRefImage;
        });
    }
    if (!ref) {
        colourruns::PassThrough(Source, Dest);
        return;
    }
    if (!Preview) SafeUpdateProgress(5);

    const TTableKey key{whole->uniqueId(), ref->uniqueId(), st.Colors, st.Distribution, st.Tone,
                             st.Saturation};
    std::shared_ptr<const TTransferTable> table;
    std::vector<uint32_t> palette;
    {
        std::lock_guard lock(EffectLock());
        if (g_table.filled && g_table.key == key) {
            // Sharing ownership keeps this table alive for the run even if another run replaces
            // the cache entry.
            table = g_table.table;
            palette = g_table.palette;
        }
    }
    if (!table) {
        const auto src = GetPaletteSample(whole, 0), refs = GetPaletteSample(ref, 1);
        ++g_builds;
        auto built = std::make_shared<const TTransferTable>(
            BuildPaletteTransferLUT(*src, *refs, st.Colors, st.Distribution, st.Tone, st.Saturation, palette));
        // An empty result is not cached: the previous entry stays and the next run tries again.
        // The build counter has already counted the attempt.
        if (!built->empty()) {
            table = built;
            std::lock_guard lock(EffectLock());
            g_table = {true, key, table, palette};
        }
    }
    if (!table) {
        colourruns::PassThrough(Source, Dest);
        return;
    }
    if (!Preview) SafeUpdateProgress(10);
    // The palette is captured by value because the queued call may run after this function has
    // returned. It is published on a cache hit too.
    QueueOnUi([palette] {
        Work().FPaletteSwatches = palette;
        if (PaletteTransferHooks().PaletteSwatchesChanged) PaletteTransferHooks().PaletteSwatchesChanged();
    });

    const float amount = st.Amount;
    colourruns::MapRows(Source, Dest, [&](const uint8_t* src, uint8_t* dst, int w) {
        ApplyPaletteTransferLUT(*table, src, dst, w, amount);
    });
    colourruns::FinishRun(Dest, Preview);
}
