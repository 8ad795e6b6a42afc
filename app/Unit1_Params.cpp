// The parameter table and the gestures on the parameter panel's labels.
#include "app/Unit1.h"
#include "app/U_UiText.h"
#include "core/U_EffectSeed.h"
#include "core/U_AdvancedParams.h"
#include "core/U_WorkState.h"
#include <QInputDialog>
#include <algorithm>
#include <memory>
#include <QSlider>

void TForm1::InitializeParameters() { FillDefaultParameters(Params); }

namespace {
// The record InitializeParameters would give the effect, leaving the table untouched.
TParameters FreshRecord(const TParamTable& table, int effect) {
    struct TTableCopy {
        TParamTable T;
    };
    auto copy = std::make_unique<TTableCopy>();
    std::copy(&table[0][0], &table[0][0] + kParamGroups * kParamIndices, &copy->T[0][0]);
    FillDefaultParameters(copy->T);
    return copy->T[effect / 100][effect % 100];
}
}  // namespace

// Cancelling, or text that is not a whole int such as "12a", leaves the seed, the saved setting
// and the preview as they were.
void TForm1::ParamsLabelMouseUp(Qt::MouseButton button) {
    if (button != Qt::RightButton) return;
    QString text = QString::number(FixedSeedActive() ? FixedSeed() : CurrentSeed());
    const QString title = UiText("Random seed"), prompt = UiText("Seed (empty: automatic)");
    bool accepted;
    if (InputFn) {
        accepted = InputFn(title, prompt, text);
    } else {
        bool ok = false;
        text = QInputDialog::getText(this, title, prompt, QLineEdit::Normal, text, &ok);
        accepted = ok;
    }
    if (!accepted) return;
    text = text.trimmed();
    if (text.isEmpty()) {
        // Turns the fixed seed off but hands its number back unchanged.
        SetFixedSeed(false, FixedSeed());
    } else {
        bool ok = false;
        const int seed = text.toInt(&ok);
        if (!ok) return;
        SetFixedSeed(true, seed);
    }
    SaveSeedSetting();
    RequestEffectPreview();
}

void TForm1::ParamsLabelDblClick() {
    const int sel = Work().SelectedEffectNumber;
    if (sel < 0 || !HasParamRecord(sel)) return;
    const TParameters fresh = FreshRecord(Params, sel);
    // The table is written before the sliders move, so the handlers they trigger already find the
    // full default record.
    Params[sel / 100][sel % 100] = fresh;
    // Only sliders whose value changes run their tracking handler and so start a preview.
    for (int k = 1; k <= 5; ++k) TrackBars[k - 1]->setValue(fresh.Value(k));
}

// Resets one parameter, k from 1 to 5, and leaves the effect's other values alone.
void TForm1::ParamLabelDblClick(int k) {
    const int sel = Work().SelectedEffectNumber;
    if (sel < 0 || !HasParamRecord(sel) || k < 1 || k > 5) return;
    const int value = FreshRecord(Params, sel).Value(k);
    Params[sel / 100][sel % 100].Value(k) = value;
    // With the slider's signals blocked, the explicit call below is what runs the tracking, even
    // if the slider already stood at the default.
    const QSignalBlocker block(TrackBars[k - 1]);
    TrackBars[k - 1]->setValue(value);
    TrackBarTracking(k);
}
