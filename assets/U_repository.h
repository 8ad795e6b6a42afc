#pragma once
// The asset repository: every built-in picture the effects and tools read (brush sheets, the brush
// atlas, brush tips, textures, the start picture, frames, the texture library) plus the working
// brush sheet and two grey-level grids of textures. One hidden object, `Form3`, created at
// start-up after the main window. All members are written and read on the user-interface thread;
// readers copy what they keep (pictures are immutable and shared, so a copy is a pointer copy).
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <future>
#include <vector>

// Rows of Integers; the outer index is the row (y), the inner the column (x).
using T2DIntArray = std::vector<std::vector<int>>;

// One named picture of an image list.
struct TImageListItem {
    QString Name;
    gfx::ImagePtr Bitmap;  // null while empty
};
using TImageList = std::vector<TImageListItem>;

class TForm3 {
public:
    // Loads the pictures stored with the repository, then runs FormCreate when asked to. The frame
    // pictures are decoded on a worker started at the end; FrameList and Frame wait for it.
    explicit TForm3(bool runFormCreate = true);
    // Waits for the frame worker.
    ~TForm3();
    TForm3(const TForm3&) = delete;
    TForm3& operator=(const TForm3&) = delete;

    // Creation handler: LoadEmbeddedImages, then LoadTextures.
    void FormCreate();
    // Fills the archive-fed pictures from the resource "QUILLORY_IMAGES". Never raises; stops
    // silently at the first missing or undecodable entry.
    void LoadEmbeddedImages();
    // The same from the given archive bytes.
    void LoadEmbeddedImages(const QByteArray& archive);
    // Recomputes PaperTexturePixels and WatercolorTexturePixels from their textures.
    void LoadTextures();
    // Draws the tips into a new brush sheet, stores it in Brushes and returns the number of tips;
    // an empty list returns 0 and leaves Brushes as it was.
    int BuildBrushRepository(const std::vector<gfx::ImagePtr>& BrushList);
    // Turns brush files (PNG pictures, ".abr", ".afbrushes" and zip archives of those) into tips
    // appended to BrushList, at most kMaxBrushesPerLoad per call. AOnProgress (may be empty) gets
    // the number of tips added so far after each one and answers false to stop. A file that
    // cannot be read gives its message and the others still load. Returns the tips added.
    int LoadBrushBitmaps(const QStringList& FileNames, std::vector<gfx::ImagePtr>& BrushList,
                         const std::function<bool(int)>& AOnProgress);

    // A picture member by its name ("DefaultBrushes", "PencilTexture", ...); null when there is
    // no such member. Image lists are reached through FrameList and TextureList. "Frame" waits
    // for the frame pictures.
    gfx::ImagePtr* ImageByName(const QString& name);
    // The picture of a named list item, or null.
    static gfx::ImagePtr ListPicture(const TImageList& list, const QString& name);

    // Picture members, in the repository's declared order (sizes are those of the built-in data).
    gfx::ImagePtr WatercolorTextureBest;  // 1024 x 1024
    gfx::ImagePtr OldWatercolorTexture;   // 1562 x 1279
    gfx::ImagePtr PaperTexture;           // 829 x 829
    gfx::ImagePtr OilPaintingTexture;     // 1024 x 1024
    gfx::ImagePtr DefaultImage;           // 960 x 1440, the start picture
    gfx::ImagePtr WatercolorTexture;      // 1024 x 1024; the texture command may replace it
    gfx::ImagePtr ClothTexture;           // 1024 x 1024
    // The current frame choice; at start frame "2". Waits for the frame pictures.
    gfx::ImagePtr& Frame();
    gfx::ImagePtr CHBrushes;              // brush sheet 2048 x 1024, 29 tips
    gfx::ImagePtr Brushes;                // the working brush sheet; at start DefaultBrushes
    gfx::ImagePtr DefaultBrushes;         // 2048 x 1536, 40 tips, sixth row empty
    gfx::ImagePtr WatercolorBrushes;      // 2048 x 768, 21 tips
    gfx::ImagePtr PencilTexture;          // 512 x 166, tone ramp read by column
    // Frames "1" .. "9" (the frame gallery appends custom ones). Waits until every built-in frame
    // picture is decoded, so no reader sees one missing or half made. Any thread.
    TImageList& FrameList();
    // True once the frame pictures are decoded; never waits.
    bool FramesDecoded() const;
    gfx::ImagePtr TemplateMatchingBrushes;  // brush atlas 1250 x 2000, 5 x 8 cells of 250
    TImageList TextureList;               // "Canvas", "Paper", "Impasto", "watercolor", "cardboard", "fabric"
    gfx::ImagePtr PastelBrushes;          // 2048 x 512, 13 tips
    gfx::ImagePtr PaletteSource;          // 1242 x 888, opaque
    gfx::ImagePtr OldFilmTexture;         // 2904 x 2064
    gfx::ImagePtr PaintBrushSim;          // 80 x 80, black, shape in alpha
    gfx::ImagePtr PaintBrushSim2;         // 54 x 56
    gfx::ImagePtr PaintBrushSim3;         // 38 x 39
    gfx::ImagePtr VCLwatercolortexture;   // 1024 x 768

