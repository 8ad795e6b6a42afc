/*
 * Decodes the built-in pictures into one shared repository object and controls when other code may
 * reach it. Stored pictures and archive pictures are decoded in parallel into separate members,
 * then the grey grids are computed from two of the archive textures. The frame pictures come last,
 * on a background worker whose future guards the frame list and the current frame. The global
 * handle adds a second future for the case where the whole object is built on a worker, so
 * reaching through it blocks until that build ends. Destruction has to go through the handle,
 * which waits for both workers.
 */
#include "assets/U_repository.h"

#include "assets/U_Resources.h"
#include "assets/U_ZipArchive.h"
#include "gfx/Codec.h"
#include "core/U_DebugLog.h"
#include "core/U_ParallelFor.h"
#include "gfx/Parallel.h"
#include "platform/Numeric.h"
#include <QImage>
#include <QPainter>
#include <functional>
#include <future>
#include <memory>
#include <optional>

TRepositoryHandle Form3;

namespace {
// The start picture decoded by StartForm3 ahead of the rest.
gfx::ImagePtr g_startPicture;
}  // namespace

namespace assets {

namespace {
// Grey level of a mask picture's pixel: its red channel, read without any colour conversion.
QImage AsArgb(const QImage& img) {
    // These three formats share one 32-bit layout, so callers can read red at byte 4 * x + 2 or
    // unpack whole pixels with the same shifts. Other formats are converted to it first.
    if (img.format() == QImage::Format_ARGB32_Premultiplied || img.format() == QImage::Format_RGB32 ||
        img.format() == QImage::Format_ARGB32)
        return img;
    return img.convertToFormat(QImage::Format_RGB32);
}
}  // namespace

gfx::ImagePtr MaskAsBlackTip(const QImage& mask) {
    if (mask.isNull()) return nullptr;
    // An 8-bit grey mask is used as it is, one byte per pixel; other masks go through the 32-bit
    // layout, and the loop picks the matching index.
    QImage g = mask.format() == QImage::Format_Grayscale8 ? mask : AsArgb(mask);
    const bool grey = g.format() == QImage::Format_Grayscale8;
    QImage out(g.size(), QImage::Format_ARGB32_Premultiplied);
    gfx::ParallelRows(0, g.height(), g.width(), 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* src = g.constScanLine(y);
            auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = 0; x < g.width(); ++x) {
                uint32_t a = grey ? src[x] : src[4 * x + 2];
                // A mask level of 128 becomes 0x80000000. Zero colour channels are valid
                // premultiplied data at every alpha, so no multiplication is needed.
                dst[x] = a << 24;  // premultiplied black
            }
        }
    });
    return gfx::Image::FromQImage(std::move(out));
}

gfx::ImagePtr ColourWithAlpha(const QImage& colour, const QImage& alpha) {
    // DecodeStored reports failure as a null image, so a missing colour or mask ends here as a
    // null picture. The size check also keeps the loop, which indexes both images with the same x
    // and y, inside the mask.
    if (colour.isNull() || alpha.isNull() || colour.size() != alpha.size()) return nullptr;
    QImage c = AsArgb(colour);
    QImage a = alpha.format() == QImage::Format_Grayscale8 ? alpha : AsArgb(alpha);
    const bool grey = a.format() == QImage::Format_Grayscale8;
    QImage out(c.size(), QImage::Format_ARGB32_Premultiplied);
    gfx::ParallelRows(0, c.height(), c.width(), 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const auto* src = reinterpret_cast<const uint32_t*>(c.constScanLine(y));
            const uint8_t* am = a.constScanLine(y);
            auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = 0; x < c.width(); ++x) {
                uint32_t al = grey ? am[x] : am[4 * x + 2];
                uint32_t r = (src[x] >> 16) & 255, g = (src[x] >> 8) & 255, b = src[x] & 255;
                // Premultiplies each channel by the mask, rounding down: red 200 with alpha 128
                // gives 25600 / 255 = 100. A channel can therefore never exceed its alpha, as the
                // premultiplied format requires.
                dst[x] = (al << 24) | ((r * al / 255) << 16) | ((g * al / 255) << 8) | (b * al / 255);
            }
        }
    });
    return gfx::Image::FromQImage(std::move(out));
}

}  // namespace assets

