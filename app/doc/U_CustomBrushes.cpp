/*
 * Stores custom brush tips in the work state for the effect that uses them, reports whether they
 * are in use, and switches them off again. The three functions on TWorkState all branch on
 * EffectCustomBrushes, so a new kind of brushes needs a case in each. ApplyLoadedBrushesTo builds
 * one sheet in the repository, makes it the working sheet and hands the same sheet to the effect's
 * own fields.
 */
#include "app/doc/U_CustomBrushes.h"

#include "assets/U_repository.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectRunner.h"
#include <QFileInfo>

bool BrushPickerNeeded(const QStringList& files) {
    for (const QString& f : files) {
        if (IsBrushFileName(f)) return true;
        // Archives are looked into only when their name ends in .zip, and the search stops at the
        // first match.
        if (QFileInfo(f).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0 && ZipHasBrushFiles(f))
            return true;
    }
    return false;
}

bool CustomBrushesOnFor(const TWorkState& w, int effectNumber) {
    switch (EffectCustomBrushes(effectNumber)) {
        case TCustomBrushes::Pastel: return w.CustomBrushesOn302;
        case TCustomBrushes::Watercolor: return w.CustomBrushesOn303;
        case TCustomBrushes::Impasto: return w.CustomBrushesOn304;
        case TCustomBrushes::OptimizerMasks: return w.CustomBrushesOn309;
        // This kind has no flag of its own: a non-empty record list or a sheet counts as on.
        case TCustomBrushes::BrushRecords: return (w.CustomBrushes312 && !w.CustomBrushes312->empty()) || w.CustomBrushSheet312;
        case TCustomBrushes::None: break;
    }
    return false;
}

TBrushApplyResult ApplyLoadedBrushesTo(TWorkState& w, TForm3& repo, const std::vector<gfx::ImagePtr>& tips,
                                       int effectNumber) {
    const int n = repo.BuildBrushRepository(tips);
    w.GlobalBrushCount = n;
    // Without tips the count is still stored, but the working sheet and the effect's fields keep
    // their earlier values.
    if (n <= 0) return TBrushApplyResult::NoTips;
    SetWorkingBrushSheet(repo.Brushes);
    switch (EffectCustomBrushes(effectNumber)) {
        case TCustomBrushes::Pastel:
            w.CustomBrushesOn302 = true;
            w.CustomBrushBitmap302 = repo.Brushes;
            break;
        case TCustomBrushes::Watercolor:
            w.CustomBrushesOn303 = true;
            w.CustomBrushBitmap303 = repo.Brushes;
            break;
        case TCustomBrushes::Impasto:
            w.CustomBrushesOn304 = true;
            w.CustomBrushBitmap304 = repo.Brushes;
            w.CustomBrushCount304 = n;
            break;
        case TCustomBrushes::OptimizerMasks:
            // The sheet and its count are stored without touching CustomBrushesOn309, so
            // CustomBrushesOnFor answers as before; the separate result tells the caller about
            // this case.
            w.CustomBrushSheet309 = repo.Brushes;
            w.CustomBrushSheetCount309 = n;
            return TBrushApplyResult::Optimizer;
        case TCustomBrushes::BrushRecords:
            // Storing the sheet is enough to turn the brushes on; existing records in
            // CustomBrushes312 stay.
            w.CustomBrushSheet312 = repo.Brushes;
            w.CustomBrushSheetCount312 = n;
            break;
        case TCustomBrushes::None:
            break;
    }
    return TBrushApplyResult::Applied;
}

void ResetCustomBrushesFor(TWorkState& w, int effectNumber) {
    switch (EffectCustomBrushes(effectNumber)) {
        // For the three flag kinds only the flag is cleared, and the bitmap stays in the work
        // state.
        case TCustomBrushes::Pastel: w.CustomBrushesOn302 = false; break;
        case TCustomBrushes::Watercolor: w.CustomBrushesOn303 = false; break;
        case TCustomBrushes::Impasto: w.CustomBrushesOn304 = false; break;
        case TCustomBrushes::OptimizerMasks:
            w.CustomBrushesOn309 = false;
            w.CustomBrushes309.reset();
            w.CustomBrushSheet309.reset();
            w.CustomBrushSheetCount309 = 0;
            break;
        case TCustomBrushes::BrushRecords:
            // Records and sheet must both go, since either one alone keeps CustomBrushesOnFor
            // true.
            w.CustomBrushes312.reset();
            w.CustomBrushSheet312.reset();
            w.CustomBrushSheetCount312 = 0;
            break;
        case TCustomBrushes::None: break;
    }
}
