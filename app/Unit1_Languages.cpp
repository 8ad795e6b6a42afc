// Interface languages of the main window: the switch, the choice at start-up and in the popup, and
// the developer's export of the language lists.
#include "app/Splash.h"
#include "app/U_Expander.h"
#include "app/U_GalleryStrip.h"
#include "app/U_ScriptEditor.h"
#include "app/U_TextToolUI.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/U_languages.h"
#include "app/U_EffectNames.h"
#include "app/U_ParamTable.h"
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include "core/U_Settings.h"
#include "core/U_WorkState.h"
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QShortcut>
#include <QSlider>
#include <stdexcept>

namespace {

// The effect lists' entries in the current language. A name with a tail ("Crosshatch" + " 2") is
// translated without it; "Cartoon" reads the same in every language.
void RelabelEffectLists(TForm1& f) {
    for (int g = 1; g <= 6; ++g) {
        QListWidget* list = f.ListForGroup(g);
        if (!list) continue;
        const QStringList entries = EffectListEntries(g);
        for (int i = 0; i < entries.size() && i < list->count(); ++i) {
            const TEffectInfo* row = FindEffectInfo(g * 100 + i);
            QString text = entries[i];
            if (row && row->NameTail && *row->NameTail)
                text = Translate(row->Name) + QString::fromUtf8(row->NameTail);
            else if (text != QLatin1String("Cartoon"))
                text = Translate(text);
            list->item(i)->setText(text);
        }
    }
}

// The category headers keep their leading blanks; the list carries the caption without them.
void RelabelCategoryHeaders(TForm1& f) {
    for (int g = 1; g <= 6; ++g) {
        TExpander* e = f.Expanders[g - 1];
        if (!e) continue;
        const QString caption = EffectGroupCaption(g);
        const QString trimmed = caption.trimmed();
        e->SetCaption(caption.left(caption.indexOf(trimmed)) + Translate(trimmed));
    }
}

}  // namespace

