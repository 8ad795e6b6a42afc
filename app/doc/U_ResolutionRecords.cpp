/*
 * Builds the resolution records of JPEG and PNG files and splices them into already encoded bytes.
 * Each insert function walks the segments or chunks at the front of the file, copies what it keeps
 * into a new array, drops an earlier record of the same kind and adds its own. The caller's array
 * is replaced only at the very end, so a false return leaves it unchanged.
 */
#include "app/doc/U_PictureFiles.h"
#include "platform/Numeric.h"
#include <cstring>
#include <zlib.h>

// The resolution records need nothing but the bytes: no codec, no Qt beyond QByteArray.
namespace {

void PutBE32(QByteArray& b, uint32_t v) {
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}
void PutLE16(QByteArray& b, uint16_t v) { b.append(char(v)).append(char(v >> 8)); }
void PutLE32(QByteArray& b, uint32_t v) {
    PutLE16(b, uint16_t(v));
    PutLE16(b, uint16_t(v >> 16));
}
uint32_t GetBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

const char kPngSignature[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', char(0x1A), '\n'};

}  // namespace

QByteArray ExifDpiSegment(int dpi) {
    QByteArray s;
    s.reserve(76);
    // The length 0x4A is 74: it counts itself and all that follows, but not the two marker bytes,
    // hence 76 in total.
    s.append(char(0xFF)).append(char(0xE1)).append(char(0x00)).append(char(0x4A));
    s.append("Exif", 4).append('\0').append('\0');
    s.append("II", 2);
    PutLE16(s, 42);
    PutLE32(s, 8);
    PutLE16(s, 3);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        PutLE16(s, tag);
        PutLE16(s, type);
        PutLE32(s, 1);
        PutLE32(s, value);
    };
    // The two fractions follow the directory: 8 header bytes, 2 for the count, 3 entries of 12 and
    // 4 for the next-directory offset make 50. The second lies 8 bytes later, at 58. Adding an
    // entry moves both.
    entry(282, 5, 50);  // offsets count from the TIFF header
    entry(283, 5, 58);
    entry(296, 3, 2);   // inch
    PutLE32(s, 0);
    PutLE32(s, uint32_t(dpi));
    PutLE32(s, 1);
    PutLE32(s, uint32_t(dpi));
    PutLE32(s, 1);
    return s;
}

// PNG stores whole pixels per metre, so 96 dpi becomes 3780.
uint32_t DpiToPixelsPerMetre(int dpi) { return uint32_t(platform::RoundI(dpi * 39.3700787)); }

QByteArray PngPhysChunk(int dpi) {
    QByteArray c;
    PutBE32(c, 9);
    c.append("pHYs", 4);
    const uint32_t ppm = DpiToPixelsPerMetre(dpi);
    PutBE32(c, ppm);
    PutBE32(c, ppm);
    c.append(char(1));
    // The checksum covers the chunk type and its 9 data bytes, 13 in all, but not the length in
    // front.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(c.constData() + 4), 13);
    PutBE32(c, uint32_t(crc));
    return c;
}

bool InsertJpegDpi(QByteArray& jpeg, int dpi) {
    const auto* d = reinterpret_cast<const uint8_t*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    const QByteArray segment = ExifDpiSegment(dpi);
    QByteArray out;
    out.reserve(n + segment.size());
    out.append(jpeg.constData(), 2);
    bool inserted = false;
    qsizetype pos = 2;
    while (n - pos >= 2) {
        const uint8_t m0 = d[pos], m1 = d[pos + 1];
        if (m0 != 0xFF) {
            out.append(jpeg.constData() + pos, 2);
            pos += 2;
            continue;
        }
        if (m1 == 0xE0 || m1 == 0xE1) {
            if (n - pos < 4) return false;
            const qsizetype len = qsizetype(d[pos + 2]) << 8 | d[pos + 3];
            if (len < 2 || len > n - pos - 2) return false;  // the segment must lie inside the file
            // The length includes its own two bytes, so 8 is the least that can hold the six
            // compared bytes.
            const bool exif = m1 == 0xE1 && len >= 8 && std::memcmp(d + pos + 4, kExif, 6) == 0;
            if (!exif) out.append(jpeg.constData() + pos, 2 + len);
            pos += 2 + len;
            // The first APP0 segment stays ahead of the new one, since JFIF expects it directly
            // after the start marker.
            if (m1 == 0xE0 && !inserted) {
                out.append(segment);
                inserted = true;
            }
            continue;
        }
        // Any other marker ends the scan; without an APP0 the new segment goes here, and the rest
        // is copied untouched.
        if (!inserted) out.append(segment);
        out.append(jpeg.constData() + pos, n - pos);
        jpeg = std::move(out);
        return true;
    }
    return false;  // no image data after the application segments
}

bool InsertPngDpi(QByteArray& png, int dpi) {
    const auto* d = reinterpret_cast<const uint8_t*>(png.constData());
    const qsizetype n = png.size();
    if (n < 8 + 12 || std::memcmp(d, kPngSignature, 8) != 0) return false;
    const auto chunkEnd = [&](qsizetype at) -> qsizetype {  // -1 when the chunk leaves the file
        if (n - at < 12) return -1;
        const uint32_t len = GetBE32(d + at);
        // The length is compared with the bytes left, after taking off 12 for length, type and
        // checksum, before it is used to move on.
        if (len > uint32_t(n - at - 12)) return -1;
        return at + 12 + qsizetype(len);
    };
    const qsizetype firstEnd = chunkEnd(8);
    if (firstEnd < 0) return false;
    QByteArray out;
    out.reserve(n + 21);
    // The header chunk must stay first in a PNG, so the new chunk comes right behind it.
    out.append(png.constData(), firstEnd);
    out.append(PngPhysChunk(dpi));
    qsizetype pos = firstEnd;
    // A resolution chunk of the encoder (allowed only before the image data) gives way to ours.
    while (pos < n) {
        const qsizetype end = chunkEnd(pos);
        if (end < 0) return false;
        // From the image data on, everything is copied in one piece below.
        if (std::memcmp(d + pos + 4, "IDAT", 4) == 0) break;
        if (std::memcmp(d + pos + 4, "pHYs", 4) != 0) out.append(png.constData() + pos, end - pos);
        pos = end;
    }
    out.append(png.constData() + pos, n - pos);
    png = std::move(out);
    return true;
}
