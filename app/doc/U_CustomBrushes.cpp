#include "app/doc/U_CustomBrushes.h"

#include "assets/U_repository.h"
#include "core/U_EffectRunner.h"
#include <QFileInfo>

bool BrushPickerNeeded(const QStringList& files) {
    for (const QString& f : files) {
        if (IsBrushFileName(f)) return true;
        if (QFileInfo(f).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0 && ZipHasBrushFiles(f))
            return true;
    }
    return false;
}

bool CustomBrushesOnFor(const TWorkState& w, int effectNumber) {
    switch (effectNumber) {
        case 302: return w.CustomBrushesOn302;
        case 303: return w.CustomBrushesOn303;
        case 304: return w.CustomBrushesOn304;
        case 309: return w.CustomBrushesOn309;
        case 312: return (w.CustomBrushes312 && !w.CustomBrushes312->empty()) || w.CustomBrushSheet312;
        default: return false;
    }
}

TBrushApplyResult ApplyLoadedBrushesTo(TWorkState& w, TForm3& repo, const std::vector<gfx::ImagePtr>& tips,
                                       int effectNumber) {
    const int n = repo.BuildBrushRepository(tips);
    w.GlobalBrushCount = n;
    if (n <= 0) return TBrushApplyResult::NoTips;
    SetWorkingBrushSheet(repo.Brushes);
    switch (effectNumber) {
        case 302:
            w.CustomBrushesOn302 = true;
            w.CustomBrushBitmap302 = repo.Brushes;
            break;
        case 303:
            w.CustomBrushesOn303 = true;
            w.CustomBrushBitmap303 = repo.Brushes;
            break;
        case 304:
            w.CustomBrushesOn304 = true;
            w.CustomBrushBitmap304 = repo.Brushes;
            w.CustomBrushCount304 = n;
            break;
        case 309:
            w.CustomBrushSheet309 = repo.Brushes;
            w.CustomBrushSheetCount309 = n;
            return TBrushApplyResult::Optimizer;
        case 312:
            w.CustomBrushSheet312 = repo.Brushes;
            w.CustomBrushSheetCount312 = n;
            break;
        default:
            break;
    }
    return TBrushApplyResult::Applied;
}

void ResetCustomBrushesFor(TWorkState& w, int effectNumber) {
    switch (effectNumber) {
        case 302: w.CustomBrushesOn302 = false; break;
        case 303: w.CustomBrushesOn303 = false; break;
        case 304: w.CustomBrushesOn304 = false; break;
        case 309:
            w.CustomBrushesOn309 = false;
            w.CustomBrushes309.reset();
            w.CustomBrushSheet309.reset();
            w.CustomBrushSheetCount309 = 0;
            break;
        case 312:
            w.CustomBrushes312.reset();
            w.CustomBrushSheet312.reset();
            w.CustomBrushSheetCount312 = 0;
            break;
        default: break;
    }
}
