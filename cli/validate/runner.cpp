#include "cli/validate/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "cli/validate_command.h"
#include "cli/windows_process.h"
#include "host/module_library.h"
#include "host/rule_violation.h"
#include "host/windows_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define PSAPI_VERSION 2
#include <windows.h>
// psapi.h needs windows.h before it.
#include <psapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qym::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the parent looks whether the child has ended, and how often
// at the memory of its whole group (which reads all of /proc).
constexpr int kLookMilliseconds = 10;
constexpr double kMemoryLookSeconds = 0.02;
// What is read from a pipe after the child's group was ended: at most this.
constexpr std::size_t kMostAfterEnd = 1 << 20;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
  if (crashReports != nullptr) crashReports->write("crash", {text});
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

std::atomic<HANDLE> runningJob{nullptr};

// Reads what a pipe holds now; false once it is closed.
bool readAvailable(HANDLE pipe, std::string& into, std::size_t most = SIZE_MAX) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  while (available > 0 && most > 0) {
    char chunk[65536];
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>({available, sizeof chunk, most}));
    if (!ReadFile(pipe, chunk, want, &got, nullptr) || got == 0) return false;
    into.append(chunk, got);
    available -= got;
    most -= got;
  }
  return true;
}

#else

std::atomic<pid_t> runningGroup{0};

// The resident memory of every process in `group`, and how many of them
// are alive besides `leader`.
struct GroupState {
  std::uint64_t residentBytes = 0;
  int others = 0;
};

GroupState lookAtGroup(pid_t group, pid_t leader) {
  GroupState state;
  static const long page = sysconf(_SC_PAGESIZE);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return state;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) continue;
    char text[1024];
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[got] = '\0';
    // The fields after the command's closing parenthesis: state, ppid, pgrp, ...
    const char* after = std::strrchr(text, ')');
    if (after == nullptr) continue;
    char processState = 0;
    long parent = 0, processGroup = 0;
    if (std::sscanf(after + 1, " %c %ld %ld", &processState, &parent, &processGroup) != 3) continue;
    if (processGroup != group || processState == 'Z') continue;
    // rss is the 24th field of the line: 21 blanks on from the state.
    const char* field = after + 1;
    for (int i = 0; i < 21 && field != nullptr; ++i) field = std::strchr(field + 1, ' ');
    if (field != nullptr) state.residentBytes += std::strtoull(field, nullptr, 10) * static_cast<std::uint64_t>(page);
    if (std::atol(entry->d_name) != leader) ++state.others;
  }
  closedir(proc);
  return state;
}

// Reads what a pipe holds now; false once it is closed.
bool readAvailable(int fd, std::string& into, std::size_t most = SIZE_MAX) {
  char chunk[65536];
  while (most > 0) {
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, most));
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      most -= static_cast<std::size_t>(got);
      continue;
    }
    return got < 0 && (errno == EAGAIN || errno == EINTR);
  }
  return true;
}

#endif

}  // namespace

void endRunningChild() {
#ifdef _WIN32
  if (HANDLE job = runningJob.load()) TerminateJobObject(job, 1);
#else
  if (const pid_t group = runningGroup.load(); group > 0) kill(-group, SIGKILL);
#endif
}

