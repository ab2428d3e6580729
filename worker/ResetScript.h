#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The factory-reset script: one adb command per line, in the form
// ".\adb.exe <command word> <arguments...>", where ".\" stands for the folder
// the reset's files were extracted to. Pure, so the fuzz target can call it.
struct ResetScriptLine
{
    QString text; // the line, trimmed
    QString command; // the adb command word; empty when the line has fewer than two words
    QStringList arguments; // the remaining words, ".\" replaced by the folder

    bool isRunnable() const { return !command.isEmpty(); }
};

// Splits the script (bytes up to the first NUL, as UTF-8) at line feeds and
// returns its non-empty lines in order. `folder` is the folder's path in the
// platform's form, without a trailing separator.
QVector<ResetScriptLine> parseResetScript(const QByteArray &script, const QString &folder);

// Whether the dongle's read-back of its Wi-Fi settings (what "cat ... | grep
// ssid" printed) shows the settings file just pushed: every line of that file
// holding "ssid" is a line of the read-back, blanks at either end aside. A
// file without such a line gives nothing to compare, so it is never shown.
bool readBackShowsPushed(const QByteArray &pushedSettings, const QString &readBack);

// The line of an adb run's output that says what went wrong: the first line
// of standard error, then of standard output, that reports an error. adb's
// notices about starting its server ("* daemon not running; starting now at
// tcp:5037") report none. Without such a line, the first line that is not a
// notice, else the first line with text; empty for no text at all.
QString adbErrorLine(const QString &standardError, const QString &standardOutput);
