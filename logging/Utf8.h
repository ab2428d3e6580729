#pragma once

#include <QByteArray>
#include <QString>

namespace FluxLog {

// The UTF-8 form of a line, as QString::toUtf8 gives it, without a temporary
// for the plain ASCII lines that make up nearly all of the log.
void appendUtf8(QByteArray &out, const QString &text);
qint64 utf8Length(const QString &text);

} // namespace FluxLog
