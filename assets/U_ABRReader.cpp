/*
 * Turns the sampled tips of a brush file into grey bitmaps appended to the caller's list. The
 * leading version number picks one of two record walks. Both work out where a record ends before
 * looking inside it, pass its sample to SampleStep and then seek to that end, so a tip that fails
 * to decode costs only itself. A read error outside the pixel data ends the walk, and the tips
 * found so far stay. The mask helpers at the end also serve the other brush reader.
 */
#include "assets/U_ABRReader.h"

#include "assets/U_SpanReader.h"
#include "platform/Numeric.h"
#include "platform/AtomicFile.h"
#include <algorithm>
#include <cstring>

using assets::TSpanReader;

namespace {

struct TSample {
    int W = 0, H = 0, Depth = 0;
    bool Compressed = false;
    int64_t DataPos = 0;
    bool Usable = false;
};

// Leaves the reader just behind the header, at the position kept in DataPos. W and H are filled
// for a usable sample alone and stay 0 otherwise, so test Usable before using them.
TSample ReadSampleHeader(TSpanReader& r) {
    TSample s;
    const int64_t top = r.I32BE(), left = r.I32BE(), bottom = r.I32BE(), right = r.I32BE();
    s.Depth = r.I16BE();
    s.Compressed = r.U8() != 0;
    const int64_t w = right - left, h = bottom - top;  // 64-bit: hostile bounds cannot overflow
    s.DataPos = r.Pos();
    s.Usable = w > 0 && h > 0 && (s.Depth == 8 || s.Depth == 16) && w * h <= kMaxBrushSamplePixels;
    if (s.Usable) {
        s.W = int(w);
        s.H = int(h);
    }
    return s;
}

// One PackBits row into out from *writePos on; writes past the buffer's end are dropped.
void UnpackRow(const uint8_t* src, int64_t n, std::vector<uint8_t>& out, int64_t& writePos) {
    const int64_t size = int64_t(out.size());
    int64_t i = 0;
    while (i < n) {
        // A control byte of 2 copies the next 3 bytes, one of -3 repeats the next byte 4 times,
        // and -128 does nothing.
        const int c = int8_t(src[i++]);
        if (c >= 0) {
            const int64_t k = std::min<int64_t>(c + 1, n - i);
            const int64_t fit = std::clamp<int64_t>(size - writePos, 0, k);
            if (fit > 0) std::memcpy(out.data() + writePos, src + i, size_t(fit));
            // The position moves by the full run even when part of it was dropped; from then on
            // size - writePos is 0 or less and clamp yields 0 for later runs.
            writePos += k;
            i += k;
        } else if (c != -128) {
            if (i >= n) break;
            const uint8_t v = src[i++];
            const int64_t k = 1 - c;
            const int64_t fit = std::clamp<int64_t>(size - writePos, 0, k);
            if (fit > 0) std::memset(out.data() + writePos, v, size_t(fit));
            writePos += k;
        }
    }
}

// The sample's grey mask (W x H bytes); throws on data that ends too early.
std::vector<uint8_t> DecodePixels(TSpanReader& r, const TSample& s) {
    const int64_t bpp = s.Depth / 8;
    const int64_t pixels = int64_t(s.W) * s.H;
    r.Seek(s.DataPos);
    if (!s.Compressed && pixels * bpp > r.Remaining()) throw assets::TSpanReadError();  // before allocating
    if (s.Compressed && int64_t(s.H) * 2 > r.Remaining()) throw assets::TSpanReadError();
    // Zero-filled, so pixels that the packed rows do not reach stay without paint.
    std::vector<uint8_t> buf(size_t(pixels * bpp), 0);
    if (!s.Compressed) {
        std::memcpy(buf.data(), r.Take(int64_t(buf.size())), buf.size());
    } else {
        std::vector<int16_t> counts(size_t(s.H));
        // The table of all row lengths comes before the first row's data, so it is read whole
        // first.
        for (int16_t& c : counts) c = r.I16BE();
        int64_t writePos = 0;
        for (int16_t c : counts) {
            if (c <= 0) continue;
            const uint8_t* row = r.Take(c);
            UnpackRow(row, c, buf, writePos);
        }
    }
    if (bpp == 2) {
        for (int64_t j = 0; j < pixels; ++j) {
            // 16-bit samples are big-endian and scaled by 1/128: 0x4000 gives 128, while 0x8000
            // would give 256 and is capped at 255. Halving in place works because index j never
            // overtakes the pair at 2j that is still to be read.
            const uint32_t v = (uint32_t(buf[size_t(2 * j)]) << 8) | buf[size_t(2 * j + 1)];
            buf[size_t(j)] = uint8_t(std::min<uint32_t>(255, platform::Shr(v, 7)));
        }
        buf.resize(size_t(pixels));
    }
    return buf;
}

// The state of one parse. It holds references to the reader, the list and the callback, so it must
// not outlive the LoadABRBrushes call that builds it.
struct TParse {
    TSpanReader& r;
    std::vector<gfx::ImagePtr>& list;
    int maxSize, maxTips;
    const TBrushTipFn& onTip;
    int count = 0;
    bool stopped = false;

