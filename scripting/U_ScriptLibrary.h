#pragma once
// The built-in script library: a zip archive of .qls scripts compiled into the program, read in
// archive order. Entry names serve only as display names ("Triple_Watercolor.qls" is shown as
// "Triple Watercolor"); nothing is ever extracted to disk.
#include <QByteArray>
#include <QString>
#include <vector>

// One built-in or user script.
struct TScriptEntry {
    QString Name;
    QString Text;
    bool BuiltIn = false;
};

// The largest script entry read from an archive.
constexpr qint64 kMaxScriptEntryBytes = 1024 * 1024;

// The compiled-in archive's bytes.
QByteArray BuiltinScriptsArchive();
// Every entry of a script archive whose extension is ".qls" in any case, in archive order; other
// entries, damaged ones and ones over the cap are skipped. Never throws.
std::vector<TScriptEntry> ReadScriptArchive(const QByteArray& Zip, bool BuiltIn);
// The built-in scripts (writes their count to the debug log).
std::vector<TScriptEntry> LoadEmbeddedScripts();
// "Folder/My_Script.qls" -> "My Script".
QString ScriptDisplayName(const QString& EntryName);
