// Encoder threads against the user-interface thread (the test's own thread). The encoder stand-in
// reads every pixel but keeps only the centre one: the picture codecs run their own parallel loops,
// which the thread sanitizer cannot follow, and they are tested in the graphics layer.
#include "core/ImageHistory.h"
#include "core/U_UiThread.h"
#include "tests/core/ImageHistoryTestEnv.h"
#include <gtest/gtest.h>
#include <future>
#include <cstring>
#include <map>

using qltest::Solid;

namespace {

QByteArray FakeEncode(const gfx::ImagePtr& p, int) {
    uint32_t sum = 0;
    for (int y = 0; y < p->height(); ++y)
        for (int x = 0; x < p->width() * 4; ++x) sum += p->row(y)[x];
    const QRgb c = p->qimage().pixel(p->width() / 2, p->height() / 2);
    QByteArray b("QLT");
    b.append(reinterpret_cast<const char*>(&c), 4);
    b.append(reinterpret_cast<const char*>(&sum), 4);
    return b;
}

QRgb CentreOf(const QByteArray& fake) {
    QRgb c = 0;
    if (fake.size() >= 7) std::memcpy(&c, fake.constData() + 3, 4);
    return c;
}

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
        return FakeEncode(p, q);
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
        EXPECT_EQ(CentreOf(h.SnapshotAt(i).DisplayData), shown[size_t(i)]->qimage().pixel(0, 0));
    }
}

// The default wiring: the history's own encoder pool and the program's user-interface queue.
TEST(HistoryThreads, ManySavesThroughTheDefaultQueueKeepTheirOrder) {
    ResetUiThreadForTesting();
    SetUiThread();
    qltest::EffectCounter effects;
    THistoryEnv env;
    env.currentEffect = [&](int& e, TEffectParams& p) { effects.Current(e, p); };
    env.encode = FakeEncode;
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
    for (int i = 0; i < 100; ++i) {
        const TSnapshot slot = h->SnapshotAt(i);
        ASSERT_EQ(slot.Effect, 51 + i);
        ASSERT_EQ(CentreOf(slot.DisplayData), qRgb(50 + i, 100, 205 - i));
        ASSERT_EQ(slot.SnapshotType == TSnapshotType::stSourceChange, (50 + i) % 10 <= 1);  // to and from the new source
    }
    // Saves still encoding while the history goes away.
    for (int i = 0; i < 20; ++i) h->Save(Solid(64, 64, qRgb(i, i, i)), src);
    h.reset();
    ProcessQueuedUiCalls();
    ResetUiThreadForTesting();
}

}  // namespace
