// libFuzzer target for the readers of setting values and language lists: any text must parse
// without a crash or undefined behaviour, and what the formatters write must read back.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "core/U_AdvancedParams.h"
#include "core/U_Settings.h"
#include "core/U_dictionary.h"
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The settings file's own bytes: any byte-order mark, UTF-16 or stray non-UTF-8 bytes.
    (void)DecodeSettingsText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    uint32_t c = 0;
    if (ParseHexColor(text, c)) {
        uint32_t back = 1;
        if (!ParseHexColor(FormatHexColor(c), back) || back != c) std::abort();
    } else if (c != 0) {
        std::abort();
    }
    const float f = ParseSettingFloat(text, 1.0f);
    if (!std::isfinite(f)) std::abort();
    // Two decimals come back to within half a hundredth, plus the float's own spacing twice (the
    // value written is rounded, and so is the one read).
    const float spacing = std::nextafter(std::fabs(f), INFINITY) - std::fabs(f);
    if (std::fabs(f) < 1e6f && std::fabs(ParseSettingFloat(FormatSettingFloat(f), 0) - f) > 0.0051f + 2 * spacing)
        std::abort();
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
