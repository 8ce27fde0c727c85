#pragma once

// The scale the Linux desktop asks applications to draw at, read in the
// order GTK applications read it: the GDK_SCALE environment variable, the
// XSETTINGS Gdk/WindowScalingFactor, then Xft.dpi / 96 (to the nearest
// quarter); 1 when none is set. JUCE 7 reads only the XSETTINGS value (or
// gsettings, whose usual answer 0 hides the rest).
double desktopScale();

// The scale JUCE draws at by itself on the primary display (from the
// XSETTINGS alone); 1 when it has none.
double juceDisplayScale();

// The scale to apply on top of JUCE's own display scale (which JUCE takes
// from the XSETTINGS alone) to draw at desktopScale().
double desktopScaleBeyondJuce();
