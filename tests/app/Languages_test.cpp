// The interface languages: the content of the thirteen lists, the switch of the main window, the
// system language, the export and the fitting of translated texts into their controls.
#include "app/U_AdvWindow.h"
#include "app/U_AdvancedParams.h"
#include "app/U_UiText.h"
#include "app/Unit1_PictureCommands.h"
#include "core/U_WorkState.h"
#include "app/U_Expander.h"
#include "app/U_dictionaryUI.h"
#include "app/U_languages.h"
#include "core/U_dictionary.h"
#include "tests/app/AppTestSupport.h"
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>
#include <map>
#include <set>

namespace {

// With English these make the fourteen languages that the export test counts.
const QStringList kOthers{"zh", "de", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "ru", "tr", "uk"};

// Lines every language may leave as in English: names, file formats, the colour prompt, "OK",
// "Cartoon" (never translated) and the painters' invented names.
const std::set<QString> kSameEverywhere{
    "#RRGGBB", "%1 px", "px", "OK", "Quillory", "Quillory 4.70", "JPEG", "PNG", "WebP", "LUTs", "Cartoon",
    "Brellin", "Quasmir", "Dovrane", "Fintrel", "Ostrevin", "Trennor", "Halvick", "Moraval", "Ulmarro",
    "Kestabe", "Ombrevo", "SLOTS", "B", "I"};
// Words a language writes as English does.
const std::map<QString, std::set<QString>> kSameIn{
    {"de", {"Pause", "Text", "Auto", "Normal", "Impressionist", "Vintage / Sepia"}},
    {"fr", {"Pause", "Texture", "Script", "Auto", "Rotation", "Normal", "Triangles", "abstraction", "angle",
            "contours", "grain", "relief", "saturation", "simplification", "structure", "vibrance", "Menu (F10)"}},
    {"es", {"Script", "Auto", "Normal", "color"}},
    {"it", {"Texture", "Script", "Auto", "Batch", "FILE", "Menu (F10)"}},
    {"pt", {"Script", "Auto", "Normal", "Menu (F10)"}},
    {"nl", {"PARAMETERS", "Printer", "Help", "EFFECT", "Script", "Batch", "Abstract", "contrast", "HELP", "Menu (F10)"}},
    {"pl", {"PROGRAM", "Auto", "Menu (F10)"}},
    {"tr", {"PROGRAM", "Normal", "Retro film"}},
};

// Format codes and named fields, in order.
QStringList Placeholders(const QString& s) {
    // Matches printf codes such as %d, Qt arguments such as %1, the escaped %% and fields such as
    // {name}. "Batch complete: %d of %d" gives {"%d", "%d"}. The order is kept, so a translation
    // that swaps two different codes is caught as well.
    static const QRegularExpression re(QStringLiteral(R"(%\.?\d*[sd]|%\d|%%|\{\w+\})"));
    QStringList out;
    for (auto it = re.globalMatch(s); it.hasNext();) out << it.next().captured();
    return out;
}

// The difference in length before and after stripping is the number of leading blanks: "  ab" has
// 4 characters, 2 after stripping, so the first 2 are returned.
QString Leading(const QString& s) { return s.left(s.size() - QString(s).remove(QRegularExpression("^\\s+")).size()); }
// The stripped length is where the trailing blanks begin: for "ab " that is 2, and the rest from
// there is the one blank.
QString Trailing(const QString& s) { return s.mid(QString(s).remove(QRegularExpression("\\s+$")).size()); }

// Lines are paired by index alone, so an entry added to or removed from one list shifts each later
// pair. The checks cover what a translator can break without noticing: format codes, outer blanks,
// ellipses, key names and arrows.
TEST(LanguageLists, EveryListIsAFullTranslationOfTheEnglishOne) {
    const QStringList en = LanguageList("en");
    ASSERT_GT(en.size(), 300);
    for (const QString& code : kOthers) {
        const QStringList tr = LanguageList(code);
        // Fatal, because the loop below reads tr[i] for each English index and a shorter list
        // would be read past its end.
        ASSERT_EQ(tr.size(), en.size()) << code.toStdString();
        // A language without an entry of its own gets an empty set, so just the common exceptions
        // apply to it.
        const auto same = kSameIn.count(code) ? kSameIn.at(code) : std::set<QString>{};
        for (int i = 0; i < en.size(); ++i) {
            const QString& e = en[i];
            const QString& t = tr[i];
            // Counted from 1, so that the number is also the line in the exported file.
            const std::string where = (code + ":" + QString::number(i + 1) + " \"" + e + "\" -> \"" + t + "\"").toStdString();
            EXPECT_FALSE(t.trimmed().isEmpty()) << where;
            EXPECT_EQ(Placeholders(t), Placeholders(e)) << where;
            EXPECT_EQ(Leading(t), Leading(e)) << where;
            EXPECT_EQ(Trailing(t), Trailing(e)) << where;
            // In label and button texts "&&" draws one ampersand, while a single & marks a
            // shortcut letter and disappears.
            EXPECT_EQ(t.count("&&"), e.count("&&")) << where;
            EXPECT_EQ(t.endsWith("..."), e.endsWith("...")) << where;
            EXPECT_EQ(t.startsWith("..."), e.startsWith("...")) << where;
            for (const char* key : {"Esc", "Ctrl+B", "▼", "▲", "(*."})
                if (e.contains(key)) EXPECT_TRUE(t.contains(key)) << where;
            // An untranslated line passes only if it is listed as common to every language or as a
            // word this language shares with English. A new line that stays the same on purpose
            // must be added to one of the two.
            if (t == e) EXPECT_TRUE(kSameEverywhere.count(e) || same.count(e)) << where << " is still English";
        }
    }
}

// A second start never mistakes a list for another: line i of each list is a translation of the
// same English line as line i of every other list (spot checks of lines that are easy to tell).
TEST(LanguageLists, CartoonStaysAndPlaceholdersLineUp) {
    const QStringList en = LanguageList("en");
    const int cartoon = en.indexOf("Cartoon");
    const int batch = en.indexOf("Batch complete: %d of %d images processed.");
    // indexOf gives -1 when the English wording has changed; the test stops here, as every lookup
    // by that index would be meaningless.
    ASSERT_GE(cartoon, 0);
    ASSERT_GE(batch, 0);
    for (const QString& code : kOthers) {
        EXPECT_EQ(LanguageList(code).value(cartoon), "Cartoon") << code.toStdString();
        EXPECT_EQ(Placeholders(LanguageList(code).value(batch)).size(), 2) << code.toStdString();
    }
}

TEST(SystemLanguage, LocalesMapToTheirListOrEnglish) {
    // Swedish has no list and falls back to English. The empty name makes the C locale, which also
    // ends in English.
    const struct {
        const char* locale;
        const char* code;
    } cases[] = {{"de_DE", "de"}, {"pt_BR", "pt"}, {"sv_SE", "en"}, {"zh_CN", "zh"}, {"uk_UA", "uk"}, {"", "en"}};
    for (const auto& c : cases) EXPECT_EQ(SystemLanguageCode(QLocale(c.locale)), c.code) << c.locale;
    EXPECT_EQ(LanguageCodeOf("pt-BR"), "pt");
    // Script and region are both dropped: "zh-Hans-CN" comes down to "zh".
    EXPECT_EQ(LanguageCodeOf("zh-Hans-CN"), "zh");
    EXPECT_EQ(LanguageCodeOf(""), "en");
    EXPECT_EQ(LanguageCodeOf("x"), "en");
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    // Opened without text mode, so the line ends are seen as they stand in the file. A file that
    // cannot be opened reads as empty and then fails the line-end checks.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LanguageExport, WritesFourteenCrLfFilesIntoTheFolderTwoLevelsUp) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("Languages"));
    ASSERT_TRUE(QDir(root.path()).mkpath("build/bin"));
    const QString program = root.path() + "/build/bin";
    const QString folder = FindLanguagesFolder(program);
    // The paths are compared in canonical form because the temporary folder may itself be reached
    // through a link or be written with "..".
    ASSERT_EQ(QFileInfo(folder).canonicalFilePath(), QFileInfo(root.path() + "/Languages").canonicalFilePath());
    // An empty string means success; a failure returns a text, as the link test below shows.
    ASSERT_EQ(WriteLanguageFiles(folder), QString());
    const int lines = LanguageList("en").size();
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 14);
    for (const TInterfaceLanguage& l : InterfaceLanguageFiles()) {
        const QByteArray bytes = ReadAll(folder + "/" + l.ExportFile);
        EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << l.ExportFile;
        EXPECT_TRUE(bytes.endsWith("\r\n")) << l.ExportFile;
        EXPECT_EQ(bytes.count("\r\n"), lines) << l.ExportFile;
        // Together with the count above this proves that no bare line feed exists: if \n occurs as
        // often as \r\n, each belongs to a pair. It also shows that no entry contains a line break
        // of its own.
        EXPECT_EQ(bytes.count('\n'), lines) << l.ExportFile;
        EXPECT_EQ(QString::fromUtf8(bytes).split("\r\n").value(0), LanguageList(l.Code).value(0)) << l.ExportFile;
    }
    // A known German line, so a file holding another language's list under this name would be
    // noticed.
    EXPECT_TRUE(ReadAll(folder + "/German strings.txt").contains(QStringLiteral("Effekt anwenden\r\n").toUtf8()));
}

