// The tray's images, drawn at start: the face in its four states (plain; with an orange bell badge at the lower
// right while reminders ring; with closed eyes in focus mode; with a red dot at the upper right when sync needs
// the user), each at 16, 20, 24 and 32 pixels, in both theme variants (the dark ones are the same as the light).
//
// Thread-safety: pure.
#pragma once

#include <array>
#include <string>

#include "platform/tray_view.h"

namespace quibra {

inline constexpr std::array<int, 4> kTrayIconSizes = {16, 20, 24, 32};

// The image of `state` at `size` pixels square as ARGB32 pixels in network byte order, row by row (the form the
// notification area's IconPixmap takes).
std::string tray_icon_argb(TrayIconState state, int size);

}  // namespace quibra
