#pragma once

// Opens /dev/null on each of the descriptors 0, 1 and 2 that the program was
// started without (a shell's `>&-`, a careless service manager). Call it
// first in main, before anything opens a descriptor: otherwise the next one
// made (Qt's event descriptor, a socket, the log file) takes the number, and
// whatever is printed on standard output or error goes into it.
void openMissingStandardDescriptors();
