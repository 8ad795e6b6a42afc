#pragma once
// The user's preferences: name=value lines in Documents/Quillory/settings.txt, loaded on first use
// and rewritten in full after every change. Names match without regard to case; the first line with
// a name counts. Safe to call from any thread.
#include <QString>
#include <QStringList>

QString SettingsFileName();
void LoadSettings();
// False when the file could not be written (the old one is then kept) or was unreadable when loaded.
bool SaveSettings();
QString GetSetting(const QString& name, const QString& defaultValue = QString());
// An empty value removes the setting.
void SetSetting(const QString& name, const QString& value);

// Decodes settings-file bytes: a byte-order mark picks UTF-8 or UTF-16; else valid UTF-8; else Latin-1.
QString DecodeSettingsText(const QByteArray& bytes);

// Forgets everything loaded, so the next access reads the file again (tests only).
void ResetSettingsForTesting();
