#pragma once
// The main window's tool bar, undo and redo of pictures, help, full reset, clearing the canvas,
// swapping source and result, the add-texture switch and the pause window. Free functions over the
// one window so that the tool bar, the menus and the keys can bind them.
#include <QColor>
#include <QString>
#include <QUrl>
#include <functional>

class TForm1;
class QWidget;

// ---- Injectable user interaction (tests replace these; no test meets a modal box) ----
// A Yes/No question; true for Yes.
extern std::function<bool(const QString& text)> ConfirmFn;
// Shows the "Processing paused" window modally: 2 resume, 3 interrupt, 6 save the current picture.
extern std::function<int()> PauseFormFn;
// Asks for the colour of a cleared canvas (stored in the "canvascolor" setting); false: cancelled.
extern std::function<bool(QColor& color)> CanvasColorFn;

// The pause window's results.
constexpr int kPauseResume = 2;
constexpr int kPauseInterrupt = 3;
constexpr int kPauseSave = 6;

// ---- Tool bar ----
// Builds the tool bar MainBarRect and puts it under the program bar. Calling it again does nothing.
void InstallMainBar(TForm1& form);
void SpeedButton5Click(TForm1& form);  // undo
void SpeedButton6Click(TForm1& form);  // redo
void UpdateUndoRedoIcons(TForm1& form);
void SpeedButton8Click(TForm1& form);  // help
void SpeedButton23Click(TForm1& form);  // close the window
void SpeedButton24Click(TForm1& form);  // split view on and off

// ---- Full reset and picture commands ----
void FullReset(TForm1& form);
void ClearCanvasClick(TForm1& form);
void SwapMIClick(TForm1& form);
void SetAddTextureChecked(TForm1& form, bool on);
void AddTextureSwitchClick(TForm1& form);

// ---- Pause and cancel ----
void AskInterruptProcessing(TForm1& form);
void PauseRectClick(TForm1& form);
void PlacePauseButton(TForm1& form);

// ---- Window life ----
// True when the file does not exist, else the answer to the replace question.
bool ConfirmOverwrite(const QString& fileName);
