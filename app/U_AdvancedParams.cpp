/*
 * Three small modal windows and the logic that opens them. In the add-on window, a click starts
 * the transfer object, whose two callbacks drive the bar, the status text and the buttons until
 * the window may close. The pause window turns its three buttons into modal codes, and the colour
 * window keeps a panel, a preview, a hex field and a screen picker on one colour. Build() must run
 * before exec(), because the constructors create no controls. The offer functions decide whether
 * the add-on window is worth showing, and the last function wires these windows into the settings
 * dialog.
 */
#include "app/U_AdvancedParams.h"

#include "app/Unit1.h"
#include "app/Unit1_WindowCommands.h"
#include "app/U_ScreenPipette.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/doc/U_Heif.h"
#include "core/U_AdvancedParams.h"
#include "core/U_dictionary.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include "editing/U_EraserNet.h"
#include "platform/Numeric.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Rounds position and size separately, so callers can lay out in fractional units and still give
// Qt whole pixels.
QRect Box(double x, double y, double w, double h) {
    return QRect(platform::RoundI(x), platform::RoundI(y), platform::RoundI(w), platform::RoundI(h));
}

// Makes a wrapped label whose height follows from its text, so callers place the next control from
// geometry().bottom(). An empty text gives no useful height; such a label needs an explicit
// geometry afterwards.
QLabel* TextLabel(QWidget* parent, const QString& text, double x, double y, double w) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("AdvText"));
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setCursor(Qt::ArrowCursor);
    l->setStyleSheet(QStringLiteral("font-size: 13px;"));
    l->ensurePolished();  // measured in the font the sheet gives
    const int width = platform::RoundI(w);
    // The lower bound of 1 keeps the rectangle valid when Qt reports no height for the text.
    l->setGeometry(Box(x, y, w, std::max(1, l->heightForWidth(width))));
    return l;
}

QPushButton* Button(QWidget* parent, const QString& text, double x, double y, double w, bool primary) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(Box(x, y, w, 34));
    SetStyleName(b, primary ? QStringLiteral("primarybuttonstyle") : QStringLiteral("mybuttonstyle"));
    b->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default otherwise, and Enter would then press whichever
    // has the focus. This leaves Enter to the button marked with setDefault().
    b->setAutoDefault(false);
    return b;
}

// Windows opened without an owner fall back to the main form, which also covers an owner that has
// been destroyed since the hooks were installed.
QWidget* Owner(QWidget* owner) { return owner ? owner : static_cast<QWidget*>(Form1); }

}  // namespace

// ---- Add-on window ----

TEraserNetForm::TEraserNetForm(QWidget* owner, QString title, QString offer, int sizeMB, TAddOnTransfer::TFetch fetch)
    : TAdvWindow(owner), FTitle(std::move(title)), FOffer(std::move(offer)), FSizeMB(sizeMB), transfer_(std::move(fetch)) {
    setObjectName(QStringLiteral("AddOnWindow"));
    // Both callbacks use controls that Build() creates, without null checks, so no transfer may
    // start before Build() has run.
    transfer_.OnProgress = [this](qint64 d, qint64 t) { ShowDownloadProgress(d, t); };
    transfer_.OnFinished = [this](TAddOnTransfer::TState end) { DownloadFinished(end); };
}

