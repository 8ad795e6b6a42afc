/*
 * Converts tile sets between their float fields and whole slider positions, draws random sets, and
 * builds, restores, merges and stores the list the gallery shows. That list is one vector with the
 * built-in sets in front and the user's sets behind; StoreChoice and MergeLoadedSets find the
 * boundary from the caller's builtInCount, so the front part must keep its order and length. A set
 * is recognised by Kind plus exact Name. Stored sets are separate const copies, so edits to the
 * list reach the options when StoreChoice runs.
 */
#include "app/doc/U_TruchetRules.h"
#include "platform/Numeric.h"
#include <QFileInfo>
#include <algorithm>
#include <memory>

namespace truchet_gallery {

namespace {
// Rounds instead of truncating: 0.29f times 100 lies just under 29 and would otherwise show as 28.
int Slider(float v, int hi) { return std::clamp(platform::RoundI(double(v) * 100.0), 0, hi); }

// A whole number in lo..hi, both included.
int Between(QRandomGenerator& rnd, int lo, int hi) { return lo >= hi ? lo : lo + int(rnd.bounded(hi - lo + 1)); }

// Inclusive ranges for one style: bands as a count, the rest in hundredths. Equal ends fix the
// value, and Between then takes no number from the generator.
struct TStyleRow {
    int BandsLo, BandsHi, WeightLo, WeightHi, FillLo, FillHi, JitterLo, JitterHi;
};
// The third row, for example, gives 1 to 5 bands, weight 0.05 to 0.16, no fill and jitter up to
// 0.30. The row count must match the bounded(6) in RandomTileSet.
constexpr TStyleRow kStyleRows[6] = {
    {4, 8, 2, 6, 0, 0, 60, 100},    {1, 2, 18, 38, 0, 0, 50, 100}, {1, 5, 5, 16, 0, 0, 0, 30},
    {1, 3, 0, 6, 55, 100, 60, 100}, {1, 4, 6, 20, 25, 90, 40, 100}, {1, 8, 0, 40, 0, 100, 0, 100},
};
constexpr float kCurvatures[6] = {0.0f, 0.25f, 0.46f, 0.62f, 0.85f, 1.0f};
}  // namespace

TSliders SlidersFor(const TTruchetTileSet& set) {
    TSliders s;
    s.Bands = std::clamp(int(set.Bands), 1, 8);
    s.Weight = Slider(set.Weight, 40);
    s.Curve = Slider(set.Curvature, 100);
    s.Fill = Slider(set.Fill, 100);
    s.Jitter = Slider(set.Jitter, 100);
    return s;
}

// Clamps again, so a set never takes an out-of-range position. A weight of 0.55 shows as 40 and is
// written back as 0.40.
void ApplySliders(TTruchetTileSet& set, const TSliders& s) {
    set.Bands = std::clamp(s.Bands, 1, 8);
    set.Weight = float(std::clamp(s.Weight, 0, 40)) / 100.0f;
    set.Curvature = float(std::clamp(s.Curve, 0, 100)) / 100.0f;
    set.Fill = float(std::clamp(s.Fill, 0, 100)) / 100.0f;
    set.Jitter = float(std::clamp(s.Jitter, 0, 100)) / 100.0f;
}

TRowStates RowStatesFor(TTruchetKind k) {
    using K = TTruchetKind;
    TRowStates r;
    r.Bands = k != K::tkTriangle;
    // Kinds are listed by exclusion, so a newly added kind gets the row until it is named here.
    r.Curve = !(k == K::tkDiagonal || k == K::tkStep || k == K::tkHatch || k == K::tkWeave || k == K::tkBeads);
    r.Fill = !(k == K::tkDiagonal || k == K::tkStep || k == K::tkSaw || k == K::tkHatch || k == K::tkWeave ||
               k == K::tkSpiral || k == K::tkPinwheel || k == K::tkFan);
    return r;
}

int32_t RandomSeed(QRandomGenerator& rnd) { return int32_t(rnd.bounded(2147483647)); }

TTruchetTileSet RandomTileSet(const TTruchetTileSet& from, QRandomGenerator& rnd) {
    using K = TTruchetKind;
    TTruchetTileSet t = from;
    const TStyleRow& row = kStyleRows[rnd.bounded(6)];
    int k = int(rnd.bounded(16));
    // The draw 0..15 is spread over 17 values by moving Weave's number and those above it up by
    // one. This needs the kinds numbered 0 to 16 without gaps.
    if (k >= int(K::tkWeave)) ++k;  // every kind but Weave
    t.Kind = K(k);
    t.Bands = Between(rnd, row.BandsLo, row.BandsHi);
    t.Weight = float(Between(rnd, row.WeightLo, row.WeightHi)) / 100.0f;
    t.Fill = float(Between(rnd, row.FillLo, row.FillHi)) / 100.0f;
    t.Jitter = float(Between(rnd, row.JitterLo, row.JitterHi)) / 100.0f;
    t.Curvature = kCurvatures[rnd.bounded(6)];
    if (rnd.bounded(2) == 0)
        t.Curvature = std::clamp(t.Curvature + float(Between(rnd, -10, 10)) / 100.0f, 0.0f, 1.0f);
    if (t.Kind == K::tkTriangle) {
        t.Bands = 1;
        t.Fill = 1;
    }
    if (t.Kind == K::tkPetal || t.Kind == K::tkBeads) t.Fill = 1;
    const bool lineKind = t.Kind == K::tkDiagonal || t.Kind == K::tkStep || t.Kind == K::tkSaw || t.Kind == K::tkHatch ||
                          t.Kind == K::tkSpiral || t.Kind == K::tkPinwheel || t.Kind == K::tkFan;
    // These kinds have no fill row in RowStatesFor, so a thin line cannot be made up for by fill;
    // rows that start at weight 0 need this floor.
    if (lineKind) t.Weight = std::max(t.Weight, 0.05f);
    else if (t.Weight < 0.02f && t.Fill < 0.05f) t.Weight = 0.1f;  // never an invisible tile
    t.Seed = RandomSeed(rnd);
    t.EdgeWeight = 0;
    t.Name = TruchetKindName(t.Kind);
    return t;
}

std::vector<TTruchetTileSet> GallerySets(const TEffectOptions& w) {
    std::vector<TTruchetTileSet> sets = DefaultTruchetTileSets();
    for (const auto& s : w.StoredTruchetCustom)
        if (s) sets.push_back(*s);
    return sets;
}

int RestoreSelection(const TEffectOptions& w, const std::vector<TTruchetTileSet>& sets, TTruchetTileSet* working) {
    if (!w.StoredTruchetValid || !w.StoredTruchetTile) return -1;
    const TTruchetTileSet& stored = *w.StoredTruchetTile;
    // Filled before the search, so the caller has the stored set even when -1 says the list no
    // longer holds it.
    if (working) *working = stored;
    for (size_t i = 0; i < sets.size(); ++i)
        if (sets[i].Kind == stored.Kind && sets[i].Name == stored.Name) return int(i);
    return -1;
}

void StoreChoice(TEffectOptions& w, const std::vector<TTruchetTileSet>& sets, int builtInCount,
                 const TTruchetTileSet& working, bool apply) {
    if (apply) {
        w.StoredTruchetTile = std::make_shared<const TTruchetTileSet>(working);
        w.StoredTruchetValid = true;
    }
    w.StoredTruchetCustom.clear();
    // A negative count becomes 0 first, since as size_t it would wrap to a huge index and drop the
    // user's sets.
    for (size_t i = size_t(std::max(builtInCount, 0)); i < sets.size(); ++i)
        w.StoredTruchetCustom.push_back(std::make_shared<const TTruchetTileSet>(sets[i]));
}

QString NewSetName(const QString& translatedKindName, int userSetsSoFar) {
    return QStringLiteral("%1 %2").arg(translatedKindName).arg(userSetsSoFar + 1);
}

int MergeLoadedSets(std::vector<TTruchetTileSet>& sets, int builtInCount, const std::vector<TTruchetTileSet>& loaded) {
    const size_t builtIn = size_t(std::clamp(builtInCount, 0, int(sets.size())));
    sets.resize(builtIn);
    int first = -1;
    for (const TTruchetTileSet& s : loaded) {
        // Compares with the built-in front part alone, so duplicates within the loaded file are
        // both kept. The iterators are taken afresh each round because push_back may move the
        // storage.
        const bool isBuiltIn = std::any_of(sets.begin(), sets.begin() + std::ptrdiff_t(builtIn),
                                           [&](const TTruchetTileSet& b) { return b.Kind == s.Kind && b.Name == s.Name; });
        if (isBuiltIn) continue;
        if (first < 0) first = int(sets.size());
        sets.push_back(s);
    }
    return first < 0 ? 0 : first;
}

QString WithTileSetExtension(const QString& path) {
    // Any suffix counts: "tiles.v2" stays as it is, while "tiles" becomes "tiles.qlt".
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + QStringLiteral(".qlt");
}

}  // namespace truchet_gallery
