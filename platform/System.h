#pragma once
// Processor count, memory hints and libraries loaded at run time.
#include <QString>
#include <cstddef>

namespace platform {

// Logical processors available to this process (at least 1).
int ProcessorCount();
// Worker threads when the user set no count: processors less one (less two from four on), at most
// 16, at least 1.
int AutomaticWorkerCount(int processors);

// Asks the kernel to back the whole 2 MiB pages inside [p, p + n) with huge pages, so a large
// buffer about to be written once costs a few page faults instead of one per 4 KiB. Only a hint:
// nothing happens for small ranges or where the system does not offer it.
void AdviseHugePages(void* p, size_t n);

// Whether the processor runs AVX2, for the vector rows chosen at run time (read once).
bool CpuHasAvx2();

// A shared library loaded by absolute path only: a bare name or a relative path is refused, so the
// loader never searches the current folder or the library path for it.
class DynLib {
public:
    DynLib() = default;
    ~DynLib();
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    bool load(const QString& absolutePath, QString* error = nullptr);
    void unload();
    bool isLoaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace platform