void TEraserNetForm::Build() {
    BuildChrome(FTitle, 460);
    // "add-on" never breaks at the line end.
    QString offer = FormatCounts(FOffer, {FSizeMB});
    // Matching from the second letter catches "Add-on" and "add-on" alike and keeps the capital.
    // Texts without these letters pass unchanged.
    offer.replace(QStringLiteral("dd-on"), QStringLiteral("dd\u2011on"));
    FOfferLabel = TextLabel(FBack, offer, 24, 60, 412);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A 40 px high offer at
    // 60 has bottom 99, so the bar starts at 116, the buttons at 180, and the content is 238 high.
    const int y = FOfferLabel->geometry().bottom() + 1 + 16;
    FBar = new QProgressBar(FBack);
    FBar->setObjectName(QStringLiteral("AddOnBar"));
    FBar->setGeometry(Box(24, y, 412, 8));
    FBar->setRange(0, 100);
    FBar->setTextVisible(false);
    FBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    FBar->hide();
    FStatus = TextLabel(FBack, QString(), 24, y + 16, 412);
    FStatus->setObjectName(QStringLiteral("AddOnStatus"));
    // The label is empty when TextLabel() measures it, so a fixed height is reserved here for the
    // texts that come later.
    FStatus->setGeometry(Box(24, y + 16, 412, 38));
    buttonsY_ = y + 16 + 38 + 10;
    FOtherButton = Button(FBack, UiText("Not now"), 120, buttonsY_, 150, false);
    FOtherButton->setObjectName(QStringLiteral("AddOnOtherButton"));
    connect(FOtherButton, &QPushButton::clicked, this, [this] { OtherClick(); });
    FDownloadButton = Button(FBack, UiText("Download"), 286, buttonsY_, 150, true);
    FDownloadButton->setObjectName(QStringLiteral("AddOnDownloadButton"));
    FDownloadButton->setDefault(true);
    connect(FDownloadButton, &QPushButton::clicked, this, [this] { DownloadClick(); });
    FinishChrome(buttonsY_ + 34 + 24);
}

void TEraserNetForm::OtherClick() {
    result_ = kModalCancel;
    // reject() ends in the virtual done() below, so this one button serves as "Not now", "Cancel"
    // and "OK" without knowing the state of the transfer.
    reject();  // while busy: refused, the transfer stops at its next report
}

void TEraserNetForm::done(int r) {
    if (transfer_.Busy()) {
        transfer_.RequestClose();
        // The button stays disabled until DownloadFinished() enables it again, so the stop is not
        // asked for twice from here.
        FOtherButton->setEnabled(false);
        return;
    }
    QDialog::done(r);
}

void TEraserNetForm::DownloadClick() {
    if (transfer_.Busy()) return;
    FDownloadButton->hide();
    // The remaining button takes the place of the hidden download button at the right edge: 286 +
    // 150 = 436, the same edge as the 412 wide bar that starts at 24.
    FOtherButton->move(286, buttonsY_);
    FOtherButton->setText(UiText("Cancel"));
    FOtherButton->setEnabled(true);
    FBar->setValue(0);
    FBar->show();
    // Start() comes before the progress call because ShowDownloadProgress() returns at once unless
    // the transfer is busy. The zero total then leaves the bar alone and sets just the text.
    transfer_.Start();
    ShowDownloadProgress(0, 0);
}

void TEraserNetForm::ShowDownloadProgress(qint64 done, qint64 total) {
    if (!transfer_.Busy()) return;
    // While the total is unknown (0) the bar keeps its value, which also avoids a division by
    // zero. 7,250,000 of 29,000,000 bytes gives 25; the clamp covers a server that sends more than
    // it announced.
    if (total > 0) FBar->setValue(int(std::clamp<qint64>(done * 100 / total, 0, 100)));
    FStatus->setText(AddOnProgressText(done, FSizeMB));
}

void TEraserNetForm::DownloadFinished(TAddOnTransfer::TState end) {
    FBar->hide();
    FOtherButton->setEnabled(true);
    if (end == TAddOnTransfer::TState::Cancelled) {
        // Calls the base class directly, so the busy test in the override cannot refuse this
        // close. A cancelled transfer is the one end that closes the window by itself.
        QDialog::done(Rejected);
        return;
    }
    if (end == TAddOnTransfer::TState::Installed) {
        FStatus->setText(UiText("Installed"));
        FOtherButton->setText(QStringLiteral("OK"));
        return;
    }
    FStatus->setText(UiText("The download did not work. Check the Internet connection and try again."));
    FOtherButton->setText(UiText("Not now"));
    // Back to the place Build() gave it, x = 120, which leaves a 16 px gap before the download
    // button shown again for another try.
    FOtherButton->move(286 - 16 - 150, buttonsY_);
    FDownloadButton->show();
}

