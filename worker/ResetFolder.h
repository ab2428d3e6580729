#pragma once

#include "PrivateFolder.h"

#include <QString>
#include <QStringList>

#include <memory>

class RunFolder;

// The private folder a factory reset extracts its own files into and runs adb
// from. Each reset gets a fresh folder that only the tool's user can enter
// (0700, a new name from mkdtemp, so a name planted in advance is never
// used), under the data folder; its files are created new in it (0600), so
// nobody else can swap or alter what adb runs or pushes. The folder keeps the
// list of the files it made, for the clean-up.
//
// The folder holds the network passphrase and the pairing password. It is a
// RunFolder: held by a lock for as long as its reset and the clean-up after
// it run, so that the folder a killed or crashed run left behind (which no
// lock then holds) is removed at the next start (removeAbandoned) or reset.
//
// On Linux adb is the system program, run by its absolute path; only on
// Windows is the program (with its two libraries) carried in the resources
// and extracted beside the reset's files.
class ResetFolder
{
public:
    // No folder: isValid() is false and nothing can be extracted.
    ResetFolder() = default;

    // Makes a new folder under the data folder; an invalid one (empty path)
    // when none could be made or the data folder is not private: folderCheck() then
    // says which folder and what is wrong.
    [[nodiscard]] static ResetFolder create();
    // Removes the reset folders in the data folder that no live reset holds.
    // Every program calls it once at start.
    static void removeAbandoned();

    bool isValid() const { return !folder.isEmpty(); }
    const FolderCheck &folderCheck() const { return outcome; }
    // Copies share the folder; the last one to go removes it and lets go of its lock.
    QString path() const { return folder; }

    // The reset's own files (the two default files and the script, from
    // ":/res/"), in the order they are extracted. True when all are in place.
    bool extractResetFiles();

    // The program to start for one adb run: `source` itself on Linux; on
    // Windows the copy of `source` in this folder, extracted (with the two
    // libraries) on first use. Empty when it could not be made ready.
    QString adbProgram(const QString &source);

    // What this folder made, in the order it was made.
    QStringList extractedFiles() const { return made; }

    // The background clean-up after a reset: waits a second, deletes the
    // extracted files one by one, then the folder with anything left in it.
    static void cleanupExtractedFiles(const ResetFolder &folder);

    // The reset's own file names, and the adb files extracted on this platform
    // (none on Linux).
    static QStringList resetFileNames();
    static QStringList adbFileNames();
    static QString scriptName();

private:
    ResetFolder(std::shared_ptr<RunFolder> folderRun, const FolderCheck &check);
    // Copies `source` to folder/name as a new file and records it; true when
    // it is in place (also when this folder made it before).
    enum class FileKind { Data, Program };
    bool extractResource(const QString &name, const QString &source, FileKind kind);
    static void removeExtractedFile(const QString &folder, const QString &name);

    std::shared_ptr<RunFolder> run; // the folder and its lock
    QString folder;
    FolderCheck outcome;
    QStringList made;
};
