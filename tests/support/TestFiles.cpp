/*
 * Makes repeatable package contents and writes, stages, reads and digests files for tests. The
 * same size and seed give the same bytes, so a test can rebuild what it expects instead of keeping
 * a copy.
 */
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testfiles {

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 x = seed;
    for (int i = 0; i < bytes.size(); ++i) {
        // A seed of 0 stays 0 through each step and would give only zero bytes.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

QByteArray packageBytes(qint64 size, quint32 seed)
{
    static const char signature[] = { '7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C };
    // A size below six is raised to six, so the signature replaces bytes in place and the length
    // stays as made.
    QByteArray bytes = patternBytes(qMax(size, qint64(sizeof signature)), seed);
    bytes.replace(0, int(sizeof signature), signature, int(sizeof signature));
    return bytes;
}

bool stagePackage(const QString &chosenPath, const QByteArray &package, const QString &folder)
{
    // Staging runs only after the whole package was written.
    return writeFile(chosenPath, package)
        && Staging::stage(chosenPath, folder.isEmpty() ? updateFolder() : folder).ok();
}

StagedPackage windowPackage()
{
    return StagedPackage::inFolder(updateFolder());
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString placeFile(const QString &path, const QByteArray &bytes)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFile(path, bytes) ? path : QString();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace testfiles
