#include "app/U_Startup.h"
#include "app/U_TestModes.h"
#include "app/doc/U_EffectPanel.h"
#include "core/U_DebugLog.h"
#include "effects/EffectTable.h"

int main(int argc, char** argv) {
    InstallEffectTable();
    InstallEmbeddedLUTServices();
    DebugLogFmt("Renderer: Skia=%s Metal=%s", "False", "False");
    // The hidden single-effect test runs before any window exists.
    if (RunWcTestMode()) return 0;
    return RunApplication(argc, argv);
}
