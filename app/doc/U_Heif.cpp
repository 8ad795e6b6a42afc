/*
 * Finds a libheif shared library in one of three folders, binds its functions at run time and uses
 * them to decode pictures into premultiplied BGRA images. One state object holds the library
 * handle, the function table and the test overrides. The file loader reads the bytes and hands
 * them to the byte decoder, which loads the library on first use and keeps the lock until the
 * decoder's objects are released. Downloading, removing and redirecting the folders all unload the
 * library, which also clears the remembered load attempt, so the next decode searches again.
 */
#include "app/doc/U_Heif.h"
#include "core/U_AdvancedParams.h"
#include "core/U_DebugLog.h"
#include "gfx/Codec.h"
#include "gfx/Pixel.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <mutex>
#include <vector>

namespace {

// The parts of libheif's C interface used here, declared from its documented ABI.
struct heif_context;
struct heif_image_handle;
struct heif_image;
// Returned by value from the library's functions, so the order and types of these fields are part
// of the calling convention and must match the library's own.
struct heif_error {
    int code;  // 0: success
    int subcode;
    const char* message;
};
constexpr int kColorspaceRgb = 1;
constexpr int kChromaInterleavedRgba = 11;
constexpr int kChannelInterleaved = 10;

// Filled as if it were an array of twelve pointers, so it may hold nothing but function pointers,
// in the same order as kEntryNames.
struct THeifApi {
    heif_context* (*context_alloc)();
    void (*context_free)(heif_context*);
    heif_error (*context_read_from_memory_without_copy)(heif_context*, const void*, size_t, const void*);
    heif_error (*context_get_primary_image_handle)(heif_context*, heif_image_handle**);
    void (*image_handle_release)(const heif_image_handle*);
    size_t (*image_handle_get_raw_color_profile_size)(const heif_image_handle*);
    heif_error (*image_handle_get_raw_color_profile)(const heif_image_handle*, void*);
    heif_error (*decode_image)(const heif_image_handle*, heif_image**, int, int, const void*);
    void (*image_release)(const heif_image*);
    int (*image_get_width)(const heif_image*, int);
    int (*image_get_height)(const heif_image*, int);
    const uint8_t* (*image_get_plane_readonly)(const heif_image*, int, int*);
};

// Entry i names the symbol stored in the i-th pointer of THeifApi. Adding a function means
// extending both at the same position, and the count of 12 here and in the loading loop.
const char* const kEntryNames[12] = {
    "heif_context_alloc", "heif_context_free", "heif_context_read_from_memory_without_copy",
    "heif_context_get_primary_image_handle", "heif_image_handle_release",
    "heif_image_handle_get_raw_color_profile_size", "heif_image_handle_get_raw_color_profile",
    "heif_decode_image", "heif_image_release", "heif_image_get_width", "heif_image_get_height",
    "heif_image_get_plane_readonly"};

struct THeifState {
    // Recursive because holders call functions that lock again: LoadHeifBytes calls
    // LoadHeifLibrary, and the install step calls both the unloading and the loading.
    std::recursive_mutex lock;  // decoding, unloading and installing
    platform::DynLib lib;
    // Set by the first load attempt, whether it succeeds or not, so a missing library is not
    // searched for again at every picture. Unloading resets it.
    bool tried = false;
    THeifApi api{};
    QString programDir, addOnDir, systemDir;  // test overrides
    QString urlOverride, digestOverride;  // tests only
};

// Never destroyed: at exit the library's own statics are already gone, so it stays loaded.
THeifState& S() {
    static THeifState* s = new THeifState;
    return *s;
}

QString WithSlash(QString p) {
    if (!p.endsWith('/')) p += '/';
    return p;
}

QString ProgramFolder() { return WithSlash(S().programDir.isEmpty() ? platform::ProgramDir() : S().programDir); }
QString AddOnFolder() {
    return WithSlash(S().addOnDir.isEmpty() ? platform::JoinPath(platform::LocalAppDataDir(), QStringLiteral("Quillory/Heif"))
                                            : S().addOnDir);
}
QString SystemFolder() {
    return WithSlash(S().systemDir.isEmpty() ? QStringLiteral("/usr/lib/x86_64-linux-gnu") : S().systemDir);
}

// Takes the numbers FindHeifLibrary returns; any other number gives an empty path.
QString LibraryPath(int where) {
    switch (where) {
        case 1: return ProgramFolder() + HeifLibraryName();
        case 2: return AddOnFolder() + HeifLibraryName();
        case 3: return SystemFolder() + HeifLibraryName();
        default: return {};
    }
}

// A folder that does not exist counts as removed.
bool RemoveTree(const QString& path) {
    QDir d(path);
    return !d.exists() || d.removeRecursively();
}

// The deinit function lives in the library, so it has to run before the unload. Callers reset the
// function table themselves, since its pointers lead nowhere afterwards.
void DeinitAndUnload(platform::DynLib& lib) {
    if (!lib.isLoaded()) return;
    if (auto deinit = reinterpret_cast<void (*)()>(lib.symbol("heif_deinit"))) deinit();
    lib.unload();
}

}  // namespace

