// Effect 504 draws its tiles in bands on several threads: the picture must not depend on how many
// pool threads draw them.
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_Workers.h"
#include "effects/stylize/U_Truchet.h"
#include "effects/stylize/U_TruchetTiles.h"
#include "../photo/PhotoTestSupport.h"
#include <gtest/gtest.h>

using namespace phototest;

namespace {

QByteArray Render(const gfx::ImagePtr& src, const TTruchetTileSet& set, int threads, int p1) {
    SetPoolThreadLimit(threads);
    auto opt = std::make_shared<TEffectOptions>();
    opt->StoredTruchetValid = true;
    opt->StoredTruchetTile = std::make_shared<TTruchetTileSet>(set);
    auto ctx = std::make_shared<TRunContext>();
    ctx->Options = opt;
    TRunContextScope scope(ctx);
    gfx::SurfacePtr s = RunEffect(TruchetTiles, src, p1, 60, 70, 50, 100);
    QByteArray out;
    for (int y = 0; y < s->height(); ++y) out.append(reinterpret_cast<const char*>(s->row(y)), s->width() * 4);
    return out;
}

TEST(TruchetThreads, PoolThreadsDoNotChangeThePicture) {
    const int saved = PoolThreadLimit();
    SetEffectThreadCount(8);
    const gfx::ImagePtr src = MakeScene(301, 257);
    const std::vector<TTruchetTileSet> sets = DefaultTruchetTileSets();
    for (int i : {0, 3, 9, 14})
        for (int p1 : {0, 7, 40}) {
            const QByteArray one = Render(src, sets[size_t(i)], 1, p1);
            // Different counts cut the picture into different bands and groups of rows.
            for (int n : {3, 7}) EXPECT_EQ(one, Render(src, sets[size_t(i)], n, p1)) << i << " " << p1 << " " << n;
        }
    SetEffectThreadCount(0);
    SetPoolThreadLimit(saved);
}

}  // namespace
