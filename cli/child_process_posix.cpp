// The POSIX half of child_process.h: fork and exec (or a function in the
// forked copy), process groups, the parent-death signal, and /proc for the
// descendants and their memory.
//
// An isolated child is three processes: a keeper in this PID namespace
// (the group's leader, which makes the new namespaces), the new namespace's
// init, and the child proper. The init reaps what the child leaves and
// keeps the namespace (and so what the child left in it) alive until end(),
// so that the descendants can be counted before they are ended; it tells
// this process how the child ended through a pipe of its own.
#include "cli/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace qym::cli {

// A child's pipes and what is known of how it ends.
struct ChildProcess::State {
  pid_t pid = -1;  // the child, or the keeper of an isolated one; also the group
  int input = -1;
  std::array<int, 3> pipes{-1, -1, -1};  // read ends, by ChildPipe
  int status = -1;                       // isolated: the keeper's and init's reports
  bool isolated = false;
  pid_t init = -1;  // isolated: the namespace's init, as this namespace numbers it
  std::string statusBytes;
  std::optional<int> childStatus;  // the child's wait status, once it ended
  bool reaped = false;
  bool daemonStarter = false;
  std::optional<ChildEnd> end;
  int slot = -1;
};

namespace {

using Clock = std::chrono::steady_clock;

// The groups of the children that run, for endAllChildren() in a signal
// handler; a negative entry is a process of ours that is not a child's
// descendant (Aftercare's), which a look for orphans leaves alone.
std::array<std::atomic<pid_t>, 32> registered{};

int registerProcess(pid_t pid) {
  for (std::size_t i = 0; i < registered.size(); ++i) {
    pid_t empty = 0;
    if (registered[i].compare_exchange_strong(empty, pid)) return static_cast<int>(i);
  }
  return -1;
}

void unregister(int slot) {
  if (slot >= 0) registered[static_cast<std::size_t>(slot)].store(0);
}

bool isRegistered(pid_t pid) {
  return std::any_of(registered.begin(), registered.end(), [pid](const std::atomic<pid_t>& entry) {
    const pid_t value = entry.load();
    return value == pid || value == -pid;
  });
}

// A descriptor moved out of the way of 0 to 3, so that setting up the
// child's standard descriptors cannot overwrite it.
int high(int fd) {
  if (fd < 0 || fd > 9) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

struct PipePair {
  int read = -1, write = -1;
};

PipePair makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw ChildStartError(std::string("cannot make a pipe: ") + std::strerror(errno));
  return {high(ends[0]), high(ends[1])};
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// One line of /proc/PID/stat: the parent, group and state of a process.
struct ProcessLine {
  pid_t pid = 0, parent = 0, group = 0;
  char state = 0;
};

std::vector<ProcessLine> allProcesses() {
  std::vector<ProcessLine> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return all;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) continue;
    text[got] = '\0';
    // The command may hold blanks and parentheses: the fields start after the last ')'.
    const char* after = std::strrchr(text, ')');
    ProcessLine line;
    long parent = 0, group = 0;
    if (after == nullptr || std::sscanf(after + 1, " %c %ld %ld", &line.state, &parent, &group) != 3) continue;
    line.pid = static_cast<pid_t>(std::atol(entry->d_name));
    line.parent = static_cast<pid_t>(parent);
    line.group = static_cast<pid_t>(group);
    all.push_back(line);
  }
  closedir(proc);
  return all;
}

// Orphans of ours (we are their subreaper) that have ended and that no
// ChildProcess waits for.
void reapOrphans(const std::vector<ProcessLine>& all) {
  const pid_t self = getpid();
  for (const ProcessLine& line : all) {
    if (line.parent == self && line.state == 'Z' && !isRegistered(line.pid)) waitpid(line.pid, nullptr, WNOHANG);
  }
}

