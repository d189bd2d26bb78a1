#include "cli/standard_streams.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>
#include <streambuf>
#include <string>
#include <thread>

#include "cli/safe_text.h"
#include "cli/stop_signals.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace qym::cli {
namespace {

#ifdef _WIN32
int duplicate(int fd) { return _dup(fd); }
int duplicateTo(int from, int to) { return _dup2(from, to); }
int closeDescriptor(int fd) { return _close(fd); }
long readSome(int fd, char* data, unsigned size) { return _read(fd, data, size); }
long writeSome(int fd, const char* data, unsigned size) { return _write(fd, data, size); }
bool makePipe(int (&fds)[2]) { return _pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) == 0; }
bool isTerminal(int fd) { return _isatty(fd) != 0; }
// The handles of Windows follow the descriptors, for a module that writes
// with WriteFile(GetStdHandle(...)).
void followHandles() {
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
}
#else
int duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
int duplicateTo(int from, int to) { return dup2(from, to); }
int closeDescriptor(int fd) { return close(fd); }
long readSome(int fd, char* data, unsigned size) { return read(fd, data, size); }
long writeSome(int fd, const char* data, unsigned size) { return write(fd, data, size); }
bool makePipe(int (&fds)[2]) { return pipe2(fds, O_CLOEXEC) == 0; }
bool isTerminal(int fd) { return isatty(fd) != 0; }
void followHandles() {}
#endif

// A module's line is shown up to this many bytes.
constexpr std::size_t kLongestLineShown = 300;

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long wrote = writeSome(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20)));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

// A stream buffer on a descriptor of ours.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~DescriptorBuffer() override { sync(); }

 protected:
  int overflow(int c) override {
    sync();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    writeAll(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  int fd_;
  char buffer_[4096];
};

// A sanitizer's runtime reports what it finds on descriptor 2 and ends the
// process at once: in such a build the module keeps our standard error, so
// that the report is seen (only descriptor 1 is captured).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// Set while a capture runs (one at a time).
std::atomic<ModuleOutputCapture::State*> active{nullptr};

// Where a crash is reported: our standard error while a capture runs.
std::atomic<int> crashReportTo{2};

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

#ifdef _WIN32
LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
  char code[16];
  const unsigned long value = exception->ExceptionRecord->ExceptionCode;
  for (int i = 0; i < 8; ++i) code[i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
  code[8] = 0;
  const int fd = crashReportTo.load();
  writeText(fd, "qymhost: crashed while running the module (exception 0x");
  writeText(fd, code);
  writeText(fd, ")\n");
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct CrashReport {
  LPTOP_LEVEL_EXCEPTION_FILTER before = nullptr;
  CrashReport() { before = SetUnhandledExceptionFilter(&onCrash); }
  ~CrashReport() { SetUnhandledExceptionFilter(before); }
};
#else
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

extern "C" void onCrash(int signalNumber) {
  removeFilesMadeNow();
  const int fd = crashReportTo.load();
  writeText(fd, "qymhost: crashed while running the module (");
  writeText(fd, signalNumber == SIGSEGV  ? "segmentation fault"
                : signalNumber == SIGBUS ? "bus error"
                : signalNumber == SIGILL ? "illegal instruction"
                : signalNumber == SIGFPE ? "arithmetic exception"
                                         : "abort");
  writeText(fd, ")\n");
  _exit(1);
}

// A crash inside module code ends qymhost with status 1 and a message,
// not with the signal's status and none; the files made for the command
// are removed. An alternate stack lets a stack overflow be reported too.
struct CrashReport {
  struct sigaction before[std::size(kCrashSignals)]{};
  stack_t stackBefore{};
  std::unique_ptr<char[]> stack;
  CrashReport() {
    constexpr std::size_t kStackBytes = 1 << 16;
    stack = std::make_unique<char[]>(kStackBytes);
    stack_t alternate{};
    alternate.ss_sp = stack.get();
    alternate.ss_size = kStackBytes;
    sigaltstack(&alternate, &stackBefore);
    struct sigaction action {};
    action.sa_handler = &onCrash;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &action, &before[i]);
  }
  ~CrashReport() {
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &before[i], nullptr);
    sigaltstack(&stackBefore, nullptr);
  }
};
#endif

}  // namespace

struct ModuleOutputCapture::State {
  int savedOut = -1, savedErr = -1;
  int readEnd = -1;
  std::unique_ptr<DescriptorBuffer> outBuffer, errBuffer;
  std::streambuf* coutBefore = nullptr;
  std::streambuf* cerrBefore = nullptr;
  std::FILE* ourOut = nullptr;
  std::thread reader;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> ending{false};
  std::unique_ptr<CrashReport> crashReport;
  int linesShown = 0;
  std::uint64_t bytesLeftOut = 0;

  void show(const std::string& line) {
    if (linesShown >= kModuleLinesShown) {
      bytesLeftOut += line.size() + 1;
      return;
    }
    ++linesShown;
    const std::string text = "qymhost: module output: " + printableText(line) + "\n";
    writeAll(savedErr, text.data(), text.size());
  }

