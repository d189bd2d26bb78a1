// Runs every example of README.md and of the user's guide against this
// build's qymhost and module files, so that neither can go stale:
//  - in a ```console block, each "$ qymhost ..." line is run and its output
//    must equal the lines below it ("..." stands for any lines);
//  - in a table row with code spans of the form "`X = value`", the span
//    "`qymhost ...`" is run and each of those must be a line of its output;
//  - a comment "<!-- qymhost ... -->" (which the guide's readers do not see:
//    the package leaves it out) is run, and each "`X = value`" span between
//    it and the previous comment of its line (or the line's start) must be a
//    line of its output; so the guide's visible results are what is checked.
// "dist/NAME.sem" in a command is this build's module file NAME.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/child_process.h"
#include "host/module_library.h"
#include "tests/cli/doc_paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qym::cli::test {
namespace {

// A path of the build machine as this program can open it: under Wine the
// Linux root is drive Z:.
std::string localPath(const char* path) {
  std::string out = path;
#ifdef _WIN32
  if (!out.empty() && out.front() == '/') {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    out.insert(0, "Z:");
  }
#endif
  return out;
}

struct Example {
  int line = 0;
  std::string command;
  std::vector<std::string> expected;
  bool wholeOutput = true;  // false: each expected line appears somewhere
};

std::string trimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
  return text;
}

std::vector<std::string> codeSpans(const std::string& line) {
  std::vector<std::string> spans;
  for (std::size_t start = line.find('`'); start != std::string::npos; start = line.find('`', start)) {
    const std::size_t end = line.find('`', start + 1);
    if (end == std::string::npos) break;
    spans.push_back(line.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return spans;
}

// Opens a check comment; the command follows the blank.
constexpr std::string_view kCheckOpen = "<!-- qymhost ";

std::vector<Example> readExamples(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> examples;
  bool inConsole = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = trimRight(line);
    if (line.rfind("```", 0) == 0) {
      inConsole = !inConsole && line == "```console";
      continue;
    }
    if (inConsole) {
      if (line.rfind("$ ", 0) == 0) {
        examples.push_back({number, line.substr(2), {}, true});
      } else if (!examples.empty()) {
        examples.back().expected.push_back(line);
      }
      continue;
    }
    if (const std::size_t first = line.find(kCheckOpen); first != std::string::npos) {
      std::size_t from = 0;
      for (std::size_t open = first; open != std::string::npos; open = line.find(kCheckOpen, from)) {
        const std::size_t close = line.find("-->", open);
        if (close == std::string::npos) break;
        Example check{number, trimRight(line.substr(open + 5, close - open - 5)), {}, false};
        for (const std::string& span : codeSpans(line.substr(from, open - from))) {
          if (span.find(" = ") != std::string::npos) check.expected.push_back(span);
        }
        examples.push_back(check);
        from = close + 3;
      }
      continue;
    }
    if (line.rfind("|", 0) != 0) continue;
    Example row{number, "", {}, false};
    for (const std::string& span : codeSpans(line)) {
      if (span.rfind("qymhost ", 0) == 0) {
        row.command = span;
      } else if (span.find(" = ") != std::string::npos) {
        row.expected.push_back(span);
      }
    }
    // A command without a result shown is a synopsis, not an example.
    if (!row.command.empty() && !row.expected.empty()) examples.push_back(row);
  }
  return examples;
}

// Words as a POSIX shell splits them, for the quoting the guide uses.
std::vector<std::string> splitWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (const char c : command) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct Ran {
  int status = -1;
  std::string output;
};

Ran run(const std::vector<std::string>& words) {
  Ran ran;
  qym::cli::ChildLaunch launch;
  launch.arguments = words;
  launch.errors = qym::cli::ChildStream::Inherit;
  launch.workingFolder = localPath(kWorkFolder);
  try {
    qym::cli::ChildProcess child(launch);
    while (child.pump(100, [&](qym::cli::ChildPipe, std::string_view bytes) { ran.output.append(bytes); })) {
    }
    child.waitEnd(-1);
    const qym::cli::ChildEnd end = *child.howItEnded();
    ran.status = end.how == qym::cli::ChildEnd::How::Exited ? static_cast<int>(end.code) : 128;
  } catch (const qym::cli::ChildStartError&) {
  }
  return ran;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(trimRight(line));
  return out;
}

// Whether `actual` is `expected` with each "..." standing for any lines.
bool matches(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  std::size_t a = 0;
  for (std::size_t e = 0; e < expected.size(); ++e) {
    if (expected[e] == "...") {
      if (e + 1 == expected.size()) return true;
      while (a < actual.size() && actual[a] != expected[e + 1]) ++a;
      continue;
    }
    if (a >= actual.size() || actual[a] != expected[e]) return false;
    ++a;
  }
  return a == actual.size();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string dropLinesStartingWith(const std::string& text, const std::string& start) {
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) != 0) kept += line + "\n";
  }
  return kept;
}

