// The hidden single-effect test mode without the window library: what "quillory --wctest ..."
// does, for CTest on every registered effect.
#include "app/doc/U_WcTest.h"
#include "effects/EffectTable.h"
#include <QStringList>

int main(int argc, char** argv) {
    InstallEffectTable();
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return RunWcTestModeWithArgs(args) ? 0 : 1;
}
