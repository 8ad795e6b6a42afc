/*
 * Fills the hole of an image window by running an ONNX model through a runtime library loaded on
 * demand, and downloads, installs and deletes the folder holding both. An inference passes its
 * size and alpha checks, loads the runtime on first need, counts itself as running, then converts
 * pixels to planes, runs the model and converts back. The runtime's objects, its state number and
 * the running count sit in one shared structure under a recursive lock. Unloading for an install
 * or removal goes through the idle wait, because an inference uses the runtime without holding the
 * lock.
 */
#include "editing/U_EraserNet.h"

#include "core/U_AdvancedParams.h"
#include "core/U_DebugLog.h"
#include "core/U_Workers.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

// ---- The runtime's C interface: only what is used, declared from its published ABI. ----
// The API table is an array of function pointers; these are the entries' places in it (fixed for
// every version from the first, so a newer library serves version 13 the same way).
struct OrtStatus;
// These types stay incomplete on purpose: the code passes their pointers around and never looks
// inside, while the distinct names stop a session being handed over where a value is expected.
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;
struct OrtRunOptions;

// Places count from 0, so 2 is the third pointer of the table. A wrong number still compiles and
// calls another function through the wrong signature.
enum : int {
    kGetErrorMessage = 2,
    kCreateEnv = 3,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetIntraOpNumThreads = 24,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
};
constexpr uint32_t kOrtApiVersion = 13;
constexpr int kLoggingLevelError = 3;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
constexpr int kElementUInt8 = 2;

// The order of the two members is part of the binary interface, since the library fills this
// structure and the code reads it by position.
struct TOrtApiBase {
    const void* const* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

using FGetErrorMessage = const char* (*)(const OrtStatus*);
using FCreateEnv = OrtStatus* (*)(int, const char*, OrtEnv**);
using FCreateSession = OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**);
using FRun = OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, size_t,
                            const char* const*, size_t, OrtValue**);
using FCreateSessionOptions = OrtStatus* (*)(OrtSessionOptions**);
using FSetIntraOpNumThreads = OrtStatus* (*)(OrtSessionOptions*, int);
using FCreateTensorWithData = OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int,
                                             OrtValue**);
using FGetTensorMutableData = OrtStatus* (*)(OrtValue*, void**);
using FGetDimensionsCount = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*);
using FGetDimensions = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t);
using FGetTensorTypeAndShape = OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**);
using FCreateCpuMemoryInfo = OrtStatus* (*)(int, int, OrtMemoryInfo**);
template <class T>
using FRelease = void (*)(T*);

// The lock is recursive because its holders call functions that take it again: initialisation asks
// for the search folders, which ask for the per-user folder. The count is atomic because an
// inference lowers it without the lock. State is 0 for not tried, 1 for ready and 2 for failed.
struct TNetState {
    std::recursive_mutex lock;  // state, initialisation, the running count and every unload
    int state = 0;
    platform::DynLib lib;
    const void* const* api = nullptr;
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::atomic<int> running{0};
    QString programDir, userDir, systemDir;  // tests
    bool downloadOverride = false;
    QString url, digest;
};

// Never destroyed: at exit the runtime's own statics may already be gone.
TNetState& S() {
    static TNetState* s = new TNetState;
    return *s;
}

// Nothing is checked here: the table pointer must be set, so calls belong between a successful
// GetApi and ReleaseObjects, and F must match the entry at that index.
template <class F>
F Fn(int index) {
    return reinterpret_cast<F>(const_cast<void*>(S().api[index]));
}

// A null status means success. The message belongs to the status, so it is copied before the
// status is released and only then thrown.
void CheckOrtStatus(OrtStatus* status) {
    if (!status) return;
    const char* m = Fn<FGetErrorMessage>(kGetErrorMessage)(status);
    const std::string message = m ? m : "runtime error";
    Fn<FRelease<OrtStatus>>(kReleaseStatus)(status);
    throw ENet(message);
}

QString WithSlash(QString p) {
    if (!p.endsWith('/')) p += '/';
    return p;
}

QString ProgramFolder() { return WithSlash(S().programDir.isEmpty() ? platform::ProgramDir() : S().programDir); }
QString SystemFolder() {
    return WithSlash(S().systemDir.isEmpty() ? QStringLiteral("/usr/lib/x86_64-linux-gnu") : S().systemDir);
}

// The folder must end with a slash, because the file name is simply appended to it.
bool HasRuntime(const QString& dir) {
    for (const QString& n : EraserRuntimeNames())
        if (QFileInfo(dir + n).isFile()) return true;
    return false;
}

