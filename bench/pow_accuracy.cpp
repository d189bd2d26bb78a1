// The errors the pow lanes' margin must cover (modules/volts/pow_lane_steps.h):
// our fast evaluation's and the build's library pow's, relative, over the
// arguments the kernels pass (bases a float or ten times one, exponents as
// the pow and root cells form them), measured against long double powl.
//
//   qym_pow_accuracy            both errors, in this build (powl as reference:
//                               x87 extended precision on x86, where it is
//                               within about 2^-63)
//   qym_pow_accuracy --dump     x, y and the library's pow(x, y) as hex, one
//                               line each, for every fourth argument (for a build whose powl is not to
//                               be trusted: the 32-bit Windows one)
//   qym_pow_accuracy --check    reads such lines and gives the error of the
//                               pow that wrote them, against this build's powl
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "formula/x87_precision.h"
#include "modules/volts/pow_lane_steps.h"
#include "modules/volts/static_operands.h"

namespace {

using qym::volts::wide;

struct Arguments {
  double x, y;
};

// Bases log-uniform over 2^-30..2^30 and clustered near 1, exponents chosen
// so that y·log2 x covers the results within the float range and beyond,
// half of them as a float times ten (pow) and half a float (roots).
std::vector<Arguments> samples(std::size_t n) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Arguments> out;
  out.reserve(n);
  while (out.size() < n) {
    float a = static_cast<float>(std::exp2(60.0 * unit(random) - 30.0));
    if (out.size() % 4 == 0) a = static_cast<float>(0.1 + (unit(random) - 0.5) * std::exp2(-25.0 * unit(random)));
    const double x = out.size() % 8 < 4 ? 10.0 * wide(a) : wide(a);
    const double l = std::log2(x);
    if (!(std::fabs(l) > 0.0)) continue;
    const double t = 360.0 * unit(random) - 180.0;
    const double y =
        out.size() % 2 == 0 ? 10.0 * wide(static_cast<float>(t / l / 10.0)) : wide(static_cast<float>(t / l));
    out.push_back({x, y});
  }
  return out;
}

double relative(double value, long double reference) {
  return static_cast<double>(std::fabs((static_cast<long double>(value) - reference) / reference));
}

double log2OrFloor(double e) { return e > 0.0 ? std::log2(e) : -INFINITY; }

// The worst error, and the worst of its part beyond 2^-52 per unit of |y|
// (the form the margin takes: a constant and a term in |y|).
struct ErrorFigures {
  void add(const Arguments& a, double error) {
    worst = std::max(worst, error);
    perExponent = std::max(perExponent, (error - 0x1p-52) / std::fabs(a.y));
  }
  void print() const {
    std::printf("  worst relative error 2^%.2f; worst (error - 2^-52)/|y| 2^%.2f\n", log2OrFloor(worst),
                log2OrFloor(perExponent));
  }
  double worst = 0.0, perExponent = 0.0;
};

// The regular path's P·tenth for two arguments at a time, divided by tenth.
double fastPow(const Arguments& a) {
  using namespace qym::volts::sse;
  const WidePair x[2] = {{_mm_set1_pd(a.x), _mm_set1_pd(a.x)}, {_mm_set1_pd(a.x), _mm_set1_pd(a.x)}};
  const WidePair y[2] = {{_mm_set1_pd(a.y), _mm_set1_pd(a.y)}, {_mm_set1_pd(a.y), _mm_set1_pd(a.y)}};
  WidePair v[2];
  regularTimesTenthEight(x, y, v);
  return _mm_cvtsd_f64(v[0].low);
}

}  // namespace

int main(int argc, char** argv) {
  qym::ExtendedPrecisionScope extended;
  const long double tenth = wide(qym::volts::kTenth);
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    ErrorFigures library;
    std::size_t count = 0;
    std::uint64_t x = 0, y = 0, p = 0;
    while (std::scanf("%" SCNx64 " %" SCNx64 " %" SCNx64, &x, &y, &p) == 3) {
      const Arguments a{std::bit_cast<double>(x), std::bit_cast<double>(y)};
      const double px = std::bit_cast<double>(p);
      const long double reference = powl(a.x, a.y);
      if (std::isfinite(px) && px != 0.0 && std::fabs(a.y * std::log2(a.x)) < 1000.0)
        library.add(a, relative(px, reference));
      ++count;
    }
    std::printf("%zu results of the pow that wrote them:\n", count);
    library.print();
    return 0;
  }
  const std::vector<Arguments> all = samples(10'000'000);
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) {
    for (std::size_t i = 0; i < all.size(); i += 4) {  // every fourth: 2.5 million lines
      const Arguments& a = all[i];
      std::printf("%016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", std::bit_cast<std::uint64_t>(a.x),
                  std::bit_cast<std::uint64_t>(a.y), std::bit_cast<std::uint64_t>(std::pow(a.x, a.y)));
    }
    return 0;
  }
  ErrorFigures fast, fastInRange, library;
  for (const Arguments& a : all) {
    const double t = a.y * std::log2(a.x);
    if (!(std::fabs(t) < 1000.0)) continue;
    const long double reference = powl(a.x, a.y);
    const double e = relative(fastPow(a) / static_cast<double>(tenth), reference);
    fast.add(a, e);
    if (std::fabs(t) <= 150.0) fastInRange.add(a, e);
    library.add(a, relative(std::pow(a.x, a.y), reference));
  }
  std::printf("%zu arguments\n", all.size());
  std::printf("fast evaluation, |y log2 x| <= 150:\n");
  fastInRange.print();
  std::printf("fast evaluation, |y log2 x| < 1000:\n");
  fast.print();
  std::printf("library pow:\n");
  library.print();
  std::printf("margin: 2^%.2f + |y|·2^%.2f\n", std::log2(qym::volts::sse::pow_detail::kMargin),
              std::log2(qym::volts::sse::pow_detail::kMarginPerExponent));
  return 0;
}
