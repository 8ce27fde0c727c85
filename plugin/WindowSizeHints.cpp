#include "plugin/WindowSizeHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

void holdNativeWindowSize (void* nativeWindowHandle, int width, int height)
{
    if (nativeWindowHandle == nullptr || width <= 0 || height <= 0)
        return;

    // A connection of our own: JUCE keeps its display to itself. Properties
    // of any window on the display can be set from any client.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto window = (Window) (uintptr_t) nativeWindowHandle;
    XWindowAttributes attributes {};
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;

    if (hints != nullptr && XGetWindowAttributes (display, window, &attributes) != 0)
    {
        XGetWMNormalHints (display, window, hints, &supplied); // keeps JUCE's position hints
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        hints->flags |= PMinSize | PMaxSize;
        XSetWMNormalHints (display, window, hints);
        // New hints first: a window manager refuses a size the old ones forbid.
        if (attributes.width != width || attributes.height != height)
            XResizeWindow (display, window, (unsigned) width, (unsigned) height);
        XSync (display, False);
    }

    if (hints != nullptr)
        XFree (hints);
    XCloseDisplay (display);
}
