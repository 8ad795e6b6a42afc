#pragma once
// Parameter files (".qly"): the slider values of every effect, one section per effect. Reading
// accepts format versions 1 and 2 and the numbered-block layout of the 3.x generation, which is
// converted to today's effect numbers. No widget here: the main window, scripts and tests share it.
#include "core/U_WorkState.h"
#include "painters/U_MapSlider.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

constexpr int kParamFileVersion = 2;
// Larger files are refused before they are read: a real one is a few kilobytes.
constexpr qint64 kMaxParamFileBytes = 4 * 1024 * 1024;

// A parameter file that cannot be read or written; what() is the message for the user (UTF-8).
class EParamFileError : public std::runtime_error {
public:
    explicit EParamFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// MapSlider (a slider value 0..100 onto 0..255, slider value B giving A) is the bridges' own.
// The smallest slider value whose MapSlider result lies closest to x.
int InverseMapSlider(int x, int A, int B);

// The whole file as written: UTF-8 with a byte-order mark, CR LF line ends, named sliders only.
QByteArray ParameterFileBytes(const TParamTable& params);
// Writes through a temporary file that replaces the target only when complete. Throws
// EParamFileError.
void WriteParameterFile(const QString& fileName, const TParamTable& params);

struct TLegacyConversion {
    int Count = 0;           // conversions written
    int SelectedEffect = -1; // new effect number of the old selected effect, or -1
    QString Message;         // the translated report for the user
};
// True when the lines have the 3.x numbered-block layout.
bool IsLegacyParameterLayout(const QStringList& lines);
// Converts the 3.x layout into params.
TLegacyConversion ConvertLegacyParameters(const QStringList& lines, TParamTable& params);

struct TParamFileLoad {
    bool Legacy = false;
    TLegacyConversion Conversion;  // when Legacy
};
// Applies a file's bytes to params. Throws EParamFileError for an unsupported version or a file
// too large; params is then unchanged.
TParamFileLoad ApplyParameterFileBytes(const QByteArray& bytes, TParamTable& params);
// Reads and applies a file. Throws EParamFileError when it cannot be read; a missing file is not
// an error (returns false, nothing changes).
bool ApplyParameterFile(const QString& fileName, TParamTable& params, TParamFileLoad* result = nullptr);