TEST(LanguageExport, FindsNothingWithoutAFolderAndPassesOverLinks) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("a/b"));
    EXPECT_EQ(FindLanguagesFolder(root.path() + "/a/b"), QString());

    // A "Languages" link does not lead the export elsewhere; a real folder further up is found.
    QTemporaryDir elsewhere;
    // The link lies one level above the start, nearer than the real folder made later, so the
    // search meets it first and has to walk on.
    ASSERT_TRUE(QFile::link(elsewhere.path(), root.path() + "/a/Languages"));
    EXPECT_EQ(FindLanguagesFolder(root.path() + "/a/b"), QString());
    ASSERT_TRUE(QDir(root.path()).mkpath("Languages"));
    EXPECT_EQ(QFileInfo(FindLanguagesFolder(root.path() + "/a/b")).canonicalFilePath(),
              QFileInfo(root.path() + "/Languages").canonicalFilePath());

    // A file name held by a link: nothing is written.
    const QString folder = root.path() + "/Languages";
    // The link points to a file that does not exist; writing through it would create that file
    // outside the folder.
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/target.txt", folder + "/Korean strings.txt"));
    EXPECT_FALSE(WriteLanguageFiles(folder).isEmpty());
    // The Chinese file has a free name, yet it is missing too: the names are checked before the
    // first file is written, so a refused export leaves no half set behind.
    EXPECT_FALSE(QFileInfo::exists(folder + "/Chinese strings.txt"));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + "/target.txt"));
}