void runCheckHere(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                  ReportWriter& out) {
  CheckContext context(module, seed, level, [&out](const std::string& kind, const std::vector<std::string>& fields) {
    out.write(kind, fields);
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
  out.done();
}

CheckRun runCheckInProcess(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level) {
  CheckRun run;
  run.check = check.name;
  const auto start = Clock::now();
  const std::string secret = makeReportSecret();
  ReportReader reader(secret);
  std::uint64_t lines = 0;
  std::mutex reports;
  CheckContext context(module, seed, level, [&](const std::string& kind, const std::vector<std::string>& fields) {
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
  reader.take(encodeReport(secret, "done", {std::to_string(lines)}), run);
  settle(run, reader.complete(), "", "");
  run.seconds = secondsSince(start);
  return run;
}

#ifdef _WIN32

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         const ChildLimits& limits) {
  CheckRun run;
  run.check = check.name;
  const auto start = Clock::now();
  const std::string secret = makeReportSecret();

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reportRead = nullptr, reportWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  HANDLE inputRead = nullptr, inputWrite = nullptr;
  if (!CreatePipe(&reportRead, &reportWrite, &inherit, 0) || !CreatePipe(&outputRead, &outputWrite, &inherit, 0) ||
      !CreatePipe(&inputRead, &inputWrite, &inherit, 0)) {
    settle(run, false, "", "cannot make pipes for the child");
    return run;
  }
  SetHandleInformation(reportRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  // The child inherits the three pipes and nothing of this program's own:
  // the module could write into our standard output.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }

  const std::wstring commandLine = host::widen(windowsCommandLine(
      {host::programFile(), "validate-child", module, "--check", check.name, "--seed", std::to_string(seed), "--level",
       std::to_string(level), "--report-handle", std::to_string(reinterpret_cast<std::uintptr_t>(reportWrite))}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  startup.hStdInput = inputRead;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  const BOOL started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                      nullptr, &startup, &child);
  CloseHandle(reportWrite);
  CloseHandle(outputWrite);
  CloseHandle(inputRead);
  if (!started) {
    CloseHandle(reportRead);
    CloseHandle(outputRead);
    CloseHandle(inputWrite);
    settle(run, false, "", "cannot start the child process");
    return run;
  }
  // Everything the child starts is in its job, which ends with the check.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
    if (!AssignProcessToJobObject(job, child.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  runningJob = job;
  ResumeThread(child.hThread);
  // The secret goes where the module cannot read it before the child has.
  const std::string secretLine = secret + "\n";
  DWORD written = 0;
  WriteFile(inputWrite, secretLine.data(), static_cast<DWORD>(secretLine.size()), &written, nullptr);
  CloseHandle(inputWrite);

  ReportReader reader(secret);
  std::string ended;
  bool exited = false;
  bool reportOpen = true, outputOpen = true;
  for (;;) {
    std::string reports, output;
    if (reportOpen) reportOpen = readAvailable(reportRead, reports);
    if (outputOpen) outputOpen = readAvailable(outputRead, output);
    reader.take(reports, run);
    addModuleOutput(run, output);
    if (secondsSince(start) > limits.timeoutSeconds) {
      ended = timeoutText(limits.timeoutSeconds);
      break;
    }
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(child.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
        std::max<std::uint64_t>(memory.PrivateUsage, memory.WorkingSetSize) > limits.memoryBytes) {
      ended = "used more than the memory limit of " + bytesText(limits.memoryBytes);
      break;
    }
    if (WaitForSingleObject(child.hProcess, kLookMilliseconds) == WAIT_OBJECT_0) {
      exited = true;
      break;
    }
  }
  int others = 0;
  if (job != nullptr && exited) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)) {
      others = static_cast<int>(accounting.ActiveProcesses);
    }
  }
  if (job != nullptr) TerminateJobObject(job, 1);
  TerminateProcess(child.hProcess, 1);
  WaitForSingleObject(child.hProcess, INFINITE);
  runningJob = nullptr;
  {
    std::string reports, output;
    if (reportOpen) readAvailable(reportRead, reports, kMostAfterEnd);
    if (outputOpen) readAvailable(outputRead, output, kMostAfterEnd);
    reader.take(reports, run);
    addModuleOutput(run, output);
    reader.finish(run);
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(child.hProcess, &exitCode);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(reportRead);
  CloseHandle(outputRead);
  if (job != nullptr) CloseHandle(job);
  const bool finished = exited && reader.complete() && exitCode == 0;
  std::string howItEnded;
  if (exitCode != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "the child ended with exception or status 0x%08lx",
                  static_cast<unsigned long>(exitCode));
    howItEnded = text;
  } else if (!finished) {
    howItEnded = "the child ended before its check finished (exit status 0)";
  }
  if (finished) leftRunning(run, others);
  settle(run, finished, ended, howItEnded);
  run.seconds = secondsSince(start);
  return run;
}

#else

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         const ChildLimits& limits) {
  CheckRun run;
  run.check = check.name;
  const auto start = Clock::now();
  const std::string secret = makeReportSecret();
  int reportPipe[2], outputPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) {
    settle(run, false, "", "cannot make a pipe for the child");
    return run;
  }
  if (pipe2(outputPipe, O_CLOEXEC) != 0) {
    close(reportPipe[0]);
    close(reportPipe[1]);
    settle(run, false, "", "cannot make a pipe for the child");
    return run;
  }
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    for (const int fd : {reportPipe[0], reportPipe[1], outputPipe[0], outputPipe[1]}) close(fd);
    settle(run, false, "", "cannot fork");
    return run;
  }
  if (child == 0) {
    // A group of its own, ended with the check; gone with this program too.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, 0);
    dup2(outputPipe[1], 1);
    dup2(outputPipe[1], 2);
    // Nothing else of this program's: the module could write into it.
    if (dup2(reportPipe[1], 3) != 3) _exit(1);
    close_range(4, ~0U, 0);
    std::FILE* out = fdopen(3, "w");
    if (out == nullptr) _exit(1);
    ReportWriter writer(secret, out);
    runCheckHere(module, check, seed, level, writer);
    _exit(0);
  }
  setpgid(child, child);  // also here, so that no signal finds the group missing
  runningGroup = child;
  close(reportPipe[1]);
  close(outputPipe[1]);
  int reportFd = reportPipe[0], outputFd = outputPipe[0];
  fcntl(reportFd, F_SETFL, O_NONBLOCK);
  fcntl(outputFd, F_SETFL, O_NONBLOCK);

  ReportReader reader(secret);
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
    pollfd watch[2] = {{reportFd, POLLIN, 0}, {outputFd, POLLIN, 0}};
    // Once both pipes are closed the child is ending: look again soon.
    const int wait = reportFd < 0 && outputFd < 0 ? 1 : kLookMilliseconds;
    poll(watch, 2, std::min(wait, static_cast<int>(left * 1000) + 1));
    std::string reports, output;
    if (reportFd >= 0 && !readAvailable(reportFd, reports)) {
      close(reportFd);
      reportFd = -1;
    }
    if (outputFd >= 0 && !readAvailable(outputFd, output)) {
      close(outputFd);
      outputFd = -1;
    }
    reader.take(reports, run);
    addModuleOutput(run, output);
    const double now = secondsSince(start);
    const bool memoryDue = now - memoryLooked >= kMemoryLookSeconds;
    if (memoryDue) memoryLooked = now;
    if (memoryDue && lookAtGroup(child, child).residentBytes > limits.memoryBytes) {
      ended = "used more than the memory limit of " + bytesText(limits.memoryBytes);
      break;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
      exited = true;
      others = lookAtGroup(child, child).others;
      break;
    }
  }
  // The whole group, whatever the module left in it; gone before the next
  // check starts (a killed process takes a moment to end).
  kill(-child, SIGKILL);
  for (int wait = 0; wait < 400 && lookAtGroup(child, child).others > 0; ++wait) usleep(5000);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  runningGroup = 0;
  std::string reports, output;
  if (reportFd >= 0) readAvailable(reportFd, reports, kMostAfterEnd);
  if (outputFd >= 0) readAvailable(outputFd, output, kMostAfterEnd);
  reader.take(reports, run);
  addModuleOutput(run, output);
  reader.finish(run);
  if (reportFd >= 0) close(reportFd);
  if (outputFd >= 0) close(outputFd);

  const bool normal = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const bool finished = normal && reader.complete();
  std::string howItEnded;
  if (WIFSIGNALED(status)) {
    howItEnded = "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    howItEnded = "the child exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (!finished) {
    howItEnded = "the child ended before its check finished (exit status 0)";
  }
  if (finished) leftRunning(run, others);
  settle(run, finished, ended, howItEnded);
  run.seconds = secondsSince(start);
  return run;
}

#endif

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
  const int fd = _open_osfhandle(static_cast<intptr_t>(reportHandle), _O_WRONLY | _O_BINARY);
  std::FILE* out = fd < 0 ? nullptr : _fdopen(fd, "wb");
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
