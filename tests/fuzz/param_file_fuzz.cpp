// libFuzzer target for the parameter-file reader: any bytes must load or be refused without a
// crash; every loaded value stays in 0..100, and a refused file leaves the table as it was.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "app/doc/U_ParamFiles.h"
#include <cstdint>
#include <cstdlib>
#include <memory>

// The reader only formats messages; the identity keeps the target free of the dictionary.
QString Translate(const QString& text) { return text; }

namespace {
struct TTable {
    TParamTable T;
};
std::unique_ptr<TTable> Captioned() {
    auto t = std::make_unique<TTable>();
    for (int g = 0; g < kParamGroups; ++g)
        for (int i = 0; i < kParamIndices; ++i)
            for (int k = 1; k <= 5; ++k)
                if ((g + i + k) % 3 != 0) {
                    t->T[g][i].Name(k) = QStringLiteral("caption %1").arg(k);
                    t->T[g][i].Value(k) = 50;
                }
    return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    static const std::unique_ptr<TTable> before = Captioned();
    auto t = Captioned();
    bool refused = false;
    try {
        ApplyParameterFileBytes(bytes, t->T);
    } catch (const EParamFileError&) {
        refused = true;
    }
    for (int g = 0; g < kParamGroups; ++g)
        for (int i = 0; i < kParamIndices; ++i)
            for (int k = 1; k <= 5; ++k) {
                const int v = t->T[g][i].Value(k), old = before->T[g][i].Value(k);
                if (refused && v != old) abort();
                if (v < 0 || v > 100) abort();
            }
    return 0;
}
