/*
 * Swaps the texts and tool tips of a container's widgets between their source wording and the
 * loaded language, then shrinks or wraps labels and buttons whose text is too wide.
 * LoadLanguageTable fills the table, TranslateComponent remembers each source text by object and
 * row before replacing it, and RevertComponent writes the remembered texts back. Because a shown
 * text is judged against the table now loaded, widgets have to be reverted before another table is
 * loaded and translated after. FitTranslatedTexts comes last, as it measures what is then shown.
 * The memory is one store shared by all containers, and entries leave it when their object is
 * destroyed.
 */
#include "app/U_dictionaryUI.h"
#include "app/U_ThemeUI.h"
#include "core/U_DebugLog.h"
#include "core/U_dictionary.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>
#include <stdexcept>

namespace {

using TKey = QPair<const QObject*, int>;

struct TRemembered {
    // Source text by object and row. Row -1 stands for the widget's own text, 0 and up for the
    // items of a list widget.
    QHash<TKey, QString> texts;
    QHash<const QObject*, QString> hints;
    // Objects whose destroyed signal is already connected, so repeated passes do not add a
    // connection each time.
    QSet<const QObject*> watched;
};

TRemembered& Mem() {
    static TRemembered m;
    return m;
}

// Walks all the texts because a list widget can have one key per row. The pointer serves purely as
// an address, so this may run while the object is being destroyed. Without it a new widget at the
// same address would inherit the old one's source text.
void ForgetObject(const QObject* o) {
    auto& m = Mem();
    for (auto it = m.texts.begin(); it != m.texts.end();)
        it = it.key().first == o ? m.texts.erase(it) : std::next(it);
    m.hints.remove(o);
    m.watched.remove(o);
}

void Watch(QObject* o) {
    auto& m = Mem();
    if (m.watched.contains(o)) return;
    m.watched.insert(o);
    QObject::connect(o, &QObject::destroyed, [o] { ForgetObject(o); });
}

// One thing to translate: a widget when item is -1, or row item of the list widget obj.
struct TComp {
    QObject* obj;
    int item;
};

// The components a container owns, in creation order; each list widget is followed by its items.
QList<TComp> OwnedComponents(QWidget* container) {
    // The search goes through all levels below the container but leaves out the container itself,
    // so its own tool tip is not translated here.
    QList<TComp> out;
    for (QWidget* w : container->findChildren<QWidget*>()) {
        out.append({w, -1});
        if (auto* lw = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < lw->count(); ++i) out.append({lw, i});
    }
    return out;
}

QString ClassName(const QObject* o, int item) {
    return item >= 0 ? QStringLiteral("QListWidgetItem") : QString::fromLatin1(o->metaObject()->className());
}

// Buttons and tool buttons; check boxes and radio buttons leave room for their box instead.
bool IsPlainButton(const QWidget* w) { return qobject_cast<const QPushButton*>(w) || qobject_cast<const QToolButton*>(w); }

const char* const kWordWrap = "qlWordWrap";
const char* const kFullText = "qlFullText";
const char* const kShownText = "qlShownText";
const char* const kFirstSize = "qlFirstFontSize";
const char* const kAutoSize = "autoSize";

// The control's own font at a size in pixels, turned into points by the screen's density: 16 px at
// 96 dpi gives 16 * 72 / 96 = 12 pt.
QFont FontAtSize(const QWidget* w, double px) {
    QFont f = w->font();
    f.setPointSizeF(px * 72.0 / std::max(1, w->logicalDpiY()));
    return f;
}

// The lines of a text broken at word boundaries (inside a word when one is too long).
QStringList WrapLines(const QString& text, const QFont& font, double width, double* maxWidth = nullptr) {
    QStringList lines;
    double widest = 0;
    // Windows line ends are reduced first, so no stray carriage return is measured or shown.
    const QStringList paragraphs = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    for (const QString& para : paragraphs) {
        QTextLayout layout(para, font);
        QTextOption opt;
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(opt);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // Trimming drops the space left at the break, which would push centred lines off.
            lines << para.mid(line.textStart(), line.textLength()).trimmed();
            widest = std::max(widest, line.naturalTextWidth());
            any = true;
        }
        layout.endLayout();
        // A paragraph that gave no line still counts as an empty one, so blank lines keep their
        // height.
        if (!any) lines << QString();
    }
    if (maxWidth) *maxWidth = widest;
    return lines;
}

