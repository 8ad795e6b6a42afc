#pragma once
// Bounds-checked reading of outside data held in memory: brush files and the tables of brush
// archives. Every read checks the remaining length first; a read past the end throws
// TSpanReadError, so a parser simply lets the error end it. Positions and lengths are 64-bit.
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace assets {

struct TSpanReadError : std::runtime_error {
    TSpanReadError() : std::runtime_error("read past the end of the data") {}
};

// a + b into *out; false when the sum overflows.
inline bool CheckedAdd(int64_t a, int64_t b, int64_t* out) { return !__builtin_add_overflow(a, b, out); }

class TSpanReader {
public:
    TSpanReader(const uint8_t* data, int64_t size) : d_(data), n_(size < 0 ? 0 : size) {}

    int64_t Size() const { return n_; }
    int64_t Pos() const { return pos_; }
    int64_t Remaining() const { return n_ - pos_; }
    const uint8_t* Data() const { return d_; }

    void Seek(int64_t p) {
        if (p < 0 || p > n_) throw TSpanReadError();
        pos_ = p;
    }
    void Skip(int64_t k) {
        if (k < 0 || k > Remaining()) throw TSpanReadError();
        pos_ += k;
    }
    // The next k bytes (moves past them).
    const uint8_t* Take(int64_t k) {
        const uint8_t* p = d_ + pos_;
        Skip(k);
        return p;
    }

    uint8_t U8() { return *Take(1); }
    uint16_t U16BE() {
        const uint8_t* p = Take(2);
        return uint16_t((p[0] << 8) | p[1]);
    }
    int16_t I16BE() { return int16_t(U16BE()); }
    int32_t I32BE() {
        const uint8_t* p = Take(4);
        return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }
    uint16_t U16LE() {
        const uint8_t* p = Take(2);
        return uint16_t(p[0] | (p[1] << 8));
    }
    int32_t I32LE() { return int32_t(ReadLE(Take(4), 4)); }
    int64_t I64LE() { return int64_t(ReadLE(Take(8), 8)); }

    // Little-endian values at an absolute position, without moving; throw when they pass the end.
    int32_t I32LEAt(int64_t p) const { return int32_t(ReadLE(At(p, 4), 4)); }
    int64_t I64LEAt(int64_t p) const { return int64_t(ReadLE(At(p, 8), 8)); }
    uint16_t U16LEAt(int64_t p) const {
        const uint8_t* q = At(p, 2);
        return uint16_t(q[0] | (q[1] << 8));
    }
    // True when the four bytes at p exist and equal tag.
    bool TagAt(int64_t p, const char (&tag)[5]) const {
        return p >= 0 && p <= n_ - 4 && std::memcmp(d_ + p, tag, 4) == 0;
    }
    const uint8_t* At(int64_t p, int64_t k) const {
        if (p < 0 || k < 0 || p > n_ || k > n_ - p) throw TSpanReadError();
        return d_ + p;
    }

private:
    static uint64_t ReadLE(const uint8_t* p, int k) {
        uint64_t v = 0;
        for (int i = k - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    const uint8_t* d_;
    int64_t n_;
    int64_t pos_ = 0;
};

}  // namespace assets
