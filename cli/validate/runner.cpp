#include "cli/validate/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "cli/child_process.h"
#include "cli/validate_command.h"
#include "host/module_library.h"
#include "host/rule_violation.h"
#include "host/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace qym::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the parent looks whether the child has ended, and how often
// at the memory of its whole group (which reads all of /proc).
constexpr int kLookMilliseconds = 10;
// With looks 10 ms apart, this lets about every second one read the memory.
constexpr double kMemoryLookSeconds = 0.02;
// What is read from a pipe after the child's group was ended: at most this.
constexpr std::size_t kMostAfterEnd = 1 << 20;

// The steady clock is used so that setting the system time cannot stretch or cut short a timeout.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Uses a larger unit only when it divides evenly, so no digits are lost: 2147483648 gives "2 GiB",
// 1610612736 gives "1536 MiB", and 1000000 stays in bytes.
std::string bytesText(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string timeoutText(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "timed out after %g s", seconds);
  return text;
}

// Judges the run from what the parent saw: `ended` says why the parent
// ended the child (empty when the child ended by itself), `howItEnded`
// how the child ended, `finished` whether the report was complete and the
// child then ended normally.
void settle(CheckRun& run, bool finished, const std::string& ended, const std::string& howItEnded) {
  // The order of the tests sets the precedence. Being ended by the parent outweighs the child's
  // own crash text, an unfinished check outweighs its findings, and findings outweigh warnings.
  // Findings gathered before a crash stay in the run, though the outcome is Crashed.
  if (!ended.empty()) {
    run.outcome = Outcome::Crashed;
    run.crash = ended;
  } else if (!finished) {
    run.outcome = Outcome::Crashed;
    // What the child said of its own crash is the better account.
    if (run.crash.empty()) run.crash = howItEnded;
  } else if (!run.findings.empty()) {
    run.outcome = Outcome::Failed;
  } else if (!run.warnings.empty()) {
    run.outcome = Outcome::Warning;
  } else {
    run.outcome = Outcome::Passed;
  }
}

void leftRunning(CheckRun& run, int processes) {
  if (processes <= 0) return;
  run.warnings.push_back("the module left " + std::to_string(processes) + (processes == 1 ? " process" : " processes") +
                         " running after the check; ended");
}

#ifdef _WIN32
ReportWriter* crashReports = nullptr;

LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  char text[64];
  std::snprintf(text, sizeof text, "exception 0x%08lx",
                static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  if (crashReports != nullptr) crashReports->write(ReportKind::Crash, {text});
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// How the child ended, in the report's words; empty for a normal end.
std::string describeEnd(const ChildEnd& end) {
  if (end.normal()) return {};
  if (end.how == ChildEnd::How::Signalled) return end.describe();
  return "the child " + end.describe();
}

}  // namespace

void endRunningChild() { endAllChildren(); }

void runCheckHere(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                  ReportWriter& out) {
  CheckContext context(module, seed, level,
                       [&out](ReportKind kind, const std::vector<std::string>& fields) { out.write(kind, fields); });
  host::setRuleViolationHandler([&context](const std::string& what) {
    context.fail(what + (context.currentStep().empty() ? "" : " (during: " + context.currentStep() + ")"));
  });
  try {
    check.run(context);
  } catch (const CheckAbandoned&) {
  } catch (const std::exception& error) {
    context.fail(std::string("the check could not go on: ") + error.what());
  }
  out.done();
}

