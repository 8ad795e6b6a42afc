#pragma once
// Per-user folders. HOME and the XDG variables are read on every call, so tests can point
// them at a temporary folder.
#include <QString>

namespace platform {

// The user's documents folder: XDG_DOCUMENTS_DIR, else the entry of user-dirs.dirs, else ~/Documents.
QString DocumentsDir();
// The local application data folder: XDG_DATA_HOME, else ~/.local/share.
QString LocalAppDataDir();
// The folder of the running executable.
QString ProgramDir();
// Joins path pieces with '/'.
QString JoinPath(const QString& a, const QString& b);

}  // namespace platform
