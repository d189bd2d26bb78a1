#include "cli/plot/canvas.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "cli/command_error.h"
#include "cli/stop_signals.h"

namespace qym::cli::plot {
namespace fs = std::filesystem;

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

constexpr const char* kFont = "DejaVu Sans";

// The family that fontconfig gives for kFont: another one where it is not
// installed, and then the text, and the picture's bytes, are not the ones
// drawn elsewhere.
std::string familyFound() {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFont));
  if (pattern == nullptr) return "";
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    family = reinterpret_cast<const char*>(name);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

void warnOnceWithoutTheFont() {
  static const bool warned = [] {
    const std::string family = familyFound();
    if (family != kFont) {
      std::cerr << "qymhost: warning: the font " << kFont << " (Debian package fonts-dejavu-core) is not installed; "
                << "the text is drawn in " << (family.empty() ? std::string("no font") : family)
                << ", and the picture differs from one drawn where it is\n";
    }
    return true;
  }();
  (void)warned;
}

void setColour(cairo_t* cr, Colour colour) {
  cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
}

}  // namespace

struct Canvas::State {
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  bool finished = false;

  ~State() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

PictureFormat pictureFormatOf(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".png") return PictureFormat::Png;
  if (extension == ".svg") return PictureFormat::Svg;
  throw CommandError("-o " + path + ": a picture's name ends in .png or .svg", kUsageError);
}

Canvas::Canvas(PictureFormat format, int width, int height)
    : state_(std::make_unique<State>()), format_(format), width_(width), height_(height) {
  if (format == PictureFormat::Svg) {
    state_->surface = cairo_svg_surface_create_for_stream(appendBytes, &state_->bytes, width, height);
    cairo_svg_surface_restrict_to_version(state_->surface, CAIRO_SVG_VERSION_1_1);
    // Pixels, as the PNG has them, rather than points.
    cairo_svg_surface_set_document_unit(state_->surface, CAIRO_SVG_UNIT_PX);
  } else {
    state_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  state_->cr = cairo_create(state_->surface);
  if (cairo_status(state_->cr) != CAIRO_STATUS_SUCCESS) {
    throw CommandError(std::string("cannot draw: ") + cairo_status_to_string(cairo_status(state_->cr)));
  }
  cairo_t* cr = state_->cr;
  // One font whatever the machine's settings say; glyph outlines unhinted,
  // so that the PNG and the SVG lay text out alike.
  warnOnceWithoutTheFont();
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  fill({0, 0, static_cast<double>(width), static_cast<double>(height)}, {1, 1, 1, 1});
}

Canvas::~Canvas() = default;

void Canvas::fill(const Rect& rect, Colour colour) {
  cairo_t* cr = state_->cr;
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  setColour(cr, colour);
  cairo_fill(cr);
}

void Canvas::stroke(const Rect& rect, Colour colour, double lineWidth) {
  cairo_t* cr = state_->cr;
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  setColour(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  cairo_stroke(cr);
}

void Canvas::line(Point from, Point to, Colour colour, double lineWidth, bool dashed) {
  cairo_t* cr = state_->cr;
  cairo_move_to(cr, from.x, from.y);
  cairo_line_to(cr, to.x, to.y);
  setColour(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  const double dashes[] = {4.0, 3.0};
  cairo_set_dash(cr, dashes, dashed ? 2 : 0, 0.0);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0.0);
}

void Canvas::polyline(std::span<const Point> points, Colour colour, double lineWidth) {
  if (points.size() < 2) return;
  cairo_t* cr = state_->cr;
  cairo_move_to(cr, points[0].x, points[0].y);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
  setColour(cr, colour);
  cairo_set_line_width(cr, lineWidth);
  cairo_stroke(cr);
}

void Canvas::dot(Point centre, double radius, Colour colour) {
  cairo_t* cr = state_->cr;
  cairo_new_sub_path(cr);
  cairo_arc(cr, centre.x, centre.y, radius, 0.0, 6.283185307179586);
  setColour(cr, colour);
  cairo_fill(cr);
}

double Canvas::textWidth(const std::string& utf8, double size) {
  cairo_t* cr = state_->cr;
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, utf8.c_str(), &extents);
  return extents.x_advance;
}

double Canvas::capitalHeight(double size) {
  cairo_t* cr = state_->cr;
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "H", &extents);
  return -extents.y_bearing;
}

void Canvas::text(Point at, const std::string& utf8, double size, Colour colour, Align align, bool upright) {
  cairo_t* cr = state_->cr;
  const double width = textWidth(utf8, size);
  const double shift = align == Align::Start ? 0.0 : align == Align::Middle ? width / 2 : width;
  cairo_save(cr);
  cairo_translate(cr, at.x, at.y);
  if (upright) cairo_rotate(cr, -1.5707963267948966);
  cairo_move_to(cr, -shift, 0.0);
  setColour(cr, colour);
  cairo_show_text(cr, utf8.c_str());
  cairo_new_path(cr);
  cairo_restore(cr);
}

void Canvas::image(const Rect& rect, int columns, int rows, std::span<const std::uint32_t> pixels) {
  if (columns <= 0 || rows <= 0 || pixels.size() < static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))
    return;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows);
  cairo_surface_flush(picture);
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int row = 0; row < rows; ++row) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(row) * stride,
                pixels.data() + static_cast<std::ptrdiff_t>(row) * columns,
                static_cast<std::size_t>(columns) * sizeof(std::uint32_t));
  }
  cairo_surface_mark_dirty(picture);
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr);
  cairo_translate(cr, rect.x, rect.y);
  cairo_scale(cr, rect.width / columns, rect.height / rows);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(picture);
}

void Canvas::clip(const Rect& rect) {
  cairo_t* cr = state_->cr;
  cairo_save(cr);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_clip(cr);
}

void Canvas::unclip() { cairo_restore(state_->cr); }

std::string Canvas::finish() {
  if (state_->finished) return state_->bytes;
  state_->finished = true;
  cairo_destroy(state_->cr);
  state_->cr = nullptr;
  cairo_surface_flush(state_->surface);
  if (format_ == PictureFormat::Png) {
    cairo_surface_write_to_png_stream(state_->surface, appendBytes, &state_->bytes);
  }
  cairo_surface_finish(state_->surface);
  const cairo_status_t status = cairo_surface_status(state_->surface);
  cairo_surface_destroy(state_->surface);
  state_->surface = nullptr;
  if (status != CAIRO_STATUS_SUCCESS) throw CommandError(std::string("cannot draw: ") + cairo_status_to_string(status));
  return state_->bytes;
}

void writePicture(const std::string& path, const std::string& bytes) {
  std::error_code error;
  fs::path target = path;
  // A link is followed, and its target replaced.
  if (fs::is_symlink(target, error)) target = fs::weakly_canonical(target, error);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::random_device entropy;
  const fs::path partial =
      folder / ("." + target.filename().string() + ".part-" + std::to_string(entropy() % 1000000000U));
  const RemovedWhenStopped removedWhenStopped(partial.string());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(partial, error);
      throw CommandError("cannot write " + path);
    }
  }
  fs::rename(partial, target, error);
  if (error) {
    fs::remove(partial, error);
    throw CommandError("cannot write " + path);
  }
}

}  // namespace qym::cli::plot
