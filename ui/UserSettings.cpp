#include "UserSettings.h"

#include "FileTarget.h"
#include "FluxLog.h"
#include "Places.h"
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

// Whether settings.ini may be read and written: an enum and one sentence.
struct SettingsFileCheck
{
    enum Problem { Usable, FolderRefused, SymbolicLink, NotRegularFile };
    Problem problem = Usable;
    QString message;
    bool ok() const { return problem == Usable; }
};

SettingsFileCheck checkSettingsFile(const QString &file)
{
    SettingsFileCheck check;
    const FolderCheck folder = PrivateFolder::ensure(QFileInfo(file).absolutePath());
    if (!folder.ok()) {
        check.problem = SettingsFileCheck::FolderRefused;
        check.message = folder.message;
        return check;
    }
    // Absent: QSettings makes it new.
    const FileTargetCheck target = checkFileTarget(file);
    if (target.kind == FileTargetCheck::SymbolicLink) {
        check.problem = SettingsFileCheck::SymbolicLink;
        check.message = QStringLiteral("%1 is a symbolic link; it is neither read nor written.").arg(file);
    } else if (!target.ok()) {
        check.problem = SettingsFileCheck::NotRegularFile;
        check.message = QStringLiteral("%1 is not a regular file; it is neither read nor written.").arg(file);
    }
    return check;
}

} // namespace

namespace UserSettings {

QString path()
{
    return QDir(configFolder()).filePath(QStringLiteral("settings.ini"));
}

QVariant value(const QString &key)
{
    const QString file = path();
    const SettingsFileCheck check = checkSettingsFile(file);
    if (!check.ok()) {
        FLOG_WARN() << "UserSettings " << check.message;
        return QVariant();
    }
    return QSettings(file, QSettings::IniFormat).value(key);
}

bool setValue(const QString &key, const QVariant &value)
{
    return setValues({ { key, value } });
}

bool setValues(const QVariantMap &values)
{
    const QString file = path();
    const SettingsFileCheck check = checkSettingsFile(file);
    if (!check.ok()) {
        FLOG_WARN() << "UserSettings " << check.message;
        return false;
    }
    // QSettings writes a new file beside it and renames it into place.
    QSettings settings(file, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace UserSettings
