#pragma once
// The fourteen interface languages: their codes and export file names, the system language's code
// and the developer's export of the language lists as text files.
#include <QString>
#include <QStringList>
#include <array>

class QLocale;
class TForm1;

struct TInterfaceLanguage {
    const char* Code;
    const char* ExportFile;  // in the order the export writes them
};

// Popup and look-up order: zh, de, en, es, fr, it, ja, ko, nl, pl, pt, ru, tr, uk.
const std::array<const char*, 14>& InterfaceLanguageCodes();
// Export order, with the file names.
const std::array<TInterfaceLanguage, 14>& InterfaceLanguageFiles();
bool IsInterfaceLanguage(const QString& code);

// The code of a user-interface language identifier ("pt-BR", "de_DE", "zh-Hans-CN"): its first two
// letters when they name one of the fourteen, else "en".
QString LanguageCodeOf(const QString& identifier);
// The same for the first user-interface language of a locale.
QString SystemLanguageCode(const QLocale& locale);

// The nearest folder "Languages" at or above Folder; a folder that is a symbolic link is passed
// over. Empty when there is none.
QString FindLanguagesFolder(const QString& folder);
// Writes the fourteen lists into Folder, each line followed by CR LF, UTF-8 without a byte-order
// mark. Refuses (writing nothing) when one of the file names is a symbolic link. Empty on success,
// else the reason.
QString WriteLanguageFiles(const QString& folder);

// Ctrl+Shift+L: the developer's export into the nearest "Languages" folder above the program.
void InstallLanguageCommands(TForm1& form);