QString HeifLibraryName() { return QStringLiteral("libheif.so.1"); }
QString HeifAddOnFolder() { return AddOnFolder(); }
bool HeifSupported() { return true; }

// Tests only that a file is there, not that it loads. The lowest number wins, so a library beside
// the program hides one in the add-on folder.
int FindHeifLibrary() {
    for (int where = 1; where <= 3; ++where)
        if (QFileInfo(LibraryPath(where)).isFile()) return where;
    return 0;
}

bool NeedsHeifAddOn(const QString& fileName) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    return HeifSupported() && (ext == QLatin1String("heic") || ext == QLatin1String("heif")) && FindHeifLibrary() == 0;
}

// Binding is all or nothing: one missing entry unloads the library again, so a true result means
// that all twelve pointers can be called.
bool LoadHeifLibrary() {
    THeifState& s = S();
    std::lock_guard g(s.lock);
    if (!s.tried) {
        s.tried = true;
        const int where = FindHeifLibrary();
        QString err;
        if (where != 0 && s.lib.load(LibraryPath(where), &err)) {
            // Paired with heif_deinit before unloading, so the library's plugin registry is freed
            // (both are optional: older libraries have neither).
            if (auto init = reinterpret_cast<heif_error (*)(void*)>(s.lib.symbol("heif_init"))) init(nullptr);
            // Views the table as an array, which lets one loop fill pointers of different function
            // types.
            void** entry = reinterpret_cast<void**>(&s.api);
            for (int i = 0; i < 12; ++i) {
                entry[i] = s.lib.symbol(kEntryNames[i]);
                if (!entry[i]) {
                    DebugLogFmt("HEIF library lacks %s", kEntryNames[i]);
                    DeinitAndUnload(s.lib);
                    s.api = {};
                    break;
                }
            }
        } else if (where != 0) {
            DebugLog(QStringLiteral("HEIF library not loaded: ") + err);
        }
    }
    return s.lib.isLoaded();
}

// Forgetting the attempt matters as much as the unload: without it a library installed later would
// not be looked for.
void UnloadHeifLibrary() {
    THeifState& s = S();
    std::lock_guard g(s.lock);
    DeinitAndUnload(s.lib);
    s.api = {};
    s.tried = false;
}

gfx::ImagePtr LoadHeifImage(const QString& fileName) {
    // Checked first so that no file is read when nothing could decode it. LoadHeifBytes checks
    // again under its own lock, as the library may be unloaded while the file is being read.
    if (!LoadHeifLibrary()) return nullptr;
    const platform::ReadFileResult f = platform::ReadRegularFile(fileName, gfx::kMaxPictureFileBytes);
    return f.ok() ? LoadHeifBytes(f.data) : nullptr;
}

