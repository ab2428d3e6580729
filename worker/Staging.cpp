#include "Staging.h"

#include "FluxLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
// Owner read and write only. Set before the removal so that a read-only copy
// left from an earlier run can be replaced (Windows will not remove one), and
// on the new copy so that no other local user can swap the package between
// staging and sending.
constexpr QFileDevice::Permissions stagedPermissions
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Large enough to keep the digest quick, small enough to keep memory flat.
constexpr qint64 digestChunkSize = 64 * 1024;
} // namespace

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

QString updateFolder()
{
    const QString path = dataFolder() + QStringLiteral("/update/");
    // One level only: the data folder itself is made at start-up.
    if (!QDir(path).exists())
        QDir().mkdir(path);
    return path;
}

int copyFileToLocaltion(const QString &sourceString, const QString &filename)
{
    FLOG_DEBUG() << "MainWindow::copyFileToLocaltion"
                 << " filename " << filename << " sourceString " << sourceString;
    const QString destination = updateFolder() + filename;

    QFile::setPermissions(destination, stagedPermissions);
    if (!QFile::remove(destination)) {
        // Nothing to remove is fine; something that stays in the way is not.
        const QFileInfo left(destination);
        if (left.exists() || left.isSymLink())
            return -1;
    }
    if (!QFile::copy(sourceString, destination))
        return -1;
    QFile::setPermissions(destination, stagedPermissions);

    // A copy that came out short would be sent to the dongle as the package.
    if (QFileInfo(destination).size() != QFileInfo(sourceString).size())
        return -1;
    return 0;
}

QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray chunk(int(digestChunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(chunk.data(), digestChunkSize);
        if (count < 0)
            return {};
        if (count == 0)
            break;
        hash.addData(chunk.constData(), int(count));
    }
    if (file.error() != QFileDevice::NoError)
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool writeUpdateIni(const QString &digest)
{
    QSettings ini(updateFolder() + QStringLiteral("rk1126.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("rk1126_update.7z"), digest);
    ini.setValue(QStringLiteral("Processor"), QStringLiteral("rk1126"));
    ini.sync();
    return ini.status() == QSettings::NoError;
}
