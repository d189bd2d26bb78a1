// Which forms the Volts kernels take on the processor the test program runs
// on. The emulated runs (qemu-user with a processor model that lacks AVX2 or
// FMA) set QYM_EXPECT_AVX2=0: should the emulator not hide those features
// after all, this test fails instead of the run testing the AVX2 forms a
// second time and the SSE2 forms not at all. The module file finds its
// processor with the same code (avx2_support.cpp is linked into it), so the
// answer here is the module's too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "modules/volts/avx2_support.h"

namespace {

TEST(VoltsProcessor, TheKernelsTakeTheFormsThisRunExpects) {
  const char* expected = std::getenv("QYM_EXPECT_AVX2");
  if (expected == nullptr) GTEST_SKIP() << "this run expects no processor in particular";
  const std::string_view answer{expected};
  ASSERT_TRUE(answer == "0" || answer == "1") << "QYM_EXPECT_AVX2 is 0 or 1, not " << answer;
  EXPECT_EQ(qym::volts::avx2::kAvailable, answer == "1")
      << (answer == "1" ? "the AVX2 forms were expected" : "this processor was to lack AVX2 or FMA");
}

}  // namespace