// ---- The main window ----

// Every text and hint the user sees in a window: labels, buttons, list entries, tooltips.
QStringList VisibleTexts(QWidget* window) {
    // Entries read name=text, name?tooltip or name#row=text, so a failed comparison names the
    // control. The French and German test cuts the text out at the first = or ?, so these
    // separators must stay in step with it.
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // isVisibleTo leaves out whatever is hidden inside the window, but does not depend on the
        // window itself being on screen.
        if (!w->isVisibleTo(window)) continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = GetComponentText(b);
        if (!text.isEmpty()) out << w->objectName() + "=" + text;
        if (!w->toolTip().isEmpty()) out << w->objectName() + "?" + w->toolTip();
        if (auto* lw = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < lw->count(); ++i) out << lw->objectName() + "#" + QString::number(i) + "=" + lw->item(i)->text();
    }
    return out;
}

// The entries of a that b lacks, and of b that a lacks.
std::string Differences(const QStringList& a, const QStringList& b) {
    // Compares by content: entries that merely changed places or are repeated do not show up in
    // this text.
    QStringList out;
    for (const QString& x : a)
        if (!b.contains(x)) out << "- " + x;
    for (const QString& x : b)
        if (!a.contains(x)) out << "+ " + x;
    return out.join('\n').toStdString();
}

