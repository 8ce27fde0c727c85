#pragma once

// Tells the window manager that a native (X11) window has exactly its
// current size: min = max size hints, so it offers no resizing.
void holdNativeWindowSize (void* nativeWindowHandle);
