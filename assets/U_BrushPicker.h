#pragma once
// The brush picker's state, without any window: the tips loaded so far, which of them are ticked,
// the loading with its throttled refreshes and stop request, the status line, the cell layout and
// saving the ticked tips as PNG files. The picker window (app/) shows this state.
#include "gfx/Image.h"
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

class TForm3;

class TBrushPicker {
public:
    // Cell i of the grid inside the scrolled content (736 wide, six cells of 100 to a row).
    static QRect CellRect(int i);
    // Content height once cell i exists.
    static int ContentHeightFor(int i);
    // "brush_001.png" for k = 1.
    static QString ExportFileName(int k);
    // The grid is refreshed during loading only after this many milliseconds.
    static constexpr int64_t kRefreshMs = 99;

    // Loads the files through the repository, appending to the tips. refresh(n) runs on the
    // calling thread with the tips added so far, at most once per kRefreshMs; it may process
    // input, which can RequestStop. clock (ms) defaults to a steady clock. Returns the tips added.
    // Loading is false again when it returns or raises.
    int LoadFiles(TForm3& repo, const QStringList& files, const std::function<void(int)>& refresh,
                  std::function<int64_t()> clock = {});
    bool Loading() const { return loading_; }
    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }

    const std::vector<gfx::ImagePtr>& Brushes() const { return brushes_; }
    int Count() const { return int(brushes_.size()); }
    // New tips start ticked.
    bool Ticked(int i) const;
    void SetTicked(int i, bool on);
    void Toggle(int i) { SetTicked(i, !Ticked(i)); }
    void SetAll(bool on);
    int TickedCount() const;
    // "OK" and "Save PNGs" work only after loading with something ticked.
    bool CanConfirm() const { return !loading_ && TickedCount() > 0; }
    // The status line: "Loading brushes... %d (Esc to stop)" while loading, else "%d of %d brushes
    // selected" (translated).
    QString StatusText(int loadedSoFar = 0) const;
    // "%d brushes saved" (translated).
    static QString SavedText(int saved);

    // Drops every unticked tip (releasing it) and returns the kept list, which stays owned here.
    const std::vector<gfx::ImagePtr>& KeepTicked();

    struct TSaveResult {
        int Saved = 0;
        QString Error;  // empty unless a file could not be written (saving ends there)
        bool Cancelled = false;
    };
    // Saves the ticked tips in tip order as brush_001.png, brush_002.png, ... in folder. When some
    // of those files exist, confirmReplace(count) is asked once; false saves nothing.
    TSaveResult SaveTicked(const QString& folder, const std::function<bool(int existing)>& confirmReplace) const;

private:
    std::vector<gfx::ImagePtr> brushes_;
    mutable std::vector<char> ticked_;  // follows brushes_; tips without an entry are ticked
    bool loading_ = false;
    bool stop_ = false;
};
