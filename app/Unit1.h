#pragma once
// The main window. Its working state (pictures, selected and running effect, preview generation,
// option switches...) lives in the engine's plain state object (Work()); this class holds the
// widgets and what only the window itself needs. Methods are split across Unit1_*.cpp by topic.
#include "app/U_ParamTable.h"
#include "gfx/Image.h"
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QFont;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QSlider;
class QVariantAnimation;
class QGraphicsOpacityEffect;
class IEffectHost;
class TImageHistory;
class TCanvasView;
class TExpander;
class TPreviewImage;
class TTimer;
class TFormScriptEditor;
struct TScriptCommand;
class TFrameManualBrush;
enum class TEffectOutcome;
class TBatchMode;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    using TParameters = ::TParameters;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- Injectable user interaction (tests replace these; they never see a modal box) ----
    // Shows an information message.
    static std::function<void(const QString& text)> MessageFn;
    // Asks for one line of text; false when cancelled.
    static std::function<bool(const QString& title, const QString& prompt, QString& text)> InputFn;

    void ShowMessage(const QString& text);
    // The window's content (MainFormRect), also while a zoom below 100 % shows it in a view, where
    // QMainWindow's own central widget is the view.
    QWidget* centralWidget() const;
    // The room the window's widgets have: the stage's size while a zoom view shows them, which is
    // the window's size divided by the zoom. The window's own size is QWidget's.
    int width() const;
    int height() const;
    QSize size() const;
    QRect rect() const;

    // ---- Start-up ----
    void FormCreate();
    void FormShow();
    void InitializationTimerTimer();
    // The first argument after the program: a test mode, or a picture file to open.
    void HandleCommandLine(const QStringList& args);
    // The hidden command-line modes that run inside the window; true when one started.
    bool StartCommandLineMode(const QStringList& args);

    // ---- Parameter table ----
    TParamTable& Params;
    void InitializeParameters();
    TParameters& SelectedParams();

    // ---- Effect names ----
    QString GetEffectName(int effectNumber) const;
    QString EffectSuffix(int effectNumber, const std::vector<int>& p) const;

    // ---- Effect lists, sliders, preview, Apply ----
    std::array<QListWidget*, 6> ListBoxes{};  // ListBox1..ListBox6
    std::array<TExpander*, 6> Expanders{};    // Expander1..Expander6
    std::array<QSlider*, 5> TrackBars{};      // TrackBar1..TrackBar5
    std::array<QLabel*, 5> ParamLabels{};     // Param1Label..Param5Label
    std::array<QLabel*, 5> ValueLabels{};     // P1labelpc..P5labelpc
    QLabel* ParamsLabel = nullptr;
    QFrame* ParamsRect = nullptr;
    QPushButton* Button1 = nullptr;           // "Apply effect"
    QPushButton* UpdatePreviewButton = nullptr;
    QFrame* FEffectAccentBar = nullptr;
    QListWidgetItem* FHoveredEffectItem = nullptr;
    std::array<QWidget*, 3> OptionRows{};     // contours, paths only, SVG format

    void ListBoxItemClick(int group, QListWidgetItem* item);
    void UpdateListboxes(QListWidget* lbox, int itemIndex);
    void UpdateEffectAccent(QListWidget* lbox, int itemIndex);
    void WireEffectHoverHandlers();
    void SetEffectItemHover(QListWidgetItem* item, bool hovered);
    void ExpanderClick(int group);
    void ExpanderExpandedChanged(int group);
    void TrackBarTracking(int k);
    void UpdatePreviewTimerTimer();
    void UpdatePreviewButtonClick();
    void Button1Click();
    // The slider's position as passed to effects and stored (k = 1..5).
    int SliderValue(int k) const;
    // The list of group 1..6, or null.
    QListWidget* ListForGroup(int group) const;

    // ---- Progress bar and label gestures ----
    QFrame* ProgressBarRect = nullptr;
    QLabel* ProgressLabel = nullptr;
    QPushButton* PauseRect = nullptr;
    QLabel* PreviewPC = nullptr;
    int ProgressBarTag = -1;          // percentage shown last; -1 while hidden
    double ProgressTargetWidth = 0;   // where the bar's width animation ends
    void UpdateProgressBar(int value);
    void HidePreviewPercent();
    void ShowPauseButton(bool show);
    void ParamsLabelMouseUp(Qt::MouseButton button);
    void ParamsLabelDblClick();
    void ParamLabelDblClick(int k);

    // ---- Canvas and preview panel ----
    TCanvasView* SkPaintBox1 = nullptr;
    TPreviewImage* Image1 = nullptr;
    QLabel* DropZoneRect = nullptr;
    void RedrawCanvas();
    // Shows the displayed picture; the drop zone while there is none.
    void DisplayedImageChanged();
    // Canvas layout: fit the whole picture, 100 % centred, held zoom buttons, split view.
    void CalculateBestFitAndCenter();
    void FullSizeAndCenter();
    // Centres the current picture at the current zoom (undo and redo across a size change).
    void CenterImageInPaintBox();
    // Everything that replaces the source picture calls this: a new generation, the side
    // preview redrawn from the new source and a new effect preview scheduled.
    void SourceImageChanged();
    void ZoomIn();
    void ZoomOut();
    void SplitViewMIClick();
    void WirePreviewPanel();
    // Installs the built-in start picture of the asset repository as source and result.
    void LoadDefaultPicture();
    // Opens a picture file as the new source and result; false when it cannot be read.
    bool LoadLargeImage(const QString& fileName);
    // Makes a picture the new source and result.
    void InstallPicture(gfx::ImagePtr img);

    // ---- Timers ----
    TTimer* InitializationTimer = nullptr;
    TTimer* UpdatePreviewTimer = nullptr;
    TTimer* CleanUpTimer = nullptr;
    TTimer* FMonitorCheckTimer = nullptr;
    void CleanUpTimerTimer();

    // ---- Window state ----
    bool FStartupFullScreenDone = false;
    double FUIZoom = 1.0;
    bool FIsCustomMaximized = false;
    QRect FRestoreBounds;
    int FLastMonitorIndex = -1;
    int FMenuLastSel = -1;
    bool FManualBrushApplying = false;  // the manual-brush frame is applying its effect
    // Process start to the end of the first showing (ms), for the start-up measurement.
    qint64 FirstShowMs = -1;

    // ---- Effect engine ----
    std::unique_ptr<TImageHistory> FHistory;
    bool FDestroying = false;
    void InstallEffectHost();
    void RemoveEffectHost();
    void EffectFailed(const QString& why);
    void HistoryImageSaved(const gfx::ImagePtr& display, const gfx::ImagePtr& source, bool isSourceChange);

    // ---- Run-state queries ----
    bool IsEffectRunning() const;
    bool IsBackgroundWorkRunning() const;
    bool GetCancel() const;
    // Closes the window once a close was asked for and the last piece of work has ended.
    void HonorDeferredClose();
    // A tool worker has handed its result over (never counts below 0).
    void EndBackgroundWorker();
    // The question about unsaved changes; true when closing may go on.
    bool FormCloseQuery();
    // Waits (a bounded time) for running work, stops timers, the engine and the history.
    void FormDestroy();

    // ---- Steps of the window chrome, menus, languages and effect side panels ----
    // (interfaces; their own units fill them in)
    void LayoutWindowButtons();
    void RepositionPictos();
    void UpdateMinConstraintsForWorkArea();
    void UpdateScaleForCurrentMonitor();
    void UpdateUIZoomMenuLabel();
    void MaxButtonClick();
    void MaximizeToPhysicalWorkArea();
    double ComputeAutoUIZoom();
    void SetupUILabelMarquee();
    void SetupExpanderMarquee();
    void FitButtonTexts();
    void SyncExpanderArrows();
    void FitHistoryToggleWidth();
    void ScrollToOpenedCategory(TExpander* expander);
    void SwitchLanguage(const QString& code);
    void DetectAndSetSystemLanguage();
    // A language popup row (0..13, popup order): switches and stores the setting "language".
    void LangOptionClick(int index);
    // Ctrl+Shift+L: the language lists into the nearest "Languages" folder above the program; the
    // folder written, or empty.
    QString ExportLanguagesClick();
    void Check4Update(bool manual);
    void ShowAdvancedSettings();
    // ---- Theme (Unit1_Theme.cpp) ----
    // Sets the mode, loads its style sheet, recolours every control, stores the choice and repaints.
    void ApplyTheme(bool light);
    void SetLightMode(bool light) { ApplyTheme(light); }
    void ThemeSwitchClick();
    void ApplyStyle();
    void ApplyThemeColors();
    void CreateThemeSwitch();
    void UpdateThemeIcons();
    void RecolorSignature(bool light);
    void UpdateEmptyPreviewBg();
    void UpdatePathsOnlySwitchVisual();
    void UpdateVectorStrokesSwitchVisual();
    void HideContourColorWindow();
    bool ContourColorWindowVisible() const;
    void InitEmbeddedLUTs();
    void LoadPaletteReference();
    void RequestEffectPreview();
    void UpdateParamHistoryIcons();
    void RecordParamHistory();
    void MonitorCheckTimerTimer();

    // ---- Overlay layer (Unit1_Overlay.cpp) ----
    // Shows frame centred over a blurred, dimmed snapshot of the window and gives it the focus.
    // One panel at a time: while one is shown, a second frame is freed and opens nothing.
    void ShowOverlay(QWidget* frame);
    // Hides the layer and frees its frame. Frames call it only through a queued call.
    void CloseOverlay();
    QWidget* OverlayFrame() const;
    // Opacity 0 for the overlay's images when sharp (the window itself shows behind, as while the
    // screen pipette picks a colour), 1 for the blurred snapshot.
    void SetOverlaySharp(bool sharp);
    bool OverlaySharp() const;
    // The arrow keys of an open gallery (while no edit box has the focus); true when consumed.
    bool RouteOverlayKey(int key);

    // ---- Galleries (Unit1_Galleries.cpp) ----
    // Each is refused without a picture, while another overlay is open or while an effect runs.
    bool ShowFrameGallery();
    bool ShowTextureGallery();
    bool ShowLUTLibrary();
    // The Truchet tile sets of effect 504 (needs no picture); a choice restarts the preview.
    bool ShowTruchetGallery();
    // Lays a margin and the current frame of the repository around the shown and the source
    // picture on a worker (effect number 901), then installs both and records them.
    void ApplySelectedFrame(int marginSize, uint32_t marginColour);
    // Paints a brushstroke border around the shown picture (and a flat one around the source) on
    // a worker under effect number 900, then installs both and records them; refused while an
    // effect runs. The frame gallery's "Apply brushstrokes frame" comes here.
    void AddBrushstrokesFrame(uint32_t colour, int borderWidth, int brushSize);
    // The texture overlay of the photo tools over a copy of the shown picture.
    void ApplySelectedTexture(const gfx::ImagePtr& texture, int strength, float scale);

    // ---- Text and watermark (Unit1_TextTool.cpp; state and window in app/U_TextToolUI.h) ----
    // "Add text/watermark": shows the text window (a second click cancels).
    void Label9Click();
    void CancelTextButtonClick();
    void ApplyTextButtonClick();
    // Renders the watermark and the text into the shown picture as one history step.
    void CommitText();

    // ---- Combine two pictures (Unit1_Combine.cpp, app/U_CombineImages) ----
    // Opens the combine panel with the shown picture as base; says why not without either picture.
    // blendVectStamp: the vector generation a gallery picture was the rendering of (0 for none).
    bool ShowCombineImagesFrame(const gfx::ImagePtr& ABlendImage, int blendVectStamp = 0);
    // "Combine source/result" (F11): the source picture as the blend picture.
    void CombineMIClick();

    // ---- Custom brushes (Unit1_Brushes.cpp) ----
    QPushButton* TestBrushButton = nullptr;     // "Load custom brushes"
    QPushButton* ResetBrushesButton = nullptr;  // "Reset brushes"
    // Injectable file chooser (tests replace it): the chosen files, empty when cancelled.
    static std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)> OpenFilesFn;
    void FillBrushesWindow(QFrame* window);
    void TestBrushButtonClick();
    // Loads the files straight, or through the brush picker when they can hold many tips.
    void LoadCustomBrushFiles(const QStringList& files);
    void ApplyLoadedBrushes(const std::vector<gfx::ImagePtr>& brushes);
    void ShowBrushPickerFrame(const QStringList& files);
    void OnBrushPickerPicked(QObject* sender, const std::vector<gfx::ImagePtr>& brushes);
    // The palette knife's kept tips through the brush optimiser panel (app/U_BrushOptimizerUI);
    // its brushes become the effect's own. Refused while a panel is open.
    void ShowBrushOptimizer();
    bool BrushOptimizerRunning() const;
    void ResetBrushesButtonClick();
    void UpdateBrushButtons();

    // ---- Script runs and the script editor (Unit1_Scripts.cpp) ----
    // True while a script run (editor or batch) is active; brush strokes, tools and full effect
    // runs are refused meanwhile.
    bool ScriptRunning() const;
    void ScriptButtonClick();
    void ScriptMIClick();
    // Opens (creating it once) the script editor, centred on this window and linked to it.
    void ShowScriptEditor();
    void LinkScriptEditorWindow();
    void UnlinkScriptEditorWindow();
    // Before another panel opens over the canvas: hides a visible editor.
    void CloseScriptEditorForDialog();
    void OnScriptEditorRun(QObject* sender, const QString& text);
    // Parses the text and runs it on the current pictures on a worker; one history step on success.
    void RunScriptOnCurrentImage(const QString& text);
    // The batch's step: runs FBatchScript on the loaded pictures (no history, no redraw).
    void RunScriptForBatch();
    // The same, telling done (queued to this thread) how the run ended: ok only with a picture.
    void RunScriptForBatch(std::function<void(TEffectOutcome)> done);
    // The editor, or null before its first opening.
    TFormScriptEditor* ScriptEditor() const;
    // The parsed batch script (written by the batch panel).
    std::shared_ptr<std::vector<TScriptCommand>> FBatchScript;
    // ---- Picture tools: crop, resize, quarter and fine rotation, auto-enhance (Unit1_Tools.cpp,
    // Unit1_FineRotate.cpp; their state lives in app/U_ToolsState.h) ----
    // Crop on the canvas: opens, or cancels when open.
    void Label5Click();
    void Check1Click();   // accept the crop
    void Cancel1Click();  // cancel the crop
    bool CropToolOpen() const;
    // Resize panel in the overlay; the panel's OK comes to DoResizeImage.
    bool ShowResizeFrame();
    void Label6Click();
    void DoResizeImage(int newWidth, int newHeight);
    void FinishResizeImage(const gfx::ImagePtr& newImage, const gfx::ImagePtr& newSource);
    // Quarter turns (left: Label7Click, right: Label8Click).
    void RotateQuarter(bool clockwise);
    void Label7Click() { RotateQuarter(false); }
    void Label8Click() { RotateQuarter(true); }
    // The rotation window: opens, or cancels when open.
    void LabelFineRotateClick();
    void FineRotatePreview(bool fast);
    void FineRotateApplyButtonClick();
    void FineRotateCancelButtonClick();
    void FineRotateAutoButtonClick();
    // One-click enhancement of the source, shown as the displayed picture.
    void LabelEnhanceClick();
    // A double-click on the canvas (the full-screen view, once it exists).
    void SkPaintBox1DblClick();
    // A status sentence of the tools (a refused or failed step); tests read the last one.
    void ToolStatus(const QString& text);
    QString LastToolStatus() const;
    // ---- Effect brush: overlay and strokes (Unit1_ManualBrush.cpp) ----
    QPointer<TFrameManualBrush> FManualBrushFrame;  // the open brush overlay
    QPushButton* Button3 = nullptr;                 // "Manual brush"
    QWidget* CreateManualBrushButton(QWidget* parent);
    void Button3Click();
    void ShowManualBrushFrame();
    // Cancels a running stroke, keeps the sliders and the panel position, frees the overlay.
    void CloseManualBrushFrame();
    // A finished stroke of the overlay: applied on a worker thread of its own.
    void ApplyManualBrushEffect(TFrameManualBrush* frame);
    void RunManualBrushStroke(const std::shared_ptr<struct TBrushStroke>& stroke);
    // Tests hear every percentage an eraser stroke reports, before the display thins them out.
    static std::function<void(int percent)> BrushProgressFn;
    // Undo and redo: the open overlay's mask goes.
    void ResetManualBrushMask();

    // ---- Batch processing (app/U_BatchMode, Unit1_Batch.cpp) ----
    // Opens the batch's setup panel (program bar and Ctrl+B).
    void StartBatchMode();
    // The batch's panel and loop, made on the first opening; null before.
    TBatchMode* BatchMode() const;

    // ---- Main menu and language popup (Unit1_MainMenu.cpp) ----
    QFrame* MenuContainer = nullptr;      // the menu panel; property "tag" holds its full height
    QWidget* bnMainMenu = nullptr;        // the menu button at the tool bar's left end
    std::vector<QLabel*> FMenuItems;      // selectable rows, top to bottom
    int FMenuSelIndex = -1;               // row highlighted by the keyboard
    QFrame* FLanguagePopup = nullptr;     // made on first use
    std::vector<QLabel*> FLangItems;
    int FLangSelIndex = -1;
    QLabel* LanguageMI = nullptr;
    QLabel* UIZoomMenuRow = nullptr;
    QLabel* AdvancedMI = nullptr;
    void CreateMainMenu();
    void CreateAdvancedMenuItem();
    void PairMenuIcons();
    void bnMainMenuClick();
    // Hides the popup and the menu, remembering the highlighted row; gives the previous row.
    int CloseMainMenu();
    // Keys while the menu is open; true when the key was taken (it is then set to 0).
    bool MenuKeyDown(int& key);
    // The pointer left the panel (at globalPos): closes both panels unless it is over one of them.
    void MenuContainerMouseLeave(const QPoint& globalPos);
    void BuildMenuItemList();
    void BuildLanguageItemList();
    void SelectMenuItem(int index);
    void SelectLanguageItem(int index);
    void HighlightMenuRows(const std::vector<QLabel*>& rows, int index);
    void ShowLanguagePopupFromKeys();
    void LanguageMIClick();
    void AdvancedMIClick();
    void UpdateMIClick();
    // The opened panel's height: cut to the window 10 px above its bottom, never below 200.
    static int MenuHeightLimit(int fullHeight, int clientHeight, int panelTop);
    // The popup's top: beside its row, pushed up to end 5 px above the bottom, never above 5.
    static int LanguagePopupTop(int rowTop, int popupHeight, int clientHeight);
    // Width of text laid out on one line in font.
    static double MeasureTextWidth(const QString& text, const QFont& font);
    static double MenuLabelWidth(const QLabel* label);
    // The menu icon bound to a row takes the row's text colour.
    static void SyncMenuIcon(QLabel* row);

    // ---- Hover and press feedback (Unit1_Hover.cpp) ----
    // The looks need no window state, so close crosses of windows of their own use them too.
    static void LabelMouseEnter(QObject* sender);
    static void LabelMouseLeave(QObject* sender);
    static void ExpanderMouseEnter(QObject* sender);
    static void ExpanderMouseLeave(QObject* sender);
    static void SpeedButtonMouseEnter(QObject* sender);
    static void SpeedButtonMouseLeave(QObject* sender);
    static void WindowCloseBtnMouseEnter(QObject* sender);
    static void WindowCloseBtnMouseLeave(QObject* sender);
    // Enter and leave of a close cross run the two handlers above.
    static void BindWindowCloseBtn(QWidget* cross);
    // Binds the hover looks to the window's labels, category headers, tool-bar buttons and close crosses.
    void BindHoverFeedback();
    QPoint FPressedButtonOriginalPos;
    void ButtonPressEffect(QWidget* control);
    void ButtonReleaseEffect(QWidget* control);
    // A left press and release of the button run the two effects above.
    void BindPressEffect(QWidget* button);

    // ---- Keyboard: shortcut table, Tab ring and focus ring (Unit1_Keys.cpp) ----
    QWidget* FFocusRing = nullptr;
    QPointer<QWidget> FKeyTarget;  // the control the key in hand was sent to
    void InstallKeyboard();
    // The window's key path: Tab ring, keyboard activation, the shortcut table; true when consumed.
    bool KeyDown(int& key, QChar& keyChar, Qt::KeyboardModifiers shift);
    // The shortcut table; true when a row consumed the key.
    bool FormKeyDown(int& key, QChar& keyChar, Qt::KeyboardModifiers shift);
    QWidget* ActiveTabRoot() const;
    void FocusRingUpdate();

    // ---- Effect brush: "-brushbench" (Unit1_BrushBench.cpp) ----
    // Loads the picture and runs the brush harness the arguments name; true when the mode started.
    bool StartBrushBench(const QStringList& args);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void BuildWindow();
    QWidget* BuildLeftPanel();
    QWidget* BuildRightPanel();
    QWidget* BuildProgramBar();
    void AnimateProgress(double barWidth, bool showLabel, int value);

    QWidget* ProgramBarRect = nullptr;
    QScrollArea* LeftPanel = nullptr;
    QVariantAnimation* FBarAnim = nullptr;
    QVariantAnimation* FLabelMoveAnim = nullptr;
    QVariantAnimation* FLabelFadeAnim = nullptr;
    QGraphicsOpacityEffect* FLabelOpacity = nullptr;
    std::unique_ptr<IEffectHost> FHost;
    QPointer<QWidget> FOverlay;
};

extern TForm1* Form1;