void ApplyFontSize(QWidget* w, double px) {
    SetFitStyleSheet(w, QStringLiteral("* { font-size: %1pt; }").arg(px * 72.0 / std::max(1, w->logicalDpiY()), 0, 'f', 3));
    // Polishing applies the sheet at once, so that the next measurement sees the new font.
    w->ensurePolished();
}

// A button with word wrap shows its text broken into lines that fit its width.
void ShowButtonText(QAbstractButton* b, const QString& text) {
    // Without word wrap both properties are removed, so GetComponentText reports the button's text
    // as it stands.
    if (!b->property(kWordWrap).toBool()) {
        b->setProperty(kFullText, QVariant());
        b->setProperty(kShownText, QVariant());
        b->setText(text);
        return;
    }
    const double avail = b->width() - 8;
    QString shown = text;
    // The height of 1e6 plays no part, since TextFits compares widths alone when word wrap is off.
    if (avail > 0 && !TextFits(text, b->font(), avail, 1e6, false))
        shown = WrapLines(text, b->font(), avail).join(QLatin1Char('\n'));
    // The full and the broken text are kept as a pair: GetComponentText answers with the full one
    // as long as the button still shows the broken one. Otherwise the added line breaks would look
    // like a new source text to TranslateComponent.
    b->setProperty(kFullText, text);
    b->setProperty(kShownText, shown);
    b->setText(shown);
}

// Labels that can take the width they need: those marked so, or those managed by their parent's
// layout without a fixed horizontal policy.
bool IsAutoSizedLabel(const QLabel* l) {
    if (l->property(kAutoSize).toBool()) return true;
    const QWidget* p = l->parentWidget();
    return p && p->layout() && p->layout()->indexOf(const_cast<QLabel*>(l)) >= 0 &&
           l->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed;
}

thread_local int tFitNesting = 0;

}  // namespace

// Gives an empty string for null, for a row out of range and for other kinds of widget, which
// makes TranslateComponent pass over their text.
QString GetComponentText(QObject* component, int item) {
    if (!component) return QString();
    if (item >= 0) {
        auto* lw = qobject_cast<QListWidget*>(component);
        return lw && item < lw->count() ? lw->item(item)->text() : QString();
    }
    if (auto* l = qobject_cast<QLabel*>(component)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(component)) {
        const QVariant shown = b->property(kShownText);
        if (shown.isValid() && shown.toString() == b->text()) return b->property(kFullText).toString();
        return b->text();
    }
    return QString();
}

void SetComponentText(QObject* component, const QString& text, int item) {
    if (!component) return;
    if (item >= 0) {
        auto* lw = qobject_cast<QListWidget*>(component);
        if (lw && item < lw->count()) lw->item(item)->setText(text);
        return;
    }
    if (auto* l = qobject_cast<QLabel*>(component)) l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(component)) ShowButtonText(b, text);
}

void TranslateComponent(QWidget* container) {
    if (!container) return;
    const QString name = container->objectName();
    const QList<TComp> comps = OwnedComponents(container);
    DebugLog(QStringLiteral("  TranslateComponent(%1 \"%2\"): %3 components, dict=%4 entries")
                 .arg(QString::fromLatin1(container->metaObject()->className()), name)
                 .arg(comps.size())
                 .arg(TranslationCount()));
    // Leaves before anything is remembered, so with an empty table the widgets stay as they are.
    if (TranslationCount() == 0) return;
    auto& m = Mem();
    try {
        for (int i = 0; i < comps.size(); ++i) {
            const TComp& c = comps[i];
            const TKey key(c.obj, c.item);
            const QString text = GetComponentText(c.obj, c.item);
            if (!text.isEmpty()) {
                Watch(c.obj);
                auto it = m.texts.find(key);
                if (it == m.texts.end()) {
                    it = m.texts.insert(key, text);
                } else if (text != it.value()) {
                    // The shown text differs from the source. If it is the source's translation,
                    // an earlier pass put it there and the source stands. If not, the program has
                    // set a new text, which becomes the source. With "Open" remembered and
                    // translated as "Öffnen", a shown "Öffnen" changes nothing, while a shown
                    // "Close" replaces "Open".
                    QString tr;
                    if (!TranslateText(it.value(), tr) || tr != text) {
                        DebugLog(QStringLiteral("    [%1] %2 STALE: was \"%3\" now \"%4\"")
                                     .arg(i)
                                     .arg(ClassName(c.obj, c.item), it.value(), text));
                        it.value() = text;
                    }
                }
                QString tr;
                // The lookup starts from the remembered source, not from the shown text, so a
                // second pass never translates a translation.
                if (TranslateText(it.value(), tr)) SetComponentText(c.obj, tr, c.item);
            }
            if (c.item < 0) {
                auto* w = static_cast<QWidget*>(c.obj);
                const QString hint = w->toolTip();
                if (!hint.isEmpty()) {
                    Watch(w);
                    auto it = m.hints.find(w);
                    if (it == m.hints.end()) {
                        it = m.hints.insert(w, hint);
                    } else if (hint != it.value()) {
                        // Tool tips follow the same rule as texts: a tip that is not our own
                        // translation becomes the new source.
                        QString tr;
                        if (!TranslateText(it.value(), tr) || tr != hint) it.value() = hint;
                    }
                    QString tr;
                    if (TranslateText(it.value(), tr)) w->setToolTip(tr);
                }
            }
        }
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("TranslateComponent(") + name + QLatin1Char(')'), e);
        throw;
    }
}

