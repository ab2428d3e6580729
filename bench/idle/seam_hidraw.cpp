/*
 * Without a simulated bus, idleLoop skips its plugged case and reports no opens_per_s.
 */
#include "SimDongleSeam.h"

namespace idleseam {
bool canPlug()
{
    return false;
}
void plug() { }
void reset() { }
int openCount()
{
    return -1;
}
} // namespace idleseam
