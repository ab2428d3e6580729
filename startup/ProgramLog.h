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
// Returns the file taken, empty when none.
enum class ProgramLogName { Window, CommandLine };
QString addProgramLogFile(ProgramLogName name = ProgramLogName::Window);