// Puts back what was remembered and leaves everything else alone. The entries stay in memory, so
// the next TranslateComponent starts from the same sources.
void RevertComponent(QWidget* container) {
    if (!container) return;
    const QString name = container->objectName();
    const QList<TComp> comps = OwnedComponents(container);
    DebugLog(QStringLiteral("  RevertComponent(%1 \"%2\"): %3 components")
                 .arg(QString::fromLatin1(container->metaObject()->className()), name)
                 .arg(comps.size()));
    auto& m = Mem();
    try {
        for (int i = 0; i < comps.size(); ++i) {
            const TComp& c = comps[i];
            auto it = m.texts.constFind(TKey(c.obj, c.item));
            if (it != m.texts.constEnd()) {
                DebugLog(QStringLiteral("    [%1] %2 \"%3\" Text<-\"%4\"")
                             .arg(i)
                             .arg(ClassName(c.obj, c.item), c.obj->objectName(), it.value()));
                SetComponentText(c.obj, it.value(), c.item);
            }
            if (c.item < 0) {
                auto h = m.hints.constFind(c.obj);
                if (h != m.hints.constEnd()) static_cast<QWidget*>(c.obj)->setToolTip(h.value());
            }
        }
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("RevertComponent(") + name + QLatin1Char(')'), e);
        throw;
    }
}

// Stores the given hint as the source outright, replacing an earlier one, so nothing has to be
// inferred from the tip on show.
void SetTranslatedHint(QWidget* control, const QString& englishHint) {
    if (!control) return;
    Watch(control);
    Mem().hints.insert(control, englishHint);
    control->setToolTip(Translate(englishHint));
}

// Afterwards the next TranslateComponent takes whatever is shown as the source. The container is
// forgotten too, since it may have a hint from SetTranslatedHint or have been translated as part
// of a larger container.
void ForgetComponentTexts(QWidget* container) {
    if (!container) return;
    for (QWidget* w : container->findChildren<QWidget*>()) ForgetObject(w);
    ForgetObject(container);
}

bool TextFits(const QString& text, const QFont& font, double width, double height, bool wordWrap) {
    // Whatever cannot be measured counts as fitting, here and on an exception, so the caller
    // leaves the control's font alone.
    if (text.isEmpty() || width <= 0 || height <= 0) return true;
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    if (!(size > 0)) return true;
    try {
        const QFontMetricsF fm(font);
        // One line is judged by its width, with a pixel of tolerance: a width of 100 accepts a
        // text 101 wide.
        if (!wordWrap) return width + 1 >= fm.horizontalAdvance(text);
        double widest = 0;
        const QStringList lines = WrapLines(text, font, std::ceil(width), &widest);
        const double h = lines.size() * fm.height();
        if (h <= 0) return true;
        return width + 1 >= widest && height >= h;
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("TextFits"), e);
        return true;
    }
}

// The size in pixels, whichever unit the font was set in: 9 pt at 96 dpi gives 12. Polishing first
// lets a style sheet's font count.
double ControlFontSize(const QWidget* control) {
    const_cast<QWidget*>(control)->ensurePolished();
    const QFont f = control->font();
    if (f.pixelSize() > 0) return f.pixelSize();
    return f.pointSizeF() * std::max(1, control->logicalDpiY()) / 72.0;
}

