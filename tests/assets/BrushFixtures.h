#pragma once
// Hand-built brush files for the reader tests: Photoshop ABR files of every version and
// sub-version (raw or PackBits samples, 8 or 16 bits) and brush archives with zlib or Zstandard
// tile entries. Only the fields the readers look at carry meaning; the rest is filler.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace brushfix {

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
