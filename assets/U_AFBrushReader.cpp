/*
 * Rebuilds brush tips from a packed archive held in memory. The table of contents maps entry names
 * to stored ranges; the brush document is unpacked first and cut into records at its "mByD" tags.
 * DecodeTip finds a record's fields by searching for tags inside its range and fills the mask from
 * the tile entries the record names. Batches of records are decoded in parallel under one memory
 * budget, then turned into bitmaps and appended in record order by the calling thread. A record
 * that cannot be decoded yields no tip and leaves the others alone.
 */
#include "assets/U_AFBrushReader.h"

#include "assets/U_SpanReader.h"
#include "assets/U_Zstd.h"
#include "core/U_ParallelFor.h"
#include <zlib.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

using assets::TSpanReader;

namespace {

constexpr int64_t kMaxInt32 = 2'147'483'647;
// Records decoded per parallel batch: bounds the finished masks held before they are appended.
constexpr int kBatchRecords = 64;
// Full-size masks held at once by the parallel jobs of one call.
constexpr int64_t kMaskBudgetBytes = 256LL * 1024 * 1024;

const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// First position p in [max(from, 0), min(to, length) - 4] where tag starts, else -1.
int64_t FindTag(const QByteArray& b, const char (&tag)[5], int64_t from, int64_t to) {
    const int64_t last = std::min<int64_t>(to, b.size()) - 4;
    const char* d = b.constData();
    for (int64_t p = std::max<int64_t>(from, 0); p <= last; ++p) {
        // memchr jumps to the next place where the tag's first letter occurs, so the four-byte
        // comparison runs at those places alone.
        const void* hit = std::memchr(d + p, tag[0], size_t(last - p + 1));
        if (!hit) return -1;
        p = static_cast<const char*>(hit) - d;
        if (std::memcmp(d + p, tag, 4) == 0) return p;
    }
    return -1;
}

// The Int32 after a value tag; false unless tag + 8 lies within the record and the document.
bool ValueAfterTag(const QByteArray& doc, int64_t tag, int64_t end, int32_t* value) {
    // A tag is 4 bytes and its little-endian value the next 4. A failed FindTag gives -1 and ends
    // here too, so callers can pass its result on unchecked.
    if (tag < 0 || tag + 8 > end || tag + 8 > doc.size()) return false;
    *value = TSpanReader(Bytes(doc), doc.size()).I32LEAt(tag + 4);
    return true;
}

// Inflates zlib data in steps into a buffer grown on demand; empty unless exactly `expected`
// bytes result.
QByteArray InflateExactly(const uint8_t* src, int64_t len, int64_t expected) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    QByteArray out;
    int64_t have = 0, inLeft = len;
    z.next_in = const_cast<Bytef*>(src);
    int rc = Z_OK;
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            // zlib's input counter is narrower than the length, so input goes in by steps of at
            // most 1 GiB.
            const uInt step = uInt(std::min<int64_t>(inLeft, 1 << 30));
            z.avail_in = step;
            inLeft -= step;
        }
        if (have == out.size()) {
            // Room for one byte beyond the expected size shows an entry that decodes to more.
            if (have > expected) break;
            // Starts at 64 KiB and doubles, so a wrong recorded size does not claim its full
            // memory up front. For 65536 expected bytes the buffer is 65536 first, then 65537.
            out.resize(qsizetype(std::min<int64_t>(expected + 1, std::max<int64_t>(65536, 2 * have))));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        z.avail_out = uInt(out.size() - have);
        rc = inflate(&z, Z_NO_FLUSH);
        have = out.size() - z.avail_out;
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR means that no progress was possible, not that the data is bad. Another round
        // helps if the output was full or input is still waiting; otherwise the stream was cut
        // short.
        if (rc == Z_BUF_ERROR && (z.avail_out == 0 || (z.avail_in == 0 && inLeft > 0))) continue;
        break;  // the end, an error, or input that ended early
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || have != expected) return {};
    out.resize(qsizetype(have));
    return out;
}

