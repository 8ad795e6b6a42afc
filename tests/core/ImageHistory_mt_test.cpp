// Encoder threads against the user-interface thread (the test's own thread).
#include "core/ImageHistory.h"
#include "core/U_UiThread.h"
#include "tests/core/ImageHistoryTestEnv.h"
#include <gtest/gtest.h>
#include <future>
#include <map>

using qltest::CentreIs;
using qltest::Solid;

namespace {

// Encodings that finish only when the test opens their gate, keyed by the picture's identity.
class Gates {
public:
    void Add(const gfx::ImagePtr& p) {
        std::lock_guard lock(m_);
        gates_[p->uniqueId()];
    }
    void Open(const gfx::ImagePtr& p) {
        std::lock_guard lock(m_);
        gates_[p->uniqueId()].set_value();
    }
    void Wait(const gfx::ImagePtr& p) {
        std::shared_future<void> f;
        {
            std::lock_guard lock(m_);
            auto it = gates_.find(p->uniqueId());
            if (it == gates_.end()) return;
            f = it->second.get_future().share();
        }
        f.wait();
    }

private:
    std::mutex m_;
    std::map<uint64_t, std::promise<void>> gates_;
};

TEST(HistoryThreads, EncodersFinishingThreeOneTwoCommitOneTwoThree) {
    qltest::FakeUi ui;
    qltest::EffectCounter effects;
    Gates gates;
    THistoryEnv env;
    env.postToUi = [&](std::function<void()> fn) { ui.Post(std::move(fn)); };
    env.processUiCalls = [&] { ui.Drain(); };
    env.onUiThread = [] { return true; };
    env.encoderThreads = 3;
    env.encode = [&](const gfx::ImagePtr& p, int q) {
        gates.Wait(p);
        return EncodeHistoryImage(p, q);
    };
    env.currentEffect = [&](int& e, TEffectParams& p) { effects.Current(e, p); };
    TImageHistory h(env);

    auto src = Solid(32, 24, 0xFF808080);
    std::vector<gfx::ImagePtr> shown = {Solid(32, 24, 0xFFC81E1E), Solid(32, 24, 0xFF1EB41E),
                                        Solid(32, 24, 0xFF1E1EC8)};
    for (auto& p : shown) gates.Add(p);
    for (auto& p : shown) h.Save(p, src);  // the first also encodes the (ungated) source

    gates.Open(shown[2]);
    ui.WaitPosted(1);
    ui.Drain();
    EXPECT_EQ(h.Count(), 0);
    gates.Open(shown[0]);
    ui.WaitPosted(2);
    ui.Drain();
    EXPECT_EQ(h.Count(), 1);
    gates.Open(shown[1]);
    h.Flush();
    ASSERT_EQ(h.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.SnapshotAt(i).Effect, i + 1);
        EXPECT_TRUE(CentreIs(DecodeToRaster(h.SnapshotAt(i).DisplayData), shown[size_t(i)]->qimage().pixel(0, 0)));
    }
}

// The default wiring: the history's own encoder pool and the program's user-interface queue.
TEST(HistoryThreads, ManySavesThroughTheDefaultQueueKeepTheirOrder) {
    ResetUiThreadForTesting();
    SetUiThread();
    qltest::EffectCounter effects;
    THistoryEnv env;
    env.currentEffect = [&](int& e, TEffectParams& p) { effects.Current(e, p); };
    auto h = std::make_unique<TImageHistory>(env);
    auto src = Solid(24, 16, 0xFF808080);
    int events = 0;
    h->SetOnImageSaved([&](const gfx::ImagePtr&, const gfx::ImagePtr&, bool) { ++events; });
    for (int i = 0; i < 150; ++i) {
        h->Save(Solid(24, 16, qRgb(i, 100, 255 - i)), i % 10 == 0 ? Solid(24, 16, qRgb(i, 0, 0)) : src);
        if (i % 7 == 0) ProcessQueuedUiCalls();  // commits interleave with saves
    }
    EXPECT_EQ(events, 150);
    h->Flush();
    EXPECT_EQ(h->PendingSaves(), 0);
    ASSERT_EQ(h->Count(), 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(h->SnapshotAt(i).Effect, 51 + i);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, qRgb(148, 100, 107)));
    EXPECT_TRUE(CentreIs(s, 0xFF808080));
    // Saves still encoding while the history goes away.
    for (int i = 0; i < 20; ++i) h->Save(Solid(64, 64, qRgb(i, i, i)), src);
    h.reset();
    ProcessQueuedUiCalls();
    ResetUiThreadForTesting();
}

}  // namespace
