#pragma once
// Hand-built brush files for the reader tests: Photoshop ABR files of every version and
// sub-version (raw or PackBits samples, 8 or 16 bits) and brush archives with zlib or Zstandard
// tile entries. Only the fields the readers look at carry meaning; the rest is filler.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brushfix {

// Writes a fixture file; the path, or an empty text when it could not be written.
inline QString WriteFixture(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() ? path : QString();
}

inline void BE16(QByteArray& b, int v) {
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}
inline void BE32(QByteArray& b, int64_t v) {
    for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 0xFF));
}

// PackBits: repeats of three or more as runs, the rest as literals (at most 128 bytes each).
inline QByteArray PackBits(const uint8_t* p, int n) {
    QByteArray out;
    int i = 0;
    while (i < n) {
        int run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
        if (run >= 3) {
            out.append(char(int8_t(1 - run)));
            out.append(char(p[i]));
            i += run;
            continue;
        }
        int lit = 0;
        while (i + lit < n && lit < 128) {
            if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
            ++lit;
        }
        out.append(char(lit - 1));
        out.append(reinterpret_cast<const char*>(p + i), lit);
        i += lit;
    }
    return out;
}

struct TSample {
    int w = 0, h = 0;
    int depth = 8;
    bool packBits = false;
    // w * h * depth / 8 bytes, rows top to bottom; 16-bit values big-endian.
    std::vector<uint8_t> pixels;
    // When set, written as the PackBits data instead of encoding pixels (row counts included).
    QByteArray rawPacked;
};

inline TSample Grey8(int w, int h, uint8_t seed, bool packBits) {
    TSample s{w, h, 8, packBits, {}, {}};
    s.pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = uint8_t(seed + (i % 7 == 0 ? 0 : i * 13));
    return s;
}

// Bounds, depth, compression and pixel data as every version stores them.
inline QByteArray SampleHeaderAndData(const TSample& s) {
    QByteArray b;
    BE32(b, 10);         // top
    BE32(b, 20);         // left
    BE32(b, 10 + s.h);   // bottom
    BE32(b, 20 + s.w);   // right
    BE16(b, s.depth);
    b.append(char(s.packBits ? 1 : 0));
    if (!s.packBits) {
        b.append(reinterpret_cast<const char*>(s.pixels.data()), qsizetype(s.pixels.size()));
    } else if (!s.rawPacked.isEmpty()) {
        b.append(s.rawPacked);
    } else {
        const int rowBytes = s.w * s.depth / 8;
        std::vector<QByteArray> rows;
        for (int y = 0; y < s.h; ++y) rows.push_back(PackBits(s.pixels.data() + size_t(y) * size_t(rowBytes), rowBytes));
        for (const QByteArray& r : rows) BE16(b, int(r.size()));
        for (const QByteArray& r : rows) b.append(r);
    }
    return b;
}

// A version 1 or 2 record of type 2 (or of another type with filler content).
inline QByteArray AbrRecord(int version, const TSample& s, int type = 2) {
    QByteArray body;
    if (type == 2) {
        body.append(QByteArray(4 + 2, '\x11'));  // miscellaneous, spacing
        if (version == 2) {
            BE32(body, 3);
            body.append(QByteArray(6, 'n'));  // UTF-16 name of three characters
        }
        body.append(QByteArray(1 + 8, '\x22'));  // antialiasing, short bounds
        body.append(SampleHeaderAndData(s));
    } else {
        body.append(QByteArray(40, '\x33'));
    }
    QByteArray rec;
    BE16(rec, type);
    BE32(rec, body.size());
    rec.append(body);
    return rec;
}

inline QByteArray AbrV12(int version, const std::vector<QByteArray>& records, int count = -2) {
    QByteArray b;
    BE16(b, version);
    BE16(b, count == -2 ? int(records.size()) : count);
    for (const QByteArray& r : records) b.append(r);
    return b;
}

