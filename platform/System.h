#pragma once
// Processor count and libraries loaded at run time.
#include <QString>

namespace platform {

// Logical processors available to this process (at least 1).
int ProcessorCount();
// Worker threads when the user set no count: processors less one (less two from four on), at most
// 16, at least 1.
int AutomaticWorkerCount(int processors);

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
