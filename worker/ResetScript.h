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