// The living processes that belong to the child `root`: its group, the
// descendants of its tree whatever their group, and the orphans that came
// to this process (the subreaper) and are no other child's.
std::vector<pid_t> belongingTo(pid_t root) {
  const std::vector<ProcessLine> all = allProcesses();
  std::map<pid_t, pid_t> parentOf;
  for (const ProcessLine& line : all) parentOf[line.pid] = line.parent;
  const pid_t self = getpid();
  std::vector<pid_t> found;
  for (const ProcessLine& line : all) {
    if (line.state == 'Z' || line.pid == self) continue;
    bool belongs = line.group == root;
    // Up the tree; a chain is short, and a loop cannot be (bounded anyway).
    pid_t at = line.pid;
    for (int depth = 0; !belongs && depth < 4096; ++depth) {
      const auto parent = parentOf.find(at);
      if (parent == parentOf.end()) break;
      if (parent->second == root) belongs = true;
      if (parent->second == self) {
        belongs = at == root || !isRegistered(at);
        break;
      }
      at = parent->second;
    }
    if (belongs) found.push_back(line.pid);
  }
  return found;
}

// "RssAnon:      1234 kB" and the like from /proc/PID/status.
std::uint64_t statusKilobytes(const std::string& text, const char* field) {
  const std::size_t at = text.find(field);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + std::strlen(field), nullptr, 10);
}

std::string readSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0 && text.size() < (1 << 16);) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// Shared memory held through a descriptor: a memfd or a file in /dev/shm
// (deleted or not).
bool isSharedMemory(const std::string& target) {
  return target.rfind("/memfd:", 0) == 0 || target.rfind("/dev/shm/", 0) == 0;
}

std::string signalName(int number) {
  const char* name = strsignal(number);
  return name != nullptr ? name : "unknown signal";
}

ChildEnd fromWaitStatus(int status) {
  ChildEnd end;
  if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::Signalled;
    end.code = static_cast<std::uint32_t>(WTERMSIG(status));
  } else {
    end.code = static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
  }
  return end;
}

