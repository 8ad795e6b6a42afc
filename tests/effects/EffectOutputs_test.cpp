// Every registered effect's output, pinned: each runs at its default sliders on a small photo at a
// fixed seed, as a full run and as a preview, with one and with four pool threads, and its pixels'
// digest must match the table below. Speed work that changes a result shows up here at once.
//
// A new effect adds its row to kPinned. QL_PRINT_DIGESTS=1 prints the current rows for pasting.
// When a digest matches, its pixels are kept in effect_outputs/ beside the test executable, so
// that a later mismatch can print the largest difference to the last pinned picture.
#include "assets/U_repository.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include "tests/support/TestPictures.h"
#include <QDir>
#include <QFile>
#include "core/U_Workers.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// One row of the pinned table: Full belongs to a run over the whole source picture, Preview to a
// run over the kPreviewRect cut alone.
struct TPinned {
    int Effect;
    uint64_t Full, Preview;
};

// Effect number, digest of the full run, digest of the preview.
const TPinned kPinned[] = {
    {100, 0xb5b1f5e7d36ee48cull, 0xb8c2fd5cd7cb97c8ull},
    {101, 0x28d3cf32948c456full, 0x1b28e7b740fbb6efull},
    {102, 0x59e3e9e3c1e023ffull, 0x1cdebb7bfe075c4dull},
    {103, 0x814834f8603a8cfdull, 0xe76d1f7d22721841ull},
    {104, 0x4ad22609a6f0bb61ull, 0x482d188d126b37a5ull},
    {200, 0x3109fb22a860482bull, 0x618d899fc2d54a43ull},
    {201, 0x1b7e9fc2221f7ac3ull, 0x1301d58ccf03bf86ull},
    {202, 0x706d18f8e2d0281eull, 0x6bb02e43bd9e3f70ull},
    {203, 0x8cae8626b8265956ull, 0x41df9eb5c867ce6full},
    {204, 0xfe9791bb760a9477ull, 0x0b3c8ffa6f87ae84ull},
    {300, 0xf5f56551fbd7cb05ull, 0x2bf62ad7ac0d6d1aull},
    {301, 0x288d930416204a1full, 0x88dddbedfc45aeb8ull},
    {302, 0x011a3fe290018383ull, 0xaa8afad682c6e383ull},
    {303, 0xacd3f38f6da8860cull, 0x2cb4d6a9580731ccull},
    {304, 0x65ac92b03039dbb5ull, 0xcdf1e3ee9a94cb83ull},
    {305, 0x2d5f824ac0dbdf69ull, 0x223688f544cc0d98ull},
    {306, 0x760f4cdbab7ef152ull, 0x0b5f397d0cc9daf8ull},
    {307, 0x62e0f17e46a04180ull, 0x33da01dc66396172ull},
    {308, 0x9e224cefbe758ff9ull, 0x53fc944d3b990e71ull},
    {309, 0x2eeefb1e7f00f825ull, 0x046a53c6f2935c87ull},
    {310, 0xbe89229585c22215ull, 0x03834af5c4e96e31ull},
    {311, 0x0662be22477bf6c2ull, 0x1058247a09e38c4eull},
    {312, 0x5620855b08f3bfacull, 0x79ae6a81fff3b4e9ull},
    {400, 0x399849528ffa43b0ull, 0xde378781ca720044ull},
    {401, 0x2d8855cded22621eull, 0xf9cdc649897839e6ull},
    {402, 0x2affcc5b5b4ece3aull, 0x56f6be467f06adc0ull},
    {403, 0xb282cf845fed0393ull, 0x56731f983972098cull},
    {404, 0x6694d1b088973ba6ull, 0x9a041ed22aa2eff1ull},
    {405, 0xd2fa2dfb45ece6bcull, 0x09b6b7426be968d8ull},
    {406, 0x60e0f5e8cedf256eull, 0x2269d9156e126fd6ull},
    {500, 0xc8ae893b638b85aeull, 0x78ef6c3fa0db20b6ull},
    {501, 0xf0427627c0eed655ull, 0x24b1a3696afbc303ull},
    {502, 0x69ef5474572ae68dull, 0xd474650c610eeb12ull},
    {503, 0x43901a3ad926a325ull, 0x79a03272d6143a00ull},
    {504, 0x8a866e93f8974c92ull, 0x8585de00a9df7e64ull},
    {505, 0x5f8c7e94051b6898ull, 0xdd118b640b62e16eull},
    {506, 0xcf10455e60b52c1dull, 0x1ae64807c1a5457bull},
    {507, 0x9ff2bc643fa65533ull, 0x819ad37450e5bf81ull},
    {508, 0xd1d01799a838deb7ull, 0x7f18c28d49666c65ull},
    {600, 0x02efac1345e46a40ull, 0x0cb863fc925aa188ull},
    {601, 0xbb4010a6273679d1ull, 0x7b4a4af0f3d481acull},
    {602, 0x9c92674b590afd8cull, 0x7c46b83ca45eae24ull},
    {603, 0x61add8058a0a21bcull, 0xa8dd9cb33cbc2c93ull},
    {604, 0xf59027c710fbf1ccull, 0x6b137e1dd08ef0b0ull},
    {605, 0x0cec3ec05528f499ull, 0x449d28c04e39ed1dull},
    {606, 0xfdee6278b7030d1full, 0x426923becbdfec3bull},
    {607, 0x87035d67018b0a7eull, 0x7d3ba49c75d784d2ull},
    {608, 0x4e1d2a6ffee663dcull, 0x046d68635f9e4c87ull},
    {609, 0xca2470666a9c9790ull, 0xe721fa452db243dfull},
    {610, 0x8e28976ffe857bd6ull, 0x626c8a3d1c61e62dull},
    {611, 0x608da4d63818b1cbull, 0x0ec0736f76b8caa3ull},
    {612, 0x0049fd63175f82d4ull, 0x8737cf347a97e028ull},
    {613, 0x8d4d74b1228146caull, 0x074fd0d4db568fa3ull},
    {614, 0x7e05b441d458231bull, 0x73038a35104165c3ull},
};

