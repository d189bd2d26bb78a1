// What happens when qymhost is stopped (SIGINT, SIGTERM, SIGHUP) or its
// output is closed by its reader (SIGPIPE: `qymhost ... | head`): the files
// it has made for its own use are removed, its children are ended, and a
// program it runs for the user (qymhost.exe under Wine) is asked to end
// (SIGTERM) and waited for, so that nothing outlives
// qymhost and nothing it made stays behind. A closed output ends qymhost
// quietly, with status 0: the reader has all it asked for.
#pragma once

#include <stdexcept>
#include <string>

namespace qym::cli {

// Installs the handlers; once, at the start of main. Without them (and on
// Windows) the objects below only clean up when they go out of scope.
void installStopHandlers();

// A temporary file or (empty) folder that a stop signal removes when it
// arrives while this object lives, and the aftercare (child_process.h)
// when this process is killed outright (a folder with what it holds). The
// object does not remove it otherwise.
class RemovedWhenStopped {
 public:
  explicit RemovedWhenStopped(std::string path, bool folder = false);
  ~RemovedWhenStopped();
  RemovedWhenStopped(const RemovedWhenStopped&) = delete;
  RemovedWhenStopped& operator=(const RemovedWhenStopped&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool folder_ = false;
  int slot_ = -1;
};

// Removes the files and folders of the objects above at once; safe in a
// signal handler that ends the process (a crash inside module code).
void removeFilesMadeNow();

// While a child process runs for the user, a stop signal asks it to end
// (SIGTERM) instead: the caller waits for the child, cleans up as usual and
// then throws Stopped. 0: no child.
void forwardStopSignalsTo(int processId);
// The stop signal that arrived while it was forwarded, or 0.
int stopSignalReceived();

// Thrown once a forwarded stop signal has ended the child, so that the
// stack unwinds (removing what was made) before main ends as the signal
// would have ended it.
struct Stopped : std::runtime_error {
  explicit Stopped(int signalNumber) : std::runtime_error("stopped"), signal(signalNumber) {}
  int signal;
};
[[noreturn]] void endAsStopped(int signalNumber);

}  // namespace qym::cli
