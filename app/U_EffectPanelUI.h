#pragma once
// The parameter panel's extras: the header icons with the parameter history and the parameter
// files, the effect side windows, the option switches and the contour colour window. One object per
// main window, created with the panel; TForm1's side-panel methods forward here.
#include "app/doc/U_ParamHistory.h"
#include "gfx/Image.h"
#include <QObject>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class TForm1;
class QAbstractAnimation;
class QColorDialog;
class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class TTimer;

// An on/off switch: a 38 x 18 track with a round thumb that slides in 0.05 s.
class TOptionSwitch : public QWidget {
    Q_OBJECT
public:
    explicit TOptionSwitch(QWidget* parent);
    void SetOn(bool on);  // the look only; the field belongs to the caller
    bool IsOn() const { return on_; }
    double ThumbX() const { return thumbX_; }
    static constexpr uint32_t kTrackOff = 0x2EFFFFFF, kThumbOff = 0xFF808080, kTrackOn = 0xFF61B9D2,
                              kThumbOn = 0xFFFFFFFF;
signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool on_ = false;
    double thumbX_ = 1;
    QVariantAnimation* anim_ = nullptr;
};

class TEffectPanel : public QObject {
    Q_OBJECT
public:
    // The panel of a main window, built on first use.
    static TEffectPanel& Of(TForm1& form);

    // ---- Parameter history ----
    TParamHistoryTable FParamHist;
    bool FParamHistApplying = false;
    bool CurrentParamSlot(int& g, int& i) const;
    void RecordParamHistory();
    int FindParamHistStep(int dir);
    void ApplyParamHistory(int index);
    void UpdateParamHistoryIcons();
    void LayoutParamIcons();
    static uint32_t DisabledIconColor(bool subtle);
    // Pointer over the header: icons back to full opacity, fades stopped, countdown set to 2.
    void ParamsLabelMouseMove();
    // Fade countdown in ticks of the housekeeping timer; at 0 the four icons fade to 0.3 (after 3 s
    // of delay, over 3 s). The housekeeping timer calls HeaderFadeTick on each of its ticks.
    int FParamIconsFadeCountdown = 2;
    void HeaderFadeTick();
    void StartHeaderIconFade();
    double IconOpacity(int i) const;
    // A click on the load or save icon dims all four at once.
    void DimHeaderIcons();

    // ---- Parameter files ----
    void SaveParameters(const QString& fileName);  // throws EParamFileError
    void LoadParameters(const QString& fileName);  // throws EParamFileError
    void SelectEffectByNumber(int effectNumber);
    void LoadIconClick();
    void SaveIconClick();
    // Refreshes captions, sliders and value labels from the selected record; starts the preview.
    void RefreshPanelFromParams();

    // ---- Side windows ----
    void UpdateSideWindows();  // which side window shows, the erase switch's enabled state
    void InitEmbeddedLUTs();
    bool LoadEmbeddedLUT(const QString& name);
    void OnLUTApplied(const QString& name, const QByteArray& data, const QString& filePath);
    void ShowLUTSelector();
    void ShowTruchetSelector();
    bool LoadPaletteReference(const QString& path);
    void SelectPaletteRefButtonClick();
    void ShowPaletteSwatches(const std::vector<uint32_t>& palette);
    void InstallPaletteTransferHooks();
    // The dialog choosing the reference picture (parent, title, start folder, filter); tests answer it.
    static std::function<QString(QWidget*, const QString&, const QString&, const QString&)> OpenPaletteFileFn;

    // ---- Option switches and preview requests ----
    void RequestEffectPreview();
    // Everything that replaces the source picture calls this.
    void SourceImageChanged();
    void EraseBdSwitchClick();
    void ContourSwitchClick();
    void PathsOnlySwitchClick();
    void VectorStrokesSwitchClick();
    void UpdatePathsOnlySwitchVisual();
    void UpdateVectorStrokesSwitchVisual();

    // ---- Raster and vector forms of the palette-knife family (309, 506, 507) ----
    // Set by the vector art library: the raster picture of the pending vector regions (vector =
    // false) or their committed rendering (true); null when there is none.
    static std::function<gfx::ImagePtr(bool vector)> PaletteKnifeFormHook;
    bool PaletteKnifeShownVector = false;
    void NotePaletteKnifeResult(int effect, int p1, int p2, int p3, int p4, int p5);
    bool ShowPaletteKnifeForm();
    bool SwapPaletteKnifeResult();

    // ---- Contour colour window ----
    void ShowContourColorWindow();
    void HideContourColorWindow();
    bool ContourColorWindowVisible() const;
    uint32_t ReadContourPanelColor() const;
    void ContourColorChanged();

    // Widgets (null before Build)
    std::array<QToolButton*, 4> HeaderIcons{};  // undo, redo, load, save
    QString FParamIconsLaidOutFor;
    QFrame *LoadLUTsWindow = nullptr, *LoadTruchetWindow = nullptr, *LoadPaletteWindow = nullptr,
           *LoadBrushesWindow = nullptr;
    QPushButton *SelectLUTButton = nullptr, *SelectTruchetButton = nullptr, *SelectPaletteRefButton = nullptr;
    QWidget* PaletteRefBox = nullptr;
    QWidget* EraseBdRow = nullptr;
    TOptionSwitch *EraseBdSwitch = nullptr, *ContourSwitch = nullptr, *PathsOnlySwitch = nullptr,
                  *VectorStrokesSwitch = nullptr;
    QFrame* ContourColorWindow = nullptr;
    QColorDialog* ContourColorPanel = nullptr;
    TTimer* FContourColorTimer = nullptr;
    bool FIsDraggingContourWindow = false;
    QPoint FContourWindowLastPos;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    explicit TEffectPanel(TForm1& form);
    void Build();
    void BuildHeaderIcons();
    void BuildSideWindows();
    void BuildSwitches();
    void BuildContourWindow();
    void PositionContourColorWindowNearSwitch();
    void PaintPaletteRefBox(QWidget* box);
    void SetIconOpacity(double opacity);
    TForm1& F;
    std::array<QGraphicsOpacityEffect*, 4> iconOpacity_{};
    std::array<QAbstractAnimation*, 4> iconFade_{};
};
