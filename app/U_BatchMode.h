#pragma once
// Batch processing in the main window: the setup panel that floats over the window while the user
// lists pictures and chooses where the results go (the window stays usable for tuning the effect
// on the first picture), and the dimming overlay with the progress line and "Cancel batch" while
// the loop (app/doc/U_BatchLoop) loads, runs, saves and records each file.
#include "app/doc/U_BatchLoop.h"
#include "app/doc/U_BatchRules.h"
#include "gfx/Image.h"
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QWidget;
class TForm1;
struct TScriptCommand;
struct TBatchDecode;

class TBatchMode : public QObject {
    Q_OBJECT
public:
    explicit TBatchMode(TForm1& form);
    ~TBatchMode() override;

    // Folder chooser (title, start folder) -> the folder, empty when cancelled; tests replace it.
    static std::function<QString(QWidget* parent, const QString& title, const QString& start)> ChooseFolderFn;

    // Opens the setup panel; nothing while a batch runs, a message while an effect runs.
    void Open();
    // Files and folders to the list (the dialogs and dropping come here).
    void AddSources(const QStringList& paths);
    void AddFilesClick();
    void AddFolderClick();
    void ClearClick();
    void RemoveSelectedClick();
    void ChooseDestClick();
    void LoadScriptClick();
    // Parses built-in script i of the combo.
    void ScriptComboChange(int index);
    // The panel's "Cancel batch" and its close square: hide it and empty the list.
    void CancelPreClick();
    void StartClick();
    // The overlay's "Cancel batch" and Esc: stop after the file in progress.
    void CancelClick();
    // Parses script text for the batch; false (with the panel's line saying why) on errors.
    bool UseScript(const QString& text, const QString& name);

    bool Running() const;
    bool PanelVisible() const;
    const QStringList& Files() const { return FBatchFiles; }
    bool ScriptMode() const { return FBatchScriptMode; }
    QString InstructionText() const;
    QString ProgressText() const;
    QString CountText() const;
    int EmbeddedScriptCount() const { return int(FBatchEmbScriptText.size()); }

    // Controls, reachable for tests and the screenshots.
    QFrame* Panel() const { return FBatchMsgPanel; }
    QFrame* Overlay() const { return FBatchOverlay; }
    QLineEdit* DestEdit() const { return FBatchDestEdit; }
    QRadioButton* ToFolderButton() const { return FBatchToFolderRb; }
    QRadioButton* BesideButton() const { return FBatchBesideRb; }
    QCheckBox* SubfoldersCheck() const { return FBatchSubfoldersChk; }
    QListWidget* List() const { return FBatchListBox; }
    QPushButton* StartButton() const { return FBatchStartBtn; }
    QComboBox* ScriptCombo() const { return FBatchScriptCombo; }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void CreateBatchOverlayControls();
    void CreatePanel();
    void CreateOverlay();
    void CenterIn(QWidget* w);
    void RebuildBatchList();
    void AppendBatchListItems(int from);
    void UpdateBatchSourceCount();
    void WireBatchDropTargets(QWidget* w);
    void UpdateCloseLook(bool hot);
    void ApplyPanelTheme();
    QString ResultSuffixForScan() const;
    batch::TBatchSteps Steps();
    void Finish(const batch::TBatchTally& tally);

    // The loop's stages.
    void LoadStep(const QString& path, std::function<void(bool)> done);
    void Prefetch(const QString& path);
    void ProcessStep(std::function<void(batch::TBatchOutcome)> done);
    batch::TWriteJob PrepareSave(const QString& path);
    void RecordStep();

    TForm1& F;
    QStringList FBatchFiles;
    bool FBatchScriptMode = false;
    std::shared_ptr<std::vector<TScriptCommand>> FBatchScript;
    std::vector<QString> FBatchEmbScriptText;
    QString FBatchDestDir;
    batch::TBatchNames FBatchWritten;
    std::shared_ptr<batch::TBatchLoop> FLoop;
    QStringList FSaveErrors;
    std::shared_ptr<TBatchDecode> FAhead;  // the next file, read while the current one runs

    QFrame* FBatchOverlay = nullptr;
    QFrame* FBatchOverlayPanel = nullptr;
    QLabel* FBatchLabel = nullptr;
    QPushButton* FBatchCancelBtn = nullptr;
    QFrame* FBatchMsgPanel = nullptr;
    QLabel* FBatchMsgLabel = nullptr;
    QPushButton* FBatchStartBtn = nullptr;
    QPushButton* FBatchCancelPreBtn = nullptr;
    QWidget* FBatchCloseBtn = nullptr;
    QLabel* FBatchCloseX = nullptr;
    QComboBox* FBatchScriptCombo = nullptr;
    QLabel* FBatchCountLbl = nullptr;
    QPushButton* FBatchAddFilesBtn = nullptr;
    QPushButton* FBatchAddFolderBtn = nullptr;
    QPushButton* FBatchClearBtn = nullptr;
    QCheckBox* FBatchSubfoldersChk = nullptr;
    QListWidget* FBatchListBox = nullptr;
    QPushButton* FBatchRemoveBtn = nullptr;
    QRadioButton* FBatchBesideRb = nullptr;
    QRadioButton* FBatchToFolderRb = nullptr;
    QLineEdit* FBatchDestEdit = nullptr;
    QPushButton* FBatchDestBtn = nullptr;
    QPushButton* FBatchLoadScriptBtn = nullptr;
    QList<QLabel*> FHintLabels;
    bool FChoosing = false;
};