// Full-size masks of running jobs share one budget, so parallel decoding never holds threads
// times the largest mask.
class TByteBudget {
public:
    explicit TByteBudget(int64_t bytes) : left_(bytes) {}
    void Take(int64_t n) {
        std::unique_lock<std::mutex> lock(m_);
        // A request above the whole budget would wait forever. The largest mask, 67,108,864 bytes,
        // is a quarter of the 256 MiB, so four of that size can be held at once.
        cv_.wait(lock, [&] { return left_ >= n; });
        left_ -= n;
    }
    void Give(int64_t n) {
        {
            std::lock_guard<std::mutex> lock(m_);
            left_ += n;
        }
        // Waiters want different amounts, so all are woken: a single one might still lack room
        // while another could go on.
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int64_t left_;
};

// Returns the bytes on whichever way DecodeTip is left, including early returns and exceptions;
// without it one bad record could block the other jobs.
struct TBudgetHold {
    TByteBudget* budget;
    int64_t n;
    ~TBudgetHold() {
        if (budget) budget->Give(n);
    }
};

TAFTip DecodeTip(const QByteArray& archive, const QByteArray& doc, int64_t S, int64_t E,
                 const TAFTableOfContents& entries, TByteBudget* budget) {
    // OK stays false until the very last step, so the plain returns below all report a failed tip.
    TAFTip tip;
    if (S < 0 || E > doc.size() || S >= E) return tip;
    // A record with this tag in the 16 bytes before its start gives no tip.
    if (FindTag(doc, "TksM", S - 16, S) >= 0) return tip;
    int32_t format = 0, W = 0, H = 0, count = 0;
    if (!ValueAfterTag(doc, FindTag(doc, "tmrF", S, E), E, &format) || (format != 6 && format != 7)) return tip;
    // Format 6 holds one byte per sample, format 7 two.
    const int bps = format == 6 ? 1 : 2;
    if (!ValueAfterTag(doc, FindTag(doc, "WpmB", S, E), E, &W) ||
        !ValueAfterTag(doc, FindTag(doc, "HpmB", S, E), E, &H))
        return tip;
    if (W <= 0 || H <= 0 || int64_t(W) * H > kMaxBrushSamplePixels) return tip;
    const int64_t I = FindTag(doc, "1xdI", S, E);
    if (I < 0) return tip;
    // The tile names are searched between this tag and the one before it, so T also bounds the
    // name loop below.
    const int64_t T = FindTag(doc, "1atS", I, E);
    if (T < 0) return tip;
    // A tile is 256 rows of 256 bytes: 256 pixels wide with one byte per sample, 128 with two.
    const int tileW = 256 / bps;
    // Rounded up so that partly used edge tiles count: a 300 x 600 mask of format 6 needs 2 x 3
    // tiles, and the stored count must then be 6. One flag byte per tile follows that count.
    const int64_t TX = (int64_t(W) + tileW - 1) / tileW, TY = (int64_t(H) + 255) / 256;
    if (!ValueAfterTag(doc, T, E, &count) || count != TX * TY || T + 8 + count > E) return tip;

    std::vector<QByteArray> names;
    for (int64_t from = I;;) {
        const int64_t D = FindTag(doc, "ItaD", from, T);
        if (D < 0) break;
        int32_t L = 0;
        if (!ValueAfterTag(doc, D, E, &L) || L <= 0 || D + 8 + L > T) return tip;
        names.push_back(doc.mid(qsizetype(D + 8), L));
        // Continues behind the name, so tag letters inside a name are not taken for another tag.
        from = D + 8 + L;
    }

    const int64_t pixels = int64_t(W) * H;
    if (budget) budget->Take(pixels);
    // Built right after Take and before the mask, so on an early return the mask is freed before
    // its bytes go back to the budget.
    TBudgetHold hold{budget, pixels};
    std::vector<uint8_t> mask(size_t(pixels), 0);
    const uint8_t* flags = Bytes(doc) + T + 8;
    size_t k = 0;
    for (int64_t t = 0; t < count; ++t) {
        // A tile with flag 0 has no entry: its area stays 0 and it uses up no name. Flags 1, 0, 1
        // give the first name to tile 0 and the second to tile 2.
        if (flags[t] == 0) continue;
        if (k >= names.size()) return tip;
        auto it = entries.constFind(names[k++]);
        if (it == entries.constEnd() || it->Size != kAFTileBytes) return tip;
        const QByteArray data = ReadAFEntry(archive, *it);
        if (data.size() != kAFTileBytes) return tip;
        const uint8_t* d = Bytes(data);
        // Tiles run left to right, then down. With TX 2 and 256-pixel tiles, tile 3 starts at x
        // 256, y 256.
        const int64_t x0 = tileW * (t % TX), y0 = 256 * (t / TX);
        // Samples are stored as differences from the one before, and the sum runs on across row
        // ends. Cells outside the mask must therefore be added too, though they are not written.
        // Bytes 10, 5, 250 decode to 10, 15, 9.
        uint32_t sum = 0;
        for (int r = 0; r < 256; ++r) {
            const int64_t y = y0 + r;
            uint8_t* row = y < H ? mask.data() + y * W : nullptr;
            for (int c = 0; c < tileW; ++c) {
                uint8_t v;
                if (bps == 1) {
                    sum = (sum + d[r * 256 + c]) & 0xFF;
                    v = uint8_t(sum);
                } else {
                    const uint32_t s = uint32_t(d[r * 256 + 2 * c]) | (uint32_t(d[r * 256 + 2 * c + 1]) << 8);
                    sum = (sum + s) & 0xFFFF;
                    // The sum needs all 16 bits; just its high byte goes into the mask.
                    v = uint8_t(sum >> 8);
                }
                const int64_t x = x0 + c;
                if (row && x < W) row[x] = v;
            }
        }
    }

    // Tips drawn dark on a light ground become light on dark.
    uint64_t border = 0;
    for (int64_t x = 0; x < W; ++x) border += mask[size_t(x)] + mask[size_t((H - 1) * W + x)];
    for (int64_t y = 0; y < H; ++y) border += mask[size_t(y * W)] + mask[size_t(y * W + W - 1)];
    // The loops above add 2W + 2H values, corners twice, so this asks whether the mean border
    // value is above 128.
    if (border > 128ull * uint64_t(2 * int64_t(W) + 2 * int64_t(H)))
        for (uint8_t& v : mask) v = uint8_t(255 - v);

    int64_t left = W, right = -1, top = H, bottom = -1;
    for (int64_t y = 0; y < H; ++y) {
        const uint8_t* row = mask.data() + y * W;
        for (int64_t x = 0; x < W; ++x)
            if (row[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // No pixel with paint was met, so right kept its starting value and there is nothing to crop.
    if (right < 0) return tip;
    const int64_t cw = right - left + 1, ch = bottom - top + 1;
    if (cw < W || ch < H) {
        std::vector<uint8_t> cut(size_t(cw * ch));
        for (int64_t y = 0; y < ch; ++y)
            std::memcpy(cut.data() + y * cw, mask.data() + (top + y) * W + left, size_t(cw));
        mask = std::move(cut);
    }
    tip.Mask = std::move(mask);
    tip.W = int(cw);
    tip.H = int(ch);
    tip.OK = true;
    return tip;
}

}  // namespace

bool ReadAFTableOfContents(const QByteArray& archive, TAFTableOfContents& entries) {
    const int64_t len = archive.size();
    if (len < 24) return false;
    TSpanReader r(Bytes(archive), len);
    static const uint8_t kSignature[4] = {0x00, 0xFF, 0x4B, 0x41};
    if (std::memcmp(archive.constData(), kSignature, 4) != 0) return false;
    // C is where the table of contents starts; its records begin 59 bytes further on, which is why
    // that much must still fit.
    const int64_t C = r.I64LEAt(16);
    if (C < 0 || C > len - 59) return false;
    // Records under the second tag carry 4 more bytes ahead of the name length, which shifts both
    // the length and the name.
    int extra;
    if (r.TagAt(C, "#FT2"))
        extra = 0;
    else if (r.TagAt(C, "#FT4"))
        extra = 4;
    else
        return false;
    for (int64_t p = C + 59; p + extra + 40 <= len;) {
        const int64_t n = r.U16LEAt(p + 38 + extra);
        if (p + 40 + extra + n > len) break;
        TAFEntry e;
        e.Offset = r.I64LEAt(p + 5);
        e.Size = r.I64LEAt(p + 13);
        e.PackedSize = r.I64LEAt(p + 21);
        // An entry must lie wholly before the table. Offset and size are each compared with C
        // first, so their sum cannot overflow. A bad record ends the loop, and the entries read
        // before it are kept.
        if (e.Offset < 0 || e.PackedSize < 0 || e.Offset > C || e.PackedSize > C || e.Offset + e.PackedSize + 4 > C ||
            !r.TagAt(e.Offset, "#Fil"))
            break;
        // For a repeated name the later record replaces the earlier one.
        entries.insert(archive.mid(qsizetype(p + 40 + extra), qsizetype(n)), e);
        p += 40 + extra + n;
    }
    return !entries.isEmpty();
}

QByteArray ReadAFEntry(const QByteArray& archive, const TAFEntry& e) {
    if (e.Size < 1 || e.Size > kMaxInt32 || e.PackedSize < 0 || e.PackedSize > kMaxInt32) return {};
    int64_t dataStart = 0, dataEnd = 0;
    if (e.Offset < 0 || !assets::CheckedAdd(e.Offset, 4, &dataStart) ||
        !assets::CheckedAdd(dataStart, e.PackedSize, &dataEnd) || dataEnd > archive.size())
        return {};
    const uint8_t* src = Bytes(archive) + dataStart;
    // The entry's first bytes decide the method: without the Zstandard magic it is taken as zlib
    // data.
    if (e.PackedSize >= 4 && assets::HasZstdMagic(src, e.PackedSize)) {
        QByteArray out = assets::ZstdDecompress(src, e.PackedSize, e.Size);
        return out.size() == e.Size ? out : QByteArray();
    }
    return InflateExactly(src, e.PackedSize, e.Size);
}

TAFTip DecodeAFTip(const QByteArray& archive, const QByteArray& doc, int64_t start, int64_t end,
                   const TAFTableOfContents& entries) {
    // Without a budget, Take is skipped and the hold gives nothing back.
    return DecodeTip(archive, doc, start, end, entries, nullptr);
}

int LoadAFBrushes(const QByteArray& data, std::vector<gfx::ImagePtr>& list, int maxSize, int maxTips,
                  const TBrushTipFn& onTip) {
    int count = 0;
    TAFTableOfContents entries;
    try {
        if (!ReadAFTableOfContents(data, entries)) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    auto it = entries.constFind(QByteArrayLiteral("Brushes.dat"));
    if (it == entries.constEnd() || it->Size > kMaxAFDocumentBytes) return 0;
    QByteArray doc;
    try {
        doc = ReadAFEntry(data, *it);
    } catch (const std::exception&) {
        return 0;
    }
    std::vector<int64_t> starts;
    for (int64_t p = FindTag(doc, "mByD", 0, doc.size()); p >= 0; p = FindTag(doc, "mByD", p + 4, doc.size()))
        starts.push_back(p);
    // The document's end closes the last record: tags at 100, 500 and 900 in 1200 bytes give [100,
    // 500), [500, 900) and [900, 1200). Without a tag there are 0 records.
    starts.push_back(doc.size());
    const int records = int(starts.size()) - 1;

    TByteBudget budget(kMaskBudgetBytes);
    // Batches keep record order and stop decoding once the caller has enough.
    for (int b0 = 0; b0 < records && !(maxTips > 0 && count >= maxTips); b0 += kBatchRecords) {
        const int b1 = std::min(records, b0 + kBatchRecords);
        std::vector<TAFTip> tips(size_t(b1 - b0));
        ParallelFor(b0, b1, [&](int i) {
            // A job writes to its own slot alone, so the results need no lock and keep their
            // order.
            TAFTip& tip = tips[size_t(i - b0)];
            try {
                tip = DecodeTip(data, doc, starts[size_t(i)], starts[size_t(i) + 1], entries, &budget);
                // Shrunk inside the job, so finished tips wait at the reduced size; MaskToBitmap
                // then finds nothing left to shrink.
                if (tip.OK) ShrinkMaskToFit(tip.Mask, tip.W, tip.H, maxSize);
            } catch (const std::exception&) {
                // Exceptions are caught inside the job so that they do not leave the parallel
                // loop; the slot is reset to a failed tip.
                tip = TAFTip();
            }
        });
        for (TAFTip& tip : tips) {
            // A batch may decode more tips than are wanted; the surplus is dropped here.
            if (maxTips > 0 && count >= maxTips) return count;
            if (!tip.OK) continue;
            try {
                gfx::ImagePtr bmp = MaskToBitmap(tip.Mask, tip.W, tip.H, maxSize);
                // The bitmap has its own pixels, so the mask is released now rather than with the
                // whole batch.
                tip.Mask = {};
                if (!bmp) continue;
                list.push_back(std::move(bmp));
                ++count;
                if (onTip && !onTip()) return count;
            } catch (const std::exception&) {
            }
        }
    }
    return count;
}