CheckRun runCheckInProcess(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level) {
  CheckRun run;
  run.check = check.name;
  const auto start = Clock::now();
  const std::string secret = makeReportSecret();
  ReportReader reader(secret, check, level);
  std::uint64_t lines = 0;
  std::mutex reports;
  CheckContext context(module, seed, level, [&](ReportKind kind, const std::vector<std::string>& fields) {
    const std::lock_guard lock(reports);
    ++lines;
    reader.take(encodeReport(secret, kind, fields), run);
  });
  host::setRuleViolationHandler([&context](const std::string& what) {
    context.fail(what + (context.currentStep().empty() ? "" : " (during: " + context.currentStep() + ")"));
  });
  try {
    check.run(context);
  } catch (const CheckAbandoned&) {
  } catch (const std::exception& error) {
    context.fail(std::string("the check could not go on: ") + error.what());
  }
  reader.take(encodeReport(secret, ReportKind::Done, {std::to_string(lines)}), run);
  settle(run, reader.complete(), "", "");
  run.seconds = secondsSince(start);
  return run;
}

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         const ChildLimits& limits) {
  CheckRun run;
  run.check = check.name;
  const auto start = Clock::now();
  const std::string secret = makeReportSecret();
  // A command's shape: reports on standard output (validate-child's report
  // handle 1), what the module prints on standard error apart.
  const bool asCommand = check.shape == ProcessShape::Command;
  ChildLaunch launch;
  launch.output = ChildStream::Pipe;
  launch.errorsIntoOutput = !asCommand;
  launch.reportPipe = !asCommand;
  if (asCommand) {
    launch.input = ChildStream::Pipe;
    launch.arguments = {host::programFile(),
                        "validate-child",
                        module,
                        "--check",
                        check.name,
                        "--seed",
                        std::to_string(seed),
                        "--level",
                        std::to_string(level),
                        "--report-handle",
                        "1"};
  }
#ifdef _WIN32
  if (!asCommand) {
    // The secret goes on standard input, where the module cannot read it
    // before the child has.
    launch.input = ChildStream::Pipe;
    launch.arguments = {host::programFile(),
                        "validate-child",
                        module,
                        "--check",
                        check.name,
                        "--seed",
                        std::to_string(seed),
                        "--level",
                        std::to_string(level),
                        "--report-handle",
                        std::string(kReportHandleWord)};
  }
#else
  // What a module starts and leaves behind comes to us, where the kernel
  // gives the child no namespace of its own to keep it in.
  becomeSubreaper();
  if (!asCommand) {
    launch.isolate = true;
    launch.body = [&] {
      std::FILE* out = fdopen(3, "w");
      if (out == nullptr) return 1;
      ReportWriter writer(secret, out);
      runCheckHere(module, check, seed, level, writer);
      std::fflush(out);
      return 0;
    };
  }
#endif
  std::optional<ChildProcess> child;
  try {
    child.emplace(launch);
  } catch (const ChildStartError& error) {
    settle(run, false, "", error.what());
    return run;
  }
  if (launch.input == ChildStream::Pipe) {
    child->writeInput(secret + "\n");
    child->closeInput();
  }

  ReportReader reader(secret, check, level);
  std::size_t read = 0;
  const auto take = [&](ChildPipe pipe, std::string_view bytes) {
    read += bytes.size();
    if (pipe == ChildPipe::Report || (asCommand && pipe == ChildPipe::Output)) {
      reader.take(bytes, run);
    } else {
      addModuleOutput(run, bytes);
    }
  };
  std::string ended;
  bool exited = false;
  int others = 0;
  double memoryLooked = -kMemoryLookSeconds;
  for (;;) {
    const double left = limits.timeoutSeconds - secondsSince(start);
    if (left <= 0) {
      ended = timeoutText(limits.timeoutSeconds);
      break;
    }
    child->pump(std::min(kLookMilliseconds, static_cast<int>(left * 1000) + 1), take);
    const double now = secondsSince(start);
    if (now - memoryLooked >= kMemoryLookSeconds) {
      memoryLooked = now;
      if (child->memoryBytes() > limits.memoryBytes) {
        ended = "used more than the memory limit of " + bytesText(limits.memoryBytes);
        break;
      }
    }
    if (child->ended()) {
      exited = true;
      others = child->descendantsRunning();
      break;
    }
  }
  // The whole group, whatever the module left in it; gone before the next
  // check starts.
  const ChildEnd end = child->end();
  // What the pipes still hold, up to a bound: until they close or bring no
  // more (a process out of our reach may hold them open).
  read = 0;
  for (std::size_t before = SIZE_MAX; read < kMostAfterEnd && read != before;) {
    before = read;
    if (!child->pump(0, take, kMostAfterEnd - read)) break;
  }
  reader.finish(run);
  child.reset();

  const bool finished = exited && end.normal() && reader.complete();
  std::string howItEnded = describeEnd(end);
  if (howItEnded.empty() && !finished) howItEnded = "the child ended before its check finished (exit status 0)";
  if (finished) leftRunning(run, others);
  settle(run, finished, ended, howItEnded);
  run.seconds = secondsSince(start);
  return run;
}

std::string checksNotIsolated() { return whyNotIsolated(); }

int runValidateChild(const std::string& module, const std::string& checkName, std::uint64_t seed, int level,
                     std::uintptr_t reportHandle) {
  const CheckDefinition* check = findCheck(checkName);
  if (check == nullptr) return 2;
  // The secret comes first on standard input, before the module is loaded.
  char secret[80] = {};
  if (std::fgets(secret, sizeof secret, stdin) == nullptr) return 2;
  secret[std::strcspn(secret, "\r\n")] = '\0';
#ifdef _WIN32
  // A crash is reported to the parent, not shown in a dialog or a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Handle 1 (never a real one there) is standard output.
  if (reportHandle == 1) _setmode(_fileno(stdout), _O_BINARY);
  const int fd = reportHandle == 1 ? -1 : _open_osfhandle(static_cast<intptr_t>(reportHandle), _O_WRONLY | _O_BINARY);
  std::FILE* out = reportHandle == 1 ? stdout : fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  std::FILE* out = fdopen(static_cast<int>(reportHandle), "w");
#endif
  if (out == nullptr) return 2;
  ReportWriter writer(secret, out);
#ifdef _WIN32
  crashReports = &writer;
  SetUnhandledExceptionFilter(&reportCrash);
#endif
  runCheckHere(module, *check, seed, level, writer);
  std::fflush(out);
  return 0;
}

}  // namespace qym::cli
