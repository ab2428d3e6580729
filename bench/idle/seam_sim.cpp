/*
 * Passes each call to the shared sim::Bus instance, whose open count idleLoop reads twice and
 * subtracts.
 */
#include "SimDongleSeam.h"

#include "SimDongle.h"

namespace idleseam {
bool canPlug()
{
    return true;
}
void plug()
{
    sim::Bus::instance().plug(sim::Interface());
}
void reset()
{
    sim::Bus::instance().reset();
}
int openCount()
{
    return sim::Bus::instance().openCount();
}
} // namespace idleseam
