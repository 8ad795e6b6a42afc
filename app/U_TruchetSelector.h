#pragma once
// The Truchet tile-set gallery: the built-in and the user's own tile sets as thumbnails, five
// sliders that tune the chosen set over a live preview, shuffle and random sets, saving a set as
// new and the sets' ".qlt" file; "Use these tiles" hands the set to effect 504.
#include "app/U_GalleryFrame.h"
#include "effects/stylize/U_TruchetTiles.h"
#include <QRandomGenerator>
#include <array>
#include <functional>

class QSlider;

class TFrameTruchetSelector : public TGalleryFrame {
    Q_OBJECT
public:
    using TTruchetSelectedEvent = std::function<void(TFrameTruchetSelector* sender, const TTruchetTileSet& tile)>;
    using TFileFn = std::function<QString(QWidget* parent, const QString& filter)>;
    // The dialogs asking for the file to save to and to load (tests answer them).
    static TFileFn SaveFileFn, OpenFileFn;

    explicit TFrameTruchetSelector(TForm1* owner);
    TTruchetSelectedEvent OnTruchetSelected;

    void Confirm() override;  // "Use these tiles"
    void Cancel() override;
    void SaveAsNewSet();      // "Save as new tile set"
    void ShuffleLayout();
    void RandomTile();
    void SaveSetFile();       // "Save tile set..."
    void LoadSetFile();       // "Load tile set..."

    const std::vector<TTruchetTileSet>& TileSets() const { return FTileSets; }
    int BuiltInCount() const { return FBuiltInCount; }
    const TTruchetTileSet& Working() const { return FWorking; }
    QSlider* Slider(int row) const { return FSliders[size_t(row)]; }  // bands, weight, curve, fill, jitter
    bool RowEnabled(int row) const;
    QPushButton* ApplyButton() const { return Button1; }
    QWidget* Preview() const { return pbPreviewTruchet; }

protected:
    void OnCellSelected(int index) override;

private:
    void RebuildThumbnails();
    void LoadSliders();
    void ReadSliders();
    void UpdateSliderStates();
    void StoreTruchetSettings(bool apply);

    std::vector<TTruchetTileSet> FTileSets;
    int FBuiltInCount = 0;
    TTruchetTileSet FWorking;
    bool FLoadingSliders = false;
    QRandomGenerator FRandom;
    std::array<QSlider*, 5> FSliders{};
    std::array<QLabel*, 5> FLabels{}, FValues{};
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *BtnCreate = nullptr, *BtnShuffle = nullptr,
                *BtnRandom = nullptr, *BtnSaveSet = nullptr, *BtnLoadSet = nullptr;
    QWidget* pbPreviewTruchet = nullptr;
};
