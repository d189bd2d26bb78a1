// qymhost plot tested by looking: each picture is read back as pixels (a
// PNG through cairo, an SVG rasterised by rsvg-convert, which also shows
// that it parses), its plot area found by the frame drawn around it, and
// known points looked up where they belong: a+b with B = 0 through (0, 0)
// and (1, 1), an Error band where the module answers Error and nowhere
// else, a sine's line in the spectrogram at its frequency. Natively and
// through the relay, where qymhost.exe computes the values.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/plot/qymhost_runs.h"

namespace qym::plot::test {
namespace {

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// The chart's colours, as a reader sees them.
constexpr Rgb kInk{26, 26, 26};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kFirstCurve{0, 114, 178};
constexpr Rgb kSecondCurve{213, 94, 0};

// A translucent tint over white.
Rgb overWhite(Rgb colour, double alpha) {
  auto mix = [&](int c) { return static_cast<int>(std::lround(255 - (255 - c) * alpha)); };
  return {mix(colour.red), mix(colour.green), mix(colour.blue)};
}
const Rgb kFirstCurveError = overWhite(kFirstCurve, 0.25);
const Rgb kSharedError = overWhite({214, 38, 41}, 0.22);

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Picture> readPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  Picture picture;
  picture.width = cairo_image_surface_get_width(surface);
  picture.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      std::uint32_t value;
      std::memcpy(&value, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
      picture.pixels.push_back(
          {static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)});
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

// The picture as pixels, whichever format qymhost wrote.
std::optional<Picture> readPicture(const std::string& path) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0) {
    const std::string png = path + ".png";
    const std::string command = "rsvg-convert -o '" + png + "' '" + path + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return readPng(png);
  }
  return readPng(path);
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plot area: the frame's pixel rows and columns.
struct Frame {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The frames drawn in ink: rows with a long run of ink pixels, paired
// from the top (top and bottom line of each frame).
std::vector<Frame> findFrames(const Picture& picture) {
  std::vector<Frame> lines;
  for (int y = 0; y < picture.height; ++y) {
    int run = 0;
    for (int x = 0; x < picture.width; ++x) {
      run = distance(picture.at(x, y), kInk) <= 3 ? run + 1 : 0;
      if (run == 100) {
        int right = x;
        while (right + 1 < picture.width && distance(picture.at(right + 1, y), kInk) <= 3) ++right;
        lines.push_back({x - 99, right, y, y});
        break;
      }
    }
  }
  std::vector<Frame> frames;
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    frames.push_back({lines[i].left, lines[i].right, lines[i].top, lines[i + 1].top});
  }
  return frames;
}

// Where a data point falls in a frame that shows x from..to and y from..to.
struct Mapping {
  Frame frame;
  double xFrom, xTo, yFrom, yTo;
  std::pair<int, int> pixel(double x, double y) const {
    const double width = frame.right + 1 - frame.left, height = frame.bottom + 1 - frame.top;
    return {static_cast<int>(std::floor(frame.left + (x - xFrom) / (xTo - xFrom) * width)),
            static_cast<int>(std::floor(frame.bottom + 1 - (y - yFrom) / (yTo - yFrom) * height))};
  }
};

// The nearest distance to `colour` among the pixels within `radius`.
int nearest(const Picture& picture, std::pair<int, int> at, Rgb colour, int radius = 2) {
  int best = 255;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      const int x = at.first + dx, y = at.second + dy;
      if (x >= 0 && y >= 0 && x < picture.width && y < picture.height) {
        best = std::min(best, distance(picture.at(x, y), colour));
      }
    }
  }
  return best;
}

struct CurveCase {
  std::string module;
  std::vector<std::string> options;  // -f, --b, ...
  // The data points looked at, with the colour expected there or not.
  struct Look {
    double x, y;
    Rgb colour;
    bool there;
    int radius;
  };
  std::vector<Look> looks;
};

