#pragma once

#include <QByteArray>
#include <QString>

// Text from outside (a file's name, the dongle's and adb's texts, a USB
// descriptor) as the tool keeps it and shows it.
//
// A file name is bytes, which need not be UTF-8 (a name made on another
// system, or on purpose). Taken as the system gives it, each byte that is not
// part of a UTF-8 character is kept as the code unit U+DC80..U+DCFF (a lone
// low surrogate, which decoding UTF-8 never gives), so that the name reaches
// the file system unchanged and can be shown as \xNN. QFile's own conversion
// would turn such bytes into U+FFFD, another name.

// The name's bytes as such a text.
QString localPathFromBytes(const QByteArray &bytes);
// The bytes of a name made by localPathFromBytes (or any text: UTF-8).
QByteArray localPathBytes(const QString &path);
// Whether `text` holds a byte that was not part of a UTF-8 character.
bool hasStrayBytes(const QString &text);

// Outside text for people, one or more lines: control characters (C0, DEL,
// C1) but the line feed written as \xNN, the stray bytes of a name as the
// bytes they were (\xNN) and any other lone surrogate as U+FFFD, so that it
// can neither act on a terminal nor hide what it holds.
QString escapedLines(const QString &text);
// The same for a field of one line: line feeds and carriage returns are
// escaped too, so that the text cannot forge a line of its own.
QString escapedLine(const QString &text);
// Valid Unicode for a structured output (JSON): the stray bytes of a name as
// the text \xNN, other lone surrogates as U+FFFD; everything else unchanged.
QString wellFormedText(const QString &text);