    T2DIntArray WatercolorTexturePixels;
    T2DIntArray PaperTexturePixels;
    // Set when the last LoadBrushBitmaps call has shown a message of its own.
    bool BrushErrorShown = false;

private:
    void LoadStoredPictures();
    void StartFrameDecoding();
    void WaitForFrames() const;

    TImageList frameList_;
    gfx::ImagePtr frame_;
    // Ready once frameList_ and frame_ are filled; its wait orders the worker's writes before
    // every reader.
    std::shared_future<void> framesDecoded_;
    std::atomic<bool> stopFrames_{false};  // set when the repository goes: the frames left are not decoded
};

// Where the one repository is reached. It reads like a pointer; reaching the repository through
// it (->, or taking the pointer) waits while a StartForm3 worker is still loading it, on any
// thread, so no reader sees a picture missing. Testing it (if (Form3)) never waits. Set and
// cleared on the user-interface thread before any other thread reads it.
class TRepositoryHandle {
public:
    // A repository that is ready (tests put their own), or none.
    TRepositoryHandle& operator=(TForm3* form);
    explicit operator bool() const { return form_ || loading_.valid(); }
    operator TForm3*() const { return Get(); }
    TForm3* operator->() const { return Get(); }
    TForm3* Get() const;
    // True while a worker still builds the repository; never waits.
    bool Loading() const;
    void StartLoading(std::shared_future<TForm3*> loading);

private:
    TForm3* form_ = nullptr;
    std::shared_future<TForm3*> loading_;
};

// The one repository; empty until CreateForm3 or StartForm3.
extern TRepositoryHandle Form3;

// Creates Form3 once (later calls do nothing), its frame pictures included, and returns it.
// A caller that frees it with DestroyForm3 before the process ends may pass false: the frames are
// then decoded in the background, and those not reached by then never are. User-interface thread.
TForm3* CreateForm3(bool waitForFrames = true);
// The program's start: decodes the start picture here and builds the rest of the repository on a
// worker (none of it is shown at once); onLoaded (may be empty) runs on that worker when done.
// Does nothing when Form3 exists. User-interface thread.
void StartForm3(std::function<void()> onLoaded);
// Frees Form3 at shut-down (after its worker ended).
void DestroyForm3();
// The built-in start picture that the main window opens first (creates the repository if
// needed); null when it could not be loaded. Never waits for a StartForm3 worker.
gfx::ImagePtr StartPicture();

// Brush loading limits: the longest side of a tip from a brush file, and new tips per load.
constexpr int kBrushTipMaxSize = 256;
constexpr int kMaxBrushesPerLoad = 150;

namespace assets {
class TZipReader;
}
// True for ".abr" and ".afbrushes" (any case).
bool IsBrushFileName(const QString& name);
// True when some entry that is not macOS metadata ends in ".png" (any case).
bool ZipHasPngImages(const assets::TZipReader& zip);
// True when the archive opens, holds no PNG picture and holds an ABR or ".afbrushes" entry.
bool ZipHasBrushFiles(const QString& fileName);

namespace assets {
// Decoders for the stored picture kinds, exposed for tests and tools.
// A tip mask (grey, white = full paint) as a black picture with that alpha.
gfx::ImagePtr MaskAsBlackTip(const QImage& mask);
// Colour and a separate grey alpha mask as one picture; null when the sizes differ.
gfx::ImagePtr ColourWithAlpha(const QImage& colour, const QImage& alpha);
// A built-in frame picture ("1" .. "9"): its colour with its alpha mask; null when either is
// missing or broken.
gfx::ImagePtr DecodeFramePicture(const QString& name);
}  // namespace assets
