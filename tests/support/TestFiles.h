#pragma once

#include "Staging.h"

#include <QByteArray>
#include <QString>

// Package contents and files for the transfer and staging tests.
namespace testfiles {

// Bytes that differ from frame to frame (xorshift from `seed`), so a lost or
// repeated chunk shows in the digest.
QByteArray patternBytes(qint64 size, quint32 seed = 2463534242u);

// A firmware package of `size` bytes (at least the signature's six): the 7z
// signature, then patternBytes.
QByteArray packageBytes(qint64 size, quint32 seed = 2463534242u);

// Writes `package` at `chosenPath` and stages it into `folder` (the update
// folder unless given) as the window does; false when either failed.
bool stagePackage(const QString &chosenPath, const QByteArray &package, const QString &folder = QString());

// The two files in the update folder, as the window stages them (by
// stagePackage or by hand): what a test hands the worker with its upgrade.
StagedPackage windowPackage();

// Writes `bytes` as the whole file; false when it could not be written entire.
bool writeFile(const QString &path, const QByteArray &bytes);

// Writes `bytes` as the whole file at `path`, making its folder as needed:
// `path`, or empty when it could not be written entire. For a file named on
// a command line or in a dialog's answer.
QString placeFile(const QString &path, const QByteArray &bytes);

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString &path);

// The MD5 digest in lower-case hex, as the description file carries it.
QByteArray md5Hex(const QByteArray &bytes);

} // namespace testfiles
