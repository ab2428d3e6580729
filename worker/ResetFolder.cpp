#include "ResetFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

namespace {

QString createUnder(const QString &parent)
{
    if (parent.isEmpty() || !QDir().mkpath(parent))
        return {};
    // QTemporaryDir makes the folder with mkdtemp: a new name, mode 0700.
    QTemporaryDir dir(parent + QStringLiteral("/reset-XXXXXX"));
    if (!dir.isValid())
        return {};
    dir.setAutoRemove(false);
    return QDir(dir.path()).absolutePath();
}

} // namespace

QString ResetFolder::create()
{
    QString folder = createUnder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (folder.isEmpty())
        folder = createUnder(QDir::tempPath());
    return folder;
}

bool ResetFolder::extractResource(const QString &folder, const QString &name, const QString &source, bool executable)
{
    if (folder.isEmpty())
        return false;
    const QString destination = folder + QLatin1Char('/') + name;
    if (QFile::exists(destination))
        return true;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(destination);
    // NewOnly: never write through a file (or link) that is already there.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool ok = out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (out.write(buffer, n) != n) {
            ok = false;
            break;
        }
    }
    out.close();
    if (ok && executable)
        ok = QFile::setPermissions(
            destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!ok || out.error() != QFileDevice::NoError) {
        QFile::remove(destination);
        return false;
    }
    return true;
}

void ResetFolder::removeExtractedFile(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return;
    if (QFile::remove(folder + QLatin1Char('/') + name))
        qDebug() << "File removed successfully";
    else
        qDebug() << "Failed to remove the file";
}

void ResetFolder::cleanupExtractedFiles(const QString &folder, const QStringList &names)
{
    if (folder.isEmpty())
        return;
    // adb may still be winding down for a moment after the reset reported.
    QThread::msleep(1000);
    for (const QString &name : names)
        removeExtractedFile(folder, name);
    QDir(folder).removeRecursively();
}

QString ResetFolder::adbProgramName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("adb.exe");
#else
    return QStringLiteral("adb");
#endif
}

QStringList ResetFolder::adbFileNames()
{
#ifdef Q_OS_WIN
    return { QStringLiteral("adb.exe"), QStringLiteral("AdbWinApi.dll"), QStringLiteral("AdbWinUsbApi.dll") };
#else
    return { QStringLiteral("adb") };
#endif
}
