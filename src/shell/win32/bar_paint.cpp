#include "shell/win32/bar_paint.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hamlo::shell::barpaint {

namespace {

// Premultiplied colour, each channel 0..1.
struct Colour {
  double a = 0, r = 0, g = 0, b = 0;
};

Colour opaque(uint32_t argb) {
  return {1.0, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
}

Colour scaled(Colour c, double k) { return {c.a * k, c.r * k, c.g * k, c.b * k}; }

// Source over destination, both premultiplied.
void over(Colour& dst, Colour src) {
  const double keep = 1 - src.a;
  dst = {src.a + dst.a * keep, src.r + dst.r * keep, src.g + dst.g * keep, src.b + dst.b * keep};
}

// Corner radii: top left, top right, bottom right, bottom left.
struct RoundRect {
  double x0, y0, x1, y1;
  std::array<double, 4> radius;

  bool contains(double x, double y) const {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const double cx[4] = {x0 + radius[0], x1 - radius[1], x1 - radius[2], x0 + radius[3]};
    const double cy[4] = {y0 + radius[0], y0 + radius[1], y1 - radius[2], y1 - radius[3]};
    const bool left[4] = {true, false, false, true};
    const bool top[4] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
      const bool inCornerX = left[i] ? x < cx[i] : x > cx[i];
      const bool inCornerY = top[i] ? y < cy[i] : y > cy[i];
      if (inCornerX && inCornerY) {
        const double dx = x - cx[i], dy = y - cy[i];
        return dx * dx + dy * dy <= radius[i] * radius[i];
      }
    }
    return true;
  }
};

// The share of pixel (px, py) inside the shape, from 8 × 8 samples.
template <typename Shape>
double coverage(const Shape& shape, int px, int py) {
  constexpr int n = 8;
  int inside = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      inside += shape.contains(px + (i + 0.5) / n, py + (j + 0.5) / n);
    }
  }
  return static_cast<double>(inside) / (n * n);
}

struct Canvas {
  int width, height;
  std::vector<Colour> px;
  Colour& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

void fill(Canvas& canvas, const RoundRect& shape, uint32_t colour) {
  const int x0 = std::max(0, static_cast<int>(std::floor(shape.x0)));
  const int x1 = std::min(canvas.width, static_cast<int>(std::ceil(shape.x1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(shape.y0)));
  const int y1 = std::min(canvas.height, static_cast<int>(std::ceil(shape.y1)));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double k = coverage(shape, x, y);
      if (k > 0) over(canvas.at(x, y), scaled(opaque(colour), k));
    }
  }
}

// A picture's cells along one axis, laid over [origin, origin + extent) of the canvas.
struct Axis {
  double origin;
  double extent;
  int cells;
};

// The share of each source cell that lands in destination pixel d.
struct Span {
  int first = 0;
  std::vector<double> weights;
};

Span spanFor(int d, Axis axis) {
  Span span;
  const auto [origin, extent, n] = axis;
  const double scale = n / extent;  // source cells per destination pixel
  const double s0 = std::clamp((d - origin) * scale, 0.0, static_cast<double>(n));
  const double s1 = std::clamp((d + 1 - origin) * scale, 0.0, static_cast<double>(n));
  if (s1 <= s0) return span;
  span.first = static_cast<int>(std::floor(s0));
  const int last = std::min(n - 1, static_cast<int>(std::ceil(s1)) - 1);
  for (int i = span.first; i <= last; ++i) {
    const double overlap = std::min<double>(s1, i + 1) - std::max<double>(s0, i);
    // Weighted against a whole destination pixel's worth of source: a pixel the picture only
    // partly covers gets a partial share, which anti-aliases the picture's edges.
    span.weights.push_back(std::max(0.0, overlap) / scale);
  }
  return span;
}

// Where a picture goes on the canvas, in (fractional) pixels.
struct Box {
  double x, y, w, h;
};

