#pragma once
// HEIC / HEIF pictures through libheif, loaded at run time from the program's folder, the per-user
// add-on folder or the system library folder (first found wins). Also the add-on download (the
// shared protocol of assets/U_AddOnDownload). No function here throws.
#include "assets/U_AddOnDownload.h"
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>
#include <functional>

// The library file name looked for in each folder.
QString HeifLibraryName();
// Local application data + "Quillory/Heif/" (with the trailing separator).
QString HeifAddOnFolder();

bool HeifSupported();
// 1: next to the program; 2: in the add-on folder; 3: the system's library; 0: none.
int FindHeifLibrary();
// A ".heic" / ".heif" file (any case) while no library is found.
bool NeedsHeifAddOn(const QString& fileName);
bool LoadHeifLibrary();
void UnloadHeifLibrary();
// Null when the library is missing or the file cannot be decoded.
gfx::ImagePtr LoadHeifImage(const QString& fileName);
// The same over a file's bytes already read.
gfx::ImagePtr LoadHeifBytes(const QByteArray& bytes);

// The download address: the advanced settings' value (the "heifurl" setting or the build's
// address; empty: no download offered) unless a test set another.
QString HeifDownloadUrl();
void SetHeifDownloadUrlForTesting(const QString& url);
// True when the library is present and loads afterwards. Runs a local event loop: call it on a
// thread of its own (a QCoreApplication must exist). *error gets the reason of a failure.
bool HeifDownload(const TNetProgress& progress = {}, QString* error = nullptr);
// Unloads and deletes the add-on folder.
bool RemoveHeifAddOn();

// Tests point the three folders elsewhere (empty strings restore the real ones) and the digest.
void SetHeifFoldersForTesting(const QString& programDir, const QString& addOnDir, const QString& systemDir);
void SetHeifAddOnDigestForTesting(const QString& sha256Hex);
