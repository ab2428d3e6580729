#pragma once

#include <QString>

// The outcome of checking a folder the tool writes into.
struct FolderCheck
{
    enum Problem {
        Trusted,
        SymbolicLink, // a link, whatever it points to
        NotAFolder, // something else is in the way
        NotOwned, // owned by another user
        WritableByOthers, // group or others may write to it
        CannotCreate, // missing and could not be made
        Unknown, // the system names no such folder for this user (no runtime folder)
    };

    Problem problem = Trusted;
    QString folder; // the folder that failed (or the one checked)
    QString message; // one English sentence naming the folder and what is wrong

    bool ok() const { return problem == Trusted; }
};

// The folders the tool writes into (the data folder, the update folder, the
// reset folders, the log folders, the runtime folder; Places.h) are used only when they are real
// directories, not symbolic links, owned by the user and writable by nobody
// else: then nobody else can swap a file in them between its writing and its
// use. Files are created in them new (AtomicNewFile, mkdtemp), never reused.
class PrivateFolder
{
public:
    // Checks `path` as it is (no link followed).
    [[nodiscard]] static FolderCheck check(const QString &path);

    // Makes `path` when missing (new folders 0700, its parents as usual) and
    // checks it; for a folder inside the data folder, the data folder and
    // every folder between them are checked too, since whoever may write to a
    // parent can rename a child away.
    [[nodiscard]] static FolderCheck ensure(const QString &path);
};
