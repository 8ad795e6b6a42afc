#pragma once
// The look-up-table library without a window: its list (built-in tables, tables read from zip
// archives earlier in the run, ".cube" files), the selected table that "Select" hands back, the
// preview's parse cache and its generations. Tables are read and mapped by the one ".cube" reader
// of the photo effects.
#include "effects/photo/U_CubeReader.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

// Every table read from a zip archive in this run, in the order read (user-interface thread).
std::vector<std::pair<QString, QByteArray>>& LoadedZipLUTs();
void ClearLoadedZipLUTsForTesting();

// A built-in table by name (ignoring case); empty when there is none.
QByteArray ReadEmbeddedLUT(const QString& name);
// A ".cube" file's bytes; empty when the path is empty, the file is missing or cannot be read.
QByteArray ReadLUTFile(const QString& path);

class TLUTLibrary {
public:
    enum class TKind { BuiltIn, File, Zip };
    struct TEntry {
        QString Name;
        TKind Kind = TKind::BuiltIn;
        QString Path;     // File
        QByteArray Data;  // Zip
    };

    // Lists the built-in tables and those of LoadedZipLUTs, then selects the current table as the
    // main window holds it (name, bytes, path).
    void Initialize(const QString& name, const QByteArray& data, const QString& path);
    // Selects an entry and its table; false (nothing changes) for no entry or the selected one.
    bool Select(int index);
    // Adds the chosen files (".zip" archives and any other file as a ".cube" file); returns the
    // index of the last entry added, -1 for none.
    int AddFiles(const QStringList& paths);
    // Reads the ".cube" entries of a zip archive not read before (by name, ignoring case) into
    // LoadedZipLUTs and the list; returns the last entry added, -1 for none.
    int LoadZipLUTs(const QString& path);

    const std::vector<TEntry>& Entries() const { return FEntries; }
    int Selected() const { return FSelected; }
    const QString& SelectedName() const { return FSelectedLUTName; }
    const QByteArray& SelectedData() const { return FSelectedLUTData; }
    const QString& SelectedPath() const { return FSelectedFilePath; }

    // The parse cache key: kind and identity (path, or the bytes' digest), never a name alone.
    QString CacheKey() const;
    // The selected table parsed (once per key); null when it is not a valid table.
    std::shared_ptr<const TCubeTable> ParsedTable();
    int ParseCount() const { return FParseCount; }

    // Preview generations: Begin advances and returns the new one; a result is taken only when
    // its generation is still the newest.
    int BeginPreview() { return ++FPreviewGeneration; }
    bool IsNewest(int generation) const { return generation == FPreviewGeneration; }

private:
    int AddEntry(TEntry e);
    std::vector<TEntry> FEntries;
    int FSelected = -1;
    QString FSelectedLUTName, FSelectedFilePath;
    QByteArray FSelectedLUTData;
    QString FParsedLUTKey;
    std::shared_ptr<const TCubeTable> FParsed;
    int FParseCount = 0;
    int FPreviewGeneration = 0;
};
