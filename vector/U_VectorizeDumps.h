#pragma once
// Vectorize: the diagnostic dump files of the hidden vectorising test run, written to the run's
// DumpFolder (nothing happens while it is empty). Text files are CR LF lines of plain ASCII.
// A file that cannot be written raises EVectDumpError, which fails the run with its message.
#include "vector/U_VectorizeRun.h"
#include <stdexcept>

namespace vectorize {

class EVectDumpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of a dump file in the run's folder.
QString DumpPath(const TVectorizeRun& run, const QString& name);
// Writes lines, each ended by CR LF.
void WriteDumpLines(const TVectorizeRun& run, const QString& name, const QStringList& lines);
// stem.png: the colour of each pixel's region, opaque, masked regions magenta.
void DumpRegionPng(const TVectorizeRun& run, const QString& stem);
// stem.png: the low 24 bits of each pixel's region id as blue, green, red; opaque.
void DumpLabelPng(const TVectorizeRun& run, const QString& stem);
// Adds "stage;ms since the run started" to the timing list when it exists.
void LogTiming(TVectorizeRun& run, const char* stage);
// Writes "00_timing.csv" when the timing list exists, and drops the list.
void SaveTiming(TVectorizeRun& run);
// The sliver decisions as "35_sliver_decisions.csv", only when there are rows.
void SaveSliverDump(const TVectorizeRun& run);

}  // namespace vectorize
