#include "ResetFolder.h"

#include "NewFile.h"
#include "PrivateFolder.h"
#include "RunFolder.h"
#include "Staging.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {
const QString folderPrefix = QStringLiteral("reset-");
} // namespace

ResetFolder::ResetFolder(std::shared_ptr<RunFolder> folderRun)
    : run(std::move(folderRun))
    , folder(QDir(run->path()).absolutePath())
{
}

ResetFolder ResetFolder::create(QString *problem)
{
    const FolderCheck parent = PrivateFolder::ensure(dataFolder());
    if (!parent.ok()) {
        if (problem)
            *problem = parent.message;
        return {};
    }
    // mkdtemp: a new name, mode 0700; a name planted in advance is never used.
    QString why;
    std::shared_ptr<RunFolder> made = RunFolder::create(dataFolder(), folderPrefix, &why);
    if (!made) {
        if (problem)
            *problem = why;
        return {};
    }
    const FolderCheck check = PrivateFolder::check(made->path());
    if (!check.ok()) {
        if (problem)
            *problem = check.message;
        return {};
    }
    return ResetFolder(std::move(made));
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
        ok = extractResource(name, QStringLiteral(":/res/") + name, false) && ok;
    return ok;
}

QString ResetFolder::adbProgram(const QString &source)
{
    const QStringList names = adbFileNames();
    if (names.isEmpty())
        return source;
    // The program first, its libraries from the resources beside it.
    bool ok = extractResource(names.first(), source, true);
    for (const QString &name : names.mid(1))
        ok = extractResource(name, QStringLiteral(":/res/") + name, false) && ok;
    return ok ? folder + QLatin1Char('/') + names.first() : QString();
}

bool ResetFolder::extractResource(const QString &name, const QString &source, bool executable)
{
    if (folder.isEmpty())
        return false;
    if (made.contains(name))
        return true;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    NewFile out(folder, name);
    if (executable && !out.setExecutable())
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!out.write(buffer, n))
            return false;
    }
    if (!out.commit())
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
