#pragma once
// The script editor window: a borderless window over the main window in which the user writes or
// picks a script, inserts lines built from the current settings, opens and saves script files and
// runs the script. It never runs a script itself: Run parses the text, then hands it to
// OnRunScript; the main window reports back through UpdateProgress, UpdateStepFraction and
// FinishRun. The help panel shows the language reference with a clickable quick index.
#include "scripting/U_ScriptHelp.h"
#include "scripting/U_ScriptLibrary.h"
#include "scripting/U_ScriptLines.h"
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class THelpView;
class TCubeView;

// What the insert buttons take from the main window.
struct TScriptEditorState {
    TScriptEffectSnapshot Effect;
    std::shared_ptr<const TTruchetTileSet> Tile;  // keeps Effect.Tile alive
    int TextureNumber = -1, TextureStrength = 50;
    float TextureScale = 1;
    int FrameNumber = -1, FrameSize = 20;
    uint32_t FrameColor = 0xFFFFFFFF;
    uint32_t ContourColor = 0xFF000000;
};

class TFormScriptEditor : public QWidget {
    Q_OBJECT
public:
    using TOnRunScript = std::function<void(QObject* sender, const QString& text)>;

    explicit TFormScriptEditor(QWidget* owner);
    ~TFormScriptEditor() override;

    // ---- Injectable dialogs (tests replace them; they never see a modal box) ----
    static std::function<QStringList(QWidget*, const QString& title, const QString& dir, const QString& filter)>
        OpenFilesFn;
    static std::function<QString(QWidget*, const QString& title, const QString& dir, const QString& filter)>
        OpenFileFn;
    static std::function<QString(QWidget*, const QString& title, const QString& proposed, const QString& filter)>
        SaveFileFn;
    static std::function<void(QWidget*, const QString& text)> MessageFn;
    // The overwrite question; true when the file may be written.
    static std::function<bool(const QString& path)> ConfirmOverwriteFn;

    TOnRunScript OnRunScript;
    // The main window's settings, read by SetCurrentState.
    std::function<TScriptEditorState()> StateSource;
    // Called when the window closes (the owner link is dropped then).
    std::function<void()> OnClosed;

    bool Running() const { return FRunning; }
    void SetCurrentState();
    const TScriptEditorState& CurrentState() const { return FState; }

    // ---- Run progress, called by the main window on the user-interface thread ----
    void UpdateProgress(int AStep, int ATotal, const QString& AStepName);
    void UpdateStepFraction(float APercent);
    void FinishRun(const QString& AError);

    void ResetToDefaultScript();
    void ApplyEditorTheme();
    void StartCubeAnimation();
    void StopCubeAnimation();
    void HideCubeAnimation();

    // ---- Commands (buttons and keys) ----
    void InsertScriptLine(const QString& line);
    void InsertLines(const QStringList& lines);
    void BtnRunClick();
    void BtnCancelClick();
    void BtnOpenClick();
    void BtnSaveClick();
    void BtnCloseClick();
    void OpenScripts(const QStringList& files);
    void SaveScriptTo(const QString& path);
    void SelectScript(int index);
    void EnterMiniMode();
    void LeaveMiniMode();
    bool MiniMode() const { return FMiniMode; }

    // ---- Help panel ----
    void ToggleHelp();
    bool HelpVisible() const;
    void JumpToHelpLine(int line);
    // The first help line in view.
    int HelpTopLine() const;
    const std::vector<THelpIndexHotspot>& IndexHotspots() const { return FIndexHotspots; }
    // Clicks the quick-index name at (line, column) of the help text; false when none is there.
    bool ClickHelpAt(int line, int column);

    // ---- For the window's tests ----
    QPlainTextEdit* Memo() const { return MemoScript; }
    QString StatusText() const;
    uint32_t StatusColour() const { return FStatusColour; }
    QComboBox* ScriptList() const { return CboScripts; }
    const std::vector<TScriptEntry>& Scripts() const { return FScripts; }
    QPushButton* InsertButton(const QString& caption) const;
    float ProgressShown() const { return FProgShown; }
    int ProgressBarWidth() const;
    QPlainTextEdit* HelpMemo() const;
    QString CurrentFilePath() const { return FCurrentFilePath; }

    // The keyboard focus ring of this window (app/U_TabNav).
    QWidget* FFocusRing = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    // Tab and Shift+Tab walk the window's controls in reading order and ring the one reached.
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void BuildWindow();
    QWidget* BuildInsertPanel();
    void BuildBottomBar();
    void CreateMiniUI();
    void BuildHelpPanel();
    void LoadEmbeddedScripts();
    void RebuildScriptCombo();
    void SetStatus(const QString& text, uint32_t colour);
    void SetProgressBar(float p);
    void SetIdleControls(bool running);
    void SetMemoLines(const QStringList& lines, bool caretAtLastLine);
    void ShowMessage(const QString& text);
    void PlaceWindow(int left, int top, int width, int height);
    QString ScriptsFolder(bool create) const;
    void CloseHelp();

    QString FCurrentFilePath;
    bool FRunning = false;
    int FProgStep = 0, FProgTotal = 0;
    float FProgShown = 0;
    bool FMiniMode = false;
    int FSavedW = 0, FSavedH = 0, FSavedLeft = 0;
    bool FApplyingEditorTheme = false, FEditorThemeInitialized = false, FEditorThemeWasLight = false,
         FEditorThemeFailed = false;
    bool FClosing = false;
    uint32_t FStatusColour = 0xFFAAAAAA;
    TScriptEditorState FState;
    std::vector<TScriptEntry> FScripts;
    QStringList FHelpText;
    std::vector<THelpIndexHotspot> FIndexHotspots;

    QFrame* Background = nullptr;
    QFrame* TopBar = nullptr;
    QLabel* Title = nullptr;
    QToolButton* CloseIcon = nullptr;
    QToolButton* HelpIcon = nullptr;
    QPlainTextEdit* MemoScript = nullptr;
    QLabel* LblScripts = nullptr;
    QComboBox* CboScripts = nullptr;
    QPushButton* BtnOpen = nullptr;
    QPushButton* BtnSave = nullptr;
    QLabel* Status = nullptr;
    QPushButton* BtnClose = nullptr;
    QPushButton* BtnRun = nullptr;
    QPushButton* BtnCancel = nullptr;
    QPushButton* BtnMinimize = nullptr;
    QFrame* ProgressFill = nullptr;
    std::vector<QLabel*> GroupCaptions;
    std::vector<QPushButton*> InsertButtons;
    QFrame* MiniPanel = nullptr;
    QLabel* MiniStatus = nullptr;
    QFrame* MiniProgressFill = nullptr;
    QPushButton* MiniCancel = nullptr;
    QPushButton* MiniRestore = nullptr;
    QFrame* HelpPanel = nullptr;
    THelpView* MemoHelp = nullptr;
    QPushButton* BtnCloseScriptHelp = nullptr;
    QToolButton* BtnScrollTop = nullptr;
    TCubeView* FCubePaintBox = nullptr;
    QPoint FDragOffset;
};