// Returns false only when an exception was caught; a control that needs no fitting, or is of
// another kind, gives true.
bool FitTextControl(QWidget* control) {
    if (!control || !control->parentWidget()) return true;
    try {
        auto* label = qobject_cast<QLabel*>(control);
        auto* button = qobject_cast<QAbstractButton*>(control);
        if (!label && !button) return true;
        const QString text = GetComponentText(control);
        const double size = ControlFontSize(control);
        const int w = control->width(), h = control->height();
        if (text.isEmpty() || !(size > 0 && size <= 256) || w <= 0 || w >= 100000 || h <= 0 || h >= 100000) return true;
        const bool plainButton = IsPlainButton(control);
        double availW;
        if (label) {
            if (IsAutoSizedLabel(label) || label->wordWrap() || h > 2 * size) return true;  // grows or wraps itself
            availW = w - 2;
        } else {
            // Room for the text after the borders: of a width of 100, a plain button keeps 92 and
            // a check box or radio button 74.
            availW = plainButton ? w - 8 : w - 26;
        }
        const double availH = h - 4;
        if (availW <= 0 || availW >= 100000 || availH <= 0 || availH >= 100000) return true;

        double first = control->property(kFirstSize).toDouble();
        // An unset property reads as 0, so the first fit records the original size. Later fits
        // start from it, otherwise each language change would shrink the text further.
        if (first == 0) {
            first = size;
            control->setProperty(kFirstSize, first);
        } else if (!control->property("qlFitSheet").toString().isEmpty()) {
            ApplyFontSize(control, first);  // start again from the first size after a language change
        }
        if (first > 0 && first <= 256 && !TextFits(text, FontAtSize(control, first), availW, availH, false)) {
            // Smaller on one line first: a button takes a second line only when even the smallest
            // size is too wide, so a word that fits somewhat smaller is never broken.
            double s = first;
            ApplyFontSize(control, s);
            // At most 2 px are given up, and shrinking stops at 9: from 13 the sizes tried are
            // 12.5, 12, 11.5 and 11. A control that starts at 9 or below is not shrunk.
            const double floor = std::max(9.0, first - 2);
            for (int i = 0; i < 64 && s > floor; ++i) {
                if (TextFits(text, FontAtSize(control, s), availW, availH, false)) break;
                s -= 0.5;
                ApplyFontSize(control, s);
            }
            // The loop may end on its last step without testing it, so the final size is measured
            // once more before a second line is allowed.
            if (plainButton && !TextFits(text, FontAtSize(control, s), availW, availH, false))
                control->setProperty(kWordWrap, true);
        }
        // Runs even when the text fits, and after the size is settled, because the line breaks
        // depend on the final font and the present width.
        if (button) ShowButtonText(button, text);
        return true;
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("FitTextControl(") + control->objectName() + QLatin1Char(')'), e);
        return false;
    }
}

bool FitSingleTextControl(QWidget* control) { return FitTextControl(control); }

void FitTranslatedTexts(QWidget* container) {
    if (!container) return;
    // A call made on the same thread while a pass is running returns at once, so fitting cannot
    // recurse through the changes it makes itself.
    if (tFitNesting > 0) {
        DebugLog(QStringLiteral("FitTranslatedTexts: nested call ignored"));
        return;
    }
    ++tFitNesting;
    // The destructor lowers the count on every way out, exceptions included; a count left raised
    // would block all later passes on this thread.
    struct TLeave {
        ~TLeave() { --tFitNesting; }
    } leave;
    try {
        const QList<QWidget*> all = container->findChildren<QWidget*>();
        // The limit of 4096 counts every widget found, not just labels and buttons.
        for (int i = 0; i < all.size() && i < 4096; ++i) {
            QWidget* w = all[i];
            if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
            if (!FitTextControl(w)) {
                DebugLog(QStringLiteral("FitTranslatedTexts: aborted after control failure"));
                break;
            }
        }
    } catch (const std::exception& e) {
        // Logged and not passed on, unlike in TranslateComponent: a failed fit leaves the texts
        // readable to the program as they are.
        DebugLogException(QStringLiteral("FitTranslatedTexts"), e);
    }
}

// Stands outside the unnamed namespace because Qt's macro declares a function and cannot be used
// inside one.
static void InitLanguageResources() { Q_INIT_RESOURCE(U_Styles); }

QStringList LanguageList(const QString& code) {
    InitLanguageResources();
    QFile f(QStringLiteral(":/lang/%1.txt").arg(code.toLower()));
    // A language without a list gives an empty result, not an error.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    // A byte order mark left in place would become part of the first entry.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return SplitLanguageList(text);
}

// Changes the table but no widget. For "en" nothing is built after clearing, as the source texts
// are already English.
void LoadLanguageTable(const QString& code) {
    ClearTranslations();
    SetCurrentLanguage(code);
    if (code != QLatin1String("en")) BuildTranslations(LanguageList(QStringLiteral("en")), LanguageList(code));
}
