/*
 * Runs FcInit() on a thread that the destructor joins, since destroying a joinable std::thread
 * would terminate the program.
 */
#include "FontConfigPreload.h"

#ifdef FLUX_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

FontConfigPreload::FontConfigPreload()
{
#ifdef FLUX_HAVE_FONTCONFIG
    thread = std::thread([] { FcInit(); });
#endif
}

FontConfigPreload::~FontConfigPreload()
{
    if (thread.joinable())
        thread.join();
}
