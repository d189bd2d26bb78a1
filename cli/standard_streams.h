// Our standard streams carry only our data. While module code runs in this
// process, file descriptors 1 and 2 (and, on Windows, the standard handles)
// are the module's: they lead into a pipe that a thread of ours reads, and
// every line that comes out of it is shown on our standard error as
//     qymhost: module output: TEXT
// (control characters replaced, at most kModuleLinesShown lines of at most
// 300 bytes, then a count of what was left out). Our own output (std::cout, std::cerr, and
// the FILE of ourStandardOutput() for `-o -`) goes to the descriptors we
// held when the capture began. Natively a .so module shares our C library,
// so the separation is by descriptor: its printf, puts and write(1, ...) are
// captured; only a module that writes into our own std::cout object itself
// cannot be told apart.
//
// In a sanitizer build only descriptor 1 is captured: the sanitizer's own
// report of a fault goes to descriptor 2 and ends the process at once.
//
// What the Wine relay may rely on: qymhost.exe's standard output holds only
// what qymhost.exe itself writes (tables, JSON, samples), never a module's
// bytes; the module's output reaches its standard error as the lines above.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace qym::cli {

inline constexpr int kModuleLinesShown = 40;

// Captures descriptors 1 and 2 from construction to destruction. One at a
// time; where the capture cannot be set up, the streams stay as they are.
// Meanwhile a crash (a fatal signal, an unhandled Windows exception) ends
// qymhost with status 1 and "qymhost: crashed while running the module
// (WHAT)" on our standard error, after removing the files made for the
// command, instead of a bare status such as 139.
class ModuleOutputCapture {
 public:
  ModuleOutputCapture();
  ~ModuleOutputCapture();
  ModuleOutputCapture(const ModuleOutputCapture&) = delete;
  ModuleOutputCapture& operator=(const ModuleOutputCapture&) = delete;

  // Bytes the module wrote so far.
  std::uint64_t bytes() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Our standard output as a C stream: stdout, or while a capture runs, a
// stream on the descriptor that was standard output before it began.
std::FILE* ourStandardOutput();
// The descriptor of our standard error (2, or the one kept by a capture):
// for the crash report of a signal handler, which can only write(2).
int ourStandardErrorDescriptor();
// Whether our standard output is a terminal.
bool ourStandardOutputIsTerminal();

}  // namespace qym::cli
