// The drawing layer of qymhost's pictures: a small set of shapes and text
// in pixel coordinates, drawn through cairo onto a PNG or an SVG surface
// with the same calls. The picture is built in memory and is the same
// bytes for the same drawing (no dates, no ids that vary, the one font
// DejaVu Sans with hinting off, so that text measures the same in both
// formats).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qym::cli::plot {

enum class PictureFormat { Png, Svg };

// By the name's ending, .png or .svg (any case); a usage CommandError
// (status 2) for any other.
PictureFormat pictureFormatOf(const std::string& path);

struct Colour {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
};

enum class Align { Start, Middle, End };

class Canvas {
 public:
  Canvas(PictureFormat format, int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  void fill(const Rect& rect, Colour colour);
  void stroke(const Rect& rect, Colour colour, double lineWidth);
  void line(Point from, Point to, Colour colour, double lineWidth, bool dashed = false);
  void polyline(std::span<const Point> points, Colour colour, double lineWidth);
  void dot(Point centre, double radius, Colour colour);
  // Text with its baseline's start, middle or end at `at`; `upright`:
  // turned a quarter anticlockwise, read from bottom to top.
  void text(Point at, const std::string& utf8, double size, Colour colour, Align align, bool upright = false);
  double textWidth(const std::string& utf8, double size);
  // Height above the baseline of capital letters at `size`.
  double capitalHeight(double size);
  // Pixels of 0xAARRGGBB (premultiplied, as cairo keeps them), `columns`
  // by `rows` from the top left, stretched over `rect` without smoothing.
  void image(const Rect& rect, int columns, int rows, std::span<const std::uint32_t> pixels);

  // Later drawing only inside `rect`, until unclip.
  void clip(const Rect& rect);
  void unclip();

  // The picture's bytes; the canvas takes no drawing after it.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  PictureFormat format_;
  int width_, height_;
};

// Writes `bytes` to `path` as render writes a sound file: into a new file
// beside it that replaces the old one only once it is complete.
void writePicture(const std::string& path, const std::string& bytes);

}  // namespace qym::cli::plot