namespace {

// Missing bytes and failed decoding both give a null image, which the picture builders turn into a
// null pointer.
QImage DecodeStored(const QString& file) {
    QByteArray bytes = assets::StoredPictureBytes(file);
    if (bytes.isEmpty()) return {};
    gfx::DecodeOptions opt;
    opt.convertToSrgb = false;  // our own pictures carry no profile
    gfx::DecodeResult r = gfx::DecodeImage(bytes, opt);
    return r.ok() ? r.image->qimage() : QImage();
}

}  // namespace

// Name "2" reads frames/Frame2.jpg for the colour and frames/Frame2_alpha.png for the mask.
gfx::ImagePtr assets::DecodeFramePicture(const QString& name) {
    return ColourWithAlpha(DecodeStored("frames/Frame" + name + ".jpg"), DecodeStored("frames/Frame" + name + "_alpha.png"));
}

namespace {

gfx::ImagePtr OpaquePicture(const QImage& img) {
    if (img.isNull()) return nullptr;
    return gfx::Image::FromQImage(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Grey levels round(0.299 R + 0.587 G + 0.114 B) of every pixel, in fresh storage.
T2DIntArray GreyGrid(const gfx::Image& img) {
    const int w = img.width(), h = img.height();
    // All rows are allocated before the parallel loop, so each band only writes into rows of its
    // own and needs no lock.
    T2DIntArray grid(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
    gfx::ParallelRows(0, h, w, 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* row = img.row(y);
            std::vector<int>& out = grid[size_t(y)];
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = row + 4 * x;  // B, G, R, A
                // The weights add up to 1, so levels stay within 0 to 255. For example R 100, G
                // 150, B 200 gives 29.9 + 88.05 + 22.8 = 140.75, stored as 141.
                out[size_t(x)] = platform::RoundI(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]);
            }
        }
    });
    return grid;
}

// Each name must be known to ImageByName, because LoadEmbeddedImages dereferences the pointer it
// returns. The order matters too: filling stops at the first failed entry, so names further down
// depend on those before them.
const char* const kArchiveImages[10] = {
    "WatercolorTextureBest", "OldWatercolorTexture", "PaperTexture", "OilPaintingTexture", "DefaultImage",
    "WatercolorTexture",     "ClothTexture",         "PencilTexture", "OldFilmTexture",     "VCLwatercolortexture",
};

}  // namespace

// Both lists get their named, empty items before any decoding starts, because the loaders only
// fill in the bitmaps of items that already exist.
TForm3::TForm3(bool runFormCreate) {
    for (int i = 1; i <= 9; ++i) frameList_.push_back({QString::number(i), nullptr});
    for (const char* n : {"Canvas", "Paper", "Impasto", "watercolor", "cardboard", "fabric"})
        TextureList.push_back({QString::fromLatin1(n), nullptr});
    // Without the creation step the archive pictures stay null and both grey grids stay empty.
    if (!runFormCreate) {
        LoadStoredPictures();
    } else {
        // The stored and the archive pictures fill different members; decode both at once.
        ParallelFor(0, 2, [this](int i) { i == 0 ? LoadStoredPictures() : LoadEmbeddedImages(); });
        // Has to follow the parallel step, since it reads the paper and watercolour textures that
        // the archive fills.
        LoadTextures();
    }
    StartFrameDecoding();
}

TForm3::~TForm3() {
    // A short-lived repository (a batch or test run, a quick close) need not wait for every frame:
    // the worker stops after the one it is decoding.
    stopFrames_.store(true, std::memory_order_relaxed);
    // The worker writes to members through this, so it must have ended before any of them is
    // destroyed.
    WaitForFrames();
}

