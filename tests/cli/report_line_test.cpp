// The lines a check's child writes to the validator: every field comes back
// whole whatever it holds, and a line the module made up (another secret,
// an unknown kind, too few fields, malformed evidence) is not taken as ours
// and cannot make the validator read past what the line holds.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "cli/validate/evidence.h"
#include "cli/validate/report_line.h"

namespace qym::cli::test {
namespace {

constexpr char kSecret[] = "0123456789abcdef0123456789abcdef";

std::string withoutLineEnd(std::string line) {
  line.pop_back();
  return line;
}

TEST(ReportLine, FieldsComeBackWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"pin C", "4", "17", "3", "written outside the block"},
      {"", "", "", "", ""},
      {"tab\there", "line\nend", "back\\slash", "carriage\rreturn", "\\t is not a tab"},
      {"trailing backslash\\", "\t\t", "\n", "-1", "é and \xff bytes"},
  };
  for (const auto& fields : cases) {
    const std::string line = encodeReport(kSecret, ReportKind::Finding, fields);
    ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    const auto decoded = decodeReport(kSecret, withoutLineEnd(line));
    ASSERT_TRUE(decoded) << line;
    EXPECT_EQ(decoded->kind, ReportKind::Finding);
    EXPECT_EQ(decoded->fields, fields);
  }
}

TEST(ReportLine, LinesNotOursAreRefused) {
  const std::string other = "ffffffffffffffffffffffffffffffff";
  const std::string cases[] = {
      "",
      "done\t3",
      std::string(kSecret),
      std::string(kSecret) + "done\t3",         // no tab after the secret
      other + "\tdone\t3",                      // another run's secret
      std::string(kSecret) + "\tpass\t1",       // no such kind
      std::string(kSecret) + "\tDone\t1",       // kinds are spelt one way
      std::string(kSecret) + "\tfinding\ta",    // a finding has five fields
      std::string(kSecret) + "\texpect\ta\tb",  // an expectation seven
      std::string(kSecret) + "\tdone",          // the last line its count
  };
  for (const std::string& line : cases) EXPECT_FALSE(decodeReport(kSecret, line)) << line;
  EXPECT_FALSE(decodeReport("", "\tdone\t0")) << "no secret, no report";
}

TEST(Evidence, SamplesComeBackAsRuns) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {},
      {kCanary},
      {kCanary, kCanary, kCanary, 0x3F800000, kMarkedNaN, kMarkedNaN, 0, 0x80000000, 0x80000000},
      std::vector<std::uint32_t>(4096, kCanary),
  };
  for (const auto& bits : cases) {
    const std::string text = encodeSamples(bits);
    EXPECT_EQ(decodeSamples(text, 1 << 16), bits) << text;
  }
  EXPECT_EQ(encodeSamples(std::vector<std::uint32_t>(3, kCanary)), "7fc0cafe*3");
}

TEST(Evidence, MalformedSamplesAreRefused) {
  const char* const cases[] = {"x", "7fc0cafe*", "7fc0cafe*0", "*3", "1 2  3", "123456789", "1*-1", "1*99999999999"};
  for (const char* text : cases) EXPECT_FALSE(decodeSamples(text, 1 << 16)) << text;
  EXPECT_FALSE(decodeSamples("0*5", 4)) << "more samples than the bound";
  EXPECT_TRUE(decodeSamples("0*4", 4));
}

// A call's evidence must hold the whole block of every output it names:
// evidence that leaves it out cannot pass as written.
TEST(Evidence, CallsThatDoNotHoldTheirBlockAreRefused) {
  CallSeen call{4, 8, 0, false, {{"C", -1, std::vector<std::uint32_t>(12, 0x3F800000)}}, {}};
  ASSERT_TRUE(decodeCall(callFields(call)));
  call.outputs[0].after.resize(11);
  EXPECT_FALSE(decodeCall(callFields(call)));
  auto fields = callFields(CallSeen{0, 1, 0, false, {{"C", -1, {0}}}, {}});
  fields.pop_back();
  EXPECT_FALSE(decodeCall(fields)) << "fewer fields than the outputs named";
  fields = callFields(CallSeen{-1, 1, 0, false, {}, {}});
  EXPECT_FALSE(decodeCall(fields)) << "a negative offset";
}

}  // namespace
}  // namespace qym::cli::test