// One item of a "samp" block; its length field is rounded up to a multiple of 4 by padding.
inline QByteArray SampItem(int subVersion, const TSample& s) {
    QByteArray body(37, 'i');
    body.append(QByteArray(subVersion == 1 ? 10 : 264, '\x44'));
    body.append(SampleHeaderAndData(s));
    QByteArray item;
    BE32(item, body.size());
    item.append(body);
    while (item.size() % 4) item.append('\0');
    return item;
}

inline QByteArray Block(const char* key, const QByteArray& body) {
    QByteArray b("8BIM");
    b.append(key, 4);
    BE32(b, body.size());
    b.append(body);
    return b;
}

inline QByteArray SampBlock(int subVersion, const std::vector<TSample>& samples) {
    QByteArray body;
    for (const TSample& s : samples) body.append(SampItem(subVersion, s));
    return Block("samp", body);
}

inline QByteArray AbrV6(int version, int subVersion, const std::vector<QByteArray>& blocks) {
    QByteArray b;
    BE16(b, version);
    BE16(b, subVersion);
    for (const QByteArray& bl : blocks) b.append(bl);
    return b;
}

}  // namespace brushfix

// ---- Brush archives (".afbrushes") ----

#include <zlib.h>

namespace brushfix {

inline void LE16(QByteArray& b, int v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
inline void LE32(QByteArray& b, int64_t v) {
    for (int s = 0; s < 32; s += 8) b.append(char((v >> s) & 0xFF));
}
inline void LE64(QByteArray& b, int64_t v) {
    for (int s = 0; s < 64; s += 8) b.append(char((v >> s) & 0xFF));
}

inline QByteArray Zlib(const QByteArray& data) {
    uLongf n = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(n), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.resize(qsizetype(n));
    return out;
}

// A Zstandard frame of raw blocks (no compression), which any decoder must accept.
inline QByteArray ZstdRaw(const QByteArray& data) {
    QByteArray f("\x28\xB5\x2F\xFD", 4);
    f.append(char(0xA0));  // single segment, four-byte content size
    LE32(f, data.size());
    qsizetype at = 0;
    do {
        const qsizetype n = std::min<qsizetype>(data.size() - at, 131072);
        const bool last = at + n >= data.size();
        const uint32_t header = uint32_t(last) | (uint32_t(n) << 3);
        f.append(char(header & 0xFF));
        f.append(char((header >> 8) & 0xFF));
        f.append(char((header >> 16) & 0xFF));
        f.append(data.mid(at, n));
        at += n;
    } while (at < data.size());
    return f;
}

struct TAFArchiveEntry {
    QByteArray name;
    QByteArray decoded;
    bool zstd = false;
    int64_t sizeOverride = -1;  // recorded size, when it should differ from the decoded bytes
    QByteArray packedOverride;  // stored bytes, when they should differ from the encoding
};

// Signature, table offset at 16, the entries ("#Fil" + data), then the table at that offset.
inline QByteArray AFArchive(const std::vector<TAFArchiveEntry>& entries, bool ft4 = false) {
    QByteArray b("\x00\xFF\x4B\x41", 4);
    b.append(QByteArray(12, '\0'));
    LE64(b, 0);  // patched below
    struct Placed {
        int64_t offset, size, packed;
        QByteArray name;
    };
    std::vector<Placed> placed;
    for (const TAFArchiveEntry& e : entries) {
        QByteArray packed = !e.packedOverride.isNull() ? e.packedOverride : e.zstd ? ZstdRaw(e.decoded) : Zlib(e.decoded);
        placed.push_back({b.size(), e.sizeOverride >= 0 ? e.sizeOverride : e.decoded.size(), packed.size(), e.name});
        b.append("#Fil");
        b.append(packed);
    }
    const int64_t C = b.size();
    for (int i = 0; i < 8; ++i) b[16 + i] = char((C >> (8 * i)) & 0xFF);
    b.append(ft4 ? "#FT4" : "#FT2");
    b.append(QByteArray(55, 't'));
    const int extra = ft4 ? 4 : 0;
    for (const Placed& p : placed) {
        QByteArray r(5, 'r');
        LE64(r, p.offset);
        LE64(r, p.size);
        LE64(r, p.packed);
        r.append(QByteArray(38 + extra - r.size(), 'q'));
        LE16(r, int(p.name.size()));
        r.append(p.name);
        b.append(r);
    }
    return b;
}

// One brush of a brush document and its tiles. values: W x H samples (8-bit: 0..255; 16-bit:
// 0..65535), rows top to bottom.
struct TAFBrush {
    int format = 6;  // 6: 8 bits, 7: 16 bits
    int w = 0, h = 0;
    std::vector<uint32_t> values;
    bool locked = false;  // "TksM" just before the record
};

// The 65,536 bytes of tile t, stored as running differences in row order.
inline QByteArray AFTile(const TAFBrush& br, int t) {
    const int bps = br.format == 7 ? 2 : 1, tileW = 256 / bps;
    const int tx = (br.w + tileW - 1) / tileW;
    const int x0 = tileW * (t % tx), y0 = 256 * (t / tx);
    QByteArray out;
    uint32_t sum = 0;
    const uint32_t mod = bps == 1 ? 0xFF : 0xFFFF;
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < tileW; ++c) {
            const int x = x0 + c, y = y0 + r;
            const uint32_t v = x < br.w && y < br.h ? br.values[size_t(y) * size_t(br.w) + size_t(x)] : 0;
            const uint32_t d = (v - sum) & mod;
            sum = v;
            if (bps == 1) {
                out.append(char(d));
            } else {
                out.append(char(d & 0xFF));
                out.append(char(d >> 8));
            }
        }
    return out;
}

inline bool AFTileEmpty(const TAFBrush& br, int t) {
    const QByteArray tile = AFTile(br, t);
    return tile.count('\0') == tile.size();
}

// The brush document and tile entries of an archive holding these brushes; tile entries named
// "tiles/<brush>_<tile>". zstdTiles stores the tiles as Zstandard frames.
inline std::vector<TAFArchiveEntry> AFBrushEntries(const std::vector<TAFBrush>& brushes, bool zstdTiles = false,
                                                   QByteArray* docOut = nullptr) {
    std::vector<TAFArchiveEntry> tiles;
    QByteArray doc("document header..");
    for (size_t b = 0; b < brushes.size(); ++b) {
        const TAFBrush& br = brushes[b];
        const int bps = br.format == 7 ? 2 : 1, tileW = 256 / bps;
        const int tx = (br.w + tileW - 1) / tileW, ty = (br.h + 255) / 256;
        doc.append(br.locked ? "TksM\x01\x02" : "xxxxxx");
        doc.append("mByD");
        doc.append("..tmrF");
        LE32(doc, br.format);
        doc.append("WpmB");
        LE32(doc, br.w);
        doc.append("HpmB");
        LE32(doc, br.h);
        doc.append("1xdI");
        QByteArray flags;
        for (int t = 0; t < tx * ty; ++t) {
            const bool empty = AFTileEmpty(br, t);
            flags.append(char(empty ? 0 : 1));
            if (empty) continue;
            const QByteArray name = "tiles/" + QByteArray::number(qulonglong(b)) + "_" + QByteArray::number(t);
            doc.append("ItaD");
            LE32(doc, name.size());
            doc.append(name);
            tiles.push_back({name, AFTile(br, t), zstdTiles, -1, QByteArray()});
        }
        doc.append("1atS");
        LE32(doc, tx * ty);
        doc.append(flags);
        doc.append("..end of brush..");
    }
    if (docOut) *docOut = doc;
    std::vector<TAFArchiveEntry> all{{"Brushes.dat", doc, false, -1, QByteArray()}};
    all.insert(all.end(), tiles.begin(), tiles.end());
    return all;
}

// A brush with a soft disc (centre high, border zero) so it is neither inverted nor cropped away.
inline TAFBrush AFDisc(int w, int h, int format = 6) {
    TAFBrush br{format, w, h, {}, false};
    const uint32_t top = format == 7 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            const double r = std::sqrt(dx * dx + dy * dy) * 2;
            br.values.push_back(r >= 1 ? 0 : uint32_t((1 - r) * top));
        }
    return br;
}

}  // namespace brushfix
