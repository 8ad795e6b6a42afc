/*
 * Keeps a list of loaded brush tips with a parallel list of tick marks, from which counts, status
 * text, pruning and PNG export are derived. The tick list may be shorter than the tip list,
 * because loading appends tips without touching it, so ticks are read through Ticked, which fills
 * the gap. The loading and stop flags link LoadFiles with a refresh callback that may call back
 * into this object.
 */
#include "assets/U_BrushPicker.h"

#include "assets/U_repository.h"
#include "core/U_dictionary.h"
#include "gfx/Codec.h"
#include <QDir>
#include <QFileInfo>
#include <chrono>

// Cell 8 is column 2 of row 1, so x = 48 + 216 = 264 and y = 108; the 108 step leaves gaps of 8.
QRect TBrushPicker::CellRect(int i) { return QRect(48 + 108 * (i % 6), 108 * (i / 6), 100, 100); }

int TBrushPicker::ContentHeightFor(int i) { return 108 * (i / 6 + 1) - 8; }

QString TBrushPicker::ExportFileName(int k) { return QString::asprintf("brush_%.3d.png", k); }

int TBrushPicker::LoadFiles(TForm3& repo, const QStringList& files, const std::function<void(int)>& refresh,
                            std::function<int64_t()> clock) {
    if (!clock)
        clock = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        };
    // Clears the flag on every way out, including an exception from the repository or the
    // callback.
    struct TLoadingFlag {
        bool& f;
        ~TLoadingFlag() { f = false; }
    } flag{loading_};
    loading_ = true;
    int64_t lastShown = 0;
    bool first = true;
    return repo.LoadBrushBitmaps(files, brushes_, [&](int n) {
        const int64_t now = clock();
        if (first || now - lastShown > kRefreshMs) {
            first = false;
            if (refresh) refresh(n);
            // The clock is read again so that time spent inside refresh does not count towards the
            // interval.
            lastShown = clock();
        }
        return !stop_;
    });
}

bool TBrushPicker::Ticked(int i) const {
    if (i < 0 || i >= Count()) return false;
    return size_t(i) >= ticked_.size() || ticked_[size_t(i)] != 0;
}

void TBrushPicker::SetTicked(int i, bool on) {
    if (i < 0 || i >= Count()) return;
    // New slots are filled with 1, so tips that had no entry stay ticked when another one is
    // changed.
    if (ticked_.size() < brushes_.size()) ticked_.resize(brushes_.size(), 1);
    ticked_[size_t(i)] = on ? 1 : 0;
}

void TBrushPicker::SetAll(bool on) { ticked_.assign(brushes_.size(), on ? 1 : 0); }

int TBrushPicker::TickedCount() const {
    int n = 0;
    for (int i = 0; i < Count(); ++i) n += Ticked(i);
    return n;
}

QString TBrushPicker::StatusText(int loadedSoFar) const {
    if (loading_) return FormatCounts(Translate("Loading brushes... %d (Esc to stop)"), {loadedSoFar});
    return FormatCounts(Translate("%d of %d brushes selected"), {TickedCount(), Count()});
}

QString TBrushPicker::SavedText(int saved) { return FormatCounts(Translate("%d brushes saved"), {saved}); }


const std::vector<gfx::ImagePtr>& TBrushPicker::KeepTicked() {
    // Going backwards keeps the lower positions, and so their tick entries, valid after each
    // erase.
    for (int i = Count() - 1; i >= 0; --i)
        if (!Ticked(i)) brushes_.erase(brushes_.begin() + i);
    ticked_.assign(brushes_.size(), 1);
    return brushes_;
}

TBrushPicker::TSaveResult TBrushPicker::SaveTicked(const QString& folder,
                                                   const std::function<bool(int)>& confirmReplace) const {
    TSaveResult r;
    const QDir dir(folder);
    int existing = 0, k = 0;
    // k advances only for ticked tips, giving the numbers the save loop will use: ticks on tips 0
    // and 2 check files 001 and 002.
    for (int i = 0; i < Count(); ++i)
        if (Ticked(i) && QFileInfo::exists(dir.filePath(ExportFileName(++k)))) ++existing;
    if (existing > 0 && !(confirmReplace && confirmReplace(existing))) {
        r.Cancelled = true;
        return r;
    }
    for (int i = 0; i < Count(); ++i) {
        if (!Ticked(i)) continue;
        const QString path = dir.filePath(ExportFileName(r.Saved + 1));
        const QString err = gfx::EncodeToFile(*brushes_[size_t(i)], path, gfx::ImageFormat::Png);
        if (!err.isEmpty()) {
            r.Error = err;
            break;
        }
        ++r.Saved;
    }
    return r;
}
