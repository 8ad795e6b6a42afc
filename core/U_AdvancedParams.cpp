/*
 * Holds the advanced preferences as globals and converts them to and from setting text.
 * LoadAdvancedSettings reads the stored texts, forces numbers into range or falls back to a
 * default, and ends with ApplyAdvancedSettings, which copies the results to the SVG size, the
 * effect thread count and the work state. A value changed afterwards needs another
 * ApplyAdvancedSettings call to reach those copies. The seed is held by the seed functions rather
 * than here, and SaveSeedSetting writes it in a form the loader reads back.
 */
#include "core/U_AdvancedParams.h"
#include "core/U_EffectSeed.h"
#include "core/U_Settings.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include <QLocale>
#include <algorithm>
#include <cmath>

// Build values of the add-on downloads (cache variables of the build, empty by default).
#ifndef QL_ERASER_ADDON_URL
#define QL_ERASER_ADDON_URL ""
#endif
#ifndef QL_ERASER_ADDON_SHA256
#define QL_ERASER_ADDON_SHA256 ""
#endif
#ifndef QL_HEIF_ADDON_URL
#define QL_HEIF_ADDON_URL ""
#endif
#ifndef QL_HEIF_ADDON_SHA256
#define QL_HEIF_ADDON_SHA256 ""
#endif

std::atomic<int> JpegQuality{90};
std::atomic<int> SaveDpi{300};
QString FileNameSuffix = QStringLiteral("_QL");
QString BatchFormat;
std::atomic<bool> SvgAntiAlias{true};
std::atomic<int> SvgOpenSizeSetting{-1};
std::atomic<uint32_t> ContourColor{0};
std::atomic<float> ContourWidth{1.0f};
std::atomic<bool> UpdateCheckEnabled{true};
std::atomic<int> EffectCores{0};
std::atomic<uint32_t> CanvasColor{0xFFFFFFFF};
std::atomic<int> SvgOpenSize{-1};
QString EraserNetUrl = QStringLiteral(QL_ERASER_ADDON_URL);
QString HeifAddOnUrl = QStringLiteral(QL_HEIF_ADDON_URL);

const std::array<int, 5> SvgOpenSizeChoices = {-1, 1024, 2048, 4096, 0};
const std::array<const char*, 4> BatchFormatChoices = {"", ".jpg", ".png", ".webp"};

QString BuiltInEraserNetUrl() { return QStringLiteral(QL_ERASER_ADDON_URL); }
QString BuiltInHeifAddOnUrl() { return QStringLiteral(QL_HEIF_ADDON_URL); }
QString EraserNetDigest() { return QStringLiteral(QL_ERASER_ADDON_SHA256).toLower(); }
QString HeifAddOnDigest() { return QStringLiteral(QL_HEIF_ADDON_SHA256).toLower(); }

// An empty text succeeds with 0, so callers must test for that themselves. A real colour is never
// 0, because the alpha byte is forced to FF: "#00a0ff" gives 0xFF00A0FF.
bool ParseHexColor(const QString& text, uint32_t& colour) {
    colour = 0;
    QString t = text.trimmed();
    if (t.isEmpty()) return true;
    if (t.startsWith(QLatin1Char('#'))) t.remove(0, 1);
    if (t.size() != 6) return false;
    // toLatin1 gives 0 for characters outside Latin-1, which isxdigit refuses; the 127 limit keeps
    // the accepted digits to ASCII whatever the C locale says.
    for (QChar c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) return false;
    colour = 0xFF000000u | t.toUInt(nullptr, 16);
    return true;
}

QString FormatHexColor(uint32_t colour) {
    if (colour == 0) return QString();
    // Opaque black, 0xFF000000, gives "#000000" and so stays distinct from the empty text for 0.
    return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

float ParseSettingFloat(const QString& text, float defaultValue) {
    QString t = text.trimmed();
    // "1,5" reads as 1.5, but "1,234.5" turns into "1.234.5" and yields the default.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    // The limit lies just below the largest float, so the narrowing cast cannot overflow.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 3.4e38) return defaultValue;
    return float(v);
}

QString FormatSettingFloat(float value) {
    // Rounds to two decimals first, then cuts zeros and a bare point: 1.5 gives "1.5" and 2 gives
    // "2".
    QString s = QString::number(double(value), 'f', 2);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0'))) s.chop(1);
        if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    }
    // -0.001 rounds to "-0.00", which the trimming leaves as "-0".
    if (s == QLatin1String("-0")) s = QStringLiteral("0");
    return s;
}

bool ParseSettingInt(const QString& text, int& value) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (ok) value = v;
    return ok;
}

QString SanitizeSuffix(const QString& text) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 32 && !forbidden.contains(c)) out += c;
    return out.isEmpty() ? QStringLiteral("_QL") : out;
}

