/*
 * Checks the rules behind a gallery of Truchet tile sets, with no window involved. The sets travel
 * as one vector with the built-ins first and the user's own after them, so the number of
 * built-ins, taken before anything is appended, marks the border and is handed to StoreChoice and
 * MergeLoadedSets. A choice goes through StoreChoice into a TEffectOptions; GallerySets then
 * rebuilds the list from it and RestoreSelection looks the stored set up by name. The file test
 * sends the same kind of vector through save, load and merge.
 */
#include "app/doc/U_TruchetRules.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace {

using namespace truchet_gallery;
using K = TTruchetKind;

TEST(TruchetRules, RandomTileKeepsItsInvariants) {
    QRandomGenerator rnd(12345);
    TTruchetTileSet from = DefaultTruchetTileSets()[2];
    // A non-zero edge weight in the source: the zero demanded for each result then proves that
    // RandomTileSet resets it instead of copying it.
    from.EdgeWeight = 0.7f;
    std::set<int> kinds;
    // With 16 kinds, an even draw gives about 250 hits for each, so a kind missing at the end
    // means it cannot be drawn, not bad luck.
    for (int i = 0; i < 4000; ++i) {
        const TTruchetTileSet t = RandomTileSet(from, rnd);
        kinds.insert(int(t.Kind));
        ASSERT_NE(t.Kind, K::tkWeave);
        ASSERT_GE(t.Bands, 1);
        ASSERT_LE(t.Bands, 8);
        ASSERT_GE(t.Weight, 0.0f);
        ASSERT_LE(t.Weight, 0.40f);
        ASSERT_GE(t.Curvature, 0.0f);
        ASSERT_LE(t.Curvature, 1.0f);
        ASSERT_GE(t.Fill, 0.0f);
        ASSERT_LE(t.Fill, 1.0f);
        ASSERT_GE(t.Jitter, 0.0f);
        ASSERT_LE(t.Jitter, 1.0f);
        ASSERT_GE(t.Seed, 0);
        ASSERT_EQ(t.EdgeWeight, 0.0f);
        ASSERT_EQ(t.Name, TruchetKindName(t.Kind));
        if (t.Kind == K::tkTriangle) {
            ASSERT_EQ(t.Bands, 1);
            ASSERT_EQ(t.Fill, 1.0f);
        }
        if (t.Kind == K::tkPetal || t.Kind == K::tkBeads) {
            ASSERT_EQ(t.Fill, 1.0f);
        }
        // These kinds are lines without a filled area, so a thickness near zero would leave them
        // invisible; hence their higher lower bound.
        const bool lineKind = t.Kind == K::tkDiagonal || t.Kind == K::tkStep || t.Kind == K::tkSaw ||
                              t.Kind == K::tkHatch || t.Kind == K::tkSpiral || t.Kind == K::tkPinwheel ||
                              t.Kind == K::tkFan;
        if (lineKind) {
            ASSERT_GE(t.Weight, 0.05f);
        }
        // Nothing drawn at all would be an empty preview.
        ASSERT_FALSE(t.Weight < 0.02f && t.Fill < 0.05f) << int(t.Kind);
    }
    EXPECT_EQ(kinds.size(), 16u);  // every kind but Weave turns up
}

TEST(TruchetRules, SlidersRoundTripAndRowStates) {
    TTruchetTileSet s = DefaultTruchetTileSets()[4];
    s.Weight = 0.123f;  // between slider steps: the slider's 12
    s.Curvature = 0.555f;
    // The sliders hold whole hundredths: 0.123 becomes 12 and 0.555 rounds up to 56. Going back
    // gives 0.12 and 0.56, so a round trip may change a value by up to half a step.
    const TSliders v = SlidersFor(s);
    EXPECT_EQ(v.Weight, 12);
    EXPECT_EQ(v.Curve, 56);
    // Name and seed have no slider, so ApplySliders must leave both as they are in the target.
    TTruchetTileSet t = s;
    t.Name = "kept";
    t.Seed = 99;
    ApplySliders(t, v);
    EXPECT_FLOAT_EQ(t.Weight, 0.12f);
    EXPECT_FLOAT_EQ(t.Curvature, 0.56f);
    EXPECT_EQ(t.Name, "kept");
    EXPECT_EQ(t.Seed, 99);
    s.Weight = 0.9f;  // beyond the thickness slider
    // 0.9 would be 90; the slider ends at 40, the same limit as the 0.40 for random sets.
    EXPECT_EQ(SlidersFor(s).Weight, 40);

    struct Row {
        K kind;
        bool bands, curve, fill;
    };
    for (const Row& r : {Row{K::tkTriangle, false, true, true}, Row{K::tkDiagonal, true, false, false},
                         Row{K::tkSaw, true, true, false}, Row{K::tkBeads, true, false, true},
                         Row{K::tkArc, true, true, true}, Row{K::tkFan, true, true, false}}) {
        const TRowStates st = RowStatesFor(r.kind);
        EXPECT_EQ(st.Bands, r.bands) << int(r.kind);
        EXPECT_EQ(st.Curve, r.curve) << int(r.kind);
        EXPECT_EQ(st.Fill, r.fill) << int(r.kind);
    }
}

