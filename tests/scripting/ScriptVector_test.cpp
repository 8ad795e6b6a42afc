// Script commands over the vector document through the slots the effect table fills: a RESIZE of
// the line halftone's vector result redraws the document at the new size instead of scaling pixels.
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectServices.h"
#include "core/U_PendingVector.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include "gfx/Surface.h"
#include "scripting/U_ScriptEngine.h"
#include "tests/support/GuiApplication.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include "tests/vector/VectTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

class TestHost : public IEffectHost {};

TEST(ScriptVector, ResizeOfTheVectorResultRedrawsTheDocument) {
    qltest::EnsureGuiApplication();
    ResetUiThreadForTesting();
    SetUiThread();
    ResetWorkStateForTesting();
    ResetEffectEngineForTesting();
    InstallEffectTable();
    ResetVectorDocumentForTesting();
    TestHost host;
    SetEffectHost(&host);
    Work().FPaletteKnifeVector = true;  // the line halftone's "SVG format" switch

    const gfx::ImagePtr src = vtest::GradientScene(120, 90);
    Work().VAzSourceImage = src;
    Work().VAzImage = src;
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    ASSERT_TRUE(ParseScript({"EFFECT 506 19 75 30 0 100", "SAVE v", "RESIZE 200% 200%"}, cmds, errors));
    TScriptEngine engine;
    QString error;
    const gfx::ImagePtr r = engine.Run(cmds, src, src, TScriptContext{}, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), QSize(240, 180));
    // The document went along and the picture is its rendering at the new size.
    EXPECT_EQ(VectDoc().Width, 240);
    EXPECT_EQ(VectDoc().Height, 180);
    EXPECT_TRUE(IsVectorResultImage(r));
    const gfx::ImagePtr drawn = RenderVectorDocument(240, 180, true);
    ASSERT_TRUE(drawn);
    bool same = true;
    for (int y = 0; y < 180 && same; ++y) same = std::memcmp(drawn->row(y), r->row(y), 240 * 4) == 0;
    EXPECT_TRUE(same);

    Work().FPaletteKnifeVector = false;
    ClearPendingVector();
    ResetVectorDocumentForTesting();
    SetEffectHost(nullptr);
    EffectServices() = TEffectServices{};
}

}  // namespace