// Run sets this seed before every render, so the one-thread and four-thread runs start alike.
// Another value would call for new digests wherever an effect draws random numbers.
constexpr int kSeed = 20240917;
// Left, top, width, height: columns 20 to 83 and rows 10 to 49, so the source picture must be at
// least 84 by 50 pixels.
const QRect kPreviewRect(20, 10, 64, 40);

// Reads width * 4 bytes of each row through row(y), so padding at the end of a row never reaches
// the digest. The picture's size is not mixed in, only its bytes in order.
uint64_t Digest(const gfx::Image& img) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the rows' pixel bytes
    for (int y = 0; y < img.height(); ++y) {
        const uint8_t* row = img.row(y);
        for (size_t i = 0; i < size_t(img.width()) * 4; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// Packs the rows without padding, top row first, into exactly width * height * 4 bytes. The kept
// files have this layout, and Matches checks their size against it.
QByteArray Pixels(const gfx::Image& img) {
    QByteArray out;
    for (int y = 0; y < img.height(); ++y)
        out.append(reinterpret_cast<const char*>(img.row(y)), qsizetype(img.width()) * 4);
    return out;
}

// The casts through uint8_t matter because QByteArray holds char, which may be signed: a byte of
// 200 would read as -56, and its distance to 100 would come out as 156 instead of 100. Two empty
// arrays give 0.
int LargestDifference(const QByteArray& a, const QByteArray& b) {
    int m = 0;
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return m;
}

// A warm grading table, so the table-driven effect has something to apply.
QByteArray WarmCube() {
    QByteArray s = "LUT_3D_SIZE 5\n";
    // Red runs fastest and blue slowest, the order a cube file lists its 125 entries in. The white
    // corner shows the warm cast: red 1.1 + 0.03 is capped at 1.0, green gives 0.97 and blue 0.8.
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r)
                s += QByteArray::number(std::min(1.0, r / 4.0 * 1.1 + 0.03), 'f', 4) + ' ' +
                     QByteArray::number(g / 4.0 * 0.95 + 0.02, 'f', 4) + ' ' +
                     QByteArray::number(b / 4.0 * 0.8, 'f', 4) + '\n';
    return s;
}

// Resolves the running executable's link to find its folder. The error_code overload reports
// failure without throwing, and the current directory then takes its place. The folder is only
// named here; Matches creates it.
QString KeptFolder() {
    std::error_code err;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", err);
    return QString::fromStdString((err ? std::filesystem::path(".") : exe.parent_path()).string()) +
           QStringLiteral("/effect_outputs");
}

// Effect 507 as a preview gives "507_preview.bgra". The file is raw pixels without a header, so a
// reader must already know the picture's size.
QString KeptPath(int effect, bool preview) {
    return KeptFolder() + QStringLiteral("/%1_%2.bgra").arg(effect).arg(preview ? "preview" : "full");
}

class EffectOutputs : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp early and the test body is skipped, but TearDown still runs;
    // threads_ then still holds its initial 1.
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
        ResetWorkStateForTesting();
        InstallEffectTable();
        // The repository's brush sheets, atlas, paper and textures, as the program has them, so
        // the brush effects are pinned painting real strokes.
        ASSERT_NE(CreateForm3(), nullptr);
        source_ = qltest::LoadTestPicture(QStringLiteral(QL_TESTS_DIR "/effects/data/chelsea_96x64.png"));
        reference_ = qltest::LoadTestPicture(QStringLiteral(QL_TESTS_DIR "/effects/data/coffee_64x48.png"));
        // Run changes the pool limit on every call, so the value found here is kept for TearDown
        // to put back.
        threads_ = PoolThreadLimit();
        // The space-filling mosaics split their trials by the "cores" setting: fix it, so the
        // pinned pictures do not depend on the machine's processor count.
        SetEffectThreadCount(2);
    }
    void TearDown() override {
        SetEffectThreadCount(0);
        SetPoolThreadLimit(threads_);
        SetFixedSeed(false, 0);
    }

    // Renders one effect at its default sliders from a freshly reset state, so no run depends on
    // the one before it. With the same row and preview flag, only the thread limit differs between
    // two calls, which is what lets Matches blame a difference on threading.
    gfx::ImagePtr Run(const TEffectInfo& row, bool preview, int threads) {
        // The reset has to come before the assignments below, or it would wipe the inputs they
        // set.
        ResetWorkStateForTesting();
        TWorkState& w = Work();
        w.VAzSourceImage = source_;
        w.VAzImage = source_;
        w.FLUTData = WarmCube();
        w.FLUTName = QStringLiteral("warm");
        w.FPaletteRefImage = reference_;
        SetPoolThreadLimit(threads);
        SetFixedSeed(true, kSeed);
        // A preview works on the visible part of the picture, as the runner cuts it out.
        auto ctx = std::make_shared<TRunContext>();
        ctx->IsPreview = preview;
        // The context carries the whole picture even for a preview, while the effect's src is only
        // the cut; PreviewOrigin tells where that cut lies in it.
        ctx->WholeSource = source_;
        if (preview) {
            ctx->PreviewRect = kPreviewRect;
            ctx->PreviewOrigin = kPreviewRect.topLeft();
        }
        // The scope lives until Run returns, so it covers the effect call as well as the queued
        // calls handled after it.
        TRunContextScope scope(ctx);
        const gfx::ImagePtr src = preview ? source_->subset(kPreviewRect) : source_;
        gfx::SurfacePtr dest = gfx::Surface::MakeRaster(src->width(), src->height());
        if (!dest) throw std::runtime_error("no surface");
        const int* p = row.Defaults;
        PrepareWorkingBrushSheet(row.Number);
        ProcessEffectOnSurface(src, *dest, row.Number, p[0], p[1], p[2], p[3], p[4], preview);
        // Carries out whatever the run queued for the interface thread, which SetUp made this
        // thread, so that nothing is left over for the next run.
        ProcessQueuedUiCalls();
        return dest->snapshot();
    }

    gfx::ImagePtr source_, reference_;
    int threads_ = 1;
};