// Every case draws over A from -1 to 2 and C from -1 to 2.
const std::vector<CurveCase>& curveCases() {
  static const std::vector<CurveCase> cases{
      // The line through (0, 0) and (1, 1), and not through (0, 1) or (1, 0).
      {"qym_math_f",
       {"-f", "a+b->c", "--b", "0"},
       {{0, 0, kFirstCurve, true, 2},
        {1, 1, kFirstCurve, true, 2},
        {-0.5, -0.5, kFirstCurve, true, 2},
        {0, 1, kFirstCurve, false, 4},
        {1, 0, kFirstCurve, false, 4}}},
      // The second curve in its own colour: B = 1 through (0, 1).
      {"qym_math_f",
       {"-f", "a+b->c", "--b", "0,1"},
       {{0, 1, kSecondCurve, true, 2}, {1, 1, kSecondCurve, false, 4}, {1, 1, kFirstCurve, true, 2}}},
      // Integers: dots at each, from the Int module's own values.
      {"qym_math_i", {"-f", "a+b->c", "--b", "0"}, {{0, 0, kFirstCurve, true, 2}, {1, 1, kFirstCurve, true, 2}}},
      // Volts: 1 V times 1 V is 1 V, 1 V times 2 V is 2 V.
      {"qym_math_v",
       {"-f", "a*b->c", "--b", "1,2"},
       {{1, 1, kFirstCurve, true, 2}, {1, 2, kSecondCurve, true, 2}, {0.5, 1, kSecondCurve, true, 2}}},
      // Error everywhere B is 0: the whole area tinted, and no curve.
      {"qym_math_f",
       {"-f", "a/b->c", "--b", "0"},
       {{-0.75, 1.25, kFirstCurveError, true, 0}, {1.75, -0.75, kFirstCurveError, true, 0}}},
      {"qym_math_f", {"-f", "a/b->c", "--b", "1"}, {{-0.75, 1.25, kWhite, true, 0}, {1, 1, kFirstCurve, true, 2}}},
      // Error only at A = 0 for every B: one shared band there.
      {"qym_math_f",
       {"-f", "b/a->c", "--b", "1,2"},
       {{0.0, 1.75, kSharedError, true, 1},
        {0.0, -0.75, kSharedError, true, 1},
        {1.25, -0.75, kWhite, true, 0},
        {-0.75, 1.25, kWhite, true, 0}}},
      {"qym_math_gf", {"-f", "b mod a->c", "--b", "1"}, {{0.0, -0.75, kFirstCurveError, true, 1}}},
      {"qym_math_gi", {"-f", "a-b->c", "--b", "0"}, {{1, 1, kFirstCurve, true, 2}, {-1, -1, kFirstCurve, true, 2}}},
  };
  return cases;
}

TEST(CurvePicture, KnownPointsAreDrawnWhereTheyBelong) {
  for (const Host& host : hosts()) {
    const std::string folder = scratchFolder("curves-" + host.name);
    int index = 0;
    for (const CurveCase& c : curveCases()) {
      for (const char* format : {".png", ".svg"}) {
        const std::string output = folder + "/curve-" + std::to_string(index++) + format;
        std::vector<std::string> words{"plot", host.module(c.module), "--a", "-1:2", "--c", "-1:2", "-o", output};
        words.insert(words.end(), c.options.begin(), c.options.end());
        std::string shown = host.name + " " + c.module + format;
        for (const std::string& word : c.options) shown += " " + word;
        SCOPED_TRACE(shown + " -> " + output);
        const Ran ran = host.run(words);
        ASSERT_EQ(ran.status, 0) << ran.output << ran.errors;
        EXPECT_EQ(ran.errors, "");
        const auto picture = readPicture(output);
        ASSERT_TRUE(picture) << "cannot read " << output;
        EXPECT_EQ(picture->width, 800);
        EXPECT_EQ(picture->height, 500);
        const auto frames = findFrames(*picture);
        ASSERT_EQ(frames.size(), 1U);
        const Mapping mapping{frames[0], -1, 2, -1, 2};
        for (const CurveCase::Look& look : c.looks) {
          const int off = nearest(*picture, mapping.pixel(look.x, look.y), look.colour, look.radius);
          if (look.there) {
            EXPECT_LE(off, 24) << "(" << look.x << ", " << look.y << ") is not drawn in the colour expected";
          } else {
            EXPECT_GT(off, 60) << "(" << look.x << ", " << look.y << ") is drawn, and should not be";
          }
        }
      }
    }
  }
}

