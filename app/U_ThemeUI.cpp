/*
 * Dresses the application and its widgets for the dark or the light theme. ApplyThemeStyleSheet
 * sets font, palette and application sheet, while a single widget carries its own sheet in dynamic
 * properties: the dark design, the fitting override and the text last shown. Compose builds the
 * shown sheet from the first two, and ThemeWalk repeats that over a widget tree after adopting
 * sheets that were set directly. Recolouring starts from the stored dark design and not from the
 * sheet on screen, so repeated theme switches do not pile up mapping losses.
 */
#include "app/U_ThemeUI.h"
#include "core/U_DebugLog.h"
#include "core/U_Theme.h"
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

// Q_INIT_RESOURCE declares a function of its own and cannot be used inside a namespace, so these
// two helpers stay outside the unnamed one below.
static void InitStyleResources() { Q_INIT_RESOURCE(U_Styles); }
static void InitIconResources() { Q_INIT_RESOURCE(U_Icons); }

namespace {

// The dark design as written, the fitting override, the sheet Compose last put on the widget, and
// the mark that keeps ThemeWalk away. Comparing the third with the real sheet shows whether
// someone called setStyleSheet directly.
const char* const kDesignProp = "qlDesignSheet";
const char* const kFitProp = "qlFitSheet";
const char* const kShownProp = "qlShownSheet";
const char* const kFixedProp = "qlThemeFixed";

// A mark on a parent covers everything inside it. The search ends at root, so a mark above the
// walked tree has no effect.
bool IsThemeFixed(const QWidget* w, const QWidget* root) {
    for (; w; w = w->parentWidget()) {
        if (w->property(kFixedProp).toBool()) return true;
        if (w == root) break;
    }
    return false;
}

bool IsTextProperty(const QString& name) {
    return name == QLatin1String("color") || name == QLatin1String("selection-color") ||
           name == QLatin1String("placeholder-text-color");
}

// The property a colour at position pos belongs to: the name before the ':' of its declaration.
QString PropertyAt(const QString& css, qsizetype pos) {
    // Steps back to the last ';' or '{', so the colon of a selector such as QPushButton:hover is
    // not mistaken for the declaration's. In "QLabel { color: #6B7280; }" the search starts behind
    // '{' and gives "color".
    qsizetype start = pos;
    while (start > 0 && css[start - 1] != QLatin1Char(';') && css[start - 1] != QLatin1Char('{')) --start;
    const qsizetype colon = css.indexOf(QLatin1Char(':'), start);
    // Without a colon before the colour there is no property name; the empty result makes the
    // caller treat the colour as a fill.
    if (colon < 0 || colon > pos) return QString();
    return css.mid(start, colon - start).trimmed().toLower();
}

uint32_t MapOne(uint32_t argb, bool text, bool toLight) {
    return text ? MapThemeGrey(argb, toLight) : MapThemeColor(argb, toLight);
}

// A sheet without selectors applies to the widget itself; wrap it so more rules can follow.
QString AsRules(const QString& css) {
    // "color: red" becomes "* { color: red }". A blank sheet, or one that already has braces,
    // passes through unchanged.
    if (css.trimmed().isEmpty() || css.contains(QLatin1Char('{'))) return css;
    return QStringLiteral("* { ") + css + QStringLiteral(" }");
}

// Rebuilds the widget's sheet from its stored parts. The fitting override comes last, so it wins
// over design rules of equal weight.
void Compose(QWidget* w, bool light) {
    const QString design = w->property(kDesignProp).toString();
    const QString fit = w->property(kFitProp).toString();
    QString shown = light ? MapStyleSheetColours(design, true) : design;
    if (!fit.isEmpty()) shown = AsRules(shown) + QLatin1Char('\n') + fit;
    w->setProperty(kShownProp, shown);
    // Setting a style sheet makes Qt polish the widget again, so an unchanged text is not set.
    if (w->styleSheet() != shown) w->setStyleSheet(shown);
}

// Takes over a sheet that someone set directly: it is a dark design.
void AdoptOwnSheet(QWidget* w) {
    const QString own = w->styleSheet();
    // A sheet equal to the recorded one came from Compose and is already recoloured; taking it as
    // the design would lose the dark original. A stored fitting override stays in place when a new
    // design is adopted.
    if (own != w->property(kShownProp).toString()) {
        w->setProperty(kDesignProp, own);
        w->setProperty(kShownProp, own);
    }
}

}  // namespace

