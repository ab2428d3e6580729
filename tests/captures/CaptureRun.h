/*
 * Starts child programs with the system environment, builds paths under FLUX_CAPTURES, and reads a
 * written recording back as one JSON object per non-empty line; a file that cannot be opened gives
 * an empty list.
 */
#pragma once

// Runs fluxmender-usbmon and the replay of a recording for the capture tests.

#include "CliProcess.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace captures {

using Run = cliprocess::Result;

inline Run run(const QString &program, const QStringList &arguments)
{
    return cliprocess::run(program, arguments, QProcessEnvironment::systemEnvironment(), QString(), 90000);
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
    // The hex may be shorter than the report: a len of 1024 with 10 bytes of hex gets 1014 zero
    // bytes appended. qMax keeps a missing or smaller len from giving a negative count.
    bytes.append(QByteArray(qMax(0, line.value(QStringLiteral("len")).toInt() - bytes.size()), '\0'));
    return bytes;
}

} // namespace captures