    bool Done() const { return stopped || (maxTips > 0 && count >= maxTips); }

    void SampleStep(const TSample& s) {
        if (!s.Usable || Done()) return;
        const int64_t keep = r.Pos();
        try {
            std::vector<uint8_t> mask = DecodePixels(r, s);
            int w = s.W, h = s.H;
            if (gfx::ImagePtr tip = MaskToBitmap(mask, w, h, maxSize)) {
                list.push_back(std::move(tip));
                // Counted before the callback is asked, so the tip at which it answers false is
                // still in the list and in the result.
                ++count;
                if (onTip && !onTip()) stopped = true;
            }
        } catch (const std::exception&) {
            // this tip only
        }
        // Decoding moved the reader; this puts it back behind the header whether or not the tip
        // succeeded.
        r.Seek(keep);
    }

    void ParseV1V2(int version, int brushCount) {
        for (int b = 0; b < brushCount && !Done(); ++b) {
            const int type = r.I16BE();
            const int64_t length = r.I32BE();
            if (length < 0) return;
            // The length counts from behind its own field. Records of other types are stepped over
            // by it alone.
            const int64_t next = r.Pos() + length;
            if (type == 2) {
                r.Skip(4 + 2);
                if (version == 2) r.Skip(2 * int64_t(r.I32BE()));  // a negative name length throws
                r.Skip(1 + 8);
                SampleStep(ReadSampleHeader(r));
            }
            // Tested after the sample step, so a last record whose stated length runs past the
            // data can still give its tip.
            if (next > r.Size()) return;
            r.Seek(next);
        }
    }

    void ParseV6(int subVersion) {
        // 12 bytes are one block header: signature, key and length, 4 bytes each.
        while (r.Remaining() >= 12) {
            if (!r.TagAt(r.Pos(), "8BIM")) return;
            r.Skip(4);
            const bool samp = r.TagAt(r.Pos(), "samp");
            r.Skip(4);
            const int64_t length = r.I32BE();
            if (length < 0) return;
            if (!samp) {
                r.Skip(length);
                continue;
            }
            const int64_t end = r.Pos() + length;
            while (r.Pos() + 4 <= end && !Done()) {
                const int64_t itemLength = r.I32BE();
                if (itemLength < 0) return;
                // Items are padded to a multiple of 4: a length of 41 moves on by 44, one of 44 by
                // 44.
                const int64_t next = r.Pos() + ((itemLength + 3) & ~int64_t(3));
                if (next <= r.Pos()) return;  // an empty item would not move the parse on
                r.Skip(37);
                r.Skip(subVersion == 1 ? 10 : 264);
                SampleStep(ReadSampleHeader(r));
                if (next > r.Size()) return;
                r.Seek(next);
            }
            return;  // blocks after the samples are not needed
        }
    }
};

}  // namespace