  void showLine(const std::string& line, std::uint64_t longer) {
    if (longer == 0) return show(line);
    show(line + " ... (" + std::to_string(longer) + " more bytes)");
  }

  // Reads the pipe to its end, a line at a time; once the capture ends,
  // for a short while only (a process the module started may hold the
  // pipe open for good).
  void read() {
    std::string line;
    std::uint64_t longer = 0;  // bytes of the line beyond what is shown
    char chunk[4096];
#ifndef _WIN32
    auto deadline = std::chrono::steady_clock::time_point::max();
#endif
    for (;;) {
#ifndef _WIN32
      if (ending && deadline == std::chrono::steady_clock::time_point::max()) {
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      }
      pollfd wait{readEnd, POLLIN, 0};
      const int ready = poll(&wait, 1, 50);
      if (ready == 0) {
        if (std::chrono::steady_clock::now() > deadline) break;
        continue;
      }
#endif
      const long got = readSome(readEnd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes += static_cast<std::uint64_t>(got);
      for (long i = 0; i < got; ++i) {
        if (chunk[i] == '\n') {
          showLine(line, longer);
          line.clear();
          longer = 0;
        } else if (line.size() >= kLongestLineShown) {
          ++longer;
        } else if (chunk[i] != '\r') {
          line.push_back(chunk[i]);
        }
      }
    }
    if (!line.empty() || longer > 0) showLine(line, longer);
    if (bytesLeftOut > 0) {
      const std::string text = "qymhost: module output: (" + std::to_string(bytesLeftOut) + " more bytes not shown)\n";
      writeAll(savedErr, text.data(), text.size());
    }
  }
};

ModuleOutputCapture::ModuleOutputCapture() {
  State* expected = nullptr;
  auto state = std::make_unique<State>();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (!makePipe(fds)) return;
  state->savedOut = duplicate(1);
  state->savedErr = duplicate(2);
  if (state->savedOut < 0 || state->savedErr < 0 || duplicateTo(fds[1], 1) < 0 ||
      (!kSanitizerBuild && duplicateTo(fds[1], 2) < 0)) {
    if (state->savedOut >= 0) duplicateTo(state->savedOut, 1), closeDescriptor(state->savedOut);
    if (state->savedErr >= 0) duplicateTo(state->savedErr, 2), closeDescriptor(state->savedErr);
    closeDescriptor(fds[0]);
    closeDescriptor(fds[1]);
    return;
  }
  closeDescriptor(fds[1]);
  followHandles();
  state->readEnd = fds[0];
  state->outBuffer = std::make_unique<DescriptorBuffer>(state->savedOut);
  state->errBuffer = std::make_unique<DescriptorBuffer>(state->savedErr);
  state->coutBefore = std::cout.rdbuf(state->outBuffer.get());
  state->cerrBefore = std::cerr.rdbuf(state->errBuffer.get());
#ifdef _WIN32
  state->ourOut = _fdopen(_dup(state->savedOut), "wb");
#else
  state->ourOut = fdopen(duplicate(state->savedOut), "wb");
#endif
  State* raw = state.get();
  state->reader = std::thread([raw] { raw->read(); });
  crashReportTo = state->savedErr;
  state->crashReport = std::make_unique<CrashReport>();
  state_ = std::move(state);
  active.compare_exchange_strong(expected, state_.get());
}

ModuleOutputCapture::~ModuleOutputCapture() {
  if (!state_) return;
  State& state = *state_;
  // What the module left in the C library's buffers is the module's too.
  std::fflush(stdout);
  std::fflush(stderr);
  std::cout.flush();
  std::cerr.flush();
  if (state.ourOut != nullptr) std::fflush(state.ourOut);
  State* expected = &state;
  active.compare_exchange_strong(expected, nullptr);
  state.crashReport.reset();
  crashReportTo = 2;
  duplicateTo(state.savedOut, 1);
  duplicateTo(state.savedErr, 2);
  followHandles();
  std::cout.rdbuf(state.coutBefore);
  std::cerr.rdbuf(state.cerrBefore);
  state.ending = true;
  state.reader.join();
  closeDescriptor(state.readEnd);
  if (state.ourOut != nullptr) std::fclose(state.ourOut);
  state.outBuffer.reset();
  state.errBuffer.reset();
  closeDescriptor(state.savedOut);
  closeDescriptor(state.savedErr);
}

std::uint64_t ModuleOutputCapture::bytes() const { return state_ ? state_->bytes.load() : 0; }

std::FILE* ourStandardOutput() {
  const ModuleOutputCapture::State* state = active.load();
  return state != nullptr && state->ourOut != nullptr ? state->ourOut : stdout;
}

int ourStandardErrorDescriptor() {
  const ModuleOutputCapture::State* state = active.load();
  return state != nullptr ? state->savedErr : 2;
}

bool ourStandardOutputIsTerminal() {
  const ModuleOutputCapture::State* state = active.load();
  return isTerminal(state != nullptr ? state->savedOut : 1);
}

}  // namespace qym::cli
