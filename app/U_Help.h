#pragma once
// The help pages: built into the program as a zip archive, unpacked into the user's documents
// folder and opened in the browser; the web page when that fails.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

// Opens a page in the user's browser (tests replace it).
extern std::function<void(const QUrl& url)> OpenUrlFn;

// The help web page used when the built-in pages cannot be unpacked.
QUrl HelpWebUrl();
// The help archive built into the program; empty when missing.
QByteArray EmbeddedHelpArchive();
// Documents/Quillory/Help.
QString HelpFolder();
// Unpacks every entry of the archive into folder, overwriting earlier copies, and answers the path
// of its index.html. Empty on any failure: not an archive, an entry name that would leave the
// folder, a damaged entry, a folder that cannot be written, no index.html.
QString ExtractHelpArchive(const QByteArray& zip, const QString& folder);
// Unpacks the built-in pages into HelpFolder() and opens them; the web page on failure.
void ShowHelp();