void TForm3::StartFrameDecoding() {
    // The frames are the largest stored pictures and none is shown at start-up: decoding them
    // here kept the main window waiting. One worker decodes them after the rest, in list order.
    framesDecoded_ = std::async(std::launch::async, [this] {
                         for (TImageListItem& item : frameList_) {
                             // Stopping leaves the remaining bitmaps null, and frame_ too, yet the
                             // future still becomes ready. Relaxed order is enough because the
                             // flag carries no other data with it.
                             if (stopFrames_.load(std::memory_order_relaxed)) return;
                             // Caught for each item, so one broken frame stays null while the
                             // others are still decoded.
                             try {
                                 item.Bitmap = assets::DecodeFramePicture(item.Name);
                             } catch (const std::exception& e) {
                                 DebugLogException(QStringLiteral("Frame picture ") + item.Name, e);
                             }
                         }
                         // Searches the list directly. Going through FrameList here would make the
                         // worker wait for its own future.
                         frame_ = ListPicture(frameList_, "2");
                     }).share();
}

void TForm3::WaitForFrames() const {
    // Waiting on a future without a shared state is undefined, hence the test for the time before
    // the worker is started.
    if (framesDecoded_.valid()) framesDecoded_.wait();
}

bool TForm3::FramesDecoded() const {
    // A zero timeout turns the wait into a poll. With no worker started there is nothing to wait
    // for, so the answer is true.
    return !framesDecoded_.valid() ||
           framesDecoded_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Once the worker has finished, its future stays ready, so later calls return without blocking.
TImageList& TForm3::FrameList() {
    WaitForFrames();
    return frameList_;
}

gfx::ImagePtr& TForm3::Frame() {
    WaitForFrames();
    return frame_;
}

void TForm3::LoadStoredPictures() {
    // The stored pictures are independent; decode them side by side.
    std::vector<std::function<void()>> jobs;
    auto tip = [&](gfx::ImagePtr& dst, const char* file) {
        // Captures the member itself by reference, not the lambda's parameter slot, so the job can
        // run after tip has returned. Each job writes a different member.
        jobs.push_back([&dst, file] { dst = assets::MaskAsBlackTip(DecodeStored(file)); });
    };
    tip(CHBrushes, "CHBrushes.png");
    tip(DefaultBrushes, "DefaultBrushes.png");
    tip(WatercolorBrushes, "WatercolorBrushes.png");
    tip(PastelBrushes, "PastelBrushes.png");
    tip(PaintBrushSim, "PaintBrushSim.png");
    tip(PaintBrushSim2, "PaintBrushSim2.png");
    tip(PaintBrushSim3, "PaintBrushSim3.png");
    jobs.push_back([this] { TemplateMatchingBrushes = OpaquePicture(DecodeStored("TemplateMatchingBrushes.png")); });
    jobs.push_back([this] { PaletteSource = OpaquePicture(DecodeStored("PaletteSource.jpg")); });
    ParallelFor(0, int(jobs.size()), [&](int i) { jobs[size_t(i)](); });
    // Shares the picture instead of copying it. It must come after the jobs, as DefaultBrushes is
    // null until its own job has run.
    Brushes = DefaultBrushes;
}

// Repeats the archive step and the grid step in sequence on an existing object; the constructor
// runs the same two steps itself.
void TForm3::FormCreate() {
    LoadEmbeddedImages();
    LoadTextures();
}

void TForm3::LoadEmbeddedImages() { LoadEmbeddedImages(assets::ResourceBytes("QUILLORY_IMAGES")); }

void TForm3::LoadEmbeddedImages(const QByteArray& archive) {
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenBytes(archive);
    // An archive that does not open leaves the pictures as they were.
    if (!zip) return;
    std::vector<gfx::ImagePtr*> targets;
    std::vector<QString> entries;
    for (const char* name : kArchiveImages) {
        targets.push_back(ImageByName(QString::fromLatin1(name)));
        entries.push_back(QString::fromLatin1(name) + ".jpg");
    }
    for (TImageListItem& item : TextureList) {
        // Points into the vector's storage, so TextureList must not grow or shrink before the
        // final loop has stored the pictures.
        targets.push_back(&item.Bitmap);
        // The item "Canvas" is read from the entry "TL_Canvas.jpg".
        entries.push_back("TL_" + item.Name + ".jpg");
    }
    // Decode side by side, then fill in order up to the first entry that is missing or broken,
    // exactly as reading them one after the other would.
    std::vector<QByteArray> bytes(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        std::optional<QByteArray> b = zip->Read(entries[i]);
        // Entries after the first unreadable one keep empty bytes, which the decoding loop skips.
        if (!b) break;
        bytes[i] = std::move(*b);
    }
    std::vector<gfx::ImagePtr> decoded(entries.size());
    ParallelFor(0, int(entries.size()), [&](int i) {
        // Only data recognised as JPEG is decoded; anything else leaves a null result, which ends
        // the filling below.
        if (bytes[i].isEmpty() || gfx::DetectFormat(bytes[i]) != gfx::ImageFormat::Jpeg) return;
        gfx::DecodeResult r = gfx::DecodeImage(bytes[i]);
        if (r.ok()) decoded[i] = r.image;
    });
    for (size_t i = 0; i < entries.size(); ++i) {
        // If the third entry fails, only the first two targets are replaced, even when later
        // entries decoded well.
        if (!decoded[i]) return;
        *targets[i] = decoded[i];
    }
}

void TForm3::LoadTextures() {
    auto load = [](const gfx::ImagePtr& tex, T2DIntArray& grid) {
        // A missing or empty texture keeps the grid computed earlier.
        if (!tex || tex->width() == 0 || tex->height() == 0) return;
        grid = GreyGrid(*tex);
    };
    load(PaperTexture, PaperTexturePixels);
    load(WatercolorTexture, WatercolorTexturePixels);
}

int TForm3::BuildBrushRepository(const std::vector<gfx::ImagePtr>& BrushList) {
    const int n = int(BrushList.size());
    if (n == 0) return 0;
    // The sheet has eight cells of 256 pixels per row, and the row count is rounded up: 9 tips
    // give (9 + 7) / 8 = 2 rows, so 2048 x 512.
    QImage sheet(2048, 256 * ((n + 7) / 8), QImage::Format_ARGB32_Premultiplied);
    if (sheet.isNull()) return 0;
    sheet.fill(Qt::transparent);
    {
        // The inner scope destroys the painter before the sheet it draws on is moved away.
        QPainter p;
        if (p.begin(&sheet)) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setRenderHint(QPainter::Antialiasing, false);
            for (int i = 0; i < n; ++i) {
                const gfx::ImagePtr& tip = BrushList[size_t(i)];
                // An empty tip leaves its cell transparent, so later tips keep the cell that
                // matches their index. It still counts in the returned number.
                if (!tip || tip->width() <= 0 || tip->height() <= 0) continue;
                const int W = tip->width(), H = tip->height();
                const int c = i % 8, r = i / 8;
                // Fits the tip into its cell with its proportions kept, enlarging small ones. A
                // 512 x 128 tip gets s = min(0.5, 2) = 0.5, is drawn 256 x 64 and starts 96 pixels
                // below the top of the cell.
                const double s = std::min(256.0 / W, 256.0 / H);
                const float w = float(W * s), h = float(H * s);
                const float left = 256.0f * c + (256.0f - w) / 2.0f;
                const float top = 256.0f * r + (256.0f - h) / 2.0f;
                p.drawImage(QRectF(left, top, w, h), tip->qimage(), QRectF(0, 0, W, H));
            }
            p.end();
        }
    }
    Brushes = gfx::Image::FromQImage(std::move(sheet));
    return n;
}

