#include "UserSettings.h"

#include "FluxLog.h"
#include "Places.h"
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace {

// Empty when the file may be used, else why not (one sentence).
QString refusal(const QString &file)
{
    const FolderCheck folder = PrivateFolder::ensure(QFileInfo(file).absolutePath());
    if (!folder.ok())
        return folder.message;
    struct stat info = {};
    if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
        return QString(); // absent: QSettings makes it new
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a symbolic link; it is neither read nor written.").arg(file);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file; it is neither read nor written.").arg(file);
    return QString();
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
    const QString problem = refusal(file);
    if (!problem.isEmpty()) {
        FLOG_WARN() << "UserSettings " << problem;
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
    const QString problem = refusal(file);
    if (!problem.isEmpty()) {
        FLOG_WARN() << "UserSettings " << problem;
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
