// libFuzzer target for the parameter-file reader: any bytes must load or be refused without a
// crash; every loaded value stays in 0..100, and a refused file leaves the table as it was.
//
// Build and run from the repository root (clang with libFuzzer):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     $(pkg-config --cflags Qt6Core Qt6Gui) tests/fuzz/param_file_fuzz.cpp app/doc/U_ParamFiles.cpp \
//     $(pkg-config --libs Qt6Core) -o build/param_fuzz
//   mkdir -p build/param_corpus && printf 'FormatVersion=2\r\n[Effect_1_0]\r\nValue1=5\r\n' > build/param_corpus/a.qly
//   printf '[0]\n1\n2\n3\n4\n5\n[1]\n9\n9\n9\n9\n9\n14\n' > build/param_corpus/legacy.txt
//   build/param_fuzz build/param_corpus -max_len=8192 -max_total_time=300 -rss_limit_mb=4096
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
