#pragma once
// The eraser network: finds, loads and runs the optional inpainting add-on (model and runtime
// library) through the runtime's C interface, decides where the network's result replaces the
// classical fill, and downloads, installs and removes the add-on. Without the add-on, or after any
// failure, every entry answers "no network result" and the eraser works classically, silently.
// A broken installation is tried once per run of the program (until an install or removal).
#include "assets/U_AddOnDownload.h"
#include "editing/U_EraserGeometry.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

// A runtime call that answered with an error status; carries the runtime's message.
class ENet : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool EraserNetSupported();
// "migan_pipeline_v2.onnx", and the runtime library's file names, first preferred.
QString EraserModelName();
QStringList EraserRuntimeNames();
// Local application data + "Quillory/EraserNN/".
QString EraserUserModelDir();
// The program's "EraserNN" folder, the program folder, the per-user folder (trailing separators).
QStringList EraserSearchDirs();
// 1: model installed with the program (first two folders); 2: a downloaded add-on (model and
// runtime library in the per-user folder); 0: none. A per-user model without the runtime beside it
// is passed over.
int FindEraserModel();

// 0 not tried, 1 ready, 2 failed (no further attempt until unloaded).
int EraserRuntimeState();
// Releases the runtime's objects, frees the library and returns to "not tried". Callers hold the
// idle wait (RunWhenEraserIdle) so no inference uses what is freed.
void UnloadEraserRuntime();
// Inferences running now.
int EraserInferencesRunning();

// The network's fill of the hole (W x H words: hole pixels from the network with alpha 255, known
// pixels as given), or empty when there is no network result.
TPixels EraserInpaint(const TPixels& pixels, const TBytes& hole, int W, int H);
// Puts the network's result where the classical fill shows an edge the network does not; b is the
// hole width.
void RefineWithNetwork(TPixels& pixels, const TPixels& net, const TBytes& hole, int W, int H, int b);
// Runs procedure under the eraser lock once no inference runs; up to tries attempts 100 ms apart.
// True when it ran.
bool RunWhenEraserIdle(const std::function<void()>& procedure, int tries);

// Downloads, verifies and installs the add-on into the per-user folder; true when it is installed
// (at once when it already is). Runs a local event loop: call it on a thread of its own.
bool NetDownload(const TNetProgress& progress = {}, QString* error = nullptr);
// Unloads the runtime once idle and deletes the per-user folder; true when that ran (also when
// there was no folder).
bool NetRemove();
// The unpack-and-move step, the key file last.
bool InstallEraserArchive(const QString& archive, const QString& folder, const QString& keyFile,
                          QString* error = nullptr);

// Tests point the folders elsewhere (empty strings restore the real ones; the runtime is unloaded)
// and set the download's address and digest (cleared by the second call).
void SetEraserFoldersForTesting(const QString& programDir, const QString& userDir, const QString& systemDir);
void SetEraserDownloadForTesting(const QString& url, const QString& digest);
void ClearEraserDownloadForTesting();
