#pragma once
// The look-up-table library: lists the built-in tables, those read from zip archives during the
// run and ".cube" files the user adds, previews the selected one on a reduced copy of the source
// picture and hands the choice to the main window for the LUT effect.
#include "app/U_GalleryFrame.h"
#include "app/doc/U_LUTLibrary.h"
#include "gfx/Image.h"
#include <functional>

class QListWidget;
class QTimer;

class TFrameLUTSelector : public TGalleryFrame {
    Q_OBJECT
public:
    using TLUTAppliedEvent = std::function<void(TFrameLUTSelector* sender, const QString& name, const QByteArray& data,
                                                const QString& filePath)>;
    static std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)> OpenFilesFn;

    explicit TFrameLUTSelector(TForm1* owner);
    ~TFrameLUTSelector() override;

    void Initialize(const QString& name, const QByteArray& data, const QString& filePath);
    TLUTAppliedEvent OnLUTApplied;

    void Confirm() override;  // "Select"
    void Cancel() override;
    void LoadFromDisk();
    void SchedulePreview();
    // Starts the preview of the selected table now (the timer's tick).
    void OnPreviewTimer();
    // A mapped preview coming back; dropped unless its generation is still the newest.
    void PreviewDone(int generation, const gfx::ImagePtr& image);

    TLUTLibrary& Library() { return FLib; }
    QListWidget* List() const { return LstLUTs; }
    QLabel* CurrentLabel() const { return LblCurrentLUT; }
    QPushButton* ApplyButton() const { return BtnApply; }
    QWidget* Preview() const { return PbPreview; }
    gfx::ImagePtr PreviewImage() const { return FPreviewImage; }
    gfx::ImagePtr SourceThumb() const { return FSourceThumb; }
    bool ShowingSource() const { return FShowingSource; }
    void SetShowingSource(bool on);
    int PendingPreviews() const { return FPending; }

protected:
    void OnCellSelected(int) override {}

private:
    void FillList();
    void SelectItem(int row);

    TLUTLibrary FLib;
    QListWidget* LstLUTs = nullptr;
    QLabel* LblCurrentLUT = nullptr;
    QPushButton *BtnLoadDisk = nullptr, *BtnCancel = nullptr, *BtnApply = nullptr;
    QWidget* PbPreview = nullptr;
    QTimer* FPreviewTimer = nullptr;
    gfx::ImagePtr FSourceThumb, FPreviewImage;
    bool FShowingSource = false;
    bool FInitializing = false;
    int FPending = 0;
};