void restoreSignals() {
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runChild(const ChildLaunch& launch) {
  close_range(launch.reportPipe ? 4 : 3, ~0U, 0);
  for (const auto& [name, value] : launch.setEnvironment) setenv(name.c_str(), value.c_str(), 1);
  for (const std::string& name : launch.removeEnvironment) unsetenv(name.c_str());
  if (!launch.workingFolder.empty() && chdir(launch.workingFolder.c_str()) != 0) _exit(127);
  if (launch.body) {
    const int value = launch.body();
    std::fflush(nullptr);
    _exit(value);
  }
  std::vector<char*> argv;
  std::vector<std::string> words = launch.arguments;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  const std::string message = "qymhost: cannot run " + launch.arguments[0] + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t written = write(2, message.data(), message.size());
  _exit(127);
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, at, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// The keeper (in this namespace) and the new namespace's init, for an
// isolated child; `status` is the pipe to the parent.
[[noreturn]] void runIsolated(const ChildLaunch& launch, int status) {
  const bool isolated = unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
  const pid_t init = fork();
  if (init < 0) _exit(127);
  if (init > 0) {
    // The keeper: says who init is, then waits with the group.
    const std::int32_t report[2] = {static_cast<std::int32_t>(init), isolated ? 1 : 0};
    writeAll(status, report, sizeof report);
    close_range(0, ~0U, 0);
    int ignored = 0;
    while (waitpid(init, &ignored, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const pid_t child = fork();
  if (child < 0) _exit(127);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    runChild(launch);
  }
  // Init keeps only its report pipe, so that the child's pipes end with it.
  if (status > 0) close_range(0, static_cast<unsigned>(status) - 1, 0);
  close_range(static_cast<unsigned>(status) + 1, ~0U, 0);
  for (;;) {
    int waited = 0;
    const pid_t done = waitpid(-1, &waited, 0);
    if (done == child) {
      const std::int32_t report = waited;
      writeAll(status, &report, sizeof report);
    } else if (done < 0 && errno == ECHILD) {
      pause();  // until end() ends the namespace
    }
  }
}

}  // namespace

std::string ChildEnd::describe() const {
  switch (how) {
    case How::Signalled:
      return "killed by signal " + std::to_string(code) + " (" + signalName(static_cast<int>(code)) + ")";
    case How::EndedByUs: return "ended";
    case How::Exited: break;
  }
  return "exited with status " + std::to_string(code);
}

std::string whyNotIsolated() {
  static const std::string why = [] {
    const pid_t probe = fork();
    if (probe == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : (errno & 0x7f) + 1);
    if (probe < 0) return std::string("cannot start a process to look");
    int status = 0;
    while (waitpid(probe, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
    const int error = WIFEXITED(status) ? WEXITSTATUS(status) - 1 : 0;
    // EPERM: the kernel does not let this user; EINVAL: among other causes,
    // a process that runs threads of its own (a sanitizer's).
    return "no user and PID namespace could be made for them (" +
           std::string(error > 0 ? std::strerror(error) : "the look failed") + ")";
  }();
  return why;
}

void becomeSubreaper() {
  static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)done;
}

ChildProcess::ChildProcess(const ChildLaunch& launch) : state_(std::make_unique<State>()) {
  if (launch.arguments.empty() && !launch.body) throw ChildStartError("no program to start");
  State& s = *state_;
  PipePair input, output, errors, report, status;
  try {
    if (launch.input == ChildStream::Pipe) input = makePipe();
    if (launch.output == ChildStream::Pipe) output = makePipe();
    if (launch.errors == ChildStream::Pipe && !launch.errorsIntoOutput) errors = makePipe();
    if (launch.reportPipe) report = makePipe();
    if (launch.isolate) status = makePipe();
  } catch (...) {
    for (PipePair* pair : {&input, &output, &errors, &report, &status}) {
      closeFd(pair->read);
      closeFd(pair->write);
    }
    throw;
  }
  const int nullFd = high(open("/dev/null", O_RDWR | O_CLOEXEC));
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.startsDaemon) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    restoreSignals();
    const auto place = [&](ChildStream how, int pipeEnd, int target) {
      if (how == ChildStream::Pipe) dup2(pipeEnd, target);
      if (how == ChildStream::Null) dup2(nullFd, target);
    };
    place(launch.input, input.read, 0);
    place(launch.output, output.write, 1);
    if (launch.errorsIntoOutput && launch.output == ChildStream::Pipe) {
      dup2(output.write, 2);
    } else {
      place(launch.errors, errors.write, 2);
    }
    if (launch.reportPipe && dup2(report.write, 3) != 3) _exit(127);
    if (launch.isolate) runIsolated(launch, status.write);
    runChild(launch);
  }
  closeFd(input.read);
  closeFd(output.write);
  closeFd(errors.write);
  closeFd(report.write);
  closeFd(status.write);
  if (nullFd >= 0) close(nullFd);
  if (pid < 0) {
    const int error = errno;
    for (int* fd : {&input.write, &output.read, &errors.read, &report.read, &status.read}) closeFd(*fd);
    throw ChildStartError(std::string("cannot start a process: ") + std::strerror(error));
  }
  if (!launch.startsDaemon) setpgid(pid, pid);  // here as well, so that no signal finds the group missing
  s.pid = pid;
  if (!launch.startsDaemon) aftercareTake(AftercareOf::Group, std::to_string(pid));
  s.daemonStarter = launch.startsDaemon;
  s.slot = registerProcess(pid);
  s.input = input.write;
  s.pipes = {output.read, errors.read, report.read};
  for (const int fd : s.pipes) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (launch.isolate) {
    s.status = status.read;
    // The keeper's first report: init's process id and whether the namespaces were made.
    std::int32_t first[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof first) {
      const ssize_t part = read(s.status, reinterpret_cast<char*>(first) + got, sizeof first - got);
      if (part < 0 && errno == EINTR) continue;
      if (part <= 0) break;
      got += static_cast<std::size_t>(part);
    }
    if (got == sizeof first) {
      s.init = first[0];
      s.isolated = first[1] != 0;
    }
    fcntl(s.status, F_SETFL, fcntl(s.status, F_GETFL) | O_NONBLOCK);
  }
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  end();
  State& s = *state_;
  closeFd(s.input);
  for (int& fd : s.pipes) closeFd(fd);
  closeFd(s.status);
  unregister(s.slot);
}

std::int64_t ChildProcess::id() const { return state_->pid; }
bool ChildProcess::isolated() const { return state_->isolated; }

bool ChildProcess::writeInput(std::string_view bytes) {
  return state_->input >= 0 && writeAll(state_->input, bytes.data(), bytes.size());
}

void ChildProcess::closeInput() { closeFd(state_->input); }

bool ChildProcess::pipeOpen(ChildPipe pipe) const { return state_->pipes[static_cast<std::size_t>(pipe)] >= 0; }

bool ChildProcess::pump(int milliseconds, const Sink& sink, std::size_t most) {
  State& s = *state_;
  std::array<pollfd, 3> watch{};
  nfds_t count = 0;
  std::array<std::size_t, 3> which{};
  for (std::size_t i = 0; i < s.pipes.size(); ++i) {
    if (s.pipes[i] < 0) continue;
    watch[count] = {s.pipes[i], POLLIN, 0};
    which[count++] = i;
  }
  if (count == 0) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return false;
  }
  if (poll(watch.data(), count, milliseconds) <= 0) return true;
  char chunk[65536];
  for (nfds_t k = 0; k < count; ++k) {
    if (watch[k].revents == 0) continue;
    int& fd = s.pipes[which[k]];
    for (std::size_t taken = 0; taken < most;) {
      const ssize_t got = read(fd, chunk, std::min(sizeof chunk, most - taken));
      if (got > 0) {
        taken += static_cast<std::size_t>(got);
        sink(static_cast<ChildPipe>(which[k]), std::string_view(chunk, static_cast<std::size_t>(got)));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) closeFd(fd);
      break;
    }
  }
  return std::any_of(s.pipes.begin(), s.pipes.end(), [](int fd) { return fd >= 0; });
}

bool ChildProcess::ended() {
  State& s = *state_;
  if (s.childStatus) return true;
  if (s.status >= 0) {
    char chunk[64];
    for (ssize_t got; (got = read(s.status, chunk, sizeof chunk)) > 0;) s.statusBytes.append(chunk, got);
    if (s.statusBytes.size() >= sizeof(std::int32_t)) {
      std::int32_t status = 0;
      std::memcpy(&status, s.statusBytes.data(), sizeof status);
      s.childStatus = status;
      return true;
    }
    // The keeper or init is gone without a word: the child is too.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == s.pid) {
      s.childStatus = SIGKILL;
      return true;
    }
    return false;
  }
  // Left a zombie until end(), so that its number names no other group.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != s.pid) {
    return false;
  }
  s.childStatus = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : (info.si_status & 0x7f);
  return true;
}

