#include "ResetFolder.h"

#include "AtomicNewFile.h"
#include "Places.h"
#include "PrivateFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

ResetFolder ResetFolder::create()
{
    const FolderCheck parent = PrivateFolder::ensure(dataFolder());
    if (!parent.ok())
        return ResetFolder(parent);
    // mkdtemp: a new name, mode 0700; a name planted in advance is never used.
    QTemporaryDir dir(dataFolder() + QStringLiteral("/reset-XXXXXX"));
    if (!dir.isValid()) {
        FolderCheck none;
        none.problem = FolderCheck::CannotCreate;
        none.folder = dataFolder();
        none.message = QStringLiteral("No folder for the reset's files could be made in %1: %2.")
                           .arg(dataFolder(), dir.errorString());
        return ResetFolder(none);
    }
    const FolderCheck made = PrivateFolder::check(dir.path());
    if (!made.ok())
        return ResetFolder(made);
    dir.setAutoRemove(false);
    FolderCheck trusted = made;
    trusted.folder = QDir(dir.path()).absolutePath();
    return ResetFolder(trusted);
}

QString ResetFolder::scriptName()
{
    return QStringLiteral("reset-usr-data.bat");
}

QStringList ResetFolder::resetFileNames()
{
    return { QStringLiteral("parieddevice.conf"), QStringLiteral("wpa_supplicant.config"), scriptName() };
}

QStringList ResetFolder::adbFileNames()
{
#ifdef Q_OS_WIN
    return { QStringLiteral("adb.exe"), QStringLiteral("AdbWinApi.dll"), QStringLiteral("AdbWinUsbApi.dll") };
#else
    return {};
#endif
}

bool ResetFolder::extractResetFiles()
{
    bool ok = true;
    for (const QString &name : resetFileNames())
        ok = extractResource(name, QStringLiteral(":/res/") + name, FileKind::Data) && ok;
    return ok;
}

QString ResetFolder::adbProgram(const QString &source)
{
    const QStringList names = adbFileNames();
    if (names.isEmpty())
        return source;
    // The program first, its libraries from the resources beside it.
    bool ok = extractResource(names.first(), source, FileKind::Program);
    for (const QString &name : names.mid(1))
        ok = extractResource(name, QStringLiteral(":/res/") + name, FileKind::Data) && ok;
    return ok ? folder + QLatin1Char('/') + names.first() : QString();
}

bool ResetFolder::extractResource(const QString &name, const QString &source, FileKind kind)
{
    if (folder.isEmpty())
        return false;
    if (made.contains(name))
        return true;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    AtomicNewFile out(folder, name);
    if (!out.created().ok() || (kind == FileKind::Program && !out.setExecutable().ok()))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.write(buffer, n).ok())
            return false;
    }
    if (!out.commit().ok())
        return false;
    made << name;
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
