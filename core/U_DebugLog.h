#pragma once
// Optional diagnostic log, written only when the command line holds "--debug-log": one line per
// entry, "hh:nn:ss.zzz", two blanks, the text, CR LF, appended to Documents/Quillory_debug.log.
// Never throws; safe from any thread.
#include <QString>
#include <QStringList>
#include <exception>

bool IsDebugLogRequested(const QStringList& args);  // args[0] is the program
bool IsDebugLogRequested();                          // the process's own command line
bool DebugLogEnabled();
QString DebugLogFileName();
void DebugLog(const QString& text);
// printf-style formatting; entries whose format fails are dropped.
void DebugLogFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLogException(const QString& where, const std::exception& e);
void DebugLogException(const QString& where, const QString& className, const QString& message);

// The class name an exception reports in the log and in messages.
QString ExceptionClassName(const std::exception& e);

void SetDebugLogEnabledForTesting(bool on);
