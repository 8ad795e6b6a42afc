/*
 * Recolours a picture through a cube table and then optionally adjusts the result in place.
 * ApplyLUT takes the table bytes or file path from the run's options, gets the parsed table from
 * LUTForRun, maps the rows through a sampler and hands the destination to AfterPass. Without a
 * usable table the source is passed through unchanged. The one-entry cache is shared between runs
 * and is read and written under EffectLock.
 */
#include "effects/photo/U_ApplyLUT.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include "core/U_RunContext.h"
#include "effects/photo/U_ColourRuns.h"
#include "gfx/Filters.h"
#include <QDateTime>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// The last valid table. Text tables are recognised by their bytes, files by path, size and
// modification time, so a table edited on disk or a new text at a reused address is read again.
struct TLUTCache {
    // A cached table has either data or path set, never both; the empty one tells which kind of
    // source it came from.
    QByteArray data;
    QString path;
    qint64 size = -1;
    QDateTime modified;
    std::shared_ptr<const TCubeTable> table;
};
TLUTCache g_cache;  // under EffectLock
// Atomic because it is incremented outside the lock.
std::atomic<int> g_parses{0};

}  // namespace

std::shared_ptr<const TCubeTable> LUTForRun(const QByteArray& data, const QString& filePath) {
    const bool fromData = !data.isEmpty();
    QFileInfo fi;
    if (!fromData) {
        if (filePath.isEmpty()) return nullptr;
        fi = QFileInfo(filePath);
        if (!fi.exists()) return nullptr;
    }
    const qint64 size = fromData ? data.size() : fi.size();
    const QDateTime modified = fromData ? QDateTime() : fi.lastModified();
    {
        std::lock_guard lock(EffectLock());
        // Bytes are compared by content, so the size and time fields matter for files alone.
        const bool hit = fromData ? (g_cache.path.isEmpty() && g_cache.data == data)
                                  : (g_cache.path == filePath && g_cache.size == size && g_cache.modified == modified);
        if (hit && g_cache.table) return g_cache.table;
    }
    // Parsing runs without the lock, so a slow file does not hold up other users of it. Two
    // simultaneous misses may both parse; the later one to store its table wins.
    ++g_parses;
    auto table = std::make_shared<const TCubeTable>(fromData ? ParseCube(data) : LoadCubeFromFile(filePath));
    // An invalid table is not stored: the previous entry survives, and the same bad source is
    // parsed again on the next call.
    if (!table->valid()) return nullptr;
    std::lock_guard lock(EffectLock());
    g_cache.data = fromData ? data : QByteArray();
    g_cache.path = fromData ? QString() : filePath;
    g_cache.size = size;
    g_cache.modified = modified;
    g_cache.table = table;
    // Shared ownership keeps this table alive for its run even if another run replaces the cache
    // entry.
    return table;
}

int LUTParseCountForTesting() { return g_parses.load(); }

void ClearLUTCacheForTesting() {
    std::lock_guard lock(EffectLock());
    g_cache = TLUTCache();
    g_parses = 0;
}

namespace {

// Brightness, contrast and saturation as one colour matrix, then a blur (P4 below 50) or a
// sharpening (above 50).
void AfterPass(gfx::Surface& dest, const TLUTSettings& st) {
    const int p2 = st.Luminosity, p3 = st.Contrast, p4 = st.BlurSharpen, p5 = st.Saturation;
    const float b = float(p2 - 50) / 200.f, c = float(p3) / 50.f, s = float(p5) / 50.f;
    // Both strengths are zero at 50 and at most one is positive: P4 = 0 gives a sigma of 10, P4 =
    // 80 gives a = 1.
    const float sigma = p4 < 50 ? float(50 - p4) / 5.f : 0.f;
    const float a = p4 > 50 ? float(p4 - 50) / 30.f : 0.f;
    gfx::ColorMatrix m;
    if (std::fabs(c - 1) > 0.001f) {
        m.m[0] = m.m[6] = m.m[12] = c;
        // Scales around mid-grey: P3 = 30 gives c = 0.6 and an offset of 0.2, and 0.5 * 0.6 + 0.2
        // is 0.5 again.
        m.m[4] = m.m[9] = m.m[14] = (1 - c) * 0.5f;
    }
    if (std::fabs(b) > 0.001f) {
        m.m[4] += b;
        m.m[9] += b;
        m.m[14] += b;
    }
    if (std::fabs(s - 1) > 0.001f) m = gfx::ColorMatrix::Saturation(s) * m;
    const int w = dest.width(), h = dest.height();
    uint8_t* px = dest.pixels();
    const size_t rb = dest.rowBytes();
    gfx::ApplyColorMatrixPixels(px, rb, px, rb, w, h, m);
    if (sigma > 0) {
        gfx::GaussianBlurPixels(px, rb, px, rb, w, h, sigma, sigma, gfx::TileMode::Decal);
    } else if (a > 0) {
        // The kernel reads neighbouring pixels, so it works from a copy; otherwise already
        // sharpened rows would feed into the following ones.
        const std::vector<uint8_t> copy(px, px + rb * size_t(h));
        gfx::Kernel3x3 k;
        k.k = {0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0};
        k.convolveAlpha = true;
        k.edge = gfx::TileMode::Clamp;
        gfx::Convolve3x3Pixels(copy.data(), rb, px, rb, w, h, k);
    }
}

}  // namespace

TLUTSettings LUTSettings(int P1, int P2, int P3, int P4, int P5) {
    // Four zeros count as "not set". Taken literally they would mean contrast 0 and brightness
    // -0.25, a flat dark grey. A single zero among other values is applied as it stands.
    const bool neutral = (P2 == 0 && P3 == 0 && P4 == 0 && P5 == 0) || (P2 == 50 && P3 == 50 && P4 == 50 && P5 == 50);
    return {float(P1) / 100.f, P2, P3, P4, P5, !neutral};
}

void ApplyLUT(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
              bool Preview) {
    if (!Source) return;
    const TLUTSettings st = LUTSettings(P1, P2, P3, P4, P5);
    const TEffectOptions& opt = RunOptions();
    const QByteArray data = opt.FLUTData;
    const QString path = opt.FLUTFilePath;
    if (data.isEmpty() && (path.isEmpty() || !QFileInfo::exists(path))) {
        colourruns::PassThrough(Source, Dest);
        return;
    }
    if (!Preview) SafeUpdateProgress(5);
    const std::shared_ptr<const TCubeTable> table = LUTForRun(data, path);
    if (!table) {
        colourruns::PassThrough(Source, Dest);
        return;
    }
    if (!Preview) SafeUpdateProgress(10);

    const TCubeSampler sampler = MakeCubeSampler(table, st.Intensity);
    colourruns::MapRows(Source, Dest, [&](const uint8_t* src, uint8_t* dst, int w) { MapCubeRow(sampler, src, dst, w); });

    // Has to follow the mapping, since it reads and rewrites the mapped pixels in Dest.
    if (st.AfterPass) AfterPass(Dest, st);
    colourruns::FinishRun(Dest, Preview);
}
