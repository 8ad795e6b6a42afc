/*
 * Lets the user pick a Truchet tile set, adjust it with five sliders and hand it to the owner.
 * FTileSets is the list behind the cells, while FWorking is a separate copy that the sliders, the
 * shuffle and random buttons and the preview work on. Choosing a cell copies its set into FWorking
 * and loads the sliders; moving a slider writes back into FWorking and repaints the preview.
 * Confirm and Cancel both store the state through StoreTruchetSettings, but only Confirm calls
 * OnTruchetSelected.
 */
#include "app/U_TruchetSelector.h"

#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/doc/U_TruchetRules.h"
#include "core/U_WorkState.h"
#include "core/U_dictionary.h"
#include "effects/stylize/U_TruchetDraw.h"
#include "gfx/Surface.h"
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>

namespace {

constexpr uint32_t kInk = 0xFF16202E, kPaper = 0xFFF3F1EA;

// A cols x rows grid of the set on paper, graded from weak to full strength left to right.
QImage TilePicture(const TTruchetTileSet& set, int side, int cols) {
    const gfx::SurfacePtr s = gfx::Surface::MakeRaster(side, side);
    // Without a surface the result is a null image; the preview then shows plain paper.
    if (!s) return {};
    s->canvas().clear(kPaper);
    DrawTruchetPreview(s->canvas(), QRectF(0, 0, side, side), set, cols, cols, kInk, kPaper, true);
    return s->snapshot()->qimage();
}

// Draws the gallery's current FWorking anew at each paint, so a change to the set needs no more
// than an update() call. It holds a plain pointer to the gallery, which is also its parent.
class TTruchetPreview : public QWidget {
public:
    TTruchetPreview(QWidget* parent, const TFrameTruchetSelector* g) : QWidget(parent), g_(g) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const qreal dpr = devicePixelRatioF();
        // The tiles are rendered in device pixels: a 242 pixel widget at ratio 2 gets a 484 pixel
        // picture, which the ratio set below brings back to 242 logical pixels. At least one pixel
        // is asked for, even when the widget has no size.
        const int side = std::max(1, int(std::lround(std::min(width(), height()) * dpr)));
        QImage img = TilePicture(g_->Working(), side, 10);
        p.fillRect(rect(), QColor::fromRgba(kPaper));
        if (img.isNull()) return;
        img.setDevicePixelRatio(dpr);
        p.drawImage(QPointF(0, 0), img);
    }

private:
    const TFrameTruchetSelector* g_;
};

// Gives the chosen path, or an empty string when the dialog is cancelled. Opening demands an
// existing file; saving accepts a new name and proposes one.
QString AskFile(QWidget* parent, const QString& filter, bool save) {
    QFileDialog d(parent);
    d.setNameFilter(filter);
    d.setDefaultSuffix(QStringLiteral("qlt"));
    d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save) d.selectFile(QStringLiteral("tiles.qlt"));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().front();
}

QString TileSetFilter() { return UiText("Quillory tile set") + QStringLiteral(" (*.qlt)"); }

}  // namespace

// Both file questions are replaceable functions; SaveSetFile and LoadSetFile do nothing when
// theirs is unset.
TFrameTruchetSelector::TFileFn TFrameTruchetSelector::SaveFileFn = [](QWidget* p, const QString& f) {
    return AskFile(p, f, true);
};
TFrameTruchetSelector::TFileFn TFrameTruchetSelector::OpenFileFn = [](QWidget* p, const QString& f) {
    return AskFile(p, f, false);
};

