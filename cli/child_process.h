// The one place where qymhost starts a program or a copy of itself: a child
// with its pipes, in a process group of its own (a job object on Windows)
// that ends when this process dies, read with a bound on what is read at a
// time, its memory measured over everything it started, and ended with all
// its descendants. The validator's runner (validate/runner.cpp) and the Wine
// relay (wine_relay.cpp) both start their children here.
//
// POSIX: a process that has made itself the subreaper (becomeSubreaper)
// also finds, counts and ends a descendant that left the group (setsid) and
// whose parent ended. Windows: the job holds every descendant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qym::cli {

// `argument` in double quotes, with the backslashes before a quote (and
// before the closing quote) doubled and each quote escaped: the form that a
// Windows child's C runtime splits back into the same argument.
std::string quoteWindowsArgument(const std::string& argument);

// The words, each quoted, separated by blanks.
std::string windowsCommandLine(const std::vector<std::string>& words);

// What a child's standard stream is connected to.
enum class ChildStream {
  Inherit,  // this process's own
  Pipe,     // a pipe to this process
  Null,     // the null device
};

// Which of the child's pipes a piece of its output came from.
enum class ChildPipe { Output, Errors, Report };

struct ChildLaunch {
  // The program (looked up in PATH when it has no slash) and its arguments.
  // On POSIX, a child with `body` runs that function in a copy of this
  // process instead and ends with its value.
  std::vector<std::string> arguments;
  std::function<int()> body;
  ChildStream input = ChildStream::Null;
  ChildStream output = ChildStream::Pipe;
  ChildStream errors = ChildStream::Pipe;
  // Standard error goes into the output pipe.
  bool errorsIntoOutput = false;
  // A pipe from the child for reports apart from its standard streams:
  // descriptor 3 on POSIX; on Windows an inheritable handle whose number
  // replaces each argument equal to kReportHandleWord.
  bool reportPipe = false;
  // (POSIX) The child runs in a user and PID namespace of its own, where
  // the kernel allows it, so that it can name no process outside (its
  // parent is 0 there). Whether it did: ChildProcess::isolated().
  bool isolate = false;
  // The child starts a daemon and ends (a Wine server): it runs in a
  // session of its own and its group is not ended with it.
  bool startsDaemon = false;
  // Environment variables set and removed in the child only.
  std::vector<std::pair<std::string, std::string>> setEnvironment;
  std::vector<std::string> removeEnvironment;
  std::string workingFolder;  // empty: this process's
};

// The argument that a Windows child's report handle replaces.
inline constexpr std::string_view kReportHandleWord = "<report-handle>";

// How a child ended.
struct ChildEnd {
  enum class How {
    Exited,     // it ended by itself with `code`
    Signalled,  // (POSIX) it was ended by signal `code`
    EndedByUs,  // end() ended it
  };
  How how = How::Exited;
  std::uint32_t code = 0;  // exit status (on Windows the exit code or exception), or signal
  bool normal() const { return how == How::Exited && code == 0; }
  // "killed by signal 11 (Segmentation fault)", "exited with status 3", ...
  std::string describe() const;
};

// A child that could not be started.
struct ChildStartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ChildProcess {
 public:
  // Starts the child; a ChildStartError says why it could not be.
  explicit ChildProcess(const ChildLaunch& launch);
  // Ends the child and its descendants if they still run.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The process id (the group's on POSIX).
  std::int64_t id() const;
  bool isolated() const;

  // Writes into the child's standard input pipe; false when it is closed.
  bool writeInput(std::string_view bytes);
  void closeInput();

  // Waits up to `milliseconds` for output, then passes on what the pipes
  // hold, at most `most` bytes from each per call, so that a child that
  // writes without end cannot fill this process's memory. The sink gets
  // each piece as it is read. True while any pipe is open.
  using Sink = std::function<void(ChildPipe, std::string_view)>;
  bool pump(int milliseconds, const Sink& sink, std::size_t most = std::size_t{1} << 20);
  // Whether a pipe is still open.
  bool pipeOpen(ChildPipe pipe) const;

  // True once the child itself has ended (its descendants may still run);
  // a stopped child has not ended.
  bool ended();
  // Waits until the child ends, up to `milliseconds` (negative: for good).
  bool waitEnd(int milliseconds);

  // The memory the child and all its descendants hold: resident pages, and
  // (POSIX) the shared memory they hold through descriptors (memfd, files
  // in /dev/shm) whether or not it is mapped.
  std::uint64_t memoryBytes() const;
  // How many of its descendants are running besides the child itself.
  int descendantsRunning() const;

  // Ends the child and every descendant, then waits for them; how the
  // child ended (EndedByUs unless it had ended by itself before).
  ChildEnd end();
  // How the child ended, once end() or waitEnd() saw it; nullopt before.
  std::optional<ChildEnd> howItEnded() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Empty when a child can be isolated (ChildLaunch::isolate), else why not.
std::string whyNotIsolated();

// Ends every child this process started that still runs, with everything
// it started (for a signal handler: async-signal-safe on POSIX).
void endAllChildren();

// Makes this process the subreaper of its descendants (POSIX): a process
// whose parent ends while it runs becomes ours, and stays countable and
// endable. Not for a process that starts daemons (a Wine server), which would
// then count as its children's.
void becomeSubreaper();

// Aftercare (POSIX): a process of its own, started when first needed, that
// outlives this one. When this process ends, by any means (kill -9 too), it
// ends the process groups and removes the files and folders that it was
// given and that were not taken back since (a folder with what it holds;
// symbolic links are removed, never followed). Every ChildProcess's group is
// given to it while the child runs; RemovedWhenStopped (stop_signals.h)
// gives it its paths. No-ops on Windows, where a job ends with its owner.
enum class AftercareOf { Group, File, Folder };
void aftercareTake(AftercareOf kind, const std::string& what);
void aftercareDrop(AftercareOf kind, const std::string& what);

}  // namespace qym::cli