void expectEveryExampleAsShown(const char* document) {
  const auto examples = readExamples(localPath(document));
  ASSERT_GT(examples.size(), 0U) << "no examples found in " << document;
  const std::string self = host::programDirectory();
#ifdef _WIN32
  const std::string qymhost = self + "\\qymhost.exe";
#else
  const std::string qymhost = self + "/qymhost";
#endif
  for (const Example& example : examples) {
    std::vector<std::string> words = splitWords(example.command);
    ASSERT_FALSE(words.empty());
    words[0] = qymhost;
    const bool writesWav =
        words.size() > 1 && words[1] == "render" && std::find(words.begin(), words.end(), "--raw") == words.end();
#ifdef _WIN32
    // The Windows build writes no WAV files; the Linux qymhost does that for it.
    if (writesWav) continue;
#endif
    (void)writesWav;
    std::vector<std::pair<std::string, std::string>> renamed;  // this build's path -> the guide's
    for (std::string& word : words) {
      if (word.rfind("dist/", 0) == 0 && word.size() > 9 && word.compare(word.size() - 4, 4, ".sem") == 0) {
        const std::string path = host::modulePath(word.substr(5, word.size() - 9));
        renamed.emplace_back(path, word);
        word = path;
      }
    }
    const Ran ran = run(words);
    std::string output = ran.output;
    // Whether a check's child gets namespaces of its own depends on the
    // machine (a kernel that refuses them, a ThreadSanitizer build, whose
    // threads rule them out), not on the module; validate then says so in a
    // line that the examples do not show.
    output = dropLinesStartingWith(output, "checks not isolated: ");
    for (const auto& [path, shown] : renamed) output = replaceAll(output, path, shown);
    std::ostringstream where;
    where << document << ":" << example.line << ": " << example.command;
    SCOPED_TRACE(where.str());
    EXPECT_EQ(ran.status, 0) << output;
    std::vector<std::string> expected = example.expected;
    while (!expected.empty() && expected.back().empty()) expected.pop_back();
    const auto actual = lines(output);
    if (example.wholeOutput) {
      EXPECT_TRUE(matches(expected, actual)) << "the guide shows:\n"
                                             <<
          [&] {
            std::string shown;
            for (const auto& l : expected) shown += l + "\n";
            return shown;
          }() << "qymhost printed:\n" << output;
    } else {
      for (const std::string& line : expected) {
        EXPECT_NE(std::find(actual.begin(), actual.end(), line), actual.end())
            << "\"" << line << "\" is not a line of:\n"
            << output;
      }
    }
  }
}

TEST(Readme, EveryExampleGivesTheOutputShown) { expectEveryExampleAsShown(kReadme); }

TEST(UserGuide, EveryExampleGivesTheOutputShown) { expectEveryExampleAsShown(kUserGuide); }

}  // namespace
}  // namespace qym::cli::test