TFrameTruchetSelector::TFrameTruchetSelector(TForm1* owner)
    : TGalleryFrame(owner, QStringLiteral("TruchetSelector"), 742, 495),
      FRandom(quint32(QDateTime::currentMSecsSinceEpoch())) {
    FTileSets = DefaultTruchetTileSets();
    // Counted before the list is replaced by the owner's, so the number covers the default sets
    // alone. Naming, merging and storing use it later to work out which sets were added.
    FBuiltInCount = int(FTileSets.size());
    if (owner) FTileSets = truchet_gallery::GallerySets(Work());

    CreateCellList(AddListPanel(40, 45, 410, 185));
    struct TRow {
        const char* label;
        int lo, hi;
    };
    // The row order is a contract: LoadSliders, ReadSliders and UpdateSliderStates address the
    // sliders by these positions, so a row moved here must move there too.
    const TRow rows[5] = {{TrText("shapes per tile"), 1, 8},
                          {TrText("line thickness"), 0, 40},
                          {TrText("curvature"), 0, 100},
                          {TrText("solid fill"), 0, 100},
                          {TrText("tiles turned"), 0, 100}};
    for (int r = 0; r < 5; ++r) {
        const int y = 250 + 34 * r;
        FLabels[size_t(r)] = AddLabel(UiText(rows[r].label), 40, y + 2, 148, 20);
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setGeometry(196, y, 209, 24);
        s->setRange(rows[r].lo, rows[r].hi);
        s->setCursor(Qt::PointingHandCursor);
        SetStyleName(s, QStringLiteral("trackbarstyle"));
        connect(s, &QSlider::valueChanged, this, [this] {
            // LoadSliders raises the flag while it sets the sliders one by one; without this test,
            // half-loaded values would be written into FWorking.
            if (FLoadingSliders || Busy()) return;
            ReadSliders();
            pbPreviewTruchet->update();
        });
        FSliders[size_t(r)] = s;
        QLabel* v = AddLabel(QString(), 410, y + 2, 38, 20);
        v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FValues[size_t(r)] = v;
    }
    BtnCreate = AddButton(UiText("Save as new tile set"), 40, 429, 190, 44);
    BtnShuffle = AddButton(UiText("Shuffle layout"), 238, 429, 116, 44);
    BtnRandom = AddButton(UiText("Random tile"), 362, 429, 108, 44);
    AddLabel(UiText("Preview"), 480, 18, 242, 20);
    pbPreviewTruchet = new TTruchetPreview(this, this);
    pbPreviewTruchet->setGeometry(480, 45, 242, 242);
    BtnSaveSet = AddButton(UiText("Save tile set..."), 480, 299, 116, 44);
    BtnLoadSet = AddButton(UiText("Load tile set..."), 606, 299, 116, 44);
    Button1 = AddButton(UiText("Use these tiles"), 480, 355, 242, 62, TButtonLook::Primary);
    Button2 = AddButton(UiText("Cancel"), 480, 429, 242, 44);
    AddCloseButton(704, 12);

    connect(Button1, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(BtnCreate, &QPushButton::clicked, this, [this] { SaveAsNewSet(); });
    connect(BtnShuffle, &QPushButton::clicked, this, [this] { ShuffleLayout(); });
    connect(BtnRandom, &QPushButton::clicked, this, [this] { RandomTile(); });
    connect(BtnSaveSet, &QPushButton::clicked, this, [this] { SaveSetFile(); });
    connect(BtnLoadSet, &QPushButton::clicked, this, [this] { LoadSetFile(); });
    RouteKeys(Button1);
    // setTabOrder puts its second widget right behind the first, so the chain is built from front
    // to back.
    setTabOrder(ScrollBox(), FSliders[0]);
    for (int r = 0; r < 4; ++r) setTabOrder(FSliders[size_t(r)], FSliders[size_t(r) + 1]);
    setTabOrder(FSliders[4], BtnCreate);
    setTabOrder(BtnCreate, BtnShuffle);
    setTabOrder(BtnShuffle, BtnRandom);
    setTabOrder(BtnRandom, BtnSaveSet);
    setTabOrder(BtnSaveSet, BtnLoadSet);
    setTabOrder(BtnLoadSet, Button1);
    setTabOrder(Button1, Button2);

    // The cells come last because OnCellSelected writes to the sliders and the preview, which must
    // exist by then.
    RebuildThumbnails();
    SelectCell(0);
    if (owner && Work().StoredTruchetValid && Work().StoredTruchetTile) {
        TTruchetTileSet stored;
        const int i = truchet_gallery::RestoreSelection(Work(), FTileSets, &stored);
        if (i >= 0) {
            SelectCell(i);
            ScrollCellToTop(i);
        }
        // The stored set goes in after the cell is selected, since OnCellSelected would replace it
        // with the cell's own set. Slider changes made before the last close are thus kept.
        FWorking = stored;
        LoadSliders();
        pbPreviewTruchet->update();
    }
}

// Cells are added in list order, so a cell's index is also its index in FTileSets. Any change to
// the list needs this rebuild before a cell is selected.
void TFrameTruchetSelector::RebuildThumbnails() {
    ClearCells();
    for (const TTruchetTileSet& s : FTileSets) AddCell(Translate(s.Name), TilePicture(s, 128, 4));
    FinishCells();
}

// The index must be a valid position in FTileSets, as it is not checked here. FWorking is a copy,
// so later slider moves leave the set in the gallery as it was.
void TFrameTruchetSelector::OnCellSelected(int index) {
    FWorking = FTileSets[size_t(index)];
    LoadSliders();
    pbPreviewTruchet->update();
}

// The values are taken from FWorking before any slider moves, and the flag holds back the change
// signals until all five are set.
void TFrameTruchetSelector::LoadSliders() {
    const truchet_gallery::TSliders v = truchet_gallery::SlidersFor(FWorking);
    FLoadingSliders = true;
    const int values[5] = {v.Bands, v.Weight, v.Curve, v.Fill, v.Jitter};
    for (int r = 0; r < 5; ++r) FSliders[size_t(r)]->setValue(values[r]);
    FLoadingSliders = false;
    // Reading back once refreshes the numbers beside the sliders and passes on what the sliders
    // accepted: a line thickness of 45 would be held at 40, the end of its range.
    ReadSliders();
    UpdateSliderStates();
}

void TFrameTruchetSelector::ReadSliders() {
    truchet_gallery::TSliders v;
    v.Bands = FSliders[0]->value();
    v.Weight = FSliders[1]->value();
    v.Curve = FSliders[2]->value();
    v.Fill = FSliders[3]->value();
    v.Jitter = FSliders[4]->value();
    // All five values are applied together, whichever slider moved.
    truchet_gallery::ApplySliders(FWorking, v);
    for (int r = 0; r < 5; ++r) FValues[size_t(r)]->setText(QString::number(FSliders[size_t(r)]->value()));
}

// The states depend on the kind of tile alone, so this runs when a set is loaded and not on slider
// moves. Line thickness and tiles turned stay enabled for all kinds.
void TFrameTruchetSelector::UpdateSliderStates() {
    const truchet_gallery::TRowStates st = truchet_gallery::RowStatesFor(FWorking.Kind);
    const bool on[5] = {st.Bands, true, st.Curve, st.Fill, true};
    for (int r = 0; r < 5; ++r) {
        FSliders[size_t(r)]->setEnabled(on[r]);
        // The panel's label colour would hide the disabled state: a row the kind does not use fades.
        for (QLabel* l : {FLabels[size_t(r)], FValues[size_t(r)]}) {
            l->setEnabled(on[r]);
            // An empty design takes the grey away again when the row comes back into use. Going
            // through SetDesignStyleSheet lets the grey follow a theme switch.
            SetDesignStyleSheet(l, on[r] ? QString() : QStringLiteral("QLabel { color: #6B7280; }"));
        }
    }
}

bool TFrameTruchetSelector::RowEnabled(int row) const { return FSliders[size_t(row)]->isEnabled(); }

void TFrameTruchetSelector::ShuffleLayout() {
    if (Busy()) return;
    // A new seed is the only change, so sliders, selected cell and thumbnails need no refresh.
    FWorking.Seed = truchet_gallery::RandomSeed(FRandom);
    pbPreviewTruchet->update();
}

void TFrameTruchetSelector::RandomTile() {
    if (Busy()) return;
    ClearSelection();  // the new set is in no cell
    FWorking = truchet_gallery::RandomTileSet(FWorking, FRandom);
    LoadSliders();
    pbPreviewTruchet->update();
}

void TFrameTruchetSelector::SaveAsNewSet() {
    if (Busy()) return;
    ReadSliders();
    TTruchetTileSet copy = FWorking;
    // The second argument is the number of sets added so far: with 12 built-in sets and 14 in the
    // list it is 2. It must be worked out before the push below.
    copy.Name = truchet_gallery::NewSetName(Translate(TruchetKindName(copy.Kind)), int(FTileSets.size()) - FBuiltInCount);
    FTileSets.push_back(copy);
    RebuildThumbnails();
    // The new set was appended, so its cell is the last one after the rebuild.
    SelectLastCell();
}

void TFrameTruchetSelector::SaveSetFile() {
    if (Busy() || !SaveFileFn) return;
    ReadSliders();
    const QString file = truchet_gallery::WithTileSetExtension(SaveFileFn(this, TileSetFilter()));
    if (file.isEmpty()) return;
    // The whole list is written, not FWorking; slider changes reach the file once SaveAsNewSet has
    // put them in the list.
    if (!SaveTruchetTileSets(file, FTileSets) && FOwner) FOwner->ShowMessage(UiText("Could not save the tile set."));
}

void TFrameTruchetSelector::LoadSetFile() {
    if (Busy() || !OpenFileFn) return;
    const QString file = OpenFileFn(this, TileSetFilter());
    if (file.isEmpty()) return;
    // Loading into a separate list leaves the gallery unchanged when the file cannot be read.
    std::vector<TTruchetTileSet> loaded;
    if (!LoadTruchetTileSets(file, loaded)) {
        if (FOwner) FOwner->ShowMessage(UiText("No tile set found in that file."));
        return;
    }
    // The merge gives the index to select. It refers to the merged list, so the thumbnails are
    // rebuilt before it is used.
    const int select = truchet_gallery::MergeLoadedSets(FTileSets, FBuiltInCount, loaded);
    RebuildThumbnails();
    SelectCell(select);
    ScrollIntoView(select);
}

// Does nothing without an owner. The apply flag tells StoreChoice whether the tiles were confirmed
// or the gallery was cancelled.
void TFrameTruchetSelector::StoreTruchetSettings(bool apply) {
    if (!FOwner) return;
    ReadSliders();
    truchet_gallery::StoreChoice(Work(), FTileSets, FBuiltInCount, FWorking, apply);
}

void TFrameTruchetSelector::Confirm() {
    if (Busy()) return;
    // Storing comes first because it reads the sliders into FWorking, the set that the handler
    // then receives.
    StoreTruchetSettings(true);
    StopInteraction();
    if (OnTruchetSelected) CloseIfThrows([&] { OnTruchetSelected(this, FWorking); });
    QueueClose();
}

void TFrameTruchetSelector::Cancel() {
    if (Busy()) return;
    // Cancelling also records the sets and the working tile, so sets added in this session are
    // handed on for storing.
    StoreTruchetSettings(false);
    QueueClose();
}
