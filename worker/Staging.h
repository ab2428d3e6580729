#pragma once

#include "Places.h"
#include "PrivateFolder.h"

#include <QString>

#include <atomic>
#include <functional>

// The staging of a firmware package into an update folder before an upgrade.

// The folder this process stages into and the worker sends from: the update
// folder unless set. The command line sets a private folder of its own run,
// so that two upgrades never share staged files. Process-wide, any thread.
void setStagingFolder(const QString &folder);
QString stagingFolder();

// Writes "rk1126.ini" in `folder` (the update folder unless given; made when
// missing, used only when private) as a new file put in place by a rename, so
// nothing already there is written through. Returns false when it could not
// be written.
bool writeUpdateIni(const QString &digest, const QString &folder = updateFolder());

// The outcome of one staging, tested by every caller.
struct StagingResult
{
    enum Error {
        NoError,
        PackageMissing, // nothing at the chosen path (a dangling link included)
        NotRegularFile, // a folder, FIFO, device or socket
        NotFirmwarePackage, // no 7z signature at its start (an empty file included)
        ReadFailed, // could not be opened or read to its end
        WriteFailed, // the staged copy or its description could not be written
        FolderUntrusted, // the folder (or the data folder above it) is not private: `folder` says how
        Cancelled,
    };

    Error error = NoError;
    // One English sentence naming the file, for the log and the command line.
    QString message;
    // The staged package, its MD5 digest (lower-case hex) and its size; set on success.
    QString stagedPath;
    QString md5;
    qint64 size = 0;
    // With FolderUntrusted: the folder that failed its check and how.
    FolderCheck folder;

    bool ok() const { return error == NoError; }
};

class Staging
{
public:
    static const char packageName[]; // "rk1126_update.7z"
    static const char descriptionName[]; // "rk1126.ini"

    // Called after each block with the bytes staged so far and the package's size.
    using Progress = std::function<void(qint64 staged, qint64 total)>;

    // Stages `package` into `folder` as packageName with descriptionName beside
    // it. The package is opened once (never blocking, so a FIFO cannot hang
    // it), must be a regular file that starts with the 7z signature, and is
    // read in large blocks, each fed to the digest and written to a new file
    // that replaces the earlier staging only once whole: the digest is of
    // exactly the bytes staged. `cancel`, when given, is looked at between
    // blocks; a cancelled or failed staging leaves no package in the folder.
    // Only a private folder is staged into (PrivateFolder::ensure).
    // Safe to run on any thread.
    static StagingResult stage(const QString &package, const QString &folder, const Progress &progress = {},
        const std::atomic_bool *cancel = nullptr);
};