// Layouts settle as they do in the running program.
void Settle() {
    // Handling one event can post another, such as a further layout request, so one round may not
    // be enough.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Finds the translation through the index of the English line, so tests need not repeat translated
// texts. An English text that is not in the list gives an empty string.
QString In(const QString& code, const char* english) {
    const int i = LanguageList("en").indexOf(QString::fromUtf8(english));
    return i < 0 ? QString() : LanguageList(code).value(i);
}

// Each test starts in English, as the program does.
class LanguageSwitch : public qltest::MainWindowFixture {
protected:
    // The translations and the current language belong to the process, not to the window; without
    // this the next test would start in the language this one ended with.
    void TearDown() override {
        MainWindowFixture::TearDown();
        ClearTranslations();
        SetCurrentLanguage("en");
    }
};

TEST_F(LanguageSwitch, FrenchThenGermanLeavesNoFrenchText) {
    // Effect 100 goes with row 0 of the first list; selecting it fills the parameter captions, so
    // "edge threshold" can be checked in German below.
    Work().SelectedEffectNumber = 100;
    F().UpdateListboxes(F().ListBoxes[0], 0);
    F().SwitchLanguage("fr");
    EXPECT_EQ(F().ListBoxes[0]->item(0)->text(), In("fr", "Pencil Sketch 1"));
    F().SwitchLanguage("de");
    const QStringList en = LanguageList("en"), fr = LanguageList("fr"), de = LanguageList("de");
    // Holds the French texts that prove a leftover: different from English and found nowhere in
    // the German list. A word that both languages share says nothing about which one is showing.
    std::set<QString> frenchOnly;
    for (int i = 0; i < en.size(); ++i)
        if (fr[i] != en[i] && !de.contains(fr[i])) frenchOnly.insert(fr[i]);
    for (const QString& entry : VisibleTexts(&F())) {
        // Takes everything after the first = or ?, so a text that contains one of these signs
        // itself stays whole.
        const QString text = entry.section(QRegularExpression("[=?]"), 1);
        EXPECT_FALSE(frenchOnly.count(text)) << entry.toStdString();
    }
    // Written out here, not looked up with In(), so that the list and the window cannot be wrong
    // in the same way.
    EXPECT_EQ(F().ListBoxes[0]->item(0)->text(), "Bleistiftskizze 1");
    EXPECT_EQ(F().ListBoxes[0]->item(4)->text(), "Schraffur 2");
    EXPECT_EQ(F().ListBoxes[4]->item(1)->text(), "Cartoon");
    EXPECT_EQ(F().ParamLabels[0]->text(), In("de", "edge threshold"));
    // Compared by its end, since the header may carry something before the caption.
    EXPECT_TRUE(F().Expanders[0]->Header()->text().endsWith("Skizze && Zeichnung"));
    auto* toggle = F().findChild<QLabel*>("HistoryToggleLabel");
    ASSERT_NE(toggle, nullptr);
    // Either state of the gallery will do: the caption must be German and be followed by the arrow
    // that belongs to it.
    EXPECT_TRUE(toggle->text() == In("de", "Show gallery") + "  ▲" || toggle->text() == In("de", "Hide gallery") + "  ▼")
        << toggle->text().toStdString();
}

TEST_F(LanguageSwitch, EnglishAgainIsPureEnglishAndJapaneseComesBackTheSame) {
    const QStringList english = VisibleTexts(&F());
    F().SwitchLanguage("ja");
    const QStringList japanese = VisibleTexts(&F());
    // Shows that the switch changed something; otherwise the comparisons below would also hold for
    // a switch without effect.
    EXPECT_NE(japanese, english);
    F().SwitchLanguage("en");
    // English needs no table: its texts are the keys themselves, so going back must leave the
    // table empty.
    EXPECT_EQ(TranslationCount(), 0);
    EXPECT_EQ(VisibleTexts(&F()), english) << Differences(english, VisibleTexts(&F()));
    F().SwitchLanguage("ja");
    EXPECT_EQ(VisibleTexts(&F()), japanese) << Differences(japanese, VisibleTexts(&F()));

    // A start with Japanese stored shows the same texts.
    form_.reset();
    // Everything left from the earlier switches is cleared, so the Japanese of the new window can
    // come from the stored setting alone.
    ClearTranslations();
    SetCurrentLanguage("en");
    SetSetting("language", "ja");
    form_ = std::make_unique<TForm1>();
    form_->resize(1400, 900);
    form_->show();
    Clock().Advance(10);
    EXPECT_EQ(GetCurrentLanguage(), "ja");
    EXPECT_EQ(VisibleTexts(&F()), japanese) << Differences(japanese, VisibleTexts(&F()));
}

TEST_F(LanguageSwitch, SlidersWithoutCaptionStayDisabled) {
    Work().SelectedEffectNumber = 200;  // two sliders without a caption
    F().UpdateListboxes(F().ListBoxes[1], 0);
    F().SwitchLanguage("pl");
    EXPECT_EQ(F().ParamLabels[0]->text(), In("pl", "level of details"));
    // Effect 200 uses sliders 0 to 2. Writing the captions anew must not enable 3 and 4, whose
    // captions are empty.
    EXPECT_TRUE(F().TrackBars[2]->isEnabled());
    EXPECT_FALSE(F().TrackBars[3]->isEnabled());
    EXPECT_FALSE(F().TrackBars[4]->isEnabled());
    EXPECT_TRUE(F().ParamLabels[3]->text().isEmpty());
    // The list entries are rewritten by the switch, and the selected row has to survive that.
    EXPECT_EQ(F().ListBoxes[1]->currentRow(), 0);
}

TEST_F(LanguageSwitch, OnlyThePopupStoresTheChoice) {
    F().SwitchLanguage("fr");
    EXPECT_EQ(GetSetting("language"), QString());
    // The detected system language is not stored either, so it cannot later be taken for a choice
    // of the user.
    F().DetectAndSetSystemLanguage();
    EXPECT_EQ(GetSetting("language"), QString());
    // A code outside the fourteen: English texts, nothing stored.
    F().SwitchLanguage("xx");
    EXPECT_EQ(TranslationCount(), 0);
    EXPECT_EQ(F().ListBoxes[0]->item(0)->text(), "Pencil Sketch 1");
    EXPECT_EQ(GetSetting("language"), QString());
    F().LangOptionClick(1);
    EXPECT_EQ(GetCurrentLanguage(), "de");
    EXPECT_EQ(GetSetting("language"), "de");
    // The popup has rows 0 to 13, so 14 is the first index past the end; the language stays as it
    // was.
    F().LangOptionClick(14);  // no such row
    EXPECT_EQ(GetCurrentLanguage(), "de");
}

// The print window is built when it opens, in the language of that moment.
TEST_F(LanguageSwitch, ThePrintWindowOpensInTheNewLanguage) {
    Work().VAzImage = qltest::SolidImage(60, 40, 0xFF808080);
    F().SwitchLanguage("de");
    QStringList items;
    // The click at the end runs the window's own event loop and does not return until the window
    // closes. The timer is therefore set beforehand: it fires inside that loop, reads the entries
    // and closes the window.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<QDialog*>(top);
            if (!dlg || !dlg->isVisible()) continue;
            for (QComboBox* box : dlg->findChildren<QComboBox*>())
                if (box->count() == 3)
                    for (int i = 0; i < 3; ++i) items << box->itemText(i);
            // Without this the click would wait for a user and the test would hang.
            dlg->reject();
        }
    });
    SpeedButton7Click(F());
    EXPECT_EQ(items, QStringList({In("de", "Best Fit"), In("de", "Stretch to Fill"), In("de", "Original Size")}));
    // Makes sure that the expected texts are really German and not English on both sides.
    EXPECT_NE(items.value(0), "Best Fit");
    // Work() outlives the window, so the picture is dropped before the next test.
    Work().VAzImage.reset();
}