int LoadABRBrushes(const QByteArray& data, std::vector<gfx::ImagePtr>& list, int maxSize, int maxTips,
                   const TBrushTipFn& onTip) {
    if (data.size() < 4) return 0;
    // The reader works directly on data's bytes, which therefore have to stay unchanged during the
    // parse.
    TSpanReader r(reinterpret_cast<const uint8_t*>(data.constData()), data.size());
    TParse p{r, list, maxSize, maxTips, onTip};
    try {
        const int version = r.I16BE();
        // The second number is the brush count in versions 1 and 2, but the sub-version in the
        // later ones, where it sets how many bytes precede a sample header.
        const int second = r.I16BE();
        if (version == 1 || version == 2) {
            if (second < 0) return 0;
            p.ParseV1V2(version, second);
        } else if (version == 6 || version == 7 || version == 10) {
            if (second != 1 && second != 2) return 0;
            p.ParseV6(second);
        }
    } catch (const std::exception&) {
        // damaged or truncated: the tips so far stay
    }
    return p.count;
}

int LoadABRBrushesFromFile(const QString& fileName, std::vector<gfx::ImagePtr>& list, int maxSize, int maxTips,
                           const TBrushTipFn& onTip) {
    // A FIFO or device is refused without blocking; the size is checked before reading.
    const platform::ReadFileResult r = platform::ReadRegularFile(fileName, kMaxBrushFileBytes);
    if (!r.ok()) return 0;
    return LoadABRBrushes(r.data, list, maxSize, maxTips, onTip);
}

void ShrinkMaskToFit(std::vector<uint8_t>& mask, int& w, int& h, int maxSize) {
    if (maxSize <= 0 || (w <= maxSize && h <= maxSize)) return;
    const int longer = w > h ? w : h;
    const double f = double(maxSize) / longer;
    // With maxSize 256, a 1000 x 300 mask becomes 256 x 77. The lower bound of 1 keeps very thin
    // masks alive: 2000 x 3 would otherwise round to a height of 0.
    const int nw = std::max(1, platform::RoundI(w * f));
    const int nh = std::max(1, platform::RoundI(h * f));
    std::vector<uint8_t> out(size_t(nw) * size_t(nh));
    const int64_t W = w, H = h;
    for (int y = 0; y < nh; ++y) {
        const int64_t y0 = y * H / nh;
        // Neighbouring boxes share their bounds, so no source row is skipped or counted twice:
        // from 1000 rows to 256, the first box is rows 0 to 2 and the second 3 to 6. The max keeps
        // a box at least one row high, so the divisor below is never 0.
        const int64_t y1 = std::max((y + 1) * H / nh, y0 + 1);
        for (int x = 0; x < nw; ++x) {
            const int64_t x0 = x * W / nw;
            const int64_t x1 = std::max((x + 1) * W / nw, x0 + 1);
            uint64_t sum = 0;
            for (int64_t sy = y0; sy < y1; ++sy) {
                const uint8_t* row = mask.data() + sy * W;
                for (int64_t sx = x0; sx < x1; ++sx) sum += row[sx];
            }
            out[size_t(y) * size_t(nw) + size_t(x)] = uint8_t(sum / uint64_t((y1 - y0) * (x1 - x0)));
        }
    }
    mask = std::move(out);
    w = nw;
    h = nh;
}

gfx::ImagePtr MaskToBitmap(std::vector<uint8_t>& mask, int& w, int& h, int maxSize) {
    ShrinkMaskToFit(mask, w, h, maxSize);
    // Callers may pass a mask that is too short for its stated size; it is refused here before a
    // row is read from it.
    if (w <= 0 || h <= 0 || mask.size() < size_t(w) * size_t(h)) return nullptr;
    QImage img = gfx::NewRaster(w, h);
    if (img.isNull()) return nullptr;
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
        const uint8_t* src = mask.data() + size_t(y) * size_t(w);
        // The multiplication copies the byte into all four channels: 0x80 becomes 0x80808080,
        // which is premultiplied white at about half opacity.
        for (int x = 0; x < w; ++x) dst[x] = uint32_t(src[x]) * 0x01010101u;
    }
    return gfx::Image::FromQImage(std::move(img));
}
