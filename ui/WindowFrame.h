#pragma once

class QWidget;

// Frameless windows that paint their own shadow and rounded corners need a
// compositing manager: without one the X server shows the transparent pixels
// of a translucent window as black.

// True when translucent windows show as drawn: on X11 a compositing manager
// owns the _NET_WM_CM_S<screen> selection; Wayland always composites, and the
// offscreen platforms keep the alpha channel themselves. Asked anew on every
// call (a compositor may start or stop while the tool runs).
bool compositorRunning();

// For a frameless card that paints a rounded outline on a translucent window.
// With a compositor nothing changes. Without one the window is made opaque
// and cut to the outline it paints (a shape mask, renewed when it is resized
// or shown), so that its corners show what lies behind instead of black.
// Call in the constructor, before the window is first shown.
void fitCardToCompositor(QWidget *card);
