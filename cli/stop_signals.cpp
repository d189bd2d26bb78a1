#include "cli/stop_signals.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "cli/child_process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qym::cli {
namespace {

struct Slot {
  // Null marks a free slot. The text belongs to the RemovedWhenStopped that registered it, whose
  // destructor clears the slot before the string dies.
  std::atomic<const char*> path{nullptr};
  std::atomic<bool> folder{false};
};
// A handler may only read what it finds here: fixed storage, atomic words.
std::array<Slot, 64> registered;
std::atomic<int> forwardedChild{0};
std::atomic<int> received{0};
[[maybe_unused]] constexpr std::array kStopSignals{SIGINT, SIGTERM
#ifndef _WIN32
                                                   ,
                                                   SIGHUP, SIGPIPE
#endif
};

#ifndef _WIN32
void removeRegistered() {
  // Latest first: files before the folder that holds them.
  for (std::size_t i = registered.size(); i-- > 0;) {
    const char* path = registered[i].path.load();
    if (path == nullptr) continue;
    if (registered[i].folder.load()) {
      rmdir(path);
    } else {
      unlink(path);
    }
  }
}

extern "C" void onStopSignal(int signalNumber) {
  received.store(signalNumber);
  if (const int child = forwardedChild.load(); child > 0) {
    // The child runs in a process group of its own, away from the terminal's
    // signals, and Wine ends a program for SIGTERM alone (a SIGINT is a
    // console's Ctrl-C there, which a program of its own group ignores).
    kill(child, SIGTERM);
    return;
  }
  endAllChildren();
  removeRegistered();
  if (signalNumber == SIGPIPE) _exit(0);
  std::signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Blocks the stop signals while the table changes, so that a handler never
// sees a slot half written.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : kStopSignals) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};
#else
struct StopSignalsBlocked {
  StopSignalsBlocked() {}  // Windows stops a program without signals to block
};
#endif

}  // namespace

void removeFilesMadeNow() {
#ifndef _WIN32
  removeRegistered();
#endif
}

void installStopHandlers() {
#ifndef _WIN32
  for (const int s : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
#endif
}

RemovedWhenStopped::RemovedWhenStopped(std::string path, bool folder) : path_(std::move(path)), folder_(folder) {
  aftercareTake(folder ? AftercareOf::Folder : AftercareOf::File, path_);
  StopSignalsBlocked blocked;
  for (std::size_t i = 0; i < registered.size(); ++i) {
    if (registered[i].path.load() != nullptr) continue;
    registered[i].folder.store(folder);
    registered[i].path.store(path_.c_str());
    slot_ = static_cast<int>(i);
    return;
  }
}

RemovedWhenStopped::~RemovedWhenStopped() {
  aftercareDrop(folder_ ? AftercareOf::Folder : AftercareOf::File, path_);
  if (slot_ < 0) return;
  StopSignalsBlocked blocked;
  registered[static_cast<std::size_t>(slot_)].path.store(nullptr);
}

void forwardStopSignalsTo(int processId) { forwardedChild.store(processId); }

int stopSignalReceived() { return received.load(); }

void endAsStopped(int signalNumber) {
#ifndef _WIN32
  if (signalNumber == SIGPIPE) std::_Exit(0);
#endif
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  std::_Exit(128 + signalNumber);
}

}  // namespace qym::cli