// The session goes before the environment it was created in. The library must still be loaded, as
// the release functions live in it. Null members are skipped, so this also cleans up after an
// initialisation that stopped halfway.
void ReleaseObjects() {
    TNetState& s = S();
    if (s.api) {
        if (s.memory) Fn<FRelease<OrtMemoryInfo>>(kReleaseMemoryInfo)(s.memory);
        if (s.session) Fn<FRelease<OrtSession>>(kReleaseSession)(s.session);
        if (s.env) Fn<FRelease<OrtEnv>>(kReleaseEnv)(s.env);
    }
    s.memory = nullptr;
    s.session = nullptr;
    s.env = nullptr;
    s.api = nullptr;
}

// Under the lock, in state 0 only. Any failure leaves state 2 with nothing loaded.
void InitEraserRuntime() {
    TNetState& s = S();
    // Failure is recorded first, so each early return below leaves 2 behind; only the last line of
    // the function turns it into 1.
    s.state = 2;
    const QStringList dirs = EraserSearchDirs();
    QString model;
    for (const QString& d : dirs)
        if (QFileInfo(d + EraserModelName()).isFile()) {
            model = d + EraserModelName();
            break;
        }
    if (model.isEmpty()) return;
    // By absolute path only, so the loader never searches the library path for it.
    QStringList libDirs = dirs;
    // The system folder is added for the library alone; a model file lying there is not
    // considered.
    libDirs << SystemFolder();
    bool loaded = false;
    // A file that exists but does not load does not end the search: the next name, then the next
    // folder, is tried. The library may therefore come from a different folder than the model.
    for (const QString& d : libDirs) {
        for (const QString& n : EraserRuntimeNames())
            if (QFileInfo(d + n).isFile() && s.lib.load(d + n)) {
                loaded = true;
                break;
            }
        if (loaded) break;
    }
    if (!loaded) return;
    auto getBase = reinterpret_cast<const TOrtApiBase* (*)()>(s.lib.symbol("OrtGetApiBase"));
    const TOrtApiBase* base = getBase ? getBase() : nullptr;
    // GetApi answers null when the library is too old for the requested version, which the check
    // below treats as a failed load.
    s.api = base && base->GetApi ? base->GetApi(kOrtApiVersion) : nullptr;
    if (!s.api) {
        DebugLog(QStringLiteral("Eraser network: the runtime offers no API version 13"));
        s.lib.unload();
        return;
    }
    OrtSessionOptions* options = nullptr;
    try {
        CheckOrtStatus(Fn<FCreateEnv>(kCreateEnv)(kLoggingLevelError, "Quillory", &s.env));
        CheckOrtStatus(Fn<FCreateSessionOptions>(kCreateSessionOptions)(&options));
        // 0 lets the runtime choose its own number of threads; a negative setting is raised to
        // that.
        CheckOrtStatus(Fn<FSetIntraOpNumThreads>(kSetIntraOpNumThreads)(options, std::max(0, EffectThreadCount.load())));
        const QByteArray path = QFile::encodeName(model);
        CheckOrtStatus(Fn<FCreateSession>(kCreateSession)(s.env, path.constData(), options, &s.session));
        Fn<FRelease<OrtSessionOptions>>(kReleaseSessionOptions)(options);
        // Cleared so that a failure in the next call does not make the handler release the options
        // a second time.
        options = nullptr;
        CheckOrtStatus(Fn<FCreateCpuMemoryInfo>(kCreateCpuMemoryInfo)(kArenaAllocator, kMemTypeDefault, &s.memory));
    } catch (const std::exception& e) {
        DebugLog(QStringLiteral("Eraser network not loaded: ") + QString::fromUtf8(e.what()));
        if (options) Fn<FRelease<OrtSessionOptions>>(kReleaseSessionOptions)(options);
        ReleaseObjects();
        s.lib.unload();
        return;
    }
    s.state = 1;
}

}  // namespace

bool EraserNetSupported() { return true; }
QString EraserModelName() { return QStringLiteral("migan_pipeline_v2.onnx"); }
QStringList EraserRuntimeNames() { return {QStringLiteral("libonnxruntime.so.1"), QStringLiteral("libonnxruntime.so")}; }

QString EraserUserModelDir() {
    std::lock_guard g(S().lock);
    return WithSlash(S().userDir.isEmpty()
                         ? platform::JoinPath(platform::LocalAppDataDir(), QStringLiteral("Quillory/EraserNN"))
                         : S().userDir);
}

// FindEraserModel relies on this order: indexes 0 and 1 are the program's folders, index 2 is the
// per-user one.
QStringList EraserSearchDirs() {
    std::lock_guard g(S().lock);
    const QString program = ProgramFolder();
    return {program + QStringLiteral("EraserNN/"), program, EraserUserModelDir()};
}