const char* const kStyleNames[5] = {"mybuttonstyle", "primarybuttonstyle", "ghostbuttonstyle", "labelstyle",
                                    "trackbarstyle"};

QString ThemeStyleSheetText(bool light) {
    InitStyleResources();
    QFile f(ThemeStyleResource(light));
    if (!f.open(QIODevice::ReadOnly)) {
        // The empty text returned here leaves the application without a sheet, but the palette is
        // still set.
        DebugLog(QStringLiteral("Theme: style sheet missing: ") + f.fileName());
        return QString();
    }
    QString css = QString::fromUtf8(f.readAll());
    css.replace(QStringLiteral("@font"), QLatin1Char('"') + InterfaceFontFamily() + QLatin1Char('"'));
    return css;
}

void ApplyThemeStyleSheet() {
    if (!qApp) return;
    QFont font = QApplication::font();
    // Font, palette and sheet are compared first, since setting any of them makes Qt update the
    // widgets even when nothing changed.
    if (font.family() != InterfaceFontFamily()) {
        font.setFamily(InterfaceFontFamily());
        QApplication::setFont(font);
    }
    const QPalette palette = ThemePalette(IsLightMode());
    if (QApplication::palette() != palette) QApplication::setPalette(palette);
    const QString css = ThemeStyleSheetText(IsLightMode());
    if (qApp->styleSheet() != css) qApp->setStyleSheet(css);
}

// Most roles go through the theme tables; foreground, accent and disabled text are given as a pair
// of colours, one for each theme.
QPalette ThemePalette(bool light) {
    // The dark design's colours; the light theme takes their counterparts from the theme tables.
    const auto fill = [light](uint32_t dark) { return ArgbColor(MapThemeColor(dark, light)); };
    const auto text = [light](uint32_t dark) { return ArgbColor(MapThemeGrey(dark, light)); };
    QPalette p;
    const QColor window = fill(0xFF1F2937u), base = fill(0xFF111827u), button = fill(0xFF314158u);
    const QColor fore = light ? ArgbColor(0xFF2A3744u) : ArgbColor(0xFFE3E7EDu);
    const QColor accent = ArgbColor(light ? 0xFF2F8FABu : 0xFF61B9D2u);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, fore);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, fill(0xFF1E2A3Cu));
    p.setColor(QPalette::Text, fore);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, fore);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, light ? Qt::white : ArgbColor(0xFF111827u));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, fore);
    p.setColor(QPalette::PlaceholderText, text(0xFF999999u));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Light, fill(0xFF545F72u));
    p.setColor(QPalette::Midlight, fill(0xFF415168u));
    p.setColor(QPalette::Mid, fill(0xFF374151u));
    p.setColor(QPalette::Dark, fill(0xFF0C1624u));
    p.setColor(QPalette::Shadow, fill(0xFF06121Eu));
    const QColor disabled = light ? ArgbColor(0xFF8593A6u) : ArgbColor(0xFF7E7D83u);
    // setColor without a group writes all colour groups, so the disabled text colours must be set
    // after the general ones or they would be overwritten.
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, r, disabled);
    return p;
}