QString ExpandSuffix(const QString& effectName, const QString& parameters) {
    QString s = FileNameSuffix;
    s.replace(QStringLiteral("{effect}"), effectName, Qt::CaseInsensitive);
    s.replace(QStringLiteral("{parameters}"), parameters, Qt::CaseInsensitive);
    // Sanitized after the replacements, so that characters brought in by the effect name or
    // parameters are filtered too: "_{effect}" with "Oil/2" gives "_Oil2".
    return SanitizeSuffix(s);
}

namespace {

int IntSetting(const char* name, int defaultValue) {
    int v = defaultValue;
    const QString text = GetSetting(QString::fromLatin1(name));
    return ParseSettingInt(text, v) ? v : defaultValue;
}

// Only an https address may replace a built-in download address.
void TakeUrlSetting(const char* name, QString& url) {
    const QString v = GetSetting(QString::fromLatin1(name)).trimmed();
    if (!v.isEmpty() && v.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) url = v;
}

}  // namespace

void LoadAdvancedSettings() {
    JpegQuality = std::clamp(IntSetting("jpegquality", 90), 1, 100);
    SaveDpi = std::clamp(IntSetting("dpi", 300), 10, 4800);
    FileNameSuffix = SanitizeSuffix(GetSetting(QStringLiteral("suffix"), QStringLiteral("_QL")));

    BatchFormat.clear();
    const QString fmt = GetSetting(QStringLiteral("batchformat")).toLower();
    // The empty first choice is skipped; an unknown text leaves BatchFormat empty, which means the
    // source's format.
    for (const char* c : BatchFormatChoices)
        if (*c && fmt == QLatin1String(c)) BatchFormat = fmt;

    SvgAntiAlias = GetSetting(QStringLiteral("antialiasing"), QStringLiteral("1")) != QLatin1String("0");

    // 0 passes through unchanged, 30 becomes 64, 10000 becomes 8192 and -5 becomes -1.
    int size = IntSetting("svgopensize", -1);
    if (size > 0) size = std::clamp(size, 64, 8192);
    else if (size < 0) size = -1;
    SvgOpenSizeSetting = size;

    uint32_t c = 0;
    if (ParseHexColor(GetSetting(QStringLiteral("contourcolor")), c)) ContourColor = c;
    ContourWidth = std::clamp(ParseSettingFloat(GetSetting(QStringLiteral("contourwidth")), 1.0f), 0.1f, 50.0f);
    // An empty setting parses successfully as 0, which would not be an opaque colour, so the
    // current canvas colour is kept. For the contour above, 0 is a valid value and is stored.
    if (ParseHexColor(GetSetting(QStringLiteral("canvascolor")), c) && c != 0) CanvasColor = c;

    UpdateCheckEnabled = GetSetting(QStringLiteral("updatecheck"), QStringLiteral("1")) != QLatin1String("0");
    EffectCores = std::max(0, IntSetting("cores", 0));

    // Text that is not an integer, such as the "auto" written by SaveSeedSetting, switches the
    // fixed seed off but passes its number on unchanged.
    int seed = 0;
    if (ParseSettingInt(GetSetting(QStringLiteral("seed")), seed)) SetFixedSeed(true, seed);
    else SetFixedSeed(false, FixedSeed());

    TakeUrlSetting("erasernnurl", EraserNetUrl);
    TakeUrlSetting("heifurl", HeifAddOnUrl);
    // Must come last, since it copies values set above.
    ApplyAdvancedSettings();
}

void ApplyAdvancedSettings() {
    SvgOpenSize = SvgOpenSizeSetting.load();
    SetEffectThreadCount(EffectCores);
    TWorkState& w = Work();
    w.FSvgAntiAlias = SvgAntiAlias;
    w.FSvgPathColor = ContourColor;
    w.FSvgPathWidth = ContourWidth;
}

void SaveSeedSetting() {
    SetSetting(QStringLiteral("seed"), FixedSeedActive() ? QString::number(FixedSeed()) : QStringLiteral("auto"));
}

void ResetAdvancedSettingsForTesting() {
    JpegQuality = 90;
    SaveDpi = 300;
    FileNameSuffix = QStringLiteral("_QL");
    BatchFormat.clear();
    SvgAntiAlias = true;
    SvgOpenSizeSetting = -1;
    ContourColor = 0;
    ContourWidth = 1.0f;
    UpdateCheckEnabled = true;
    EffectCores = 0;
    CanvasColor = 0xFFFFFFFF;
    SvgOpenSize = -1;
    EraserNetUrl = BuiltInEraserNetUrl();
    HeifAddOnUrl = BuiltInHeifAddOnUrl();
    SetFixedSeed(false, 0);
}
