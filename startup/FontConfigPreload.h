#pragma once

#include <thread>

// Reads fontconfig's settings and font caches on a thread of its own while
// QApplication connects to the display. Qt reads them the first time a text
// is measured, which in the window is on the way to its first frame (some
// 7 ms of XML and cache files); fontconfig keeps one configuration per
// process and builds it safely from any thread, so Qt then finds it ready.
// Create before the QApplication; the destructor waits for the thread. Does
// nothing where Qt does not use fontconfig.
class FontConfigPreload
{
public:
    FontConfigPreload();
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload &) = delete;
    FontConfigPreload &operator=(const FontConfigPreload &) = delete;

private:
    std::thread thread;
};
