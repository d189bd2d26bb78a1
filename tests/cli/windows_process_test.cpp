// The command line qymhost writes for a Windows child: each argument must
// come back whole from the child's C runtime, whose rules make backslashes
// special only before a quote.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/child_process.h"

namespace qym::cli::test {
namespace {

TEST(WindowsProcess, QuotesEachArgumentSoThatItSplitsBackWhole) {
  struct Case {
    std::string argument, quoted;
  };
  const Case cases[] = {
      {"validate-child", R"("validate-child")"},
      {"", R"("")"},
      {R"(C:\Program Files\qym\qym_math_f.sem)", R"("C:\Program Files\qym\qym_math_f.sem")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},       // a backslash before a quote is doubled
      {R"(folder\)", R"("folder\\")"},  // as is one before the closing quote
      {R"(two\\)", R"("two\\\\")"},
      {R"(mid\\dle)", R"("mid\\dle")"},  // elsewhere backslashes stay as they are
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWindowsArgument(c.argument), c.quoted) << c.argument;
}

TEST(WindowsProcess, JoinsQuotedWordsWithBlanks) {
  EXPECT_EQ(windowsCommandLine({"qymhost.exe", "--check", "process.in-place"}),
            R"("qymhost.exe" "--check" "process.in-place")");
  EXPECT_EQ(windowsCommandLine({}), "");
}

}  // namespace
}  // namespace qym::cli::test
