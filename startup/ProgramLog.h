#pragma once

#include <QString>

// The program's own log file in the data folder, rotated at 10 MB with two
// older files kept: "Fluxmender.txt" for the window, "fluxmender-cli.txt" for
// the command line (ProgramLogName). Sets the logger to its finest level,
// makes the data folder (with its parents: on a fresh account ~/.local/share
// may not exist yet) and adds the file to the logger's destinations, unless
// the data folder is not private (a link, another user's, writable by
// others): then it logs why and adds no file.
//
// A log file has one writer: a second process rotating it would leave the
// first writing into the renamed file. Each process holds a lock on the file
// it writes ("<file>.lock") for its whole life; while another holds it, it
// takes the first free of a few numbered files beside it ("fluxmender-cli-2.txt",
// …), as command lines run side by side do (upgrade --all runs one per dongle).
// Past the last of them the process keeps no log file, and says why.
enum class ProgramLogName { Window, CommandLine };

// The log file a process took, or why it took none.
struct ProgramLogFile
{
    enum class Outcome {
        Taken,
        FolderRefused, // the data folder is not private (a link, another user's, writable by others)
        AllInUse, // every numbered file is held by another process
    };
    Outcome outcome = Outcome::Taken;
    QString path; // the file taken
    QString sentence; // without a file: one English sentence saying why

    bool taken() const { return outcome == Outcome::Taken; }
};

ProgramLogFile addProgramLogFile(ProgramLogName name = ProgramLogName::Window);