// Returns the address of the member, so a caller can replace the picture as well as read it. Names
// are matched with exact case.
gfx::ImagePtr* TForm3::ImageByName(const QString& name) {
    struct Entry {
        const char* name;
        gfx::ImagePtr TForm3::*member;
    };
    static const Entry table[] = {
        {"WatercolorTextureBest", &TForm3::WatercolorTextureBest},
        {"OldWatercolorTexture", &TForm3::OldWatercolorTexture},
        {"PaperTexture", &TForm3::PaperTexture},
        {"OilPaintingTexture", &TForm3::OilPaintingTexture},
        {"DefaultImage", &TForm3::DefaultImage},
        {"WatercolorTexture", &TForm3::WatercolorTexture},
        {"ClothTexture", &TForm3::ClothTexture},
        {"CHBrushes", &TForm3::CHBrushes},
        {"Brushes", &TForm3::Brushes},
        {"DefaultBrushes", &TForm3::DefaultBrushes},
        {"WatercolorBrushes", &TForm3::WatercolorBrushes},
        {"PencilTexture", &TForm3::PencilTexture},
        {"TemplateMatchingBrushes", &TForm3::TemplateMatchingBrushes},
        {"PastelBrushes", &TForm3::PastelBrushes},
        {"PaletteSource", &TForm3::PaletteSource},
        {"OldFilmTexture", &TForm3::OldFilmTexture},
        {"PaintBrushSim", &TForm3::PaintBrushSim},
        {"PaintBrushSim2", &TForm3::PaintBrushSim2},
        {"PaintBrushSim3", &TForm3::PaintBrushSim3},
        {"VCLwatercolortexture", &TForm3::VCLwatercolortexture},
    };
    for (const Entry& e : table)
        if (name == QLatin1String(e.name)) return &(this->*e.member);
    // Kept out of the table because this picture has to be reached through the accessor that waits
    // for the frame worker.
    if (name == QLatin1String("Frame")) return &Frame();
    return nullptr;
}

