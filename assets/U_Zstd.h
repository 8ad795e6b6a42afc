#pragma once
// Our own Zstandard decoder (RFC 8878 frames, no dictionaries), for the entries of brush archives.
// It decodes whole buffers in memory and never trusts the input: every read is bounds-checked,
// tables are built with checked bounds, lengths are 64-bit, and the output is limited so that a
// small crafted frame cannot claim gigabytes. Any refused input raises EZstdError.
#include <QByteArray>
#include <cstdint>
#include <stdexcept>

namespace assets {

// The decoder's only exception; what() is one of the two messages below.
class EZstdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kZstdCorruptMessage = "Corrupt Zstandard data";
inline constexpr const char* kZstdDictionaryMessage = "Zstandard dictionaries are not supported";

// Block content, block output and a block's literals are each at most this many bytes.
inline constexpr int64_t kZstdBlockMax = 131072;
// Output reserved in advance from a frame's declared content size; beyond it the output grows on
// demand, so a lying header cannot make us allocate what the data never produces.
inline constexpr int64_t kZstdReserveMax = 64LL * 1024 * 1024;
// Hard limit on the output of one call, whatever the caller allows.
inline constexpr int64_t kZstdOutputCap = 1LL << 30;

// One finite-state-entropy decoding table; entry i of the arrays describes state i.
struct TFSETable {
    int AccLog = 0;
    uint8_t Symbols[512];
    uint8_t NumBits[512];
    uint16_t Base[512];
};

// One Huffman decoding table indexed by the next MaxBits bits of the stream.
struct THufTable {
    int MaxBits = 0;
    uint8_t Symbols[2048];
    uint8_t NumBits[2048];
};

class TZstdDecoder {
public:
    // MaxOutput: the most bytes the caller accepts (e.g. an archive entry's recorded size);
    // decoding fails as corrupt as soon as the output would pass it or kZstdOutputCap.
    explicit TZstdDecoder(int64_t MaxOutput = kZstdOutputCap);
    TZstdDecoder(const TZstdDecoder&) = delete;
    TZstdDecoder& operator=(const TZstdDecoder&) = delete;

    // Decodes every frame of Src[0, Len) one after another (skippable frames are passed over) and
    // returns the concatenated content. Raises EZstdError on anything it does not accept.
    QByteArray Run(const uint8_t* Src, int64_t Len);

private:
    int64_t DecodeFrame(const uint8_t* Src, int64_t Len);
    void DecodeCompressedBlock(const uint8_t* Src, int64_t Len);
    int64_t DecodeLiterals(const uint8_t* Src, int64_t Len);
    void DecodeSequences(const uint8_t* Src, int64_t Len);
    void EnsureCapacity(int64_t Need);
    void Append(const uint8_t* Src, int64_t N);

    QByteArray FOut;         // capacity in use is FOut.size(); bytes [0, FOutLen) hold output
    uint8_t* FOutPtr = nullptr;
    int64_t FOutLen = 0;
    int64_t FFrameStart = 0;
    int64_t FFrameLimit = 0;  // FOutLen may not pass this within the current frame
    int64_t FBlockMax = kZstdBlockMax;  // most bytes one block of this frame may regenerate
    uint64_t FRep[3] = {1, 4, 8};
    TFSETable FLL, FOF, FML;
    bool FHasLL = false, FHasOF = false, FHasML = false;  // repeat mode needs a table of this frame
    THufTable FHuf;
    bool FHasHuf = false;
    uint8_t* FLit = nullptr;  // kZstdBlockMax bytes plus copy slack
    int64_t FLitLen = 0;
    int64_t FMaxOutput;
    QByteArray FLitStore;
};

// Decodes Src[0, Len) with a decoder of its own (safe to call from several threads at once).
// MaxOutput as for TZstdDecoder. Raises EZstdError.
QByteArray ZstdDecompress(const uint8_t* Src, int64_t Len, int64_t MaxOutput = kZstdOutputCap);
QByteArray ZstdDecompress(const QByteArray& Data, int64_t MaxOutput = kZstdOutputCap);

// XXH64 with seed 0, as the frame content checksum uses it (its low 32 bits).
uint64_t ZstdXXH64(const uint8_t* Data, int64_t Len);

// True when Data starts with the Zstandard frame magic 28 B5 2F FD.
bool HasZstdMagic(const uint8_t* Data, int64_t Len);

}  // namespace assets
