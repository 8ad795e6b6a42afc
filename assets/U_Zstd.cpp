#include "assets/U_Zstd.h"

#include "platform/System.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Layout of the format: RFC 8878. The decoder keeps to it strictly where a lenient reading would
// hand on wrong bytes as a success: content checksums are verified, entropy streams must end
// exactly where their last symbol ends, a block without sequences may not carry extra bytes, and
// a block never regenerates more than the format's block maximum (which the window lowers).

static_assert(std::endian::native == std::endian::little, "the decoder reads little-endian words directly");

namespace assets {
namespace {

// Bytes written or read beyond a copy's end by the 16-byte copy loops; every buffer has them.
constexpr int64_t kSlack = 64;

[[noreturn]] void Corrupt() { throw EZstdError(kZstdCorruptMessage); }
inline void Check(bool ok) {
    if (!ok) [[unlikely]]
        Corrupt();
}

inline uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t LE24(const uint8_t* p) { return LE16(p) | uint32_t(p[2]) << 16; }
inline uint32_t LE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t LE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline int HighBit(uint32_t v) { return 31 - std::countl_zero(v); }  // v > 0

// ---------------------------------------------------------------------------------------------
// XXH64 (seed 0), for the frame content checksum.

constexpr uint64_t kP1 = 11400714785074694791ULL, kP2 = 14029467366897019727ULL,
                   kP3 = 1609587929392839161ULL, kP4 = 9650029242287828579ULL, kP5 = 2870177450012600261ULL;
inline uint64_t XRound(uint64_t acc, uint64_t in) { return std::rotl(acc + in * kP2, 31) * kP1; }
inline uint64_t XMerge(uint64_t h, uint64_t v) { return (h ^ XRound(0, v)) * kP1 + kP4; }

}  // namespace

uint64_t ZstdXXH64(const uint8_t* p, int64_t len) {
    const uint8_t* end = p + len;
    uint64_t h;
    if (len >= 32) {
        uint64_t v1 = kP1 + kP2, v2 = kP2, v3 = 0, v4 = 0 - kP1;
        const uint8_t* limit = end - 32;
        do {
            v1 = XRound(v1, LE64(p));
            v2 = XRound(v2, LE64(p + 8));
            v3 = XRound(v3, LE64(p + 16));
            v4 = XRound(v4, LE64(p + 24));
            p += 32;
        } while (p <= limit);
        h = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
        h = XMerge(XMerge(XMerge(XMerge(h, v1), v2), v3), v4);
    } else {
        h = kP5;
    }
    h += uint64_t(len);
    for (; end - p >= 8; p += 8) h = std::rotl(h ^ XRound(0, LE64(p)), 27) * kP1 + kP4;
    if (end - p >= 4) {
        h = std::rotl(h ^ uint64_t(LE32(p)) * kP1, 23) * kP2 + kP3;
        p += 4;
    }
    for (; p < end; ++p) h = std::rotl(h ^ uint64_t(*p) * kP5, 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Bit readers.

// Forward, least significant bit first, for table descriptions. Peeking past the end gives zero
// bits; consuming past it is corrupt.
struct TForwardBits {
    const uint8_t* P;
    int64_t Len;
    int64_t Pos = 0;  // in bits
    uint32_t Peek(int n) const {
        const int64_t byte = Pos >> 3;
        uint64_t v = 0;
        for (int i = 0; i < 4 && byte + i < Len; ++i) v |= uint64_t(P[byte + i]) << (8 * i);
        return uint32_t(v >> (Pos & 7)) & ((1u << n) - 1);
    }
    void Skip(int n) {
        Pos += n;
        Check(Pos <= Len * 8);
    }
    int64_t BytesUsed() const { return (Pos + 7) >> 3; }
};

// Backward stream, one bit at a time, for the small Huffman weight streams: reads past the
// stream's first bit give zeros and mark the stream as overflowed, which ends the weights.
struct TExactBackBits {
    const uint8_t* P;
    int64_t Left;  // bits not yet read; negative once reads went past the start
    TExactBackBits(const uint8_t* p, int64_t len) : P(p) {
        Check(len >= 1 && p[len - 1] != 0);
        Left = (len - 1) * 8 + HighBit(p[len - 1]);
    }
    uint32_t Read(int n) {
        uint32_t v = 0;
        const int64_t lo = Left - n;
        for (int i = n - 1; i >= 0; --i) {
            const int64_t b = lo + i;
            v = v << 1 | (b >= 0 ? (P[b >> 3] >> (b & 7)) & 1u : 0u);
        }
        Left = lo;
        return v;
    }
    bool Overflow() const { return Left < 0; }
};

// Backward stream through a 64-bit window, for literals and sequences. Loads never leave
// [Start, end of stream); once reads go past the first bit the values are meaningless but
// harmless, and Reload reports the overflow so the caller refuses the block.
struct TBitIn {
    enum { kUnfinished = 0, kEndOfBuffer = 1, kCompleted = 2, kOverflow = 3 };
    uint64_t Bits = 0;
    unsigned Consumed = 0;  // bits used from the top of Bits
    const uint8_t* Ptr = nullptr;
    const uint8_t* Start = nullptr;

    void Init(const uint8_t* s, int64_t len) {
        Check(len >= 1);
        const uint8_t last = s[len - 1];
        Check(last != 0);
        Start = s;
        if (len >= 8) {
            Ptr = s + len - 8;
            Bits = LE64(Ptr);
            Consumed = unsigned(8 - HighBit(last));
        } else {
            Ptr = s;
            Bits = 0;
            for (int64_t i = 0; i < len; ++i) Bits |= uint64_t(s[i]) << (8 * i);
            Consumed = unsigned(8 - HighBit(last)) + unsigned(8 - len) * 8;
        }
    }
    // n in 0..57.
    uint64_t Look(unsigned n) const { return (Bits << (Consumed & 63)) >> 1 >> ((63 - n) & 63); }
    // n in 1..57 and Consumed < 64.
    uint64_t LookFast(unsigned n) const { return (Bits << Consumed) >> (64 - n); }
    uint64_t Read(unsigned n) {
        const uint64_t v = Look(n);
        Consumed += n;
        return v;
    }
    int Reload() {
        if (Consumed > 64) return kOverflow;
        if (Ptr >= Start + 8) {
            Ptr -= Consumed >> 3;
            Consumed &= 7;
            Bits = LE64(Ptr);
            return kUnfinished;
        }
        if (Ptr == Start) return Consumed < 64 ? kEndOfBuffer : kCompleted;
        unsigned nb = Consumed >> 3;
        int r = kUnfinished;
        if (nb > unsigned(Ptr - Start)) {
            nb = unsigned(Ptr - Start);
            r = kEndOfBuffer;
        }
        Ptr -= nb;
        Consumed -= nb * 8;
        Bits = LE64(Ptr);
        return r;
    }
    // Every bit of the stream read, none beyond.
    bool Finished() const { return Ptr == Start && Consumed == 64; }
};

// ---------------------------------------------------------------------------------------------
// FSE tables.

// Reads a normalized-count description; returns the bytes it used. Norm gets MaxSymbol + 1 values.
int64_t ReadNCount(const uint8_t* p, int64_t len, int maxAccLog, int maxSymbol, int16_t* norm, int& accLog) {
    Check(len >= 1);
    TForwardBits in{p, len};
    accLog = int(in.Peek(4)) + 5;
    in.Skip(4);
    Check(accLog <= maxAccLog);
    int remaining = (1 << accLog) + 1;
    int threshold = 1 << accLog;
    int nbBits = accLog + 1;
    int symbol = 0;
    bool previous0 = false;
    std::fill(norm, norm + maxSymbol + 1, int16_t(0));
    while (remaining > 1 && symbol <= maxSymbol) {
        if (previous0) {
            int n0 = symbol;
            for (;;) {
                const int r = int(in.Peek(2));
                in.Skip(2);
                n0 += r;
                Check(n0 <= maxSymbol + 1);
                if (r != 3) break;
            }
            symbol = n0;  // the skipped symbols keep their 0
            if (symbol > maxSymbol) break;
        }
        const int max = (2 * threshold - 1) - remaining;
        int count;
        const int low = int(in.Peek(nbBits - 1));
        if (low < max) {
            count = low;
            in.Skip(nbBits - 1);
        } else {
            count = int(in.Peek(nbBits));
            if (count >= threshold) count -= max;
            in.Skip(nbBits);
        }
        --count;  // -1: "less than 1" probability
        remaining -= count < 0 ? -count : count;
        Check(remaining >= 1);
        norm[symbol++] = int16_t(count);
        previous0 = count == 0;
        while (remaining < threshold) {
            --nbBits;
            threshold >>= 1;
        }
    }
    Check(remaining == 1);
    return in.BytesUsed();
}

void BuildFSE(const int16_t* norm, int maxSymbol, int accLog, TFSETable& t) {
    Check(accLog >= 0 && accLog <= 9 && maxSymbol <= 255);
    const int size = 1 << accLog;
    int high = size - 1;
    uint16_t next[256];
    for (int s = 0; s <= maxSymbol; ++s) {
        if (norm[s] == -1) {
            Check(high >= 0);
            t.Symbols[high--] = uint8_t(s);
            next[s] = 1;
        } else {
            next[s] = uint16_t(norm[s]);
        }
    }
    const int step = (size >> 1) + (size >> 3) + 3;
    const int mask = size - 1;
    int pos = 0;
    for (int s = 0; s <= maxSymbol; ++s) {
        for (int i = 0; i < norm[s]; ++i) {
            t.Symbols[pos] = uint8_t(s);
            do pos = (pos + step) & mask;
            while (pos > high);
        }
    }
    Check(pos == 0);
    for (int u = 0; u < size; ++u) {
        const int s = t.Symbols[u];
        const int ns = next[s]++;
        Check(ns > 0);
        const int nb = accLog - HighBit(uint32_t(ns));
        const int base = (ns << nb) - size;
        Check(nb >= 0 && base >= 0 && base + (1 << nb) <= size);
        t.NumBits[u] = uint8_t(nb);
        t.Base[u] = uint16_t(base);
    }
    t.AccLog = accLog;
}

void BuildRLE(uint8_t symbol, TFSETable& t) {
    t.AccLog = 0;
    t.Symbols[0] = symbol;
    t.NumBits[0] = 0;
    t.Base[0] = 0;
}

// Default distributions of literal lengths, match lengths and offsets.
constexpr int16_t kLLDefault[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                    2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int16_t kMLDefault[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr int16_t kOFDefault[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                    1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

struct TDefaults {
    TFSETable LL, ML, OF;
    TDefaults() {
        BuildFSE(kLLDefault, 35, 6, LL);
        BuildFSE(kMLDefault, 52, 6, ML);
        BuildFSE(kOFDefault, 28, 5, OF);
    }
};
const TDefaults& Defaults() {
    static const TDefaults d;
    return d;
}

// Literal-length and match-length codes: baseline and extra bits.
constexpr uint32_t kLLBase[36] = {0,  1,  2,   3,   4,   5,   6,    7,    8,    9,     10,    11,
                                  12, 13, 14,  15,  16,  18,  20,   22,   24,   28,    32,    40,
                                  48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr uint8_t kLLBits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  1,  1,
                                 1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kMLBase[53] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,   14,   15,   16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25,  26,  27,   28,   29,   30,
                                  31, 32, 33, 34, 35, 37, 39, 41, 43,  47,  51,   59,   67,   83,
                                  99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr uint8_t kMLBits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                 2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// ---------------------------------------------------------------------------------------------
// Huffman tables.

// Reads a tree description into t; returns the bytes it used.
int64_t ReadHuffman(const uint8_t* p, int64_t len, THufTable& t) {
    Check(len >= 1);
    const int header = p[0];
    uint8_t weights[256];
    int n = 0;
    int64_t used;
    if (header < 128) {
        Check(header >= 1 && header <= len - 1);
        const uint8_t* q = p + 1;
        int16_t norm[13];
        int accLog;
        const int64_t nc = ReadNCount(q, header, 6, 12, norm, accLog);
        TFSETable fse;
        BuildFSE(norm, 12, accLog, fse);
        TExactBackBits in(q + nc, header - nc);
        // Two states take turns; when an update runs past the stream's start, the other state
        // gives the last weight.
        uint32_t st[2];
        st[0] = in.Read(accLog);
        st[1] = in.Read(accLog);
        for (int k = 0;; k ^= 1) {
            Check(n < 255);
            weights[n++] = fse.Symbols[st[k]];
            st[k] = fse.Base[st[k]] + in.Read(fse.NumBits[st[k]]);
            if (in.Overflow()) {
                Check(n < 255);
                weights[n++] = fse.Symbols[st[k ^ 1]];
                break;
            }
        }
        used = 1 + header;
    } else {
        n = header - 127;
        used = 1 + (n + 1) / 2;
        Check(used <= len);
        for (int i = 0; i < n; ++i) weights[i] = i % 2 == 0 ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 15;
    }
    uint32_t total = 0;
    int rankCount[13] = {};
    for (int i = 0; i < n; ++i) {
        Check(weights[i] <= 11);
        if (weights[i] > 0) total += 1u << (weights[i] - 1);
        ++rankCount[weights[i]];
    }
    Check(total > 0);
    const int maxBits = HighBit(total) + 1;
    Check(maxBits <= 11);
    const uint32_t rest = (1u << maxBits) - total;
    Check(std::has_single_bit(rest));
    const int last = HighBit(rest) + 1;
    weights[n++] = uint8_t(last);
    ++rankCount[last];

    // Codes of the lowest weight (longest codes) take the lowest table positions; within one
    // weight, symbols in increasing order.
    int start[13];
    int pos = 0;
    for (int w = 1; w <= 11; ++w) {
        start[w] = pos;
        pos += rankCount[w] << (w - 1);
    }
    Check(pos == (1 << maxBits));
    for (int s = 0; s < n; ++s) {
        const int w = weights[s];
        if (w == 0) continue;
        const int cnt = 1 << (w - 1);
        const int b = start[w];
        Check(b + cnt <= 2048);
        std::memset(t.Symbols + b, s, size_t(cnt));
        std::memset(t.NumBits + b, maxBits + 1 - w, size_t(cnt));
        start[w] = b + cnt;
    }
    t.MaxBits = maxBits;
    return used;
}

// Decodes the rest of one backward stream into [op, oend); the stream must end exactly there.
void FinishHufStream(const THufTable& t, TBitIn& in, uint8_t* op, uint8_t* oend) {
    const unsigned mb = unsigned(t.MaxBits);
    while (oend - op >= 4 && in.Reload() == TBitIn::kUnfinished) {
        for (int k = 0; k < 4; ++k) {
            const uint64_t i = in.LookFast(mb);
            *op++ = t.Symbols[i];
            in.Consumed += t.NumBits[i];
        }
    }
    while (op < oend) {
        Check(in.Reload() != TBitIn::kOverflow);
        const uint64_t i = in.Look(mb);
        *op++ = t.Symbols[i];
        in.Consumed += t.NumBits[i];
    }
    in.Reload();
    Check(in.Finished());
}

void DecodeHuf1(const THufTable& t, const uint8_t* src, int64_t len, uint8_t* out, int64_t regen) {
    TBitIn in;
    in.Init(src, len);
    FinishHufStream(t, in, out, out + regen);
}

void DecodeHuf4(const THufTable& t, const uint8_t* src, int64_t len, uint8_t* out, int64_t regen) {
    Check(len >= 6);
    const int64_t s1 = LE16(src), s2 = LE16(src + 2), s3 = LE16(src + 4);
    const int64_t s4 = len - 6 - s1 - s2 - s3;
    Check(s4 > 0);
    const int64_t seg = (regen + 3) / 4;
    Check(regen - 3 * seg >= 0);
    const uint8_t* p1 = src + 6;
    TBitIn b[4];
    b[0].Init(p1, s1);
    b[1].Init(p1 + s1, s2);
    b[2].Init(p1 + s1 + s2, s3);
    b[3].Init(p1 + s1 + s2 + s3, s4);
    uint8_t* op[4] = {out, out + seg, out + 2 * seg, out + 3 * seg};
    uint8_t* const end[4] = {out + seg, out + 2 * seg, out + 3 * seg, out + regen};
    const unsigned mb = unsigned(t.MaxBits);
    // The fourth segment is the shortest, so room in it means room in all four.
    while (end[3] - op[3] >= 4) {
        const int r = b[0].Reload() | b[1].Reload() | b[2].Reload() | b[3].Reload();
        if (r != TBitIn::kUnfinished) break;
        for (int k = 0; k < 4; ++k) {
            for (int j = 0; j < 4; ++j) {
                const uint64_t i = b[j].LookFast(mb);
                *op[j]++ = t.Symbols[i];
                b[j].Consumed += t.NumBits[i];
            }
        }
    }
    for (int j = 0; j < 4; ++j) FinishHufStream(t, b[j], op[j], end[j]);
}

inline void Copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }
// Copies n bytes in 16-byte steps; may write up to 15 bytes past d + n and read past s + n.
// Source and destination must be at least 16 bytes apart (or in different buffers).
inline void WildCopy(uint8_t* d, const uint8_t* s, int64_t n) {
    uint8_t* const e = d + n;
    do {
        Copy16(d, s);
        d += 16;
        s += 16;
    } while (d < e);
}

// Copies a match of length n from distance off behind d, where the copy may repeat its own
// output. Writes up to 15 bytes past d + n.
inline void CopyMatch(uint8_t* d, int64_t off, int64_t n) {
    const uint8_t* m = d - off;
    if (off >= 16) {
        WildCopy(d, m, n);
    } else if (off >= n) {
        std::memcpy(d, m, size_t(n));
    } else {
        // The bytes from m repeat with period off, so each step can copy twice as much as the
        // previous one from the same start without overlapping its own destination.
        int64_t step = off;
        while (n > 0) {
            const int64_t k = std::min(step, n);
            std::memcpy(d, m, size_t(k));
            d += k;
            n -= k;
            step += step;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TZstdDecoder::TZstdDecoder(int64_t MaxOutput) : FMaxOutput(std::clamp<int64_t>(MaxOutput, 0, kZstdOutputCap)) {}

void TZstdDecoder::EnsureCapacity(int64_t Need) {
    const int64_t cap = FOut.size();
    if (Need + kSlack <= cap) return;
    const int64_t grown = std::min(std::max(Need + kSlack, 2 * cap), FMaxOutput + 2 * kZstdBlockMax + kSlack);
    FOut.resize(qsizetype(std::max(grown, Need + kSlack)));
    FOutPtr = reinterpret_cast<uint8_t*>(FOut.data());
    // The output is written once, front to back: fresh 4 KiB pages would cost more than decoding.
    platform::AdviseHugePages(FOutPtr + cap, size_t(FOut.size() - cap));
}

void TZstdDecoder::Append(const uint8_t* Src, int64_t N) {
    Check(N <= FFrameLimit - FOutLen);
    EnsureCapacity(FOutLen + N);
    std::memcpy(FOutPtr + FOutLen, Src, size_t(N));
    FOutLen += N;
}

QByteArray TZstdDecoder::Run(const uint8_t* Src, int64_t Len) {
    Check(Len >= 0 && (Src != nullptr || Len == 0));
    FLitStore.resize(qsizetype(kZstdBlockMax + kSlack));
    FLit = reinterpret_cast<uint8_t*>(FLitStore.data());
    FOutLen = 0;
    int64_t p = 0;
    while (p < Len) {
        Check(Len - p >= 4);
        const uint32_t magic = LE32(Src + p);
        if (magic == 0xFD2FB528u) {
            p += DecodeFrame(Src + p, Len - p);
        } else if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
            Check(Len - p >= 8);
            const int64_t size = LE32(Src + p + 4);
            Check(size <= Len - p - 8);
            p += 8 + size;
        } else {
            Corrupt();
        }
    }
    FOut.resize(qsizetype(FOutLen));
    FOutPtr = nullptr;
    return std::move(FOut);
}

int64_t TZstdDecoder::DecodeFrame(const uint8_t* Src, int64_t Len) {
    Check(Len >= 5);
    const uint8_t fhd = Src[4];
    Check((fhd & 8) == 0);
    const int fcsFlag = fhd >> 6;
    const bool single = (fhd >> 5) & 1;
    const bool checksum = (fhd >> 2) & 1;
    static constexpr int kDidSize[4] = {0, 1, 2, 4};
    static constexpr int kFcsSize[4] = {0, 2, 4, 8};
    const int didSize = kDidSize[fhd & 3];
    const int fcsSize = fcsFlag == 0 ? (single ? 1 : 0) : kFcsSize[fcsFlag];
    int64_t pos = single ? 5 : 6;
    Check(pos + didSize + fcsSize <= Len);
    // Matches may reach back over the whole frame (we hold it all in memory), so the window only
    // bounds the block size, as the format defines it: min(window, 128 KiB).
    FBlockMax = kZstdBlockMax;
    if (!single) {
        const int wd = Src[5];
        const uint64_t base = uint64_t(1) << (10 + (wd >> 3));
        FBlockMax = int64_t(std::min<uint64_t>(base + (base / 8) * uint64_t(wd & 7), uint64_t(kZstdBlockMax)));
    }
    uint32_t dict = 0;
    for (int i = 0; i < didSize; ++i) dict |= uint32_t(Src[pos + i]) << (8 * i);
    if (dict != 0) throw EZstdError(kZstdDictionaryMessage);
    pos += didSize;
    uint64_t fcs = 0;
    for (int i = 0; i < fcsSize; ++i) fcs |= uint64_t(Src[pos + i]) << (8 * i);
    if (fcsSize == 2) fcs += 256;
    pos += fcsSize;

    FFrameLimit = FMaxOutput;
    if (fcsSize > 0) {
        // A declared size we would refuse anyway fails now, before anything is decoded.
        Check(fcs <= uint64_t(FMaxOutput - FOutLen));
        FFrameLimit = FOutLen + int64_t(fcs);
        EnsureCapacity(FOutLen + std::min<int64_t>(int64_t(fcs), kZstdReserveMax));
    }
    FFrameStart = FOutLen;
    FRep[0] = 1;
    FRep[1] = 4;
    FRep[2] = 8;
    FHasHuf = false;
    FHasLL = FHasOF = FHasML = false;

    for (;;) {
        Check(Len - pos >= 3);
        const uint32_t bh = LE24(Src + pos);
        pos += 3;
        const bool last = bh & 1;
        const int type = (bh >> 1) & 3;
        const int64_t size = bh >> 3;
        Check(size <= kZstdBlockMax);
        Check(type != 1 || size <= FBlockMax);
        if (type == 0) {
            Check(size <= FBlockMax);
            Check(size <= Len - pos);
            Append(Src + pos, size);
            pos += size;
        } else if (type == 1) {
            Check(Len - pos >= 1);
            Check(size <= FFrameLimit - FOutLen);
            EnsureCapacity(FOutLen + size);
            std::memset(FOutPtr + FOutLen, Src[pos], size_t(size));
            FOutLen += size;
            pos += 1;
        } else if (type == 2) {
            Check(size <= Len - pos);
            DecodeCompressedBlock(Src + pos, size);
            pos += size;
        } else {
            Corrupt();
        }
        if (last) break;
    }
    if (checksum) {
        Check(Len - pos >= 4);
        const uint64_t h = ZstdXXH64(FOutPtr + FFrameStart, FOutLen - FFrameStart);
        Check(uint32_t(h) == LE32(Src + pos));
        pos += 4;
    }
    if (fcsSize > 0) Check(uint64_t(FOutLen - FFrameStart) == fcs);
    return pos;
}

void TZstdDecoder::DecodeCompressedBlock(const uint8_t* Src, int64_t Len) {
    const int64_t used = DecodeLiterals(Src, Len);
    DecodeSequences(Src + used, Len - used);
}

int64_t TZstdDecoder::DecodeLiterals(const uint8_t* Src, int64_t Len) {
    Check(Len >= 1);
    const int type = Src[0] & 3;
    const int sizeFormat = (Src[0] >> 2) & 3;
    if (type < 2) {
        int64_t hs, size;
        if ((sizeFormat & 1) == 0) {
            hs = 1;
            size = Src[0] >> 3;
        } else if (sizeFormat == 1) {
            hs = 2;
            Check(Len >= 2);
            size = (Src[0] >> 4) + (int64_t(Src[1]) << 4);
        } else {
            hs = 3;
            Check(Len >= 3);
            size = (Src[0] >> 4) + (int64_t(Src[1]) << 4) + (int64_t(Src[2]) << 12);
        }
        Check(size <= kZstdBlockMax);
        Check(type != 1 || size <= FBlockMax);
        if (type == 0) {
            Check(size <= FBlockMax);
            Check(size <= Len - hs);
            std::memcpy(FLit, Src + hs, size_t(size));
            FLitLen = size;
            return hs + size;
        }
        Check(Len - hs >= 1);
        std::memset(FLit, Src[hs], size_t(size));
        FLitLen = size;
        return hs + 1;
    }
    int64_t hs, regen, comp;
    if (sizeFormat < 2) {
        hs = 3;
        Check(Len >= 3);
        const uint32_t v = LE24(Src);
        regen = (v >> 4) & 0x3FF;
        comp = (v >> 14) & 0x3FF;
    } else if (sizeFormat == 2) {
        hs = 4;
        Check(Len >= 4);
        const uint32_t v = LE32(Src);
        regen = (v >> 4) & 0x3FFF;
        comp = (v >> 18) & 0x3FFF;
    } else {
        hs = 5;
        Check(Len >= 5);
        const uint64_t v = LE32(Src) | uint64_t(Src[4]) << 32;
        regen = int64_t((v >> 4) & 0x3FFFF);
        comp = int64_t((v >> 22) & 0x3FFFF);
    }
    Check(regen <= kZstdBlockMax && comp <= Len - hs);
    const uint8_t* p = Src + hs;
    int64_t n = comp;
    if (type == 2) {
        const int64_t tree = ReadHuffman(p, n, FHuf);
        FHasHuf = true;
        p += tree;
        n -= tree;
    } else {
        Check(FHasHuf);
    }
    if (sizeFormat == 0)
        DecodeHuf1(FHuf, p, n, FLit, regen);
    else
        DecodeHuf4(FHuf, p, n, FLit, regen);
    FLitLen = regen;
    return hs + comp;
}

namespace {

// Fills t for one of the three sequence codes from the block's mode; returns the bytes used.
int64_t ReadSeqTable(int mode, const uint8_t* p, int64_t len, const TFSETable& def, int maxAccLog, int maxSymbol,
                     TFSETable& t, bool& has) {
    switch (mode) {
    case 0:
        t = def;
        has = true;
        return 0;
    case 1:
        Check(len >= 1 && p[0] <= maxSymbol);
        BuildRLE(p[0], t);
        has = true;
        return 1;
    case 2: {
        int16_t norm[64];
        int accLog;
        const int64_t used = ReadNCount(p, len, maxAccLog, maxSymbol, norm, accLog);
        BuildFSE(norm, maxSymbol, accLog, t);
        has = true;
        return used;
    }
    default:
        Check(has);
        return 0;
    }
}

}  // namespace

void TZstdDecoder::DecodeSequences(const uint8_t* Src, int64_t Len) {
    Check(Len >= 1);
    int64_t pos = 1;
    int64_t nbSeq = Src[0];
    if (nbSeq >= 128) {
        if (nbSeq < 255) {
            Check(Len >= 2);
            nbSeq = ((nbSeq - 128) << 8) + Src[1];
            pos = 2;
        } else {
            Check(Len >= 3);
            nbSeq = int64_t(LE16(Src + 1)) + 0x7F00;
            pos = 3;
        }
    }
    // Room for the whole block (which never regenerates more than the block maximum), so the
    // sequence loop needs one bounds check per sequence and no growth.
    const int64_t limit = std::min(FFrameLimit, FOutLen + FBlockMax);
    EnsureCapacity(limit);
    uint8_t* op = FOutPtr + FOutLen;
    uint8_t* const oend = FOutPtr + limit;
    const uint8_t* lit = FLit;
    const uint8_t* const litEnd = FLit + FLitLen;

    if (nbSeq == 0) {
        Check(pos == Len);
        Check(FLitLen <= oend - op);
        std::memcpy(op, lit, size_t(FLitLen));
        FOutLen += FLitLen;
        return;
    }
    Check(Len - pos >= 1);
    const uint8_t modes = Src[pos++];
    Check((modes & 3) == 0);
    const TDefaults& d = Defaults();
    pos += ReadSeqTable(modes >> 6, Src + pos, Len - pos, d.LL, 9, 35, FLL, FHasLL);
    pos += ReadSeqTable((modes >> 4) & 3, Src + pos, Len - pos, d.OF, 8, 31, FOF, FHasOF);
    pos += ReadSeqTable((modes >> 2) & 3, Src + pos, Len - pos, d.ML, 9, 52, FML, FHasML);
    Check(pos < Len);

    TBitIn in;
    in.Init(Src + pos, Len - pos);
    uint32_t llS = uint32_t(in.Read(unsigned(FLL.AccLog)));
    uint32_t ofS = uint32_t(in.Read(unsigned(FOF.AccLog)));
    uint32_t mlS = uint32_t(in.Read(unsigned(FML.AccLog)));
    uint8_t* const frameStart = FOutPtr + FFrameStart;
    uint64_t rep0 = FRep[0], rep1 = FRep[1], rep2 = FRep[2];

    for (int64_t i = 0; i < nbSeq; ++i) {
        Check(in.Reload() != TBitIn::kOverflow);
        const unsigned ofCode = FOF.Symbols[ofS];
        const unsigned mlCode = FML.Symbols[mlS];
        const unsigned llCode = FLL.Symbols[llS];
        const unsigned mlBits = kMLBits[mlCode], llBits = kLLBits[llCode];
        uint64_t offVal = (uint64_t(1) << ofCode) + in.Read(ofCode);
        const int64_t ml = int64_t(kMLBase[mlCode] + in.Read(mlBits));
        if (ofCode + mlBits + llBits > 31) in.Reload();
        const int64_t ll = int64_t(kLLBase[llCode] + in.Read(llBits));

        uint64_t offset;
        if (offVal > 3) {
            offset = offVal - 3;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = offset;
        } else {
            const unsigned idx = unsigned(offVal - 1) + (ll == 0 ? 1 : 0);
            if (idx == 0) {
                offset = rep0;
            } else {
                offset = idx == 1 ? rep1 : idx == 2 ? rep2 : rep0 - 1;
                if (idx != 1) rep2 = rep1;
                rep1 = rep0;
                rep0 = offset;
            }
        }

        if (i + 1 < nbSeq) {
            llS = FLL.Base[llS] + uint32_t(in.Read(FLL.NumBits[llS]));
            mlS = FML.Base[mlS] + uint32_t(in.Read(FML.NumBits[mlS]));
            ofS = FOF.Base[ofS] + uint32_t(in.Read(FOF.NumBits[ofS]));
        }

        Check(ll <= litEnd - lit);
        Check(ll + ml <= oend - op);
        WildCopy(op, lit, ll);
        op += ll;
        lit += ll;
        // Matches never reach before the start of their own frame.
        Check(offset >= 1 && offset <= uint64_t(op - frameStart));
        CopyMatch(op, int64_t(offset), ml);
        op += ml;
    }
    in.Reload();
    Check(in.Finished());
    const int64_t rest = litEnd - lit;
    Check(rest <= oend - op);
    std::memcpy(op, lit, size_t(rest));
    op += rest;
    FOutLen = op - FOutPtr;
    FRep[0] = rep0;
    FRep[1] = rep1;
    FRep[2] = rep2;
}
QByteArray ZstdDecompress(const uint8_t* Src, int64_t Len, int64_t MaxOutput) {
    TZstdDecoder d(MaxOutput);
    return d.Run(Src, Len);
}

QByteArray ZstdDecompress(const QByteArray& Data, int64_t MaxOutput) {
    return ZstdDecompress(reinterpret_cast<const uint8_t*>(Data.constData()), Data.size(), MaxOutput);
}

bool HasZstdMagic(const uint8_t* Data, int64_t Len) {
    return Len >= 4 && Data[0] == 0x28 && Data[1] == 0xB5 && Data[2] == 0x2F && Data[3] == 0xFD;
}

}  // namespace assets