bool ChildProcess::waitEnd(int milliseconds) {
  const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!ended()) {
    if (milliseconds >= 0 && Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!state_->end) state_->end = fromWaitStatus(*state_->childStatus);
  return true;
}

std::uint64_t ChildProcess::memoryBytes() const {
  std::uint64_t own = 0, mapped = 0, held = 0;
  std::set<std::pair<std::uint64_t, std::uint64_t>> counted;
  for (const pid_t pid : belongingTo(state_->pid)) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string status = readSmallFile(base + "/status");
    own += (statusKilobytes(status, "RssAnon:") + statusKilobytes(status, "RssFile:")) * 1024;
    mapped += statusKilobytes(status, "RssShmem:") * 1024;
    DIR* fds = opendir((base + "/fd").c_str());
    if (fds == nullptr) continue;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      const std::string link = base + "/fd/" + entry->d_name;
      char target[256];
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      // stat64: a 32-bit build's stat cannot describe an object past 2 GiB.
      struct stat64 held_file {};
      if (!isSharedMemory(target) || stat64(link.c_str(), &held_file) != 0) continue;
      if (counted.emplace(held_file.st_dev, held_file.st_ino).second) {
        held += static_cast<std::uint64_t>(held_file.st_blocks) * 512;
      }
    }
    closedir(fds);
  }
  // Shared memory that is both mapped and held would count twice: the
  // larger of the two stands for it.
  return own + std::max(mapped, held);
}

int ChildProcess::descendantsRunning() const {
  const State& s = *state_;
  int count = 0;
  for (const pid_t pid : belongingTo(s.pid)) {
    if (pid != s.pid && pid != s.init) ++count;
  }
  // An isolated child proper is one of them while it runs.
  if (s.status >= 0 && !s.childStatus && count > 0) --count;
  return count;
}