// Matches dereferences FindEffectInfo's answer without a check, so a registered number without a
// row is reported by name here.
TEST_F(EffectOutputs, EveryRoutineHasACatalogueRow) {
    for (int n = 0; n < 1000; ++n) {
        if (LookupEffect(n)) EXPECT_NE(FindEffectInfo(n), nullptr) << "effect " << n << " has no catalogue row";
    }
}

// One test per registered effect, so each runs (and times out) on its own.
std::vector<int> RegisteredEffects() {
    // The parameter list is built before any fixture's SetUp has run, so the table must be
    // installed here first.
    InstallEffectTable();
    return RegisteredEffectNumbers();
}

class PinnedDigest : public EffectOutputs, public ::testing::WithParamInterface<int> {};

// Renders the full run and the preview with one and with four threads. The one-thread picture is
// the reference: its digest is compared with the pinned value, and the four-thread picture is
// compared with it.
TEST_P(PinnedDigest, Matches) {
    std::map<int, TPinned> pinned;
    for (const TPinned& p : kPinned) pinned[p.Effect] = p;
    // Printing silences only the failures for a missing row or a digest mismatch; an unchanged
    // picture or a thread difference still fails.
    const bool print = qEnvironmentVariableIntValue("QL_PRINT_DIGESTS") == 1;
    QDir().mkpath(KeptFolder());

    const int n = GetParam();
    const TEffectInfo& row = *FindEffectInfo(n);
    uint64_t got[2] = {0, 0};
    for (bool preview : {false, true}) {
        SCOPED_TRACE(testing::Message() << "effect " << n << (preview ? " preview" : " full run"));
        const gfx::ImagePtr one = Run(row, preview, 1);
        const gfx::ImagePtr four = Run(row, preview, 4);
        ASSERT_TRUE(one && four);
        const uint64_t digest = Digest(*one);
        // The bool serves as index: false fills got[0] with the full run, true fills got[1] with
        // the preview, matching the column order of kPinned.
        got[preview] = digest;
        const gfx::ImagePtr input = preview ? source_->subset(kPreviewRect) : source_;
        EXPECT_NE(digest, Digest(*input)) << "the picture came back unchanged";
        EXPECT_EQ(Digest(*four), digest) << "four threads differ from one by up to "
                                         << LargestDifference(Pixels(*four), Pixels(*one));
        const auto it = pinned.find(n);
        if (it == pinned.end()) {
            if (!print) ADD_FAILURE() << "no pinned digest: add a row to kPinned (QL_PRINT_DIGESTS=1 prints it)";
            continue;
        }
        const uint64_t want = preview ? it->second.Preview : it->second.Full;
        QFile kept(KeptPath(n, preview));
        // Only a matching picture is written, so a mismatch leaves the last good one in place to
        // measure against, however often the test is repeated.
        if (digest == want) {
            if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate)) kept.write(Pixels(*one));
            continue;
        }
        testing::Message why;
        // The size check keeps a picture of other dimensions from being compared byte by byte with
        // this one.
        if (kept.open(QIODevice::ReadOnly) && kept.size() == qint64(one->width()) * one->height() * 4)
            why << "largest channel difference to the last pinned picture: "
                << LargestDifference(Pixels(*one), kept.readAll());
        else
            why << "no pinned picture kept here to compare with";
        if (!print)
            ADD_FAILURE() << "digest " << std::hex << digest << ", pinned " << want << std::dec << "; " << why;
    }
    // Printed after the loop, when both digests are known. The casts fit the argument type to
    // %llx, since uint64_t may be unsigned long, and %016 keeps leading zeros.
    if (print) std::printf("    {%d, 0x%016llxull, 0x%016llxull},\n", n, (unsigned long long)got[0],
                           (unsigned long long)got[1]);
}

// Names each test after its effect number, so a single effect can be picked with a filter such as
// Effect/PinnedDigest.Matches/507.
INSTANTIATE_TEST_SUITE_P(Effect, PinnedDigest, ::testing::ValuesIn(RegisteredEffects()),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

// The reverse check: the parameterised tests come from the registered effects, so a pinned row
// whose effect is gone would otherwise go unnoticed. An empty registry stops the test first,
// instead of failing once per row.
TEST_F(EffectOutputs, EveryPinnedEffectIsRegistered) {
    ASSERT_FALSE(RegisteredEffectNumbers().empty());
    for (const TPinned& p : kPinned)
        EXPECT_NE(LookupEffect(p.Effect), nullptr) << "pinned effect " << p.Effect << " is not registered";
}

}  // namespace