void ShowAddOnWindow(QWidget* owner, const QString& title, const QString& offer, int sizeMB, TAddOnTransfer::TFetch fetch) {
    TEraserNetForm form(Owner(owner), title, offer, sizeMB, std::move(fetch));
    form.Build();
    // Centred on the canvas area when there is one.
    if (Form1 && Form1->DropZoneRect && Form1->DropZoneRect->parentWidget()) {
        QWidget* area = Form1->DropZoneRect->parentWidget();
        const QPoint c = area->mapToGlobal(area->rect().center());
        form.move(c.x() - form.width() / 2, c.y() - form.height() / 2);
    }
    form.exec();
}

void ShowEraserNetWindow(QWidget* owner) {
    ShowAddOnWindow(owner, UiText("Smart eraser add-on"),
                    UiText("To make the smart eraser even smarter, you can download a free add-on (%d MB). You can download "
                           "or remove it later in the Advanced settings."),
                    29, [](const TNetProgress& p) { return NetDownload(p); });
}

void ShowHeifWindow(QWidget* owner) {
    ShowAddOnWindow(owner, UiText("HEIC photos add-on"),
                    UiText("To open HEIC photos, Quillory needs a free add-on (%d MB). You can download or remove it later "
                           "in the Advanced settings."),
                    1, [](const TNetProgress& p) { return HeifDownload(p); });
}

bool OfferHeifAddOn(QWidget* owner, const QString& fileName) {
    // The system's libheif is found first; only without it is the add-on any use.
    if (!NeedsHeifAddOn(fileName)) return FindHeifLibrary() != 0;
    if (!AddOnBuiltIn(HeifDownloadUrl(), HeifAddOnDigest())) return false;
    ShowHeifWindow(owner);
    // Looked up again rather than taken from the window, so the answer is right whether the
    // download was declined, failed or succeeded.
    return FindHeifLibrary() != 0;
}

void OfferEraserAddOnOnce(QWidget* owner) {
    // The checks that make an offer pointless come before the setting is touched, so they do not
    // use up the single offer.
    if (!EraserNetSupported() || FindEraserModel() != 0) return;
    if (!AddOnBuiltIn(EraserNetUrl, EraserNetDigest())) return;
    if (GetSetting(QStringLiteral("erasernnoffer"), QStringLiteral("1")) == QLatin1String("0")) return;
    // Written and saved before the window opens: declining, a failed download or the program
    // ending meanwhile all count as having been asked.
    SetSetting(QStringLiteral("erasernnoffer"), QStringLiteral("0"));
    SaveSettings();
    ShowEraserNetWindow(owner);
}

// ---- Pause window ----

void TPauseForm::Build() {
    setObjectName(QStringLiteral("PauseForm"));
    BuildChrome(UiText("Processing paused"), 300);
    InterruptButton = Button(FBack, UiText("Interrupt processing"), 24, 64, 252, true);
    InterruptButton->setDefault(true);
    connect(InterruptButton, &QPushButton::clicked, this, [this] { done(kModalAbort); });
    SaveButton = Button(FBack, UiText("Save current image"), 24, 114, 252, false);
    connect(SaveButton, &QPushButton::clicked, this, [this] { done(kModalYes); });
    ResumeButton = Button(FBack, UiText("Resume processing"), 24, 164, 252, false);
    connect(ResumeButton, &QPushButton::clicked, this, [this] { done(kModalCancel); });
    // The buttons are 34 high and 50 apart; the last one ends at 198, and 24 below it gives 222.
    FinishChrome(222);
}