void SetStyleName(QWidget* w, const QString& name) {
    if (!w) return;
    w->setProperty("styleLookup", name);
    // Qt matches property selectors when a widget is polished, so a changed styleLookup shows only
    // after this unpolish and polish.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

QString StyleName(const QWidget* w) { return w ? w->property("styleLookup").toString() : QString(); }

QString InterfaceFontFamily() {
    // The search runs once and its result is kept for the rest of the run, including the fallback
    // to the default family. It needs a running QApplication because it asks the font database.
    static const QString family = [] {
        if (!QFontDatabase::families().contains(QStringLiteral("Inter"))) {
            for (const char* dir : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
                QDirIterator it(QString::fromLatin1(dir), {QStringLiteral("Inter-*.otf"), QStringLiteral("Inter-*.ttf"),
                                                           QStringLiteral("Inter.ttc"), QStringLiteral("Inter[*].ttf")},
                                QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext()) QFontDatabase::addApplicationFont(it.next());
            }
        }
        // The database is asked again because a font file may fail to load or may register under
        // another family name.
        if (QFontDatabase::families().contains(QStringLiteral("Inter"))) return QStringLiteral("Inter");
        DebugLog(QStringLiteral("Theme: font Inter not found, using the default font"));
        return QApplication::font().family();
    }();
    return family;
}

QString MapStyleSheetColours(const QString& css, bool toLight) {
    // Group 1 is six or eight hex digits, groups 2 to 4 are red, green and blue, group 5 is an
    // optional alpha. Colour names, three-digit hex and percentages do not match and stay as
    // written.
    static const QRegularExpression re(QStringLiteral(
        R"(#([0-9A-Fa-f]{8}|[0-9A-Fa-f]{6})\b|rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))"));
    QString out;
    out.reserve(css.size());
    qsizetype last = 0;
    auto it = re.globalMatch(css);
    while (it.hasNext()) {
        const auto m = it.next();
        out += css.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const bool text = IsTextProperty(PropertyAt(css, m.capturedStart()));
        if (!m.captured(1).isEmpty()) {
            const QString hex = m.captured(1);
            const bool withAlpha = hex.size() == 8;  // Qt's #AARRGGBB
            // Six digits carry no alpha and count as opaque: "#1F2937" is looked up as 0xFF1F2937.
            // The result is written with as many digits as the source had.
            const uint32_t argb = withAlpha ? hex.toUInt(nullptr, 16) : (0xFF000000u | hex.toUInt(nullptr, 16));
            const uint32_t mapped = MapOne(argb, text, toLight);
            out += withAlpha ? QStringLiteral("#%1").arg(mapped, 8, 16, QLatin1Char('0')).toUpper()
                             : QStringLiteral("#%1").arg(mapped & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
        } else {
            // Alpha is a whole number from 0 to 255, and larger channel values are cut to 255:
            // "rgba(300, 0, 0, 128)" becomes 0x80FF0000.
            const uint32_t a = m.captured(5).isEmpty() ? 255u : std::min(255u, m.captured(5).toUInt());
            const uint32_t argb = (a << 24) | (std::min(255u, m.captured(2).toUInt()) << 16) |
                                  (std::min(255u, m.captured(3).toUInt()) << 8) | std::min(255u, m.captured(4).toUInt());
            out += CssColor(MapOne(argb, text, toLight));
        }
    }
    out += css.mid(last);
    return out;
}

// 0xFF00000A gives "#00000A", padded to six digits, and 0x80FF0000 gives "rgba(255, 0, 0, 128)".
QString CssColor(uint32_t argb) {
    const uint32_t a = argb >> 24;
    if (a == 255) return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg((argb >> 16) & 0xFF)
        .arg((argb >> 8) & 0xFF)
        .arg(argb & 0xFF)
        .arg(a);
}

void SetDesignStyleSheet(QWidget* w, const QString& darkCss) {
    if (!w) return;
    w->setProperty(kDesignProp, darkCss);
    Compose(w, IsLightMode());
}

void SetFitStyleSheet(QWidget* w, const QString& css) {
    if (!w) return;
    // A directly set sheet has to be adopted first, because Compose replaces the widget's sheet
    // with one built from the stored parts.
    AdoptOwnSheet(w);
    w->setProperty(kFitProp, css);
    Compose(w, IsLightMode());
}

void ThemeWalk(QWidget* root, bool light) {
    if (!root) return;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        // Tested before adopting, so a fixed widget keeps its sheet and its properties untouched.
        if (IsThemeFixed(w, root)) continue;
        AdoptOwnSheet(w);
        if (!w->property(kDesignProp).toString().isEmpty() || !w->property(kFitProp).toString().isEmpty()) Compose(w, light);
    }
}

QIcon LineIcon(int size, const QColor& colour, const std::function<void(QPainter&)>& draw) {
    constexpr int kScale = 3;
    QPixmap pm(size * kScale, size * kScale);
    // With the ratio set before the painter opens, draw works in logical units: size 16 gives a 48
    // x 48 pixmap addressed as 0 to 16.
    pm.setDevicePixelRatio(kScale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pm);
}

QIcon ProgramIcon() {
    InitIconResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/quillory-%1.png").arg(size), QSize(size, size));
    return icon;
}

void SetThemeFixed(QWidget* w) {
    if (w) w->setProperty(kFixedProp, true);
}