// ---- Fitting ----

// The small windows the main window opens, each built as the program builds it.
const std::vector<std::pair<const char*, std::function<QWidget*(TForm1&)>>>& SmallWindows() {
    // Pairs a title for the messages with a function that builds the window. The windows are made
    // anew on each call because they take their texts while being built; the caller owns the
    // result.
    static const std::vector<std::pair<const char*, std::function<QWidget*(TForm1&)>>> windows{
        {"Advanced settings", [](TForm1& f) {
             auto* w = new TAdvParamsForm(&f);
             w->Build();
             return w;
         }},
        {"Add-on", [](TForm1& f) {
             auto* w = new TEraserNetForm(&f, UiText("Smart eraser add-on"),
                                          UiText("To make the smart eraser even smarter, you can download a free add-on "
                                                 "(%d MB). You can download or remove it later in the Advanced settings."),
                                          29, [](const TNetProgress&) { return false; });
             w->Build();
             return w;
         }},
        {"Pause", [](TForm1& f) {
             auto* w = new TPauseForm(&f);
             w->Build();
             return w;
         }},
        {"Canvas colour", [](TForm1& f) {
             auto* w = new TCanvasColorForm(&f);
             w->Build();
             return w;
         }},
    };
    return windows;
}

// The width each control's English text needs: the window is laid out for it, so a translation
// may take as much room even where the fitting's margins would not give it.
using TWidths = QHash<QPair<const QObject*, int>, double>;

// key and item identify a text: the row for a list entry, -1 for a label or button. width is what
// the text needs and room what the control offers, both in pixels. size is the present font size
// and first the one recorded before fitting; 0 in first switches the check for shrinking off.
struct TTextControl {
    const QObject* key;
    int item;
    QString name, text;
    double width, room, size, first;
};

