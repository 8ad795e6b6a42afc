// A stand-in for the network runtime's shared library: the C entry point and a table of stub calls
// at the places the published interface gives them, so the eraser's loading, tensor handling and
// error paths run without the real runtime or a model.
#include "FakeOnnxRuntime.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

namespace {

// State shared by all the stubs and handed to the tests through FakeOrtControl: they set the API
// limit and the hold flag, and read the counters. The live count rises with each object made and
// falls with each one released, so a leak leaves it above its earlier value.
TFakeOrtControl g;

struct Status { std::string message; };
struct Env {};
struct Options { int threads = 0; };
struct Session { std::string mode; };
struct Memory {};
// A tensor made by the caller only points at the caller's buffer, which must outlive it, and
// leaves owned empty. A result of Run keeps its bytes in owned and points there.
struct Value {
    std::vector<int64_t> shape;
    uint8_t* data = nullptr;
    std::vector<uint8_t> owned;
};
struct Shape { std::vector<int64_t> dims; };

// A null status means success. An error status is itself a live object that the caller must
// release.
Status* Fail(const char* m) {
    ++g.live;
    return new Status{m};
}
template <class T, class... A>
T* Make(A&&... a) {
    ++g.live;
    return new T{std::forward<A>(a)...};
}
// Null is accepted and leaves the count alone, so it cannot drift below the number of real
// objects.
template <class T>
void Free(T* p) {
    if (!p) return;
    --g.live;
    delete p;
}

// The text belongs to the status and is gone once that is released, so callers must copy it first.
const char* GetErrorMessage(const Status* s) { return s->message.c_str(); }
Status* CreateEnv(int level, const char* id, Env** out) {
    if (level != 3 || std::strcmp(id, "Quillory") != 0) return Fail("unexpected logging arguments");
    *out = Make<Env>();
    return nullptr;
}
Status* CreateSessionOptions(Options** out) {
    *out = Make<Options>();
    return nullptr;
}
Status* SetIntraOpNumThreads(Options* o, int n) {
    o->threads = n;
    g.intraThreads = n;
    return nullptr;
}
// The attempt is counted before any check, so failed loads count too. The model is a text file
// whose first word picks how Run behaves; a missing file leaves the word empty and fails like an
// unknown one.
Status* CreateSession(const Env* env, const char* path, const Options* o, Session** out) {
    ++g.sessions;
    if (!env || !o) return Fail("missing environment");
    std::ifstream f(path);
    std::string mode;
    f >> mode;
    if (mode != "invert" && mode != "wide" && mode != "runerror") return Fail("not a model");
    *out = Make<Session>(Session{mode});
    return nullptr;
}
Status* CreateCpuMemoryInfo(int allocator, int memType, Memory** out) {
    if (allocator != 1 || memType != 0) return Fail("unexpected memory description");
    *out = Make<Memory>();
    return nullptr;
}
Status* CreateTensorWithData(const Memory* m, void* data, size_t bytes, const int64_t* shape, size_t rank, int type,
                             Value** out) {
    if (!m || type != 2 || rank != 4) return Fail("unexpected tensor");
    size_t count = 1;
    for (size_t i = 0; i < rank; ++i) count *= size_t(shape[i]);
    // Elements are single bytes, so the element count must equal the byte count: 1 x 3 x 4 x 5
    // needs 60.
    if (count != bytes) return Fail("size does not match the shape");
    *out = Make<Value>(Value{std::vector<int64_t>(shape, shape + rank), static_cast<uint8_t*>(data), {}});
    return nullptr;
}
Status* Run(Session* s, const void* runOptions, const char* const* inNames, const Value* const* in, size_t nIn,
            const char* const* outNames, size_t nOut, Value** out) {
    ++g.runs;
    if (runOptions || nIn != 2 || nOut != 1 || std::strcmp(inNames[0], "image") != 0 ||
        std::strcmp(inNames[1], "mask") != 0 || std::strcmp(outNames[0], "result") != 0)
        return Fail("unexpected names");
    // While the hold flag is set, the call stays here and counts as running, so a test can wait
    // until a run is in progress, act, and then let it go. The failing mode is decided afterwards,
    // so it can be held as well.
    ++g.running;
    while (g.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --g.running;
    if (s->mode == "runerror") return Fail("run failed");
    const Value& image = *in[0];
    const Value& mask = *in[1];
    const int64_t H = image.shape[2], W = image.shape[3];
    if (image.shape[1] != 3 || mask.shape[1] != 1 || mask.shape[2] != H || mask.shape[3] != W)
        return Fail("shapes differ");
    int holes = 0;
    // A zero mask byte marks a hole; the total lets a test check which way round the mask was
    // passed.
    for (int64_t i = 0; i < H * W; ++i) holes += mask.data[i] == 0;
    g.holePixels = holes;
    // The wide mode returns one column too many, left at zero, to give the caller a result whose
    // shape does not fit its input.
    const int64_t OW = s->mode == "wide" ? W + 1 : W;
    Value* v = Make<Value>();
    v->shape = {1, 3, H, OW};
    v->owned.assign(size_t(3 * H * OW), 0);
    for (int64_t c = 0; c < 3; ++c)
        for (int64_t y = 0; y < H; ++y)
            for (int64_t x = 0; x < std::min(W, OW); ++x)
                v->owned[size_t((c * H + y) * OW + x)] = uint8_t(255 - image.data[(c * H + y) * W + x]);
    v->data = v->owned.data();
    *out = v;
    return nullptr;
}
// The shape is a copy with its own lifetime, so it must be released separately from the tensor.
Status* GetTensorTypeAndShape(const Value* v, Shape** out) {
    *out = Make<Shape>(Shape{v->shape});
    return nullptr;
}
Status* GetDimensionsCount(const Shape* s, size_t* n) {
    *n = s->dims.size();
    return nullptr;
}
Status* GetDimensions(const Shape* s, int64_t* d, size_t n) {
    if (n > s->dims.size()) return Fail("too many dimensions asked");
    for (size_t i = 0; i < n; ++i) d[i] = s->dims[i];
    return nullptr;
}
// Hands out the tensor's own pointer, not a copy; for a result of Run it dies with the value.
Status* GetTensorMutableData(Value* v, void** out) {
    *out = v->data;
    return nullptr;
}
void ReleaseEnv(Env* p) { Free(p); }
void ReleaseStatus(Status* p) { Free(p); }
void ReleaseMemoryInfo(Memory* p) { Free(p); }
void ReleaseSession(Session* p) { Free(p); }
void ReleaseValue(Value* p) { Free(p); }
void ReleaseShape(Shape* p) { Free(p); }
void ReleaseOptions(Options* p) { Free(p); }

void Unused() { std::abort(); }  // any other entry: the caller used a place it should not

const void* const* Table() {
    static void* t[140];
    static bool filled = false;
    if (!filled) {
        // Fill every place with the aborting stub first, then overwrite the supported ones. A call
        // through a wrong index then stops at once instead of jumping through null.
        for (void*& p : t) p = reinterpret_cast<void*>(&Unused);
        t[2] = reinterpret_cast<void*>(&GetErrorMessage);
        t[3] = reinterpret_cast<void*>(&CreateEnv);
        t[7] = reinterpret_cast<void*>(&CreateSession);
        t[9] = reinterpret_cast<void*>(&Run);
        t[10] = reinterpret_cast<void*>(&CreateSessionOptions);
        t[24] = reinterpret_cast<void*>(&SetIntraOpNumThreads);
        t[49] = reinterpret_cast<void*>(&CreateTensorWithData);
        t[51] = reinterpret_cast<void*>(&GetTensorMutableData);
        t[61] = reinterpret_cast<void*>(&GetDimensionsCount);
        t[62] = reinterpret_cast<void*>(&GetDimensions);
        t[65] = reinterpret_cast<void*>(&GetTensorTypeAndShape);
        t[69] = reinterpret_cast<void*>(&CreateCpuMemoryInfo);
        t[92] = reinterpret_cast<void*>(&ReleaseEnv);
        t[93] = reinterpret_cast<void*>(&ReleaseStatus);
        t[94] = reinterpret_cast<void*>(&ReleaseMemoryInfo);
        t[95] = reinterpret_cast<void*>(&ReleaseSession);
        t[96] = reinterpret_cast<void*>(&ReleaseValue);
        t[99] = reinterpret_cast<void*>(&ReleaseShape);
        t[100] = reinterpret_cast<void*>(&ReleaseOptions);
        filled = true;
    }
    return t;
}

// A version above the limit gets null, as from a runtime too old for it: with the limit at 17,
// asking for 18 fails and 17 succeeds.
const void* const* GetApi(uint32_t version) { return int(version) <= g.maxApiVersion.load() ? Table() : nullptr; }
const char* GetVersionString() { return "fake"; }

// The caller reads this through the runtime's own declaration, so the order of the two pointers
// must stay as it is.
struct Base {
    const void* const* (*getApi)(uint32_t);
    const char* (*getVersionString)();
} base{&GetApi, &GetVersionString};

}  // namespace

// C linkage and default visibility keep the plain name exported, so a lookup by name in the loaded
// library finds it.
extern "C" __attribute__((visibility("default"))) const Base* OrtGetApiBase() { return &base; }
extern "C" __attribute__((visibility("default"))) TFakeOrtControl* FakeOrtControl() { return &g; }