int ShowPauseForm(QWidget* owner) {
    TPauseForm form(Owner(owner));
    form.Build();
    const int r = form.exec();
    // Closing with Esc yields QDialog::Rejected (0), which matches neither code below and so falls
    // through to resume.
    if (r == kModalAbort) return kPauseInterrupt;
    if (r == kModalYes) return kPauseSave;
    return kPauseResume;  // Esc and the close cross resume
}

// ---- Canvas colour window ----

void TCanvasColorForm::Build() {
    setObjectName(QStringLiteral("CanvasColorForm"));
    BuildChrome(UiText("Clear the canvas"), 400);
    QLabel* text = TextLabel(FBack, UiText("The result becomes a plain canvas of this colour. The source picture is kept."), 24,
                             60, 352);
    const int y = text->geometry().bottom() + 1 + 14;
    auto* panel = new QWidget(FBack);
    panel->setObjectName(QStringLiteral("AdvPicker"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setGeometry(Box(24, y, 185, 171));
    FColorPanel = new TAdvColorPanel(panel);
    FColorPanel->setGeometry(20, 7, 153, 161);
    FColorPanel->OnChange = [this] {
        if (!FSyncing) SetCanvasColor(FColorPanel->Color().rgba());
    };
    static const uint32_t kPresets[8] = {0xFFFFFFFF, 0xFFF5EEDC, 0xFFC8A97E, 0xFFD6E0EA,
                                         0xFFD9D9D9, 0xFF808080, 0xFF3A3A3A, 0xFF000000};
    for (int i = 0; i < 9; ++i) {
        // A grid of three columns, 40 px apart, whose first cell is the preview. Index 5 lands in
        // column 2, row 1, at x = 313 and y + 46, and shows kPresets[4], as the presets are
        // shifted by one.
        const QRect r = Box(233 + (i % 3) * 40, y + 6 + (i / 3) * 40, 32, 32);
        const QString border = i == 0 ? QStringLiteral("2px solid #D5D5D5") : QStringLiteral("1px solid #D5D5D5");
        if (i == 0) {
            FPreview = new QWidget(FBack);
            FPreview->setObjectName(QStringLiteral("CanvasColorPreview"));
            FPreview->setAttribute(Qt::WA_StyledBackground);
            FPreview->setGeometry(r);
            SetThemeFixed(FPreview);
            continue;
        }
        auto* b = new QPushButton(FBack);
        b->setObjectName(QStringLiteral("CanvasColorPreset%1").arg(i));
        b->setGeometry(r);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: %2; border-radius: 4px; min-width: 0; padding: 0; }")
                             .arg(FormatHexColor(kPresets[i - 1]), border));
        SetThemeFixed(b);
        const uint32_t c = kPresets[i - 1];
        connect(b, &QPushButton::clicked, this, [this, c] { SetCanvasColor(c); });
        FPresets.push_back(b);
    }
    FHexEdit = new QLineEdit(FBack);
    FHexEdit->setObjectName(QStringLiteral("CanvasColorHex"));
    FHexEdit->setPlaceholderText(QStringLiteral("#RRGGBB"));
    FHexEdit->setGeometry(Box(233, y + 136, 78, 28));
    connect(FHexEdit, &QLineEdit::textChanged, this, [this](const QString& t) { HexChanged(t); });
    // The picker reads and writes through the same Color and SetCanvasColor() as the other
    // controls. Its right edge, 317 + 28 = 345, lines up with the grid above.
    FPipette = CreatePipetteButton(FBack, 317, y + 136, 28, [this] { return Color; },
                                   [this](uint32_t c) { SetCanvasColor(c); }, true);
    if (auto* pip = qobject_cast<TPipetteButton*>(FPipette)) pip->SetColors(ThemeGrey(0xFFD5D5D5), ThemeGrey(0xFFD5D5D5));
    const int g = y + 171 + 24;
    FCancelBtn = Button(FBack, UiText("Cancel"), 100, g, 130, false);
    connect(FCancelBtn, &QPushButton::clicked, this, [this] { done(kModalCancel); });
    FClearBtn = Button(FBack, UiText("Clear"), 246, g, 130, true);
    FClearBtn->setDefault(true);
    connect(FClearBtn, &QPushButton::clicked, this, [this] { done(kModalOK); });
    FinishChrome(g + 34 + 24);
    // Last, when every control exists, so that one call fills the panel, the preview and the hex
    // field with the stored colour.
    SetCanvasColor(CanvasColor);
}