ChildEnd ChildProcess::end() {
  State& s = *state_;
  if (s.end && s.reaped) return *s.end;
  const bool before = ended();
  if (s.daemonStarter) {
    if (!before) kill(s.pid, SIGKILL);
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    s.reaped = true;
    s.end = before ? fromWaitStatus(*s.childStatus) : ChildEnd{ChildEnd::How::EndedByUs, SIGKILL};
    return *s.end;
  }
  kill(-s.pid, SIGKILL);
  const auto dropped = [&s] { aftercareDrop(AftercareOf::Group, std::to_string(s.pid)); };
  // What left the group: ended one by one, again while any remain (one may
  // still be starting others).
  const auto until = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    const std::vector<pid_t> left = belongingTo(s.pid);
    if (left.empty() || Clock::now() >= until) break;
    for (const pid_t pid : left) kill(pid, SIGKILL);
    kill(-s.pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reapOrphans(allProcesses());
  if (!s.reaped) {
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    s.reaped = true;
    if (!s.childStatus && s.status < 0) s.childStatus = status;
  }
  dropped();
  if (s.status >= 0 && !s.childStatus) ended();
  s.end = before && s.childStatus ? fromWaitStatus(*s.childStatus) : ChildEnd{ChildEnd::How::EndedByUs, SIGKILL};
  return *s.end;
}

std::optional<ChildEnd> ChildProcess::howItEnded() const { return state_->end; }

void endAllChildren() {
  for (const std::atomic<pid_t>& entry : registered) {
    if (const pid_t group = entry.load(); group > 0) kill(-group, SIGKILL);
  }
}

namespace {

// This process's end of the aftercare's socket (a socket, so that a write
// after the aftercare has gone raises no SIGPIPE), and who owns it: a forked
// child that inherited the number must not write into whatever it now is.
std::mutex aftercareLock;
int aftercareSocket = -1;
pid_t aftercareOwner = 0;

// The aftercare's life: reads "+Kname" and "-Kname" records (K: g, f or d;
// NUL-terminated) until this process is gone, then does what is left.
[[noreturn]] void runAftercare(int socket) {
  setsid();
  restoreSignals();
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) {
    if (null >= 0 && null != fd) dup2(null, fd);
  }
  if (socket > 3) close_range(3, static_cast<unsigned>(socket) - 1, 0);
  close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
  std::set<std::string> pending;
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = read(socket, chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = said.find('\0')) != std::string::npos; said.erase(0, end + 1)) {
      if (end < 2) continue;
      const std::string item = said.substr(1, end - 1);
      if (said[0] == '+') {
        pending.insert(item);
      } else {
        pending.erase(item);
      }
    }
  }
  std::vector<pid_t> groups;
  for (const std::string& item : pending) {
    if (item[0] == 'g') groups.push_back(static_cast<pid_t>(std::atol(item.c_str() + 1)));
  }
  for (const pid_t group : groups) {
    if (group > 1) kill(-group, SIGKILL);
  }
  for (const pid_t group : groups) {
    for (int wait = 0; group > 1 && wait < 400 && kill(-group, 0) == 0; ++wait) usleep(5000);
  }
  // Files first, then the folders that held them.
  std::error_code ignored;
  for (const std::string& item : pending) {
    if (item[0] == 'f') std::filesystem::remove(item.substr(1), ignored);
  }
  for (const std::string& item : pending) {
    if (item[0] == 'd') std::filesystem::remove_all(item.substr(1), ignored);
  }
  _exit(0);
}

void tellAftercare(char sign, AftercareOf kind, const std::string& what) {
  const std::lock_guard lock(aftercareLock);
  if (aftercareOwner != 0 && aftercareOwner != getpid()) return;
  if (aftercareSocket < 0) {
    if (sign == '-') return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ends[0]);
      runAftercare(ends[1]);
    }
    close(ends[1]);
    if (pid < 0) {
      close(ends[0]);
      return;
    }
    aftercareSocket = high(ends[0]);
    aftercareOwner = getpid();
    // Not a child's descendant, and not one to wait for: it ends after us.
    registerProcess(-pid);
  }
  std::string record{sign, kind == AftercareOf::Group ? 'g' : kind == AftercareOf::File ? 'f' : 'd'};
  std::error_code ignored;
  record += kind == AftercareOf::Group ? what : std::filesystem::absolute(what, ignored).string();
  record += '\0';
  for (std::size_t sent = 0; sent < record.size();) {
    const ssize_t put = send(aftercareSocket, record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
}

}  // namespace

void aftercareTake(AftercareOf kind, const std::string& what) { tellAftercare('+', kind, what); }
void aftercareDrop(AftercareOf kind, const std::string& what) { tellAftercare('-', kind, what); }

}  // namespace qym::cli
