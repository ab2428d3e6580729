#pragma once

#include <thread>

// Loads, on a thread of its own, what the window's first frame waits for
// that any thread may load: Qt's image format plugins (the first image read
// opens every one of them, a few milliseconds) and Qt's list of the installed
// fonts (on Linux this also reads fontconfig's settings and caches, about
// 7 ms). Started once the QApplication exists, not before it: beside the
// QApplication's own start (plugins mapped in, the display connection) a
// second thread mapping files slowed it by more than it saved, the two
// contending for the process's memory map. Both are kept process-wide
// behind Qt's own locks, so the GUI thread then finds them ready, or waits
// for the one load under way instead of doing it again. On X11 and Wayland it also connects to the session bus
// (see the source). Create once the QApplication and its fonts are set up;
// destroy before the QApplication (the destructor waits for the thread).
class GuiResourcesPreload
{
public:
    GuiResourcesPreload();
    ~GuiResourcesPreload();
    GuiResourcesPreload(const GuiResourcesPreload &) = delete;
    GuiResourcesPreload &operator=(const GuiResourcesPreload &) = delete;

private:
    std::thread thread;
    std::thread bus;
};