// The single-line texts of the visible labels, buttons and list entries of a window, with the
// room the fitting gives them.
std::vector<TTextControl> TextControls(QWidget* window) {
    std::vector<TTextControl> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->width() <= 0) continue;
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            const QFontMetricsF fm(list->font());
            for (int i = 0; i < list->count(); ++i)
                out.push_back({list, i, name, list->item(i)->text(), fm.horizontalAdvance(list->item(i)->text()),
                               double(list->viewport()->width() - 4), 0, 0});
            continue;
        }
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        // Wrapped and rich text is left out, because the width of one unbroken line says nothing
        // about whether it fits.
        if ((!label && !button) || (label && (label->wordWrap() || label->textFormat() == Qt::RichText))) continue;
        const QString shown = label ? label->text() : button->text();
        if (shown.isEmpty() || (label && Qt::mightBeRichText(shown))) continue;
        const bool plain = qobject_cast<QPushButton*>(w) || qobject_cast<QToolButton*>(w);
        // A push or tool button gives up 8 px for its edges, other buttons 26 px, which leaves
        // space for a check mark: of 100 px a push button has 92 for its text and a check box 74.
        const double room = label ? label->contentsRect().width() : plain ? w->width() - 8 : w->width() - 26;
        // A button may break its text into lines, but only between words.
        if (button && shown.contains('\n') && QString(shown).replace('\n', ' ').simplified() != GetComponentText(button).simplified())
            out.push_back({w, -1, name, GetComponentText(button) + "\" broken inside a word as \"" + shown, 1e9, 0, 0, 0});
        const QFontMetricsF fm(w->font());
        double widest = 0;
        // "&&" is drawn as one sign and so measured as one; of several lines the widest decides.
        for (const QString& line : QString(shown).replace("&&", "&").split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
        out.push_back({w, -1, name, shown, widest, room, ControlFontSize(w), w->property("qlFirstFontSize").toDouble()});
    }
    return out;
}

// Texts wider than their control at its fitted size, or fonts shrunk below the fitting's floor.
QStringList Overflows(QWidget* window, TWidths& english, bool record) {
    QStringList out;
    for (const TTextControl& c : TextControls(window)) {
        const auto key = qMakePair(c.key, c.item);
        if (record) english.insert(key, c.width);
        // The fitting may take 2 px off the first size but not go below 9, and a font that began
        // smaller stays as it is: 14 may become 12, 10 may become 9, 8 stays 8. The 0.01 absorbs
        // rounding.
        if (c.first > 0 && c.size < std::min(c.first, std::max(9.0, c.first - 2)) - 0.01)
            out << QStringLiteral("%1: \"%2\" shrunk to %3 px").arg(c.name, c.text).arg(c.size);
        // A text may be as wide as the room or as its English original, whichever is more, plus 1
        // px for rounding. A key without a stored width gives 0, which leaves the room as the
        // limit.
        if (c.width > std::max(c.room, english.value(key)) + 1)
            out << QStringLiteral("%1: \"%2\" is %3 px wide in %4").arg(c.name, c.text).arg(c.width).arg(c.room);
    }
    return out;
}

class LanguageFitting : public LanguageSwitch {};

TEST_F(LanguageFitting, EveryTextFitsItsControlInEveryLanguage) {
    TWidths english;
    Settle();
    // The English widths must be taken before the first switch, while the controls still show
    // English.
    Overflows(&F(), english, true);
    std::map<QString, TWidths> smallEnglish;
    for (const auto& [title, make] : SmallWindows()) {
        std::unique_ptr<QWidget> w(make(F()));
        w->show();
        Settle();
        Overflows(w.get(), smallEnglish[title], true);
    }
    for (const char* code : InterfaceLanguageCodes()) {
        // The languages follow one another in the same window without going back to English, so a
        // font shrunk for one language must be fitted afresh for the next.
        F().SwitchLanguage(code);
        Settle();
        // ADD_FAILURE lets the loop go on, so one run reports the misfits of all languages.
        for (const QString& o : Overflows(&F(), english, false)) ADD_FAILURE() << code << " main window: " << o.toStdString();
        for (const auto& [title, make] : SmallWindows()) {
            std::unique_ptr<QWidget> w(make(F()));
            w->show();
            Settle();
            for (const QString& o : Overflows(w.get(), smallEnglish[title], false))
                ADD_FAILURE() << code << " " << title << ": " << o.toStdString();
        }
    }
}

}  // namespace
