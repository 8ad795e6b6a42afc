/*
 * Holds what outlives a single run: per-thread settings for nested calls, the dump folder and one
 * cached histogram set. Begin copies the dump folder, so changing it later does not affect a run
 * already begun. The folder has its own mutex, while the cache is guarded by the effect lock.
 */
#include "vector/U_VectorizeRun.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include <algorithm>
#include <mutex>

namespace vectorize {

thread_local bool ThreadVectHistOnly = false;
thread_local bool ThreadVectInnerPass = false;
thread_local uint64_t ThreadVectWholeId = 0;
thread_local int ThreadVectProgLo = 0;
thread_local int ThreadVectProgSpan = 0;

namespace {
std::mutex g_folderLock;
QString g_dumpFolder;
QString g_histKey;
THistogram g_histCache;
}  // namespace

void TVectorizeRun::Begin(int width, int height) {
    w = width;
    h = height;
    DumpFolder = VectDumpFolder();
    StartTick = EffectTick();
    // DumpsOn reads DumpFolder, so the folder must be copied before this line.
    Timing.reset(DumpsOn() ? new QStringList : nullptr);
    MergeDumpPass = 0;
    SliverDump.clear();
}

THueChroma HueAndChroma(int r, int g, int b) {
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    THueChroma hc;
    hc.Chroma = mx - mn;
    if (hc.Chroma == 0) return hc;
    const float c = float(hc.Chroma);
    float h;
    if (r == mx)
        h = 60.0f * (float(g - b) / c);
    else if (g == mx)
        h = 60.0f * (float(b - r) / c + 2.0f);
    else
        h = 60.0f * (float(r - g) / c + 4.0f);
    // With red largest and blue above green the value is negative: (200, 100, 150) gives 60 * -0.5
    // = -30, stored as 330.
    if (h < 0) h += 360.0f;
    hc.Hue = h;
    return hc;
}

QString VectDumpFolder() {
    std::lock_guard<std::mutex> g(g_folderLock);
    return g_dumpFolder;
}

void SetVectDumpFolder(const QString& folder) {
    std::lock_guard<std::mutex> g(g_folderLock);
    g_dumpFolder = folder;
}

bool LookupVectHistCache(const QString& key, THistogram& out) {
    std::lock_guard<std::recursive_mutex> g(EffectLock());
    // An empty weight plane means nothing is stored, whatever the key; out then stays untouched.
    if (g_histKey != key || g_histCache[0].empty()) return false;
    out = g_histCache;
    return true;
}

void StoreVectHistCache(const QString& key, const THistogram& hist) {
    THistogram copy = hist;  // copied outside the lock; a failed copy leaves the cache as it was
    std::lock_guard<std::recursive_mutex> g(EffectLock());
    g_histKey = key;
    g_histCache = std::move(copy);
}

void ClearVectHistCacheForTesting() {
    std::lock_guard<std::recursive_mutex> g(EffectLock());
    g_histKey.clear();
    for (auto& a : g_histCache) a.clear();
}

}  // namespace vectorize
