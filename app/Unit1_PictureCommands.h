#pragma once
// The main window's picture commands: open dialog and drop, save dialog, clipboard copy and paste,
// printing. Free functions over the one window so that the tool bar and the menus can bind them.
#include "app/doc/U_PrintLayout.h"
#include "gfx/Image.h"
#include <QString>
#include <functional>

class TForm1;
class QPrinter;

// Binds drag-and-drop of picture files to the
// window. Calling it again does nothing.
void InstallPictureCommands(TForm1& form);

// ---- Opening ----
// The open dialog; runs LoadLargeImage on the chosen file.
void LoadImageFile(TForm1& form);
void SpeedButton1Click(TForm1& form);  // tool-bar "Open image": nothing while an effect runs
// Asked before a HEIC file is opened without the decoder library: true when the add-on was
// installed. Tests replace it; the default asks and downloads with a progress window.
extern std::function<bool(const QString& fileName)> OfferHeifAddOnFn;
// Chooses a file to open or save; tests replace them. Empty: cancelled.
extern std::function<QString(const QString& title, const QString& folder, const QString& filter)> OpenFileNameFn;
extern std::function<QString(const QString& title, const QString& proposedPath, const QString& filter, int filterIndex)>
    SaveFileNameFn;

// ---- Saving ----
void SaveImageFile(TForm1& form);
void SpeedButton2Click(TForm1& form);
// Writes the displayed picture to fileName by its extension with the resolution records; false
// (after the message) on a failure.
bool SaveDisplayedPicture(TForm1& form, const QString& fileName);

// ---- Clipboard ----
void CopyQLYImageToClipboard(const gfx::ImagePtr& img);
void SpeedButton3Click(TForm1& form);  // copy the displayed picture
// The first local file of a file list on the clipboard, empty when there is none.
QString ClipboardFileName();
// SVG text or a bitmap on the clipboard as a picture; false when there is none.
bool PasteFromClipboardToQLYSourceImage(TForm1& form, gfx::ImagePtr& img);
void SpeedButton4Click(TForm1& form);  // paste

// ---- Printing ----
void SpeedButton7Click(TForm1& form);  // shows or hides the print window
// Prints img on one page of printer (any QPrinter, the PDF printer too).
void PrintPicture(QPrinter& printer, const gfx::Image& img, TPrintScale mode, double marginMm, int imageDpi);
