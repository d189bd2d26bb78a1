// calc --sweep: every row is what calc prints for the same assignments
// followed by that row's swept values, on every kind of module, natively
// and through the relay (where qymhost.exe computes the rows); the JSON
// form holds the CSV's values; bad sweeps are usage errors.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/plot/qymhost_runs.h"

namespace qym::plot::test {
namespace {

struct SweptPin {
  std::string pin;
  std::string given;                // the --sweep text after "PIN="
  std::vector<std::string> values;  // what it stands for, typed as for calc
};

struct SweepCase {
  std::string module;
  std::vector<std::string> options;      // -f, -c, -r
  std::vector<std::string> assignments;  // before the swept values
  std::vector<SweptPin> sweeps;          // the first varies slowest
};

const std::vector<SweepCase>& sweepCases() {
  static const std::vector<SweepCase> cases{
      // Errors where B is 0, and C kept from before on them.
      {"qym_math_f", {"-f", "a/b->c"}, {}, {{"B", "0,2", {"0", "2"}}, {"A", "-1:1:1", {"-1", "0", "1"}}}},
      // Tenths that do not add up exactly still end at TO.
      {"qym_math_f", {"-f", "a-b->c"}, {"B=0.1"}, {{"A", "0:0.5:0.1", {"0", "0.1", "0.2", "0.3", "0.4", "0.5"}}}},
      // Solved backwards: A sets B from C.
      {"qym_math_f", {"-f", "a*b->c", "-c", "AC>b"}, {"C=6"}, {{"A", "3:-1:-2", {"3", "1", "-1"}}}},
      {"qym_math_i",
       {"-f", "a/b->c", "-r", "Round Off"},
       {"B=4"},
       {{"A", "-3:3:1", {"-3", "-2", "-1", "0", "1", "2", "3"}}}},
      {"qym_math_v", {"-f", "a*b->c"}, {"B=0.2"}, {{"A", "-0.5:0.5:0.25", {"-0.5", "-0.25", "0", "0.25", "0.5"}}}},
      {"qym_math_v", {"-f", "b/a->c"}, {}, {{"B", "0.5", {"0.5"}}, {"A", "-0.1,0,0.1", {"-0.1", "0", "0.1"}}}},
      {"qym_math_gf", {"-f", "b mod a->c"}, {"B=7"}, {{"A", "-2:2:1", {"-2", "-1", "0", "1", "2"}}}},
      {"qym_math_gi", {"-f", "a^b->c"}, {}, {{"A", "0:2:1", {"0", "1", "2"}}, {"B", "0,3", {"0", "3"}}}},
      // A setting swept: one column of its own, before A, B, C and Error.
      {"qym_math_gi", {"-f", "a/b->c"}, {"B=2"}, {{"Rounding Mode", "0,1,2", {"0", "1", "2"}}, {"A", "3", {"3"}}}},
  };
  return cases;
}

std::vector<std::string> sweepWords(const Host& host, const SweepCase& c) {
  std::vector<std::string> words{"calc", host.module(c.module)};
  words.insert(words.end(), c.options.begin(), c.options.end());
  for (const SweptPin& swept : c.sweeps) words.push_back("--sweep=" + swept.pin + "=" + swept.given);
  words.emplace_back("--");
  words.insert(words.end(), c.assignments.begin(), c.assignments.end());
  return words;
}

std::string caseName(const Host& host, const SweepCase& c) {
  std::string name = host.name + " " + c.module;
  for (const std::string& word : c.options) name += " " + word;
  for (const std::string& word : c.assignments) name += " " + word;
  for (const SweptPin& swept : c.sweeps) name += " --sweep " + swept.pin + "=" + swept.given;
  return name;
}

// calc's "X = value" lines, by X.
std::map<std::string, std::string> calcValues(const std::string& output) {
  std::map<std::string, std::string> values;
  for (const std::string& line : splitLines(output)) {
    const auto equals = line.find(" = ");
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 3);
  }
  return values;
}

TEST(Sweep, EveryRowIsWhatCalcPrintsForThatPoint) {
  for (const Host& host : hosts()) {
    for (const SweepCase& c : sweepCases()) {
      SCOPED_TRACE(caseName(host, c));
      const Ran swept = host.run(sweepWords(host, c));
      ASSERT_EQ(swept.status, 0) << swept.output << swept.errors;
      const auto lines = splitLines(swept.output);
      std::size_t points = 1;
      for (const SweptPin& pin : c.sweeps) points *= pin.values.size();
      ASSERT_EQ(lines.size(), points + 1) << swept.output;
      const auto header = splitFields(lines[0]);
      std::vector<std::size_t> at(c.sweeps.size(), 0);
      for (std::size_t row = 0; row < points; ++row) {
        std::vector<std::string> words{"calc", host.module(c.module)};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.emplace_back("--");
        words.insert(words.end(), c.assignments.begin(), c.assignments.end());
        for (std::size_t i = 0; i < c.sweeps.size(); ++i) {
          words.push_back(c.sweeps[i].pin + "=" + c.sweeps[i].values[at[i]]);
        }
        const Ran once = host.run(words);
        ASSERT_EQ(once.status, 0) << once.output << once.errors;
        const auto expected = calcValues(once.output);
        const auto fields = splitFields(lines[row + 1]);
        ASSERT_EQ(fields.size(), header.size()) << lines[row + 1];
        for (std::size_t field = 0; field < header.size(); ++field) {
          if (expected.count(header[field]) == 0) continue;  // a swept setting: calc shows it in its title
          EXPECT_EQ(fields[field], expected.at(header[field]))
              << "row " << row << ", column " << header[field] << "; calc printed:\n"
              << once.output;
        }
        for (std::size_t i = c.sweeps.size(); i-- > 0;) {
          if (++at[i] < c.sweeps[i].values.size()) break;
          at[i] = 0;
        }
      }
    }
  }
}

TEST(Sweep, ColumnsAreTheSweptSettingsThenTheValues) {
  const Host& host = nativeHost();
  const auto& cases = sweepCases();
  EXPECT_EQ(splitLines(host.run(sweepWords(host, cases[0])).output).at(0), "A,B,C,Error");
  EXPECT_EQ(splitLines(host.run(sweepWords(host, cases[4])).output).at(0), "A,B,C");
  EXPECT_EQ(splitLines(host.run(sweepWords(host, cases.back())).output).at(0), "Rounding Mode,A,B,C,Error");
}

TEST(Sweep, TheRelayGivesTheNativeRows) {
  std::string whyNot;
  const Host* relay = relayHost(whyNot);
  if (relay == nullptr) GTEST_SKIP() << whyNot;
  for (const SweepCase& c : sweepCases()) {
    SCOPED_TRACE(caseName(*relay, c));
    const Ran native = nativeHost().run(sweepWords(nativeHost(), c));
    const Ran relayed = relay->run(sweepWords(*relay, c));
    EXPECT_EQ(relayed.status, 0) << relayed.errors;
    EXPECT_EQ(relayed.output, native.output);
  }
}

TEST(Sweep, JsonHoldsTheRowsOfTheCsv) {
  for (const Host& host : hosts()) {
    for (const SweepCase& c : {sweepCases()[0], sweepCases()[4], sweepCases()[5]}) {
      SCOPED_TRACE(caseName(host, c));
      const Ran csv = host.run(sweepWords(host, c));
      std::vector<std::string> words = sweepWords(host, c);
      words.insert(words.begin() + 2, "--json");
      const Ran json = host.run(words);
      ASSERT_EQ(json.status, 0) << json.errors;
      const auto document = nlohmann::json::parse(json.output);
      ASSERT_EQ(document["sweep"].size(), c.sweeps.size());
      for (std::size_t i = 0; i < c.sweeps.size(); ++i) EXPECT_EQ(document["sweep"][i], c.sweeps[i].pin);
      const auto lines = splitLines(csv.output);
      const auto header = splitFields(lines.at(0));
      ASSERT_EQ(document["columns"].size(), header.size());
      ASSERT_EQ(document["rows"].size() + 1, lines.size());
      for (std::size_t row = 0; row + 1 < lines.size(); ++row) {
        const auto fields = splitFields(lines[row + 1]);
        for (std::size_t i = 0; i < header.size(); ++i) {
          EXPECT_EQ(document["columns"][i]["name"], header[i]);
          const auto& value = document["rows"][row][i];
          if (value.is_boolean()) {
            EXPECT_EQ(value.get<bool>() ? "true" : "false", fields[i]);
          } else if (value.is_string()) {
            EXPECT_EQ(value.get<std::string>(), fields[i]);  // nan, inf, -inf
          } else {
            EXPECT_EQ(static_cast<float>(value.get<double>()), std::stof(fields[i])) << header[i] << " in row " << row;
          }
        }
      }
    }
  }
}

TEST(Sweep, BadSweepsAreUsageErrors) {
  struct Bad {
    std::string module;
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Bad> cases{
      {"qym_math_f", {"--sweep", "A=0:1:0"}, "the step does not lead from 0 to 1"},
      {"qym_math_f", {"--sweep", "A=1:0:0.5"}, "the step does not lead from 1 to 0"},
      {"qym_math_f", {"--sweep", "A=0:1"}, "neither PIN=FROM:TO:STEP nor PIN=VALUE,VALUE"},
      {"qym_math_f", {"--sweep", "A"}, "neither PIN=FROM:TO:STEP nor PIN=VALUE,VALUE"},
      {"qym_math_f", {"--sweep", "A=x:1:1"}, "\"x\" is not a finite number"},
      {"qym_math_f", {"--sweep", "A=0:inf:1"}, "\"inf\" is not a finite number"},
      {"qym_math_f", {"--sweep", "A=0:1e9:1"}, "has more than 200000 values"},
      {"qym_math_f", {"--sweep", "A=0:999:1", "--sweep", "B=0:999:1"}, "the sweep has more than 200000 points"},
      {"qym_math_f", {"--sweep", "A=1,,2"}, "has an empty value"},
      {"qym_math_f", {"--sweep", "Q=1,2"}, "has no pin \"Q\" to set"},
      {"qym_math_i", {"--sweep", "A=0:1:0.5"}, "\"0.5\" is not an integer for pin A"},
      {"qym_math_f", {"--trace", "--sweep", "A=1,2"}, "--trace shows one run; a --sweep makes many"},
  };
  for (const Host& host : hosts()) {
    for (const Bad& bad : cases) {
      std::vector<std::string> words{"calc", host.module(bad.module)};
      words.insert(words.end(), bad.words.begin(), bad.words.end());
      SCOPED_TRACE(host.name + " " + bad.module + " " + bad.words.back());
      const Ran ran = host.run(words);
      EXPECT_EQ(ran.status, 2);
      EXPECT_EQ(ran.output, "");
      EXPECT_NE(ran.errors.find(bad.message), std::string::npos) << ran.errors;
      EXPECT_EQ(splitLines(ran.errors).size(), 1U) << ran.errors;
    }
  }
}

}  // namespace
}  // namespace qym::plot::test