// Draws a picture scaled into a box, averaging the source cells each pixel covers: the pictures
// are drawn larger than shown, so this only ever shrinks them.
void draw(Canvas& canvas, barart::SpriteRef ref, Box box) {
  const auto [x, y, w, h] = box;
  if (w <= 0 || h <= 0 || ref.width == 0) return;
  const auto bytes = barart::Pixels();
  const uint8_t* src = bytes.data() + ref.offset;
  const int sw = static_cast<int>(ref.width), sh = static_cast<int>(ref.height);
  const int x0 = std::max(0, static_cast<int>(std::floor(x)));
  const int x1 = std::min(canvas.width, static_cast<int>(std::ceil(x + w)));
  const int y0 = std::max(0, static_cast<int>(std::floor(y)));
  const int y1 = std::min(canvas.height, static_cast<int>(std::ceil(y + h)));
  std::vector<Span> columns;
  for (int dx = x0; dx < x1; ++dx) columns.push_back(spanFor(dx, {x, w, sw}));
  for (int dy = y0; dy < y1; ++dy) {
    const Span row = spanFor(dy, {y, h, sh});
    for (int dx = x0; dx < x1; ++dx) {
      const Span& column = columns[static_cast<size_t>(dx - x0)];
      Colour sum;
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const uint8_t* line = src + static_cast<size_t>(row.first + static_cast<int>(j)) * sw * 4;
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const uint8_t* p = line + static_cast<size_t>(column.first + static_cast<int>(i)) * 4;
          const double k = row.weights[j] * column.weights[i] / 255.0;
          sum.b += p[0] * k;
          sum.g += p[1] * k;
          sum.r += p[2] * k;
          sum.a += p[3] * k;
        }
      }
      if (sum.a > 0) over(canvas.at(dx, dy), sum);
    }
  }
}

struct Spot {
  int x, y;
};

void drawText(Canvas& canvas, const TextMask& mask, Spot at, uint32_t colour) {
  for (int j = 0; j < mask.height; ++j) {
    for (int i = 0; i < mask.width; ++i) {
      const int cx = at.x + i, cy = at.y + j;
      if (cx < 0 || cy < 0 || cx >= canvas.width || cy >= canvas.height) continue;
      const double k = mask.coverage[static_cast<size_t>(j) * mask.width + i] / 255.0;
      if (k > 0) over(canvas.at(cx, cy), scaled(opaque(colour), k));
    }
  }
}

uint8_t channel(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

}  // namespace

Image PaintBar(const barart::SkinArt& skin, const BarState& state) {
  constexpr double size = kBarSize;
  Canvas canvas{kBarSize, kBarSize, std::vector<Colour>(kBarSize * kBarSize)};
  const RoundRect plate{0, 0, size, size, {20, 20, 20, 20}};
  fill(canvas, plate, skin.background);

  if (state.dragOver) {
    // An inset 2-pixel ring: the plate's edge less the plate shrunk by 2.
    struct Ring {
      RoundRect outer, inner;
      bool contains(double x, double y) const {
        return outer.contains(x, y) && !inner.contains(x, y);
      }
    } ring{plate, {2, 2, size - 2, size - 2, {18, 18, 18, 18}}};
    for (int y = 0; y < kBarSize; ++y) {
      for (int x = 0; x < kBarSize; ++x) {
        const double k = coverage(ring, x, y);
        if (k > 0) over(canvas.at(x, y), scaled(opaque(skin.ring), k));
      }
    }
  }

  // The 40-pixel button grows about the bar's centre; the 36-pixel picture in it stretches
  // upwards from its bottom edge while it breathes.
  const double side = 36 * state.hoverScale;
  const double height = side * (state.dragOver ? 1.0 : state.breathScale);
  const double bottom = size / 2 + side / 2;
  draw(canvas, state.dragOver ? skin.open : skin.idle,
       {size / 2 - side / 2, bottom - height, side, height});

  if (state.badge.width > 0) {
    // At the top right, 2 pixels in: 16 high, at least 16 wide, 3 pixels either side of the
    // number; corners of 8 pixels but 2 at the bottom left.
    const double w = std::max(16, state.badge.width + 6);
    const RoundRect badge{size - 2 - w, 2, size - 2, 18, {8, 8, 8, 2}};
    fill(canvas, badge, skin.primary);
    const int textX = static_cast<int>(std::lround(badge.x0 + (w - state.badge.width) / 2));
    const int textY = 2 + (16 - state.badge.height) / 2;
    drawText(canvas, state.badge, {textX, textY}, skin.onPrimary);
  }

  if (state.seedScale > 0) {
    // 16 pixels at the bottom right, 2 in, popping in about its centre.
    const double s = 16 * state.seedScale;
    draw(canvas, skin.seed, {size - 10 - s / 2, size - 10 - s / 2, s, s});
  }

  Image out{kBarSize, kBarSize, std::vector<uint32_t>(kBarSize * kBarSize)};
  for (int y = 0; y < kBarSize; ++y) {
    for (int x = 0; x < kBarSize; ++x) {
      // Everything is clipped to the plate, as the page's bar clips its children.
      const Colour c = scaled(canvas.at(x, y), coverage(plate, x, y));
      out.pixels[static_cast<size_t>(y) * kBarSize + x] =
          uint32_t{channel(c.a)} << 24 | uint32_t{channel(c.r)} << 16 |
          uint32_t{channel(c.g)} << 8 | channel(c.b);
    }
  }
  return out;
}

