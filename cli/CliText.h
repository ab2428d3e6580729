#pragma once

// The command line's sentences and labels: written in English here and
// looked up in the window's catalogue (res/zh.ts, context "CommandLine") for
// the interface language, as the window's texts are. Command words, option
// names and JSON keys are never passed through it.

#include <QCoreApplication>
#include <QString>

inline QString cliText(const char *english)
{
    return QCoreApplication::translate("CommandLine", english);
}
