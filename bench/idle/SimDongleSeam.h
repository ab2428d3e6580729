#pragma once

// What the idle benchmark needs of the HID side: the simulated bus when it is
// linked in, nothing when the real hidapi library is.
namespace idleseam {
bool canPlug();
void plug();
void reset();
int openCount(); // -1 when not known
} // namespace idleseam
