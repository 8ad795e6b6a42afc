#pragma once
// Which side window and option switches each effect shows (views over the effect catalogue), and the built-in look-up tables and
// palette reference picture the effects start with. No widget here.
#include "core/U_EffectCatalogue.h"
#include "core/U_WorkState.h"
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

TSideWindow SideWindowFor(int effectNumber);

// The erase-background switch is enabled only for effects that can paint over the picture.
bool EraseBackgroundEnabledFor(int effectNumber);
bool ContourSwitchShownFor(int effectNumber);        // "Draw shape contours"
bool PathsOnlySwitchShownFor(int effectNumber);      // "Contours only (SVG)"
bool VectorStrokesSwitchShownFor(int effectNumber);  // "SVG format"

struct TEmbeddedLUT {
    QString Name;     // file name without folder and extension
    QByteArray Data;  // the ".cube" text
};
// A ".cube" entry of a look-up-table archive: the first one for an empty name, else the first whose
// file name without folder and extension equals name without regard to case. Never throws.
std::optional<TEmbeddedLUT> FindLUTInArchive(const QByteArray& archive, const QString& name);
// The table name of a ".cube" archive entry (file name without folder and extension), or empty.
QString CubeEntryName(QString entry);
// The table names of a look-up-table archive, in archive order.
QStringList LUTNamesInArchive(const QByteArray& archive);
QStringList EmbeddedLUTNames();
// The same over the built-in archive "QUILLORY_LUTS".
std::optional<TEmbeddedLUT> FindEmbeddedLUT(const QString& name);

// Makes a built-in table the current one (FLUTData, FLUTName; FLUTFilePath emptied when
// clearFilePath). False, nothing changed, when there is no such table.
bool SelectEmbeddedLUT(TEffectOptions& state, const QString& name, bool clearFilePath);
// A table chosen in the chooser: exactly one of FLUTData and FLUTFilePath ends up set.
void SelectChosenLUT(TEffectOptions& state, const QString& name, const QByteArray& data, const QString& filePath);
// Fills the built-in table slots of EffectServices() (LoadEmbeddedLUT, InitEmbeddedLUTs), which
// select into the working state on the user-interface thread; called once at start-up.
void InstallEmbeddedLUTServices();

constexpr int kPaletteRefMaxSide = 512;
constexpr qint64 kPaletteRefScaledDecodeAbove = 50'000'000;
// Decodes a reference picture (the built-in "PALETTEREF" for an empty path) reduced to a longer
// side of at most 512; null when it cannot be read.
gfx::ImagePtr DecodePaletteReference(const QString& path);
// Stores a reference picture in the state; false (nothing changed) when it cannot be read.
bool SelectPaletteReference(TEffectOptions& state, const QString& path);

// Whether the current palette-knife result may switch to its other form without a new run: it is
// still the displayed picture, nothing runs in the background, the same effect is selected, for 309
// the same user brush set is in use, and the sliders are those of the run.
bool CanSwapPaletteKnifeResult(const TWorkState& w, const int sliders[5], bool backgroundWorkRunning);
