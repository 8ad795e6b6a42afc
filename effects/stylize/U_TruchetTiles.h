#pragma once
// Truchet tile sets: the motif kinds, the built-in sets, scaling a set by a strength, and the
// ".qlt" tile-set file. Free functions without state, safe on any thread.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

enum class TTruchetKind : uint8_t {
    tkTriangle, tkDiagonal, tkArc, tkMultiArc, tkWave, tkPetal, tkStep, tkSaw, tkChevron,
    tkHatch, tkWeave, tkBeads, tkSpiral, tkDiamond, tkPinwheel, tkScale, tkFan
};
constexpr int kTruchetKindCount = 17;

struct TTruchetTileSet {
    QString Name;
    TTruchetKind Kind = TTruchetKind::tkTriangle;
    int32_t Bands = 0;       // parallel or concentric elements, 1..8
    float Weight = 0;        // line width as a share of the tile side
    float Curvature = 0;     // shape value, meaning by kind
    float Fill = 0;          // opacity of filled parts
    float Jitter = 0;        // chance that a tile's quarter turn is chosen rather than 0
    int32_t Seed = 0;        // mixed into the per-tile hash
    float EdgeWeight = 0;    // line width at the tile border; 0 = one width
};

// Display name, also the name in files and scripts; values above 16 give "Truchet".
QString TruchetKindName(TTruchetKind Kind);
// First kind whose name equals Name ignoring the case of A..Z only; else Kind = tkArc, false.
bool TruchetKindFromName(const QString& Name, TTruchetKind& Kind);

TTruchetTileSet MakeTruchetTileSet(const QString& Name, TTruchetKind Kind, int Bands, float Weight, float Curvature,
                                   float Fill);
// The 15 built-in sets in gallery order; the first is the effect's fallback.
std::vector<TTruchetTileSet> DefaultTruchetTileSets();
// A working copy of Source for drawing one tile at Strength (0..1) with line weights times Scale.
TTruchetTileSet ScaleTruchetTileSet(const TTruchetTileSet& Source, float Strength, float Scale);

// The file's text (byte-order mark, header, one line per set, CR LF line ends); empty for no sets.
QByteArray FormatTruchetTileSets(const std::vector<TTruchetTileSet>& Sets);
// Sets read from a file's bytes; malformed lines are skipped, malformed numbers take defaults.
std::vector<TTruchetTileSet> ParseTruchetTileSets(const QByteArray& Bytes);

// Files larger than this are refused unread.
constexpr int64_t kMaxTruchetFileBytes = 4 << 20;
// Writes the list through a temporary file renamed over FileName; false for an empty list or any
// failure (the old file then stays as it was).
bool SaveTruchetTileSets(const QString& FileName, const std::vector<TTruchetTileSet>& Sets);
// Only reads FileName. Sets is emptied first; true when at least one set was read.
bool LoadTruchetTileSets(const QString& FileName, std::vector<TTruchetTileSet>& Sets);
