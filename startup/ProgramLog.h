#pragma once

// The program's own log file, "Fluxmender.txt" in the data folder, rotated at
// 10 MB with two older files kept. Sets the logger to its finest level, makes
// the data folder (with its parents: on a fresh account ~/.local/share may not
// exist yet) and adds the file to the logger's destinations, unless the data
// folder is not private (a link, another user's, writable by others): then it
// logs why and adds no file.
void addProgramLogFile();