std::string BadgeText(int dueSoon) {
  if (dueSoon <= 0) return "";
  return dueSoon > 99 ? "99+" : std::to_string(dueSoon);
}

std::string Tooltip(int dueSoon) {
  if (dueSoon <= 0) return "展开管理界面";
  return std::to_string(dueSoon) + " 个任务到期或临近到期 · 展开管理界面";
}

// The control points in CSS's own order, as every caller writes them.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
double CubicBezier(double x1, double y1, double x2, double y2, double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  auto bezier = [](double p1, double p2, double u) {
    const double v = 1 - u;
    return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
  };
  // x is monotonic in u for control points inside [0, 1]: bisection finds u for x = t.
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (bezier(x1, x2, mid) < t ? lo : hi) = mid;
  }
  return bezier(y1, y2, (lo + hi) / 2);
}

double SpringEase(double t) { return CubicBezier(0.34, 1.56, 0.64, 1, t); }

namespace {
double easeInOut(double t) { return CubicBezier(0.42, 0, 0.58, 1, t); }
}  // namespace

void Animation::SetHover(bool hover, double now) {
  if (hover == hover_) return;
  hover_ = hover;
  // A transition turned around half-way starts from where it had got to, as CSS does.
  hoverFrom_ = HoverScale(now);
  hoverTo_ = hover ? kHoverScale : 1.0;
  hoverSince_ = now;
}

void Animation::Flash(double now) { flashAt_ = now; }

double Animation::HoverScale(double now) const {
  const double t = reduced_ ? 1 : (now - hoverSince_) / kHoverSeconds;
  if (t >= 1) return hoverTo_;
  return hoverFrom_ + (hoverTo_ - hoverFrom_) * SpringEase(t);
}

double Animation::BreathScale(double now) const {
  if (reduced_) return 1;
  const double phase = std::fmod(std::max(0.0, now), kBreathSeconds) / kBreathSeconds;
  const double rise = phase < 0.5 ? easeInOut(phase * 2) : 1 - easeInOut(phase * 2 - 1);
  return 1 + (kBreathScale - 1) * rise;
}

double Animation::SeedScale(double now) const {
  const double since = now - flashAt_;
  if (since < 0 || since >= kSeedSeconds) return 0;
  if (reduced_) return 1;
  return since >= kPopSeconds ? 1 : SpringEase(since / kPopSeconds);
}

int Animation::FrameMillis(double now) const {
  const bool growing = !reduced_ && now - hoverSince_ < kHoverSeconds;
  const bool popping = !reduced_ && now >= flashAt_ && now - flashAt_ < kPopSeconds;
  if (growing || popping) return kFastFrameMillis;
  // The seed still has to go when its time is up.
  if (!reduced_ || now - flashAt_ < kSeedSeconds) return kBreathFrameMillis;
  return 0;
}

}  // namespace hamlo::shell::barpaint