void TForm1::SwitchLanguage(const QString& code) {
    try {
        DebugLog(QStringLiteral(">>> SwitchLanguage(") + code + QStringLiteral(") begin. Current=") + GetCurrentLanguage());
        // No label of this window scrolls, so the label-scroll teardowns have nothing to undo.
        DebugLog(QStringLiteral("  A: TeardownMenuMarquee"));
        DebugLog(QStringLiteral("  B: TeardownCoffeeBtnMarquee"));
        DebugLog(QStringLiteral("  C: TeardownUILabelMarquee"));
        DebugLog(QStringLiteral("  D: TeardownExpanderMarquee"));
        TFormScriptEditor* editor = ScriptEditor();
        // The three windows whose texts the switch changes, with their steps' letters.
        const auto eachWindow = [&](const char* letters, const char* what, void (*step)(QWidget*)) {
            const std::pair<QWidget*, const char*> windows[] = {{this, "Self"}, {Form2, "Form2"}, {editor, "FormScriptEditor"}};
            for (int i = 0; i < 3; ++i) {
                if (!windows[i].first) continue;
                DebugLog(QStringLiteral("  %1: %2(%3)").arg(QString(QLatin1Char(letters[i])), QLatin1String(what), QLatin1String(windows[i].second)));
                step(windows[i].first);
            }
        };
        // English comes back from the remembered texts, never by translating back.
        if (GetCurrentLanguage() != QLatin1String("en")) eachWindow("EFG", "RevertComponent", RevertComponent);
        DebugLog(QStringLiteral("  H: ClearTranslations + SetCurrentLanguage"));
        ClearTranslations();
        SetCurrentLanguage(code);
        if (code != QLatin1String("en")) {
            DebugLog(QStringLiteral("  I: select TargetMemo for ") + code);
            const QStringList target = IsInterfaceLanguage(code) ? LanguageList(code) : QStringList();
            if (!target.isEmpty()) {
                DebugLog(QStringLiteral("  J: BuildTranslations"));
                BuildTranslations(LanguageList(QStringLiteral("en")), target);
                eachWindow("KLM", "TranslateComponent", TranslateComponent);
                DebugLog(QStringLiteral("  N: SetupUILabelMarquee"));
                SetupUILabelMarquee();
                DebugLog(QStringLiteral("  O: SetupExpanderMarquee"));
                SetupExpanderMarquee();
            }
        }
        RelabelCategoryHeaders(*this);
        UpdateUIZoomMenuLabel();
        FitButtonTexts();
        // Every other text control of the window too: a translation that does not fit is shrunk
        // (English brings the first sizes back).
        FitTranslatedTexts(this);
        if (Form2) FitTranslatedTexts(Form2);
        if (editor) FitTranslatedTexts(editor);

        DebugLog(QStringLiteral("  P: ListBox text updates"));
        RelabelEffectLists(*this);

        // The gallery's hints, its menu and its toggle ("Hide gallery  ▼" / "Show gallery  ▲").
        DebugLog(QStringLiteral("  Q: gallery toggle"));
        if (TGalleryStrip* strip = GalleryStripOf(*this)) strip->RefreshGalleryHints();

        // The print window is built afresh each time, in the language of the moment.
        DebugLog(QStringLiteral("  R: cbScaleMode + Param labels"));
        const int sel = Work().SelectedEffectNumber;
        if (sel > 0 && HasParamRecord(sel)) {
            const TParameters& r = SelectedParams();
            for (int k = 1; k <= 5; ++k) {
                ParamLabels[k - 1]->setText(r.Name(k).isEmpty() ? QString() : Translate(r.Name(k)));
                TrackBars[k - 1]->setEnabled(!r.Name(k).isEmpty());
            }
            DebugLog(QStringLiteral("  R2: SetupUILabelMarquee (param labels)"));
            SetupUILabelMarquee();
        }

        DebugLog(QStringLiteral("  S: TextToolEdit prompt"));
        if (auto* text = findChild<TTextToolUI*>(QString(), Qt::FindDirectChildrenOnly))
            if (text->TextToolEdit) text->TextToolEdit->setPlaceholderText(Translate("Enter your text here"));

        DebugLog(QStringLiteral("  U: re-apply selection highlight"));
        const int group = sel / 100;
        if (group >= 1 && group <= 6) {
            QListWidget* list = ListForGroup(group);
            const int index = sel - group * 100;
            if (list && index >= 0 && index < list->count()) {
                list->setCurrentRow(index);
                UpdateEffectAccent(list, index);
            }
        }
        DebugLog(QStringLiteral("<<< SwitchLanguage done"));
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("SwitchLanguage(") + code + QLatin1Char(')'), e);
        throw;
    }
}

// The system's language when it is one of the fourteen, else English; stores no setting.
void TForm1::DetectAndSetSystemLanguage() { SwitchLanguage(SystemLanguageCode(QLocale::system())); }

// A row of the language popup: the only place the choice is stored.
void TForm1::LangOptionClick(int index) {
    const auto& codes = InterfaceLanguageCodes();
    if (index < 0 || index >= int(codes.size())) return;
    const QString code = QLatin1String(codes[size_t(index)]);
    SwitchLanguage(code);
    SetSetting(QStringLiteral("language"), code);
    SaveSettings();
}

// A developer's command: refreshes the language files of a source tree the program runs from.
QString TForm1::ExportLanguagesClick() {
    const QString folder = FindLanguagesFolder(QCoreApplication::applicationDirPath());
    if (folder.isEmpty()) return QString();
    const QString error = WriteLanguageFiles(folder);
    if (!error.isEmpty()) {
        ToolStatus(QStringLiteral("Language files not exported: ") + error);
        return QString();
    }
    ToolStatus(QStringLiteral("All 14 language files exported to: ") + QDir::toNativeSeparators(folder));
    return folder;
}

void TForm1::FitButtonTexts() {
    static const char* const kButtons[] = {
        "DefaultImageButton", "Button3",          "TestBrushButton", "ResetBrushesButton", "SelectLUTButton",
        "SelectPaletteRefButton", "Button1",      "CancelCoffeeButton", "CancelUpdate",    "CancelTextButton",
        "ApplyTextButton",    "bnCancel",         "bnPrint",
    };
    for (const char* name : kButtons)
        if (auto* b = findChild<QWidget*>(QLatin1String(name))) FitSingleTextControl(b);
}

void InstallLanguageCommands(TForm1& form) {
    auto* s = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), &form);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, &form, [&form] { form.ExportLanguagesClick(); });
}
