#pragma once
// The one reader of ".cube" colour look-up tables (three-dimensional only) and the tetrahedral
// mapping of BGRA8888 premultiplied pixels through such a table. Used by the look-up-table effect
// and by the table gallery's preview.
#include "effects/photo/U_TetraLookup.h"
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct TLUTRGBf {
    float R = 0, G = 0, B = 0;
};

// Lattice point (r, g, b) is entry r + N * (g + N * b): red fastest, as the files are written.
struct TCubeTable {
    int Size = 0;  // lattice points per axis; 0 = no valid table
    std::vector<TLUTRGBf> Lattice;
    TLUTRGBf DomainMin{0, 0, 0};
    TLUTRGBf DomainMax{1, 1, 1};
    bool valid() const { return Size > 0; }
};

// Sizes above this are refused before anything is allocated (256^3 entries are 200 MB already).
constexpr int kMaxCubeSize = 256;

// Line-by-line reader; feed lines (without their line breaks) in order, then finish().
class TCubeParser {
public:
    // sizeHint: bytes of text still to come, so a bogus size line cannot reserve more than the
    // text could ever fill.
    explicit TCubeParser(size_t sizeHint = 0) : sizeHint_(sizeHint) {}
    // False once the text is known to be invalid; further lines are then pointless.
    bool feedLine(std::string_view line);
    TCubeTable finish();

private:
    TCubeTable t_;
    size_t count_ = 0;
    size_t sizeHint_;
    bool stopped_ = false;
    bool first_ = true;
};

// Whole texts. Invalid tables come back with Size 0; no exception.
TCubeTable ParseCube(const char* data, size_t len);
TCubeTable ParseCube(const QByteArray& data);
// Reads a file in blocks. Throws std::runtime_error when the file exists but cannot be read.
TCubeTable LoadCubeFromFile(const QString& path);

// A table prepared for the pixel pass: per-byte lattice cell and fraction of each channel.
struct TCubeSampler {
    std::shared_ptr<const TCubeTable> Table;
    float Intensity = 1;  // 0..1
    TTetraAxis Axis[3];   // red, green, blue
};
TCubeSampler MakeCubeSampler(std::shared_ptr<const TCubeTable> table, float intensity);

// Re-colours count pixels (BGRA8888 premultiplied); src and dst may be the same buffer.
void MapCubeRow(const TCubeSampler& s, const uint8_t* src, uint8_t* dst, int count);

// A new image of Source mapped through the table at Intensity percent; null when Source is null,
// the table is invalid or memory is short.
gfx::ImagePtr MapLUTToImage(const gfx::ImagePtr& source, std::shared_ptr<const TCubeTable> table,
                            int intensity);