// A model at index 0 or 1 gives 1 without a look for the library, which may come from the system
// folder. At index 2 the library must lie beside the model, otherwise the loop ends and the answer
// is 0.
int FindEraserModel() {
    const QStringList dirs = EraserSearchDirs();
    for (int i = 0; i < dirs.size(); ++i) {
        if (!QFileInfo(dirs[i] + EraserModelName()).isFile()) continue;
        if (i < 2) return 1;
        if (HasRuntime(dirs[i])) return 2;
    }
    return 0;
}

// Taking the lock makes a call during loading wait for the outcome, so it does not see the
// provisional 2.
int EraserRuntimeState() {
    std::lock_guard g(S().lock);
    return S().state;
}

int EraserInferencesRunning() { return S().running.load(); }

void UnloadEraserRuntime() {
    TNetState& s = S();
    std::lock_guard g(s.lock);
    ReleaseObjects();
    s.lib.unload();
    // Back to 0 even after a failed load, which is what allows another attempt once files have
    // changed.
    s.state = 0;
}

// The procedure runs with the lock held, and an inference raises the count under the same lock, so
// none can start meanwhile. The pause lies outside the lock to let others in. With 10 tries it
// gives up after about a second; with 0 tries the procedure never runs.
bool RunWhenEraserIdle(const std::function<void()>& procedure, int tries) {
    TNetState& s = S();
    for (int i = 0; i < tries; ++i) {
        {
            std::lock_guard g(s.lock);
            if (s.running.load() == 0) {
                procedure();
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TPixels EraserInpaint(const TPixels& pixels, const TBytes& hole, int W, int H) {
    TNetState& s = S();
    if (W < 8 || H < 8) return {};
    const size_t n = size_t(W) * size_t(H);
    if (pixels.size() < n || hole.size() < n) return {};
    // A runtime that failed to load answers nothing: no need to look at the pixels.
    {
        std::lock_guard g(s.lock);
        if (s.state == 2) return {};
    }
    // A picture with any transparent pixel is never sent (and the runtime not even loaded for it).
    for (size_t i = 0; i < n; ++i)
        if ((pixels[i] >> 24) != 255) return {};
    {
        // Loading, the state check and raising the count share one locked block; otherwise an
        // unload could slip in between and free what this inference is about to use. Simultaneous
        // first callers wait here while one of them loads.
        std::lock_guard g(s.lock);
        if (s.state == 0) InitEraserRuntime();
        if (s.state != 1) return {};
        s.running.fetch_add(1);
    }
    // Lowered only because it was raised above: an unload waits for it to reach 0.
    struct TCount {
        // A destructor lowers the count on every way out, including an exception from the
        // allocations below.
        ~TCount() { S().running.fetch_sub(1); }
    } count;
    // The tensors created below use these buffers in place, without a copy, so both must outlive
    // the tensor values.
    std::vector<uint8_t> image(3 * n), mask(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = pixels[i];
        // Packed words become three planes, red first. For an 8 x 8 window n is 64: pixel 5
        // holding 0xFF102030 puts 0x10 at 5, 0x20 at 69 and 0x30 at 133.
        image[i] = uint8_t(p >> 16);
        image[n + i] = uint8_t(p >> 8);
        image[2 * n + i] = uint8_t(p);
        // The model's mask has the opposite sense of the hole bytes: 0 marks what to fill, 255
        // what is known.
        mask[i] = hole[i] ? 0 : 255;
    }
    TPixels result;
    OrtValue* inputs[2] = {nullptr, nullptr};
    OrtValue* output = nullptr;
    OrtTensorTypeAndShapeInfo* shape = nullptr;
    try {
        const int64_t imageShape[4] = {1, 3, H, W}, maskShape[4] = {1, 1, H, W};
        auto create = Fn<FCreateTensorWithData>(kCreateTensorWithDataAsOrtValue);
        CheckOrtStatus(create(s.memory, image.data(), image.size(), imageShape, 4, kElementUInt8, &inputs[0]));
        CheckOrtStatus(create(s.memory, mask.data(), mask.size(), maskShape, 4, kElementUInt8, &inputs[1]));
        const char* inputNames[2] = {"image", "mask"};
        const char* outputNames[1] = {"result"};
        CheckOrtStatus(Fn<FRun>(kRun)(s.session, nullptr, inputNames, inputs, 2, outputNames, 1, &output));
        if (!output) throw ENet("no output");
        CheckOrtStatus(Fn<FGetTensorTypeAndShape>(kGetTensorTypeAndShape)(output, &shape));
        size_t dims = 0;
        CheckOrtStatus(Fn<FGetDimensionsCount>(kGetDimensionsCount)(shape, &dims));
        int64_t d[4] = {0, 0, 0, 0};
        if (dims == 4) CheckOrtStatus(Fn<FGetDimensions>(kGetDimensions)(shape, d, 4));
        void* data = nullptr;
        // The copy loop reads 3 * n bytes, so an output of another shape is left unread and the
        // result stays empty.
        if (dims == 4 && d[0] == 1 && d[1] == 3 && d[2] == H && d[3] == W) {
            CheckOrtStatus(Fn<FGetTensorMutableData>(kGetTensorMutableData)(output, &data));
            if (data) {
                const uint8_t* o = static_cast<const uint8_t*>(data);
                result.resize(n);
                // Known pixels are taken from the input, so whatever the model returns outside the
                // hole has no effect. The copy must finish before the output is released, since
                // the data belongs to it.
                for (size_t i = 0; i < n; ++i)
                    result[i] = hole[i] ? 0xFF000000u | uint32_t(o[i]) << 16 | uint32_t(o[n + i]) << 8 | o[2 * n + i]
                                        : pixels[i];
            }
        }
    } catch (const std::exception& e) {
        DebugLog(QStringLiteral("Eraser network inference failed: ") + QString::fromUtf8(e.what()));
        result.clear();
    }
    // Runs after success and failure alike; whatever was not created is still null and is skipped.
    if (shape) Fn<FRelease<OrtTensorTypeAndShapeInfo>>(kReleaseTensorTypeAndShapeInfo)(shape);
    for (OrtValue* v : {inputs[0], inputs[1], output})
        if (v) Fn<FRelease<OrtValue>>(kReleaseValue)(v);
    return result;
}

// ---- Download, install, removal ----

bool InstallEraserArchive(const QString& archive, const QString& folder, const QString& keyFile, QString* error) {
    return InstallAddOnZip(archive, folder, keyFile, error);
}

bool NetDownload(const TNetProgress& progress, QString* error) {
    if (FindEraserModel() != 0) return true;
    TAddOnDownload d;
    {
        std::lock_guard g(S().lock);
        d.url = S().downloadOverride ? S().url : ::EraserNetUrl;
        d.digest = S().downloadOverride ? S().digest : EraserNetDigest();
    }
    d.folder = EraserUserModelDir();
    // 200 times 2 to the 20th, or 209715200 bytes.
    d.maxBytes = 200LL << 20;
    d.progress = progress;
    d.install = [folder = d.folder](const QString& archive, QString* why) {
        bool installed = false;
        // Up to 100 tries, about ten seconds of waiting. The runtime is unloaded first, so the
        // library is not in use while its files are replaced, and its state returns to 0 for a new
        // attempt.
        const bool ran = RunWhenEraserIdle(
            [&] {
                UnloadEraserRuntime();
                installed = InstallEraserArchive(archive, folder, EraserModelName(), why);
            },
            100);
        if (!ran) *why = QStringLiteral("the eraser network stayed busy");
        // Unpacking can succeed and still leave the model or the library missing, so the folder is
        // searched again before the install counts as done.
        if (ran && installed && FindEraserModel() == 0) {
            *why = QStringLiteral("the archive holds no usable add-on");
            installed = false;
        }
        return ran && installed;
    };
    QString why;
    if (DownloadAddOn(d, &why)) return true;
    DebugLog(QStringLiteral("Eraser add-on download failed: ") + why);
    if (error) *error = why;
    return false;
}

bool NetRemove() {
    QString folder = EraserUserModelDir();
    while (folder.endsWith('/')) folder.chop(1);
    // An empty path would make QDir mean the current directory, and the recursive removal would
    // then delete that.
    if (folder.isEmpty()) return false;
    try {
        bool removed = false;
        const bool ran = RunWhenEraserIdle(
            [&] {
                UnloadEraserRuntime();
                QDir d(folder);
                removed = !d.exists() || d.removeRecursively();
            },
            10);
        return ran && removed;
    } catch (...) {
        return false;
    }
}

void SetEraserFoldersForTesting(const QString& programDir, const QString& userDir, const QString& systemDir) {
    std::lock_guard g(S().lock);
    // Unloading resets the state, so the next inference searches the new folders instead of
    // keeping what came from the old ones. The lock is taken a second time inside.
    UnloadEraserRuntime();
    S().programDir = programDir;
    S().userDir = userDir;
    S().systemDir = systemDir;
}

void SetEraserDownloadForTesting(const QString& url, const QString& digest) {
    std::lock_guard g(S().lock);
    S().downloadOverride = true;
    S().url = url;
    S().digest = digest;
}

void ClearEraserDownloadForTesting() {
    std::lock_guard g(S().lock);
    // Only the flag is cleared; the stored address and digest remain but are no longer read.
    S().downloadOverride = false;
}
