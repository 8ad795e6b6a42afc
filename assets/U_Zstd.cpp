#include "assets/U_Zstd.h"

namespace assets {

TZstdDecoder::TZstdDecoder(int64_t MaxOutput) : FMaxOutput(MaxOutput) {}

QByteArray TZstdDecoder::Run(const uint8_t*, int64_t Len) {
    if (Len == 0) return {};
    throw EZstdError(kZstdCorruptMessage);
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
