#pragma once
// Script files on disk: decoding what others wrote, writing our own, and importing the files and
// zip archives the user picks. Files come from outside: only regular files are read, every file
// and archive entry is capped, and archive entry names serve only as display names.
#include "scripting/U_ScriptLibrary.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// Archives larger than this are not opened.
constexpr qint64 kMaxScriptArchiveBytes = 64LL * 1024 * 1024;
// At most this many archive entries are examined, and this many scripts taken from one archive.
constexpr int kMaxScriptArchiveEntries = 10000;
constexpr int kMaxScriptsPerArchive = 1000;

// Text of a script file: by its byte-order mark (UTF-8, UTF-16, UTF-32) when it has one, else
// UTF-8, each byte that does not begin a valid UTF-8 sequence read as Latin-1.
QString DecodeScriptBytes(const QByteArray& Bytes);
// UTF-8 without byte-order mark.
QByteArray EncodeScriptText(const QString& Text);
// Writes the text atomically; empty on success, else the reason.
QString SaveScriptFile(const QString& Path, const QString& Text);

struct TScriptImport {
    std::vector<TScriptEntry> Entries;
    QStringList Skipped;  // "name: reason" for each file or entry left out
};
// Imports the chosen files: ".zip" (any case) as archives of ".qls" entries (platform debris
// under "__MACOSX/" or named "._*" left out), everything else as one script text each.
TScriptImport ImportScriptFiles(const QStringList& Paths);
// The ".qls" entries of a user archive, in archive order.
void ImportScriptArchive(const QByteArray& Zip, const QString& ArchiveName, TScriptImport& Out);
