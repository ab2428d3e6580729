#pragma once

#include <QString>
#include <QVariant>

// The window's own settings ("settings.ini": the folder and name of the last
// chosen package), kept in the per-user config folder
// (QStandardPaths::AppConfigLocation), whatever folder the tool was started
// from: a menu start has the home folder as working folder, and a file there
// is the user's own.
//
// The file is used only in a config folder nobody else can write to, and
// only when it is a regular file or absent: never through a symbolic link
// (QSettings would rewrite the link's target as INI). A refused file reads
// as empty and is not written; the log says why.
namespace UserSettings {

// "settings.ini" in the config folder.
QString path();
// The stored value, or an invalid QVariant when missing or refused.
QVariant value(const QString &key);
// False when the file was refused or could not be written.
bool setValue(const QString &key, const QVariant &value);
// Several keys in one write of the file (one rename instead of one per key).
bool setValues(const QVariantMap &values);

} // namespace UserSettings
