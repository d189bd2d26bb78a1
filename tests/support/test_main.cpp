// The main of every test program. On x86 it runs the whole suite three times,
// once with the host thread's x87 precision control at each of 64, 53 and 24
// bits: a module's results must not depend on it. Our host checks after every
// call into a module that the x87 control word and MXCSR are as they were,
// and a change fails the running test.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "host/fpu_environment.h"
#include "host/rule_violation.h"

namespace {

constexpr std::array kPrecisions{qym::host::X87Precision::Extended64, qym::host::X87Precision::Double53,
                                 qym::host::X87Precision::Single24};

class PrecisionCycle : public testing::EmptyTestEventListener {
  void OnTestIterationStart(const testing::UnitTest&, int iteration) override {
    const auto precision = kPrecisions[static_cast<std::size_t>(iteration) % kPrecisions.size()];
    qym::host::setCallPrecision(precision);
    std::printf("[ x87 PC   ] calls into modules run at %s precision\n", qym::host::toString(precision));
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool repeatGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_repeat", 14) == 0) repeatGiven = true;
  }
  testing::InitGoogleTest(&argc, argv);
  if (!repeatGiven) GTEST_FLAG_SET(repeat, static_cast<int>(kPrecisions.size()));
  testing::UnitTest::GetInstance()->listeners().Append(new PrecisionCycle);
  qym::host::setRuleViolationHandler([](const std::string& what) { ADD_FAILURE() << what; });
  return RUN_ALL_TESTS();
}
