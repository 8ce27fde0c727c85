#include "plugin/WindowSizeHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

void holdNativeWindowSize (void* nativeWindowHandle)
{
    if (nativeWindowHandle == nullptr)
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
        hints->min_width = hints->max_width = attributes.width;
        hints->min_height = hints->max_height = attributes.height;
        hints->flags |= PMinSize | PMaxSize;
        XSetWMNormalHints (display, window, hints);
        XSync (display, False);

    }

    if (hints != nullptr)
        XFree (hints);
    XCloseDisplay (display);
}