TEST(TruchetRules, StoredChoiceSurvivesReopening) {
    TEffectOptions w;
    std::vector<TTruchetTileSet> sets = GallerySets(w);
    const int builtIn = int(sets.size());
    ASSERT_EQ(builtIn, 15);
    EXPECT_EQ(RestoreSelection(w, sets, nullptr), -1);  // nothing stored: the first cell

    TTruchetTileSet arc = sets[2];
    arc.Name = NewSetName("Arcs", 0);
    sets.push_back(arc);
    arc.Name = NewSetName("Arcs", 1);
    sets.push_back(arc);
    EXPECT_EQ(sets[15].Name, "Arcs 1");
    EXPECT_EQ(sets[16].Name, "Arcs 2");
    // The last argument tells whether the choice itself is stored. With false the two sets behind
    // builtIn are still kept, which gives 15 + 2 = 17.
    StoreChoice(w, sets, builtIn, sets[0], false);  // Cancel keeps the user's sets only
    EXPECT_FALSE(w.StoredTruchetValid);
    ASSERT_EQ(GallerySets(w).size(), 17u);

    // Edited but not renamed: the lookup by name still finds cell 4, while working receives the
    // stored weight of 0.33 and not the one in the gallery.
    TTruchetTileSet changed = sets[4];
    changed.Weight = 0.33f;
    StoreChoice(w, sets, builtIn, changed, true);
    TTruchetTileSet working;
    EXPECT_EQ(RestoreSelection(w, GallerySets(w), &working), 4);
    EXPECT_FLOAT_EQ(working.Weight, 0.33f);

    changed.Name = "waves";  // case counts
    StoreChoice(w, sets, builtIn, changed, true);
    // No cell has this exact name, so none is selected, yet working is still filled from the
    // stored choice.
    EXPECT_EQ(RestoreSelection(w, GallerySets(w), &working), -1);
    EXPECT_EQ(working.Name, "waves");
}

TEST(TruchetRules, SaveAndLoadLeaveTheSameUserSets) {
    std::vector<TTruchetTileSet> sets = DefaultTruchetTileSets();
    const int builtIn = int(sets.size());
    TTruchetTileSet a = sets[2], b = sets[9];
    a.Name = "Arcs 1";
    a.Weight = 0.21f;
    b.Name = "Mine | with a bar";  // the separator inside a name must not split the line apart
    b.Seed = 77;
    sets.push_back(a);
    sets.push_back(b);

    QTemporaryDir dir;
    const QString path = WithTileSetExtension(dir.filePath("tiles"));
    EXPECT_TRUE(path.endsWith("tiles.qlt"));
    // The extension is added only to a name that has none.
    EXPECT_EQ(WithTileSetExtension("x/set.txt"), "x/set.txt");
    ASSERT_TRUE(SaveTruchetTileSets(path, sets));

    std::vector<TTruchetTileSet> loaded;
    ASSERT_TRUE(LoadTruchetTileSets(path, loaded));
    std::vector<TTruchetTileSet> gallery = DefaultTruchetTileSets();
    // A user set that the file does not contain. Merging replaces the user's part of the gallery,
    // so this one must be gone afterwards and only the two from the file remain.
    TTruchetTileSet stale = gallery[0];
    stale.Name = "not in the file";
    gallery.push_back(stale);
    // The result is the index to select: the first appended set, which sits right behind the
    // built-ins.
    const int select = MergeLoadedSets(gallery, builtIn, loaded);
    EXPECT_EQ(select, builtIn);
    ASSERT_EQ(int(gallery.size()) - builtIn, 2);  // the built-ins in the file were recognised
    EXPECT_EQ(gallery[size_t(builtIn)].Name, "Arcs 1");
    EXPECT_NEAR(gallery[size_t(builtIn)].Weight, 0.21f, 1e-4);
    // The seed arriving as 77 shows that the bar in this set's name did not shift its fields.
    EXPECT_EQ(gallery[size_t(builtIn) + 1].Seed, 77);

    // A file of built-ins only: nothing appended, the first set selected, the user's sets gone.
    const std::vector<TTruchetTileSet> onlyBuiltIn = DefaultTruchetTileSets();
    EXPECT_EQ(MergeLoadedSets(gallery, builtIn, onlyBuiltIn), 0);
    EXPECT_EQ(int(gallery.size()), builtIn);
}

}  // namespace
