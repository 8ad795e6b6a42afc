#pragma once
// Paint tiles of the classic painter: small height-like fields of paint structure, 512 along by
// 128 across, laid along each stroke. The set is parsed from a blob ("CPPT", count, 512, 128,
// then count * 65536 signed bytes), loaded once per process and read-only afterwards.
#include <cstdint>
#include <span>
#include <vector>

struct TPaintTileSet {
    int32_t Count = 0;
    std::vector<float> Samples;  // Count * 65536, sample * 0.6 / 127, tile t row y column x at t*65536 + y*512 + x
};

// The fields of a stroke's laying record that the tile sampling reads; the stroke laying adds its own.
struct TStrokeLay {
    int32_t Sd = 0;      // the stroke's seed
    int32_t PaintI = 0;  // the stroke's tile offset, 0..count-1
    bool CutU = false;   // the pattern is cut into segments along the stroke
    bool CutV = false;   // ... and across it
    // The stroke laying's own fields (painters/U_CPRows.cpp).
    int32_t X0 = 0, Y0 = 0;  // box origin, image pixels
    int32_t NU = 0, NTu = 0;  // steps along, tufts across
    int32_t LandOff = 0;     // centre index of the landing table
    int32_t Kind = 0;        // brush kind; 4 inverts the fine grain
    bool Check = false;      // the stroke is under test
    float Rad = 0, UMin = 0, InvDU = 0, Reach = 0, RampU = 0, DU = 0, Sig = 0;
    float GOffU = 0, GOffV = 0;                 // the stroke's offsets into the grain
    float WetEdgeK = 0, EdgeW = 0, InvEdgeW = 0;
    float LandK = 0, LandL = 0;
    float HdLoad = 0, Op = 0, ThickMul = 1;
    float PaintOU = 0, PaintOV = 0, PaintS = 0, PaintK = 0, PaintSU = 0;
    float VaryInvU = 0, VaryInvV = 0, VaryM = 0;
};

// Parses a tile blob; "Classic Painters: bad paint tiles" for a short blob, a count below 1, a tile
// size other than 512 x 128 or fewer sample bytes than the count asks for.
TPaintTileSet ParsePaintTiles(std::span<const uint8_t> Blob);
// The program's own tile set as a blob: 16 tiles of long, thin paint ridges, each summing to
// within 130 of 0 with samples in -85..121. Made by a fixed generator, the same bits every time.
std::vector<uint8_t> BuiltInPaintTileBlob();

// Loads the built-in set once per process (concurrent callers wait for the one load; a failed
// load is tried again by the next caller) and returns it.
const TPaintTileSet& LoadPaintTiles();
// The loaded set; LoadPaintTiles must have returned before (on this thread or one started after).
const TPaintTileSet& PaintTiles();

// Bilinear sample with mirrored repeat (period 1024 along, 256 across); X, Y >= 0.
float PaintTileAt(const TPaintTileSet& Set, int T, float X, float Y);
inline float PaintTileAt(int T, float X, float Y) { return PaintTileAt(PaintTiles(), T, X, Y); }
// The tile value at stroke coordinates U along and V across (tile pixels): one tile per stroke, or
// with cuts a tile and offset per 384 x 64 segment, cross-faded over 96 and 32 units.
float StrokeTileAt(const TPaintTileSet& Set, const TStrokeLay& Lay, float U, float V);
inline float StrokeTileAt(const TStrokeLay& Lay, float U, float V) { return StrokeTileAt(PaintTiles(), Lay, U, V); }
