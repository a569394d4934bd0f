#include "platform/tray_icons.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace quibra {

namespace {

struct Colour {
  std::uint8_t r, g, b;
};

constexpr Colour kFace{0xF6, 0xB3, 0x3C};
constexpr Colour kInk{0x3A, 0x2A, 0x1A};
constexpr Colour kBell{0xF5, 0x7C, 0x00};
constexpr Colour kDot{0xE5, 0x30, 0x30};

// A shape as a test of a point in unit coordinates (0..1 across the image).
struct Shape {
  enum Kind { Disc, Bar } kind;
  double x, y, rx, ry;  // centre and half sizes
  Colour colour;
  bool inside(double px, double py) const {
    if (kind == Disc) return std::pow((px - x) / rx, 2) + std::pow((py - y) / ry, 2) <= 1.0;
    return std::abs(px - x) <= rx && std::abs(py - y) <= ry;
  }
};

// The program's face as every state starts from it, painted in this order: the disc, the two eyes, the mouth. The
// pages' icon (web/src/util/appicon.ts) is drawn from these rows and the colours above by tools/gen-app-icon.mjs:
// one shape a line, in this form.
constexpr Shape kFaceShapes[] = {
    {Shape::Disc, 0.5, 0.52, 0.44, 0.44, kFace},
    {Shape::Disc, 0.34, 0.44, 0.07, 0.09, kInk},
    {Shape::Disc, 0.66, 0.44, 0.07, 0.09, kInk},
    {Shape::Bar, 0.5, 0.7, 0.12, 0.03, kInk},
};
// In focus mode the eyes (the second and third rows) are closed.
constexpr Shape kClosedEyes[] = {
    {Shape::Bar, 0.34, 0.45, 0.09, 0.035, kInk},
    {Shape::Bar, 0.66, 0.45, 0.09, 0.035, kInk},
};

}  // namespace

std::string tray_icon_argb(TrayIconState state, int size) {
  std::vector<Shape> shapes(std::begin(kFaceShapes), std::end(kFaceShapes));
  if (state == TrayIconState::Quiet) {
    shapes[1] = kClosedEyes[0];
    shapes[2] = kClosedEyes[1];
  }
  if (state == TrayIconState::Ringing) shapes.push_back({Shape::Disc, 0.78, 0.78, 0.21, 0.21, kBell});
  if (state == TrayIconState::Attention) shapes.push_back({Shape::Disc, 0.8, 0.2, 0.18, 0.18, kDot});

  // 4 × 4 samples a pixel: the last shape that covers a sample paints it.
  std::string out;
  out.reserve(static_cast<std::size_t>(size) * size * 4);
  constexpr int kSamples = 4;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double a = 0, r = 0, g = 0, b = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double ux = (px + (sx + 0.5) / kSamples) / size;
          const double uy = (py + (sy + 0.5) / kSamples) / size;
          const Shape* top = nullptr;
          for (const Shape& s : shapes)
            if (s.inside(ux, uy)) top = &s;
          if (!top) continue;
          a += 1;
          r += top->colour.r;
          g += top->colour.g;
          b += top->colour.b;
        }
      }
      const auto channel = [&](double sum) { return static_cast<char>(a > 0 ? std::lround(sum / a) : 0); };
      out += static_cast<char>(std::lround(255.0 * a / (kSamples * kSamples)));
      out += channel(r);
      out += channel(g);
      out += channel(b);
    }
  }
  return out;
}

}  // namespace quibra
