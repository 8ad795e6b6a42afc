// Opening the combine panel: from "Combine source/result" (F11) with the source picture, and from a
// gallery thumbnail dropped on the canvas with that picture.
#include "app/Unit1.h"

#include "app/U_CombineImages.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "core/U_WorkState.h"
#include <QSlider>

bool TForm1::ShowCombineImagesFrame(const gfx::ImagePtr& ABlendImage, int blendVectStamp) {
    TWorkState& w = Work();
    if (!w.VAzImage) {
        ShowMessage(UiText("No base image loaded."));
        return false;
    }
    if (!ABlendImage) {
        ShowMessage(UiText("No blend image selected."));
        return false;
    }
    CloseScriptEditorForDialog();
    if (OverlayFrame()) return false;
    auto* frame = new TFrame4(this);
    frame->SetImages(w.VAzImage, ABlendImage, blendVectStamp);
    if (GetCurrentLanguage() != QStringLiteral("en")) TranslateComponent(frame);
    ShowOverlay(frame);
    FitTranslatedTexts(frame);
    frame->TrackBar1->setFocus();
    return true;
}

void TForm1::CombineMIClick() {
    if (IsEffectRunning() || ScriptRunning()) return;
    ShowCombineImagesFrame(Work().VAzSourceImage);
}

// F11 is a row of the window's shortcut table.
void InstallCombineTool(TForm1&) {}
