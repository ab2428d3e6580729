#pragma once

// Runs fluxmender-usbmon and the replay of a recording for the capture tests.

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace captures {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Run run(const QString &program, const QStringList &arguments, const QString &folder = QString())
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline Run usbmon(const QStringList &arguments)
{
    return run(QStringLiteral(FLUX_USBMON), arguments);
}

inline QString capture(const QString &name)
{
    return QStringLiteral(FLUX_CAPTURES "/") + name;
}

inline QList<QJsonObject> readLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
    return lines;
}

inline QByteArray reportOf(const QJsonObject &line)
{
    QByteArray bytes = QByteArray::fromHex(line.value(QStringLiteral("hex")).toString().toLatin1());
    bytes.append(QByteArray(qMax(0, line.value(QStringLiteral("len")).toInt() - bytes.size()), '\0'));
    return bytes;
}

} // namespace captures