TEST(CurvePicture, TheSameInputGivesTheSameBytes) {
  const Host& host = nativeHost();
  const std::string folder = scratchFolder("same-bytes");
  for (const char* format : {".png", ".svg"}) {
    std::vector<std::string> made;
    for (int run = 0; run < 2; ++run) {
      const std::string output = folder + "/run-" + std::to_string(run) + format;
      const Ran ran = host.run({"plot", host.module("qym_math_f"), "-f", "b/a->c", "-o", output});
      ASSERT_EQ(ran.status, 0) << ran.errors;
      made.push_back(fileBytes(output));
    }
    EXPECT_FALSE(made[0].empty());
    EXPECT_EQ(made[0], made[1]) << format;
  }
  std::string whyNot;
  if (const Host* relay = relayHost(whyNot)) {
    const std::string output = folder + "/relayed.svg";
    ASSERT_EQ(relay->run({"plot", relay->module("qym_math_f"), "-f", "b/a->c", "-o", output}).status, 0);
    EXPECT_EQ(fileBytes(output), fileBytes(folder + "/run-0.svg")) << "the relay's values drew another picture";
  }
}

// Without the font the picture is still drawn, and the user is told that
// it is not the one drawn elsewhere.
TEST(CurvePicture, AMissingFontIsSaid) {
  const std::string folder = scratchFolder("no-font");
  const std::string config = folder + "/fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  Host host = nativeHost();
  host.qymhost.insert(host.qymhost.begin(), {"/usr/bin/env", "FONTCONFIG_FILE=" + config});
  const Ran ran = host.run({"plot", host.module("qym_math_f"), "-o", folder + "/curve.png"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.errors.find("warning: the font DejaVu Sans (Debian package fonts-dejavu-core) is not installed"),
            std::string::npos)
      << ran.errors;
  EXPECT_TRUE(readPicture(folder + "/curve.png"));
}

TEST(CurvePicture, RefusedInputWritesNothing) {
  struct Bad {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Bad> cases{
      {{"--a", "2:1"}, "--a 2:1 is not FROM:TO with FROM below TO"},
      {{"--c", "x"}, "--c x is not FROM:TO"},
      {{"--b", "1,y"}, "\"y\" is not a finite number"},
      {{"--size", "10x10"}, "--size 10x10 is not WIDTHxHEIGHT"},
      {{"-f", "no such formula"}, "is neither an entry of Formula nor a number"},
  };
  for (const Host& host : hosts()) {
    const std::string folder = scratchFolder("refused-" + host.name);
    for (const Bad& bad : cases) {
      const std::string output = folder + "/refused.png";
      std::vector<std::string> words{"plot", host.module("qym_math_f"), "-o", output};
      words.insert(words.end(), bad.words.begin(), bad.words.end());
      SCOPED_TRACE(host.name + " " + bad.words[0] + " " + bad.words[1]);
      const Ran ran = host.run(words);
      EXPECT_EQ(ran.status, 2);
      EXPECT_NE(ran.errors.find(bad.message), std::string::npos) << ran.errors;
      EXPECT_FALSE(std::ifstream(output).good());
    }
    const Ran wrongName = host.run({"plot", host.module("qym_math_f"), "-o", folder + "/curve.jpg"});
    EXPECT_EQ(wrongName.status, 2);
    EXPECT_NE(wrongName.errors.find("a picture's name ends in .png or .svg"), std::string::npos) << wrongName.errors;
  }
}

// A 1 kHz sine at half of full scale: its waveform reaches 0.5 and no
// further, and its spectrogram is brightest at 1 kHz.
TEST(SignalPicture, ASineShowsItsAmplitudeAndItsFrequency) {
  for (const Host& host : hosts()) {
    const std::string folder = scratchFolder("signal-" + host.name);
    for (const char* format : {".png", ".svg"}) {
      SCOPED_TRACE(host.name + format);
      const std::string rendered = folder + "/sine.wav", picture = folder + "/rendered" + format;
      const Ran render = host.run({"render", host.module("qym_math_v"), "-f", "a+b->c", "--a", "sine:1000:0.5", "--b",
                                   "0", "--seconds", "0.5", "--no-progress", "-o", rendered, "--plot", picture});
      ASSERT_EQ(render.status, 0) << render.output << render.errors;
      const std::string drawn = folder + "/drawn" + format;
      const Ran plot = host.run({"plot", rendered, "-o", drawn});
      ASSERT_EQ(plot.status, 0) << plot.output << plot.errors;
      EXPECT_EQ(fileBytes(drawn).size() > 0, true);
      for (const std::string& path : {picture, drawn}) {
        const auto pixels = readPicture(path);
        ASSERT_TRUE(pixels) << "cannot read " << path;
        const auto frames = findFrames(*pixels);
        ASSERT_EQ(frames.size(), 2U) << path;
        // The waveform: amplitude from -1 to 1, time from 0 to 0.5 s.
        const Mapping wave{frames[0], 0, 0.5, -1, 1};
        EXPECT_LE(nearest(*pixels, wave.pixel(0.2, 0.45), kFirstCurve, 1), 24);
        EXPECT_LE(nearest(*pixels, wave.pixel(0.2, -0.45), kFirstCurve, 1), 24);
        EXPECT_GT(nearest(*pixels, wave.pixel(0.2, 0.6), kFirstCurve, 1), 60);
        // The spectrogram: 0 to 22050 Hz; the brightest row in the middle
        // column is the sine's.
        const Frame& spectrum = frames[1];
        const int column = (spectrum.left + spectrum.right) / 2;
        int brightest = spectrum.top + 1, level = -1;
        for (int y = spectrum.top + 1; y < spectrum.bottom; ++y) {
          const Rgb c = pixels->at(column, y);
          if (c.red + c.green + c.blue > level) {
            level = c.red + c.green + c.blue;
            brightest = y;
          }
        }
        const double height = spectrum.bottom + 1 - spectrum.top;
        const double frequency = (spectrum.bottom + 1 - brightest - 0.5) / height * 22050;
        EXPECT_NEAR(frequency, 1000, 22050 / height * 1.5) << path;
        EXPECT_GT(level, 600) << "the sine's row is not bright";
        const Rgb far = pixels->at(column, static_cast<int>(spectrum.top + height * 0.25));
        EXPECT_LT(far.red + far.green + far.blue, 150) << "16 kHz is not dark";
      }
    }
  }
}

// The relay hands the rendered samples back; the picture is the one
// drawn natively.
TEST(SignalPicture, TheRelayDrawsTheNativePicture) {
  std::string whyNot;
  const Host* relay = relayHost(whyNot);
  if (relay == nullptr) GTEST_SKIP() << whyNot;
  const std::string folder = scratchFolder("signal-relay");
  std::vector<std::string> made;
  for (const Host* host : {&nativeHost(), relay}) {
    const std::string picture = folder + "/" + host->name + ".svg";
    const Ran ran =
        host->run({"render", host->module("qym_math_v"), "-f", "a*b->c", "--a", "sine:440", "--b", "square:3:0.1",
                   "--seconds", "0.3", "-o", folder + "/" + host->name + ".wav", "--plot", picture});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    made.push_back(fileBytes(picture));
  }
  EXPECT_FALSE(made[0].empty());
  EXPECT_EQ(made[0], made[1]);
}

// Options of the other kind of file, a name that is no picture's, a file
// that is not there: refused before anything is written.
TEST(SignalPicture, RefusedInputWritesNothing) {
  const Host& host = nativeHost();
  const std::string folder = scratchFolder("signal-refused");
  const std::string sound = folder + "/sound.wav";
  ASSERT_EQ(host.run({"render", host.module("qym_math_v"), "--a", "sine:100", "--seconds", "0.1", "-o", sound}).status,
            0);
  const std::string picture = folder + "/picture.png";
  struct Bad {
    std::vector<std::string> words;
    int status;
    std::string message;
  };
  const std::vector<Bad> cases{
      {{"plot", sound, "-f", "a+b->c", "-o", picture}, 2, "--formula is for a module file's curve"},
      {{"plot", sound, "--a", "0:1", "-o", picture}, 2, "--a is for a module file's curve"},
      {{"plot", host.module("qym_math_f"), "--channel", "2", "-o", picture}, 2, "--channel is for a sound file"},
      {{"plot", sound, "--channel", "2", "-o", picture}, 2, "no channel 2"},
      {{"plot", folder + "/missing.wav", "-o", picture}, 1, "cannot read"},
      {{"plot", sound, "-o", folder + "/picture.gif"}, 2, "a picture's name ends in .png or .svg"},
      {{"render", host.module("qym_math_v"), "--a", "sine:100", "--seconds", "0.1", "-o", folder + "/new.wav", "--plot",
        folder + "/picture.gif"},
       2,
       "a picture's name ends in .png or .svg"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.message);
    const Ran ran = host.run(bad.words);
    EXPECT_EQ(ran.status, bad.status);
    EXPECT_NE(ran.errors.find(bad.message), std::string::npos) << ran.errors;
    EXPECT_FALSE(std::ifstream(picture).good());
    EXPECT_FALSE(std::ifstream(folder + "/picture.gif").good());
    EXPECT_FALSE(std::ifstream(folder + "/new.wav").good());
  }
}

}  // namespace
}  // namespace qym::plot::test
