/*
 * Converts lengths and sizes between logical and physical pixels. Every conversion passes its
 * factor through `usable_scale`, so a zero, negative or non-finite scale acts as 1 and no division
 * by zero can occur.
 */
#include "windows/pixel_scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quibra {

namespace {

// NaN is caught first because `clamp` would let it through and casting it to int is undefined.
int whole_pixels(double value) {
  if (std::isnan(value)) return 1;
  constexpr double hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::round(value), 1.0, hi));
}

}  // namespace

double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

double physical_length(double logical, double scale) { return logical * usable_scale(scale); }

double logical_length(double physical, double scale) { return physical / usable_scale(scale); }

WindowSize physical_size(LogicalSize logical, double scale) {
  return {whole_pixels(physical_length(logical.width, scale)), whole_pixels(physical_length(logical.height, scale))};
}

LogicalSize as_logical(WindowSize logical) {
  return {static_cast<double>(logical.width), static_cast<double>(logical.height)};
}

LogicalSize logical_size(WindowSize physical, double scale) {
  return {logical_length(physical.width, scale), logical_length(physical.height, scale)};
}

}  // namespace quibra
