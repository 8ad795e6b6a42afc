// libFuzzer target for the readers of setting values and language lists: any text must parse
// without a crash or undefined behaviour, and what the formatters write must read back.
//
// Build and run from an ordinary build folder (here build-ui; clang with libFuzzer), linking the
// other core units from that build:
//   cd build-ui && LIBS=$(awk '/^build tests\/core\/core_U_AdvancedParams_test /{f=1} f&&/LINK_LIBRARIES/{print; exit}' \
//     build.ninja | sed 's/.*LINK_LIBRARIES = //; s#[^ ]*lib\(gtest\|gmock\)[^ ]*##g')
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I.. $(pkg-config --cflags Qt6Core Qt6Gui) \
//     ../tests/fuzz/settings_values_fuzz.cpp ../core/U_AdvancedParams.cpp ../core/U_dictionary.cpp $LIBS \
//     $(pkg-config --libs Qt6Gui Qt6Core) -o build/settings_fuzz
//   build/settings_fuzz -max_len=4096 -max_total_time=180
#include "core/U_AdvancedParams.h"
#include "core/U_dictionary.h"
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    uint32_t c = 0;
    if (ParseHexColor(text, c)) {
        uint32_t back = 1;
        if (!ParseHexColor(FormatHexColor(c), back) || back != c) std::abort();
    } else if (c != 0) {
        std::abort();
    }
    const float f = ParseSettingFloat(text, 1.0f);
    if (!std::isfinite(f)) std::abort();
    if (std::fabs(f) < 1e6f && std::fabs(ParseSettingFloat(FormatSettingFloat(f), 0) - f) > 0.0051f) std::abort();
    int i = 0;
    ParseSettingInt(text, i);
    const QString s = SanitizeSuffix(text);
    for (QChar ch : s)
        if (ch.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(ch)) std::abort();

    const QStringList lines = SplitLanguageList(text);
    BuildTranslations(lines, QStringList(lines.rbegin(), lines.rend()));
    SetCurrentLanguage(QStringLiteral("xx"));
    QString t;
    TranslateText(text, t);
    Translate(text);
    return 0;
}