gfx::ImagePtr LoadHeifBytes(const QByteArray& bytes) {
    THeifState& s = S();
    // Held until the return, so no other thread can unload the library while its code runs or its
    // objects exist. Pictures are therefore decoded one at a time.
    std::lock_guard g(s.lock);
    if (!LoadHeifLibrary()) return nullptr;
    if (bytes.isEmpty()) return nullptr;
    const THeifApi& api = s.api;
    heif_context* ctx = api.context_alloc();
    if (!ctx) return nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* img = nullptr;
    gfx::ImagePtr result;
    try {
        // The context refers to the caller's bytes instead of copying them, so they must stay
        // unchanged until context_free below.
        if (api.context_read_from_memory_without_copy(ctx, bytes.constData(), size_t(bytes.size()), nullptr).code == 0 &&
            api.context_get_primary_image_handle(ctx, &handle).code == 0 && handle) {
            QByteArray icc;
            const size_t iccSize = api.image_handle_get_raw_color_profile_size(handle);
            // A profile of 64 MiB or more is ignored, and the picture is decoded without it.
            if (iccSize > 0 && iccSize < (64u << 20)) {
                icc.resize(qsizetype(iccSize));
                if (api.image_handle_get_raw_color_profile(handle, icc.data()).code != 0) icc.clear();
            }
            if (api.decode_image(handle, &img, kColorspaceRgb, kChromaInterleavedRgba, nullptr).code == 0 && img) {
                const int w = api.image_get_width(img, kChannelInterleaved);
                const int h = api.image_get_height(img, kChannelInterleaved);
                int stride = 0;
                const uint8_t* plane = api.image_get_plane_readonly(img, kChannelInterleaved, &stride);
                // Rows may be padded, so the stride can exceed w * 4 but not fall below it. The
                // pixel count is taken in 64 bits: 65536 x 65536 would not fit in an int.
                if (plane && w > 0 && h > 0 && stride >= w * 4 && int64_t(w) * h <= gfx::kMaxDecodePixels) {
                    QImage out = gfx::NewRaster(w, h);
                    if (!out.isNull()) {
                        for (int y = 0; y < h; ++y) {  // RGBA -> BGRA, still unpremultiplied
                            const uint8_t* src = plane + size_t(y) * size_t(stride);
                            uint8_t* dst = out.scanLine(y);
                            for (int x = 0; x < w; ++x, src += 4, dst += 4) {
                                dst[0] = src[2]; dst[1] = src[1]; dst[2] = src[0]; dst[3] = src[3];
                            }
                        }
                        // A profile that cannot be read leaves the pixels as they are (no colour space).
                        if (!icc.isEmpty()) gfx::ConvertIccToSrgb(icc, out.bits(), size_t(out.bytesPerLine()), w, h);
                        // Premultiplying has to follow the profile conversion, which needs the
                        // true colour values. A channel of 200 at alpha 128 becomes about 100.
                        for (int y = 0; y < h; ++y) {
                            uint8_t* p = out.scanLine(y);
                            for (int x = 0; x < w; ++x, p += 4) {
                                const uint8_t a = p[3];
                                if (a == 255 || a == 0) continue;
                                p[0] = gfx::Premul(p[0], a); p[1] = gfx::Premul(p[1], a); p[2] = gfx::Premul(p[2], a);
                            }
                        }
                        result = gfx::Image::FromQImage(std::move(out));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("LoadHeifImage"), e);
        result = nullptr;
    }
    // Reached after success, failure and a caught exception alike; a pointer still null was never
    // obtained. The image and the handle go before the context they came from.
    if (img) api.image_release(img);
    if (handle) api.image_handle_release(handle);
    api.context_free(ctx);
    return result;
}

QString HeifDownloadUrl() {
    std::lock_guard g(S().lock);
    return S().urlOverride.isEmpty() ? ::HeifAddOnUrl : S().urlOverride;
}
void SetHeifDownloadUrlForTesting(const QString& url) {
    std::lock_guard g(S().lock);
    S().urlOverride = url;
}

bool HeifDownload(const TNetProgress& progress, QString* error) {
    if (FindHeifLibrary() != 0) return true;
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        DebugLog(QStringLiteral("HEIF add-on download failed: ") + why);
        return false;
    };
    TAddOnDownload d;
    {
        // Address and digest are copied under the lock, which is then released, so decoding is not
        // held up by this function during the download.
        std::lock_guard g(S().lock);
        d.url = S().urlOverride.isEmpty() ? ::HeifAddOnUrl : S().urlOverride;
        d.digest = S().digestOverride.isEmpty() ? HeifAddOnDigest() : S().digestOverride;
    }
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. Only the length is tested here.
    if (d.url.isEmpty() || d.digest.size() != 64)
        return fail(QStringLiteral("This build of Quillory has no download address for the HEIC add-on."));
    const QUrl u(d.url);
    if (u.scheme() != QLatin1String("https") || !u.isValid()) return fail(QStringLiteral("The add-on address is not an HTTPS address."));
    d.folder = HeifAddOnFolder();
    d.maxBytes = 256LL << 20;
    d.progress = progress;
    // Holds the lock throughout, so no decode can load a half-installed library. The old one is
    // unloaded before its files are replaced, and that also makes the LoadHeifLibrary call below a
    // real new attempt.
    d.install = [](const QString& archive, QString* why) {
        std::lock_guard g(S().lock);
        UnloadHeifLibrary();
        if (!InstallAddOnZip(archive, HeifAddOnFolder(), HeifLibraryName(), why)) return false;
        // Only 2 will do: 1 would mean that a copy beside the program hides the one just
        // installed, and 3 or 0 that the add-on folder has no library file.
        if (FindHeifLibrary() != 2 || !LoadHeifLibrary()) {
            *why = QStringLiteral("the installed add-on library cannot be loaded");
            return false;
        }
        return true;
    };
    QString why;
    // fail returns false, so the right-hand side only records the reason and leaves the result
    // false.
    return DownloadAddOn(d, &why) || fail(why);
}

// Unloads first, so nothing runs from the files being deleted. A library in one of the other two
// folders is left alone and can be found by the next load.
bool RemoveHeifAddOn() {
    std::lock_guard g(S().lock);
    UnloadHeifLibrary();
    return RemoveTree(HeifAddOnFolder());
}

void SetHeifFoldersForTesting(const QString& programDir, const QString& addOnDir, const QString& systemDir) {
    std::lock_guard g(S().lock);
    S().programDir = programDir;
    S().addOnDir = addOnDir;
    S().systemDir = systemDir;
    // Drops a library loaded from the previous folders, so the next load searches the new ones.
    UnloadHeifLibrary();
}

// Read at the start of the next HeifDownload; an empty string brings back the build's own digest.
void SetHeifAddOnDigestForTesting(const QString& sha256Hex) {
    std::lock_guard g(S().lock);
    S().digestOverride = sha256Hex;
}
