#pragma once
// The update check without windows: the version texts, the request for the newest version number
// and what the main window shows for it. The answer is only ever read as a version number.
#include <QString>

namespace update {

// This program's version, as the splash window shows it.
inline constexpr const char* kProgramVersion = "4.70";
inline constexpr int kConnectTimeoutMs = 5000;
inline constexpr int kResponseTimeoutMs = 5000;
inline constexpr qint64 kMaxAnswerBytes = 4096;

// Trimmed, cut before the first "_" (or, when there is none, the first blank).
QString CleanVersionText(const QString& text);
// "major.minor" with an optional leading "v"/"V"; both parts decimal integers.
bool ParseVersion(const QString& text, int& major, int& minor);
// Minor numbers compare as integers: 4.8 is older than 4.70.
bool IsNewer(int major, int minor, int thanMajor, int thanMinor);

// "https://<host>/tessane_version.txt" for the host the build was given; empty when it has none,
// and then no request is ever made.
QString VersionFileUrl();
// The maker's home page the panel's button opens (a constant of the build, never the answer).
QString WebSiteUrl();
// Tests point the check at their own server (an https address); empty restores the build's.
void SetVersionFileUrlForTesting(const QString& url);

enum class TUpdateShow { Nothing, Panel, Notice };
struct TUpdateResult {
    TUpdateShow show = TUpdateShow::Nothing;
    bool failed = false;  // the notice says the check did not work
    QString localVersion, remoteVersion;
};

// What a check gives for an answer: ok is false when there was no usable answer (no address,
// no connection, a time-out, a status other than 200, a body over the cap).
TUpdateResult Evaluate(bool manual, bool ok, const QString& body);
// The request and Evaluate; blocks (run it on a worker thread).
TUpdateResult CheckNow(bool manual);

}  // namespace update
