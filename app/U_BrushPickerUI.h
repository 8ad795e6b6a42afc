#pragma once
// The brush picker window: shows the tips of the chosen brush files as they load, lets the user
// tick and untick them, save the ticked ones as PNG files and hand them to the main window. The
// state lives in TBrushPicker (assets/); this frame only shows it. Shown in the main window's
// overlay layer; every way out queues the overlay's closing.
#include "assets/U_BrushPicker.h"
#include <QFrame>
#include <QPointer>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;
class TForm1;

class TFrameBrushPicker : public QFrame {
    Q_OBJECT
public:
    // The kept tips, valid only during the call (owned by the picker).
    using TBrushesPickedEvent = std::function<void(TFrameBrushPicker* sender, const std::vector<gfx::ImagePtr>& brushes)>;

    // Injectable user interaction (tests replace these). The folder chooser returns an empty
    // text when cancelled; the question answers true to replace existing files.
    static std::function<QString(QWidget* parent, const QString& caption)> ChooseFolderFn;
    static std::function<bool(QWidget* parent, const QString& question)> ConfirmFn;

    explicit TFrameBrushPicker(TForm1* owner);
    ~TFrameBrushPicker() override;

    void AfterShow();
    void LoadFiles(const QStringList& files);
    TBrushesPickedEvent OnPicked;

    // Commands (also reached by the buttons and keys).
    void SelectAll(bool on);
    void SavePngs();
    void Confirm();
    void CancelOrStop();
    void CellClicked(int i);

    const TBrushPicker& State() const { return FState; }
    QPushButton* OKButton() const { return FOKBtn; }
    QPushButton* SaveButton() const { return FSaveBtn; }
    QLabel* CountLabel() const { return FCountLabel; }
    QWidget* Content() const { return FContent; }
    int CellCount() const { return int(FCells.size()); }
    QWidget* Cell(int i) const { return FCells[size_t(i)]; }
    bool Closing() const { return FClosing; }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void AddPendingCells();
    void UpdateStatus(int loadedSoFar = 0);
    void UpdateCellLook(int i);
    void UpdateCloseLook(bool hot);
    void Close();

    TForm1* FOwner;
    TBrushPicker FState;
    std::vector<QWidget*> FCells;
    std::vector<QCheckBox*> FBoxes;
    QFrame* FPanel = nullptr;
    QScrollArea* FScroll = nullptr;
    QWidget* FContent = nullptr;
    QLabel* FCountLabel = nullptr;
    QPushButton *FOKBtn = nullptr, *FSaveBtn = nullptr;
    QWidget* FCloseBtn = nullptr;
    QLabel* FCloseCross = nullptr;
    std::vector<QPushButton*> FButtons;
    bool FClosing = false;
};
