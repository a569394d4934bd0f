// Logical pixels and the display's own pixels, turned into each other here and nowhere else.
//
// Layout sizes (the catalogue, the fixed widths of the small windows, what a page asks for in CSS pixels at page
// zoom 1) are logical pixels. The display counts physical pixels: on X the desktop's font scale (Xft.dpi / 96) is
// the factor between the two, the one the browser draws its pages at. The window model keeps physical pixels only
// (positions, inner sizes, the remembered "main_rect"), so a logical size is turned into physical pixels once,
// where it enters the model, and a physical length into logical pixels where a rule needs it so.
//
// Thread-safety: pure functions.
#pragma once

#include "windows/windows.h"

namespace quibra {

// A scale factor fit to compute with: `scale` when it is a finite number above 0, else 1.
double usable_scale(double scale);

// `logical` logical pixels in physical pixels at `scale`, and back; not rounded.
double physical_length(double logical, double scale);
double logical_length(double physical, double scale);

// A logical size in physical pixels at `scale`: each side rounded to the nearest whole number (halves away from
// zero), at least 1, at most the signed 32-bit range.
WindowSize physical_size(LogicalSize logical, double scale);
// A logical size given in whole pixels (the catalogue's), as a LogicalSize.
LogicalSize as_logical(WindowSize logical);
// A physical size in logical pixels at `scale`.
LogicalSize logical_size(WindowSize physical, double scale);

}  // namespace quibra
