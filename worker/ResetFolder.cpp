#include "ResetFolder.h"

#include "AtomicNewFile.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "RunFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {
const QString folderPrefix = QStringLiteral("reset-");
} // namespace

ResetFolder::ResetFolder(std::shared_ptr<RunFolder> folderRun, const FolderCheck &check)
    : run(std::move(folderRun))
    , folder(check.ok() ? check.folder : QString())
    , outcome(check)
{
}

ResetFolder ResetFolder::create()
{
    const FolderCheck parent = PrivateFolder::ensure(dataFolder());
    if (!parent.ok())
        return ResetFolder(nullptr, parent);
    // mkdtemp: a new name, mode 0700; a name planted in advance is never used.
    std::shared_ptr<RunFolder> made = RunFolder::create(dataFolder(), folderPrefix);
    if (!made->folderCheck().ok())
        return ResetFolder(nullptr, made->folderCheck());
    const FolderCheck check = PrivateFolder::check(made->path());
    if (!check.ok())
        return ResetFolder(nullptr, check);
    FolderCheck trusted = check;
    trusted.folder = QDir(made->path()).absolutePath();
    return ResetFolder(std::move(made), trusted);
}

void ResetFolder::removeAbandoned()
{
    if (PrivateFolder::check(dataFolder()).ok())
        RunFolder::removeAbandoned(dataFolder(), folderPrefix);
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

void ResetFolder::cleanupExtractedFiles(const ResetFolder &reset)
{
    if (!reset.isValid())
        return;
    // adb may still be winding down for a moment after the reset reported.
    QThread::msleep(1000);
    for (const QString &name : reset.made)
        removeExtractedFile(reset.folder, name);
    // The folder itself goes with the last copy of `reset`, its lock after it.
}
