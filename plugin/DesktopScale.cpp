/*
 * Finds the scale the Linux desktop asks applications to draw at by trying GDK_SCALE, then the
 * XSETTINGS window scaling factor, then Xft.dpi, and falling back to 1. Each source returns an
 * empty optional when its value is absent or malformed, and positive() also rejects zero, negative
 * and non-finite values. An X display is opened only when the environment gives nothing, and it is
 * closed once both X sources have been tried.
 */
#include "plugin/DesktopScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace
{
std::optional<double> positive (double value)
{
    return std::isfinite (value) && value > 0.0 ? std::optional<double> (value) : std::nullopt;
}

std::optional<double> fromEnvironment()
{
    const char* text = std::getenv ("GDK_SCALE");
    if (text == nullptr || *text == 0)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod (text, &end);
    // A value with trailing text, such as "2x", is rejected rather than read as 2.
    return *end == 0 ? positive (value) : std::nullopt;
}

// The XSETTINGS manager's integer Gdk/WindowScalingFactor: a little binary
// table on the manager's window (freedesktop.org's XSETTINGS format).
std::optional<double> fromXSettings (Display* display)
{
    const auto selection = XInternAtom (display, ("_XSETTINGS_S" + std::to_string (DefaultScreen (display))).c_str(), False);
    const Window owner = XGetSelectionOwner (display, selection);
    if (owner == None)
        return std::nullopt;

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto property = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
    if (XGetWindowProperty (display, owner, property, 0, 1 << 16, False, property, &type, &format, &count, &remaining, &data) != Success
        || data == nullptr)
        return std::nullopt;

    std::optional<double> result;
    const bool bigEndian = data[0] == 1; // MSBFirst
    const auto read16 = [&] (size_t at)
    { return bigEndian ? (uint32_t) (data[at] << 8 | data[at + 1]) : (uint32_t) (data[at] | data[at + 1] << 8); };
    const auto read32 = [&] (size_t at)
    {
        return bigEndian
            ? (uint32_t) data[at] << 24 | (uint32_t) data[at + 1] << 16 | (uint32_t) data[at + 2] << 8 | data[at + 3]
            : (uint32_t) data[at] | (uint32_t) data[at + 1] << 8 | (uint32_t) data[at + 2] << 16 | (uint32_t) data[at + 3] << 24;
    };
    const auto padded = [] (size_t n) { return (n + 3) & ~(size_t) 3; };

    // The table's first byte gives its byte order, and the 32-bit word at offset 8 gives the
    // number of settings; entries begin at byte 12.
    size_t at = 12;
    const uint32_t settings = count >= 12 ? read32 (8) : 0;
    for (uint32_t i = 0; i < settings && at + 4 <= count; ++i)
    {
        const int kind = data[at]; // 0 integer, 1 string, 2 colour
        const size_t nameLength = read16 (at + 2);
        const size_t nameAt = at + 4;
        // Example: "Gdk/WindowScalingFactor" is 23 bytes, padded to 24, so its value lies at at +
        // 4 + 24 + 4 = at + 32.
        const size_t valueAt = nameAt + padded (nameLength) + 4; // after the name and the serial number
        if (valueAt > count)
            break;
        const std::string name (reinterpret_cast<const char*> (data + nameAt), nameLength);

        size_t valueSize = 0;
        // Each kind's value size lets the walk skip entries it does not want; an unknown kind ends
        // the walk, since its length cannot be known.
        if (kind == 0)
            valueSize = 4;
        else if (kind == 1 && valueAt + 4 <= count)
            valueSize = 4 + padded (read32 (valueAt));
        else if (kind == 2)
            valueSize = 8;
        else
            break;

        if (kind == 0 && name == "Gdk/WindowScalingFactor" && valueAt + 4 <= count)
            result = positive ((double) (int32_t) read32 (valueAt));
        at = valueAt + valueSize;
    }
    XFree (data);
    return result;
}

// Xft.dpi from the X resource database (xrdb), 96 being 1.
std::optional<double> fromXftDpi (Display* display)
{
    const char* resources = XResourceManagerString (display);
    if (resources == nullptr)
        return std::nullopt;
    const char* line = std::strstr (resources, "Xft.dpi:");
    if (line == nullptr)
        return std::nullopt;
    const double dpi = std::strtod (line + std::strlen ("Xft.dpi:"), nullptr);
    // Written negated so that NaN is rejected too.
    if (! (dpi > 0.0))
        return std::nullopt;
    // Rounds to the nearest quarter: 144 dpi gives 1.5 × 4 = 6, so 1.5; 110 dpi gives about 4.58,
    // rounded to 5, so 1.25.
    return positive (std::round (dpi / 96.0 * 4.0) / 4.0);
}
} // namespace

double desktopScale()
{
    if (const auto scale = fromEnvironment())
        return *scale;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 1.0;
    auto scale = fromXSettings (display);
    if (! scale)
        scale = fromXftDpi (display);
    XCloseDisplay (display);
    return scale.value_or (1.0);
}

double juceDisplayScale()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // A missing display or a scale that is not positive gives 1, so desktopScaleBeyondJuce never
    // divides by zero.
    return display != nullptr && display->scale > 0.0 ? display->scale : 1.0;
}

// Example: a desktop at 2 with JUCE already drawing at 1 gives 2; with JUCE at 2 it gives 1.
double desktopScaleBeyondJuce() { return desktopScale() / juceDisplayScale(); }
