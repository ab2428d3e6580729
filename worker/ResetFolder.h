#pragma once

#include <QString>
#include <QStringList>

// The private folder a factory reset extracts its files into and runs adb
// from. Each reset gets a fresh folder that only the tool's user can enter
// (0700), under the data folder; the files are created new in it (0600, 0700
// for programs), so nobody else can swap or alter what adb runs or pushes.
class ResetFolder
{
public:
    // Creates a new folder; returns its absolute path, or an empty string when
    // no folder could be made.
    static QString create();

    // Copies `source` (a resource path or a file) to folder/name unless that
    // file is already there. Returns true when the file is in place.
    static bool extractResource(const QString &folder, const QString &name, const QString &source, bool executable);

    // Deletes folder/name and reports the outcome on Qt's debug channel.
    static void removeExtractedFile(const QString &folder, const QString &name);

    // The background clean-up after a reset: waits a second, deletes the
    // extracted files one by one, then the folder with anything left in it.
    static void cleanupExtractedFiles(const QString &folder, const QStringList &names);

    // The adb program's name on this platform and the files that go with it.
    static QString adbProgramName();
    static QStringList adbFileNames();
};
