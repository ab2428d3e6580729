#pragma once

#include <QByteArray>
#include <QString>

// Package contents and files for the transfer and staging tests.
namespace testfiles {

// Bytes that differ from frame to frame (xorshift from `seed`), so a lost or
// repeated chunk shows in the digest.
QByteArray patternBytes(qint64 size, quint32 seed = 2463534242u);

// Writes `bytes` as the whole file; false when it could not be written entire.
bool writeFile(const QString &path, const QByteArray &bytes);

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// The MD5 digest in lower-case hex, as the description file carries it.
QByteArray md5Hex(const QByteArray &bytes);

} // namespace testfiles
