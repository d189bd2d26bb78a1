// The plot and sweep tests drive qymhost as a user does, as a child
// process: natively on this build's module files, and through the Wine
// relay on the Windows build's .sem files. Where to find them comes from
// the environment that the test's CMake entry sets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qym::plot::test {

struct Ran {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// A way to run qymhost on a module set: "native" with this build's files,
// or "relay" with the .sem files and qymhost.exe under Wine.
struct Host {
  std::string name;
  std::vector<std::string> qymhost;  // the program and its own options
  std::string moduleFolder;
  std::string moduleSuffix;  // ".so", ".sem"

  std::string module(const std::string& name) const { return moduleFolder + "/" + name + moduleSuffix; }
  // Runs qymhost with `words` in `folder` (none: the current one).
  Ran run(const std::vector<std::string>& words, const std::string& folder = "") const;
};

// The native host, and the relay when the Windows build and Wine are there.
std::vector<Host> hosts();
// The relay, or a skip message when it cannot be had.
const Host* relayHost(std::string& whyNot);
const Host& nativeHost();

// A new, empty folder for a test's files, removed with them at the end of
// the run.
std::string scratchFolder(const std::string& name);

std::vector<std::string> splitLines(const std::string& text);
std::vector<std::string> splitFields(const std::string& line, char separator = ',');

}  // namespace qym::plot::test