void TCanvasColorForm::HexChanged(const QString& text) {
    uint32_t c = 0;
    // While FSyncing is set the text came from SetCanvasColor() itself, and passing it on would
    // call back into it. Text that does not parse leaves the current colour as it is.
    if (!FSyncing && ParseHexColor(text, c) && c != 0) SetCanvasColor(c);
}

// The single way to change the colour: panel, presets, picker and hex field all come here, and the
// others are brought into line. The null checks allow calls before Build() has made the controls.
void TCanvasColorForm::SetCanvasColor(uint32_t value) {
    // The canvas is opaque, so the alpha byte is forced: 0x00336699 becomes 0xFF336699.
    Color = value | 0xFF000000u;
    struct TSync {
        bool& flag;
        explicit TSync(bool& f) : flag(f) { flag = true; }
        ~TSync() { flag = false; }
    } sync(FSyncing);
    if (FColorPanel) FColorPanel->SetColor(QColor::fromRgba(Color));
    if (FPreview)
        FPreview->setStyleSheet(QStringLiteral("#CanvasColorPreview { background: %1; border: 2px solid #D5D5D5; border-radius: 4px; }")
                                    .arg(FormatHexColor(Color)));
    // A field being typed in is left alone; rewriting it would replace the user's text and move
    // the cursor.
    if (FHexEdit && !FHexEdit->hasFocus()) FHexEdit->setText(FormatHexColor(Color));
}

bool AskCanvasColor(QWidget* owner, QColor& color) {
    TCanvasColorForm form(Owner(owner));
    form.Build();
    const bool ok = form.exec() == kModalOK;
    if (ok) {
        CanvasColor = form.Color | 0xFF000000u;
        SetSetting(QStringLiteral("canvascolor"), FormatHexColor(CanvasColor));
        SaveSettings();
    }
    // Filled on cancel too, with the colour stored before, so the caller must look at the return
    // value to know whether to clear.
    color = QColor::fromRgba(CanvasColor);
    return ok;
}

// ---- Advanced settings ----

void InstallAdvancedSettingsHooks(QWidget* owner) {
    TAdvParamsForm::THooks& h = TAdvParamsForm::Hooks();
    // The hooks are shared and may outlive the owner. The QPointer turns null when the owner goes,
    // and Owner() then picks the main form.
    QPointer<QWidget> o(owner);
    // Hooks that are already set stay, so a second call changes nothing, not even the owner held
    // by the first.
    if (!h.EraserNetSupported) h.EraserNetSupported = [] { return EraserNetSupported(); };
    if (!h.FindEraserModel) h.FindEraserModel = [] { return FindEraserModel(); };
    if (!h.ShowEraserNetWindow) h.ShowEraserNetWindow = [o] { ShowEraserNetWindow(o); };
    if (!h.NetRemove) h.NetRemove = [] { NetRemove(); };
    if (!h.FindHeifLibrary) h.FindHeifLibrary = [] { return FindHeifLibrary(); };
    if (!h.ShowHeifWindow) h.ShowHeifWindow = [o] { ShowHeifWindow(o); };
    if (!h.RemoveHeifAddOn) h.RemoveHeifAddOn = [] { RemoveHeifAddOn(); };
    if (!h.CreatePipetteButton) h.CreatePipetteButton = [](QWidget* parent, int x, int y, int size, auto get, auto set, bool live) {
        return CreatePipetteButton(parent, x, y, size, std::move(get), std::move(set), live);
    };
}
