#pragma once

// Tells the window manager that a native (X11) window has exactly this size
// in physical pixels (min = max size hints, so it offers no resizing) and
// resizes it to that size if it has another.
void holdNativeWindowSize (void* nativeWindowHandle, int width, int height);
