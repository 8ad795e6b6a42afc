// The repository's workers: the frame pictures, and the whole repository at the program's start.
// Whoever asks for a picture, however early and from whichever thread, gets it complete and equal
// to decoding the stored files directly.
#include "assets/U_repository.h"

#include "assets/U_Resources.h"
#include "assets/U_ZipArchive.h"
#include "gfx/Codec.h"
#include <QImage>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

QImage DirectDecode(const QString& file) {
    gfx::DecodeOptions opt;
    opt.convertToSrgb = false;
    gfx::DecodeResult r = gfx::DecodeImage(assets::StoredPictureBytes(file), opt);
    return r.ok() ? r.image->qimage() : QImage();
}

// The nine built-in frames decoded on this thread, one after the other.
const std::vector<QImage>& DirectFrames() {
    static const std::vector<QImage> frames = [] {
        std::vector<QImage> out;
        for (int i = 1; i <= 9; ++i) {
            const QString n = QString::number(i);
            gfx::ImagePtr f = assets::ColourWithAlpha(DirectDecode("frames/Frame" + n + ".jpg"),
                                                      DirectDecode("frames/Frame" + n + "_alpha.png"));
            out.push_back(f ? f->qimage() : QImage());
        }
        return out;
    }();
    return frames;
}

void ExpectBuiltInFrames(const TImageList& list) {
    ASSERT_GE(list.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        const TImageListItem& item = list[size_t(i)];
        EXPECT_EQ(item.Name, QString::number(i + 1));
        ASSERT_TRUE(item.Bitmap) << i + 1;
        ASSERT_FALSE(DirectFrames()[size_t(i)].isNull()) << i + 1;
        EXPECT_TRUE(item.Bitmap->qimage() == DirectFrames()[size_t(i)]) << "frame " << i + 1;
    }
}

}  // namespace

TEST(RepositoryFrames, AskedForAtOnceAfterCreationAreCompleteAndEqualToADirectDecode) {
    DirectFrames();  // decoded before the repository, so its worker is still busy when asked
    for (bool formCreate : {false, true}) {
        TForm3 repo(formCreate);
        const TImageList& frames = repo.FrameList();
        EXPECT_TRUE(repo.FramesDecoded());
        ExpectBuiltInFrames(frames);
        EXPECT_EQ(repo.Frame(), TForm3::ListPicture(frames, "2"));
    }
}

TEST(RepositoryFrames, ThreadsAskingTogetherAllSeeTheSameCompletePictures) {
    DirectFrames();
    TForm3 repo(false);
    constexpr int kThreads = 4;
    std::vector<std::vector<gfx::ImagePtr>> seen(kThreads);
    std::vector<gfx::ImagePtr> current(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Half ask for the current frame first, half for the list.
            if (t % 2) current[size_t(t)] = repo.Frame();
            for (const TImageListItem& item : repo.FrameList()) seen[size_t(t)].push_back(item.Bitmap);
            if (t % 2 == 0) current[size_t(t)] = repo.Frame();
        });
    for (std::thread& th : threads) th.join();
    ExpectBuiltInFrames(repo.FrameList());
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[size_t(t)].size(), 9u);
        for (size_t i = 0; i < 9; ++i) EXPECT_EQ(seen[size_t(t)][i], repo.FrameList()[i].Bitmap);
        EXPECT_EQ(current[size_t(t)], repo.FrameList()[1].Bitmap);
    }
}

TEST(RepositoryFrames, ARepositoryFreedWhileItsFramesAreDecodingWaitsForThem) {
    for (int i = 0; i < 3; ++i) {
        auto* repo = new TForm3(false);
        delete repo;  // the worker writes into the repository: it must be done first
    }
    TForm3 repo(false);
    ExpectBuiltInFrames(repo.FrameList());
}

namespace {
QImage ArchivePicture(const QString& entry) {
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenBytes(assets::ResourceBytes("QUILLORY_IMAGES"));
    if (!zip) return {};
    std::optional<QByteArray> bytes = zip->Read(entry);
    if (!bytes) return {};
    gfx::DecodeResult r = gfx::DecodeImage(*bytes);
    return r.ok() ? r.image->qimage() : QImage();
}
}  // namespace

TEST(RepositoryAtStart, TheStartPictureIsThereAtOnceAndEveryReaderWaitsForTheRest) {
    const QImage start = ArchivePicture("DefaultImage.jpg");
    const QImage paper = ArchivePicture("PaperTexture.jpg");
    const QImage canvas = ArchivePicture("TL_Canvas.jpg");
    ASSERT_FALSE(start.isNull());
    ASSERT_FALSE(paper.isNull());
    ASSERT_FALSE(canvas.isNull());
    DirectFrames();

    std::atomic<bool> loaded{false};
    StartForm3([&loaded] { loaded = true; });
    ASSERT_TRUE(Form3);
    // The start picture is decoded before StartForm3 returns, whatever the worker is doing.
    const gfx::ImagePtr first = StartPicture();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->qimage() == start);

    // Effects read the repository on their own threads: each waits and sees the loaded pictures.
    constexpr int kThreads = 4;
    std::vector<gfx::ImagePtr> papers(kThreads), brushes(kThreads), canvases(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            papers[size_t(t)] = Form3->PaperTexture;
            const TForm3* form = Form3;
            brushes[size_t(t)] = form->Brushes;
            canvases[size_t(t)] = TForm3::ListPicture(Form3->TextureList, "Canvas");
        });
    for (std::thread& th : threads) th.join();
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(Form3.Loading());
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(papers[size_t(t)]);
        EXPECT_EQ(papers[size_t(t)], Form3->PaperTexture);
        EXPECT_EQ(brushes[size_t(t)], Form3->DefaultBrushes);
        EXPECT_EQ(canvases[size_t(t)], TForm3::ListPicture(Form3->TextureList, "Canvas"));
    }
    EXPECT_TRUE(Form3->PaperTexture->qimage() == paper);
    EXPECT_TRUE(canvases[0]->qimage() == canvas);
    EXPECT_FALSE(Form3->PaperTexturePixels.empty());
    // One start picture, the one shown first.
    EXPECT_EQ(Form3->DefaultImage, first);
    EXPECT_EQ(StartPicture(), first);
    ExpectBuiltInFrames(Form3->FrameList());
    // A second start and CreateForm3 keep the same repository.
    TForm3* repo = Form3;
    StartForm3({});
    EXPECT_EQ(CreateForm3(), repo);
    DestroyForm3();
    EXPECT_FALSE(Form3);
}

TEST(RepositoryAtStart, ClosingWhileTheRepositoryLoadsWaitsForItsWorker) {
    std::atomic<int> loads{0};
    for (int i = 0; i < 2; ++i) {
        StartForm3([&loads] { ++loads; });
        DestroyForm3();
        EXPECT_FALSE(Form3);
    }
    EXPECT_EQ(loads, 2);
}
