#include "cli/validate/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "cli/commands.h"
#include "cli/windows_process.h"
#include "host/module_library.h"
#include "host/rule_violation.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qym::cli {
namespace {

// One report per line: fields separated by tabs, with backslash escapes for
// tabs, line ends and backslashes inside a field.
std::string encodeLine(const std::string& kind, const std::vector<std::string>& fields) {
  std::string line = kind;
  for (const std::string& field : fields) {
    line += '\t';
    for (const char c : field) {
      switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
      }
    }
  }
  return line + '\n';
}

std::vector<std::string> decodeLine(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char next = line[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::int32_t toInt(const std::string& text) {
  try {
    return static_cast<std::int32_t>(std::stol(text));
  } catch (...) {
    return -1;
  }
}

// Folds the child's lines into the run; true when the child said it finished.
bool readReports(const std::string& output, CheckRun& run) {
  bool done = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto fields = decodeLine(line);
    const std::string& kind = fields[0];
    if (kind == "step" && fields.size() > 1) {
      run.lastStep = fields[1];
    } else if (kind == "finding" && fields.size() > 5) {
      run.findings.push_back({fields[1], toInt(fields[2]), toInt(fields[3]), toInt(fields[4]), fields[5]});
    } else if (kind == "warning" && fields.size() > 1) {
      run.warnings.push_back(fields[1]);
    } else if (kind == "note" && fields.size() > 1) {
      run.notes.push_back(fields[1]);
    } else if (kind == "crash" && fields.size() > 1) {
      run.crash = fields[1];
    } else if (kind == "done") {
      done = true;
    }
  }
  return done;
}

void settle(CheckRun& run, bool finished, const std::string& howItEnded) {
  if (!finished) {
    run.outcome = Outcome::Crashed;
    // What the child said of its own crash is the better account.
    if (run.crash.empty()) run.crash = howItEnded.empty() ? "the check ended without finishing" : howItEnded;
  } else if (!run.findings.empty()) {
    run.outcome = Outcome::Failed;
  } else if (!run.warnings.empty()) {
    run.outcome = Outcome::Warning;
  } else {
    run.outcome = Outcome::Passed;
  }
}

#ifdef _WIN32

LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  char line[96];
  std::snprintf(line, sizeof line, "crash\texception 0x%08lx\n",
                static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  std::fputs(line, stdout);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

#endif

}  // namespace

void runCheckHere(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                  std::FILE* out) {
  auto emit = [out](const std::string& kind, const std::vector<std::string>& fields) {
    const std::string line = encodeLine(kind, fields);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  };
  CheckContext context(module, seed, level, emit);
  host::setRuleViolationHandler([&context](const std::string& what) {
    context.fail(what + (context.currentStep().empty() ? "" : " (during: " + context.currentStep() + ")"));
  });
  try {
    check.run(context);
  } catch (const CheckAbandoned&) {
  } catch (const std::exception& error) {
    context.fail(std::string("the check could not go on: ") + error.what());
  }
  emit("done", {});
}

#ifdef _WIN32

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         double timeoutSeconds) {
  CheckRun run;
  run.check = check.name;
  const auto start = std::chrono::steady_clock::now();
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string commandLine =
      windowsCommandLine({self, "validate-child", module, "--check", check.name, "--seed", std::to_string(seed),
                          "--level", std::to_string(level)});
  std::string whyNot;
  const std::optional<PipedChild> child = startPipedChild(commandLine, nullptr, &whyNot);
  if (!child) {
    settle(run, false, whyNot);
    return run;
  }
  const HANDLE readEnd = child->output;
  // The reports are read as they come; a child past its time is ended.
  std::string output;
  std::string howItEnded;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;  // closed: the child is gone
    if (available > 0) {
      std::vector<char> chunk(available);
      DWORD got = 0;
      if (!ReadFile(readEnd, chunk.data(), available, &got, nullptr)) break;
      output.append(chunk.data(), got);
      continue;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeoutSeconds) {
      TerminateProcess(child->process, 1);
      howItEnded = "timed out after " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
      break;
    }
    if (WaitForSingleObject(child->process, 5) == WAIT_OBJECT_0) {
      // Gone: take what is left in the pipe.
      while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::vector<char> chunk(available);
        DWORD got = 0;
        if (!ReadFile(readEnd, chunk.data(), available, &got, nullptr)) break;
        output.append(chunk.data(), got);
      }
      break;
    }
  }
  WaitForSingleObject(child->process, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(child->process, &exitCode);
  CloseHandle(child->process);
  CloseHandle(readEnd);
  const bool finished = readReports(output, run) && exitCode == 0 && howItEnded.empty();
  if (howItEnded.empty() && exitCode != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "the child ended with exception or status 0x%08lx", static_cast<unsigned long>(exitCode));
    howItEnded = text;
  }
  settle(run, finished, howItEnded);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

#else

CheckRun runCheckInChild(const std::string& module, const CheckDefinition& check, std::uint64_t seed, int level,
                         double timeoutSeconds) {
  CheckRun run;
  run.check = check.name;
  const auto start = std::chrono::steady_clock::now();
  int ends[2];
  if (pipe(ends) != 0) {
    settle(run, false, "cannot make a pipe for the child");
    return run;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    settle(run, false, "cannot fork");
    return run;
  }
  if (child == 0) {
    close(ends[0]);
    std::FILE* out = fdopen(ends[1], "w");
    runCheckHere(module, check, seed, level, out);
    std::fflush(out);
    _exit(0);
  }
  close(ends[1]);
  std::string output;
  std::string howItEnded;
  char chunk[4096];
  for (;;) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double left = timeoutSeconds - elapsed;
    if (left <= 0) {
      kill(child, SIGKILL);
      howItEnded = "timed out after " + std::to_string(static_cast<int>(timeoutSeconds)) + " s";
      break;
    }
    pollfd watch{ends[0], POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    if (ready <= 0) continue;
    const ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got <= 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  bool normal = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (howItEnded.empty() && WIFSIGNALED(status)) {
    howItEnded = "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  } else if (howItEnded.empty() && !normal) {
    howItEnded = "the child exited with status " + std::to_string(WEXITSTATUS(status));
  }
  const bool finished = readReports(output, run) && normal && howItEnded.empty();
  settle(run, finished, howItEnded);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

#endif

int runValidateChild(const std::string& module, const std::string& checkName, std::uint64_t seed, int level) {
#ifdef _WIN32
  // A crash is reported to the parent, not shown in a dialog or a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&reportCrash);
#endif
  const CheckDefinition* check = findCheck(checkName);
  if (check == nullptr) return 2;
  runCheckHere(module, *check, seed, level, stdout);
  return 0;
}

}  // namespace qym::cli