// With duplicate names the first item wins.
gfx::ImagePtr TForm3::ListPicture(const TImageList& list, const QString& name) {
    for (const TImageListItem& item : list)
        if (item.Name == name) return item.Bitmap;
    return nullptr;
}

// Drops any pending load so that Get returns the new pointer. The previous repository is not freed
// here; DestroyForm3 deletes it first.
TRepositoryHandle& TRepositoryHandle::operator=(TForm3* form) {
    form_ = form;
    loading_ = {};
    return *this;
}

// The shared future stays valid after get, so each later call returns the same pointer. An
// exception from the worker is rethrown here.
TForm3* TRepositoryHandle::Get() const { return loading_.valid() ? loading_.get() : form_; }

bool TRepositoryHandle::Loading() const {
    return loading_.valid() && loading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void TRepositoryHandle::StartLoading(std::shared_future<TForm3*> loading) {
    // From here on the handle tests true through the future alone, which keeps CreateForm3 and
    // StartForm3 from building a second repository.
    form_ = nullptr;
    loading_ = std::move(loading);
}

TForm3* CreateForm3(bool waitForFrames) {
    if (!Form3) {
        Form3 = new TForm3(true);
        // Whoever creates the repository this way may end the process without freeing it; a frame
        // worker still decoding then would meet Qt's statics being torn down.
        if (waitForFrames) (void)Form3->FrameList();
    }
    // The conversion to a pointer goes through Get, so this waits if a StartForm3 worker is still
    // building.
    return Form3;
}

void StartForm3(std::function<void()> onLoaded) {
    if (Form3) return;
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenBytes(assets::ResourceBytes("QUILLORY_IMAGES"));
    if (std::optional<QByteArray> bytes = zip ? zip->Read("DefaultImage.jpg") : std::nullopt) {
        gfx::DecodeResult r = gfx::DecodeImage(*bytes);
        // Set before the worker is launched, so the worker can read it without a lock.
        if (r.ok()) g_startPicture = r.image;
    }
    Form3.StartLoading(std::async(std::launch::async, [onLoaded = std::move(onLoaded)] {
                           auto* form = new TForm3(true);
                           // The same picture as the one already shown, not a second copy.
                           if (form->DefaultImage && g_startPicture) form->DefaultImage = g_startPicture;
                           // Runs before the future is ready. The callback must not reach the
                           // repository through Form3, because that would wait for the very worker
                           // it runs on.
                           if (onLoaded) onLoaded();
                           return form;
                       }).share());
}

void DestroyForm3() {
    // Get waits for a pending build, and the destructor then waits for the frame worker. With no
    // repository this deletes null, which does nothing.
    delete Form3.Get();
    Form3 = nullptr;
    g_startPicture = nullptr;
}

gfx::ImagePtr StartPicture() {
    // During loading the separately decoded picture is returned at once. Without it, the call goes
    // on to CreateForm3, which waits for the worker or builds the repository.
    if (Form3.Loading() && g_startPicture) return g_startPicture;
    return CreateForm3()->DefaultImage;
}
