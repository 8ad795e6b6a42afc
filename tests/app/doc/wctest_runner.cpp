// The hidden single-effect test mode without the window library: what "quillory --wctest ..."
// does, for CTest on every registered effect. "--list-effects" prints the registered effect
// numbers of the catalogue, one a line; the build turns them into the CTest entries.
#include "app/doc/U_WcTest.h"
#include "core/U_EffectCatalogue.h"
#include "effects/EffectTable.h"
#include <QStringList>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    InstallEffectTable();
    if (argc == 2 && std::strcmp(argv[1], "--list-effects") == 0) {
        for (int n : RegisteredEffectNumbers()) std::printf("%d\n", n);
        return 0;
    }
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return RunWcTestModeWithArgs(args) ? 0 : 1;
}
