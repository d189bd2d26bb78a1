// The Windows half of child_process.h: CreateProcess with pipes, and a job
// object that holds the child and everything it starts, ends them together
// and ends with this process (kill on close).
#include "cli/child_process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/windows_text.h"

#define PSAPI_VERSION 2
#include <windows.h>
// psapi.h needs windows.h before it.
#include <psapi.h>

namespace qym::cli {

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE input = nullptr;
  std::array<HANDLE, 3> pipes{nullptr, nullptr, nullptr};  // read ends, by ChildPipe
  DWORD id = 0;
  std::optional<ChildEnd> end;
  bool exited = false;
  int slot = -1;
};

namespace {

using Clock = std::chrono::steady_clock;

// The jobs of the children that run, for endAllChildren().
std::array<std::atomic<HANDLE>, 32> registered{};

int registerJob(HANDLE job) {
  for (std::size_t i = 0; i < registered.size(); ++i) {
    HANDLE empty = nullptr;
    if (registered[i].compare_exchange_strong(empty, job)) return static_cast<int>(i);
  }
  return -1;
}

void closeHandle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

struct PipePair {
  HANDLE read = nullptr, write = nullptr;
};

// A pipe whose child end (`childReads`: the read end) is inherited.
PipePair makePipe(bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  PipePair pair;
  if (!CreatePipe(&pair.read, &pair.write, &inherit, 0)) throw ChildStartError("cannot make a pipe for the child");
  SetHandleInformation(childReads ? pair.write : pair.read, HANDLE_FLAG_INHERIT, 0);
  return pair;
}

// An inheritable copy of one of our standard handles, or the null device.
HANDLE inheritable(DWORD which, ChildStream how) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (how == ChildStream::Null) {
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
  }
  HANDLE copy = nullptr;
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

std::string ChildEnd::describe() const {
  if (how == How::EndedByUs) return "ended";
  char text[64];
  std::snprintf(text, sizeof text, "ended with exception or status 0x%08lx", static_cast<unsigned long>(code));
  return text;
}

void becomeSubreaper() {}

std::string whyNotIsolated() { return "Windows gives a process no namespaces of its own"; }

ChildProcess::ChildProcess(const ChildLaunch& launch) : state_(std::make_unique<State>()) {
  if (launch.arguments.empty()) throw ChildStartError("no program to start");
  State& s = *state_;
  PipePair input, output, errors, report;
  HANDLE standard[3] = {nullptr, nullptr, nullptr};
  const auto cleanUp = [&] {
    for (PipePair* pair : {&input, &output, &errors, &report}) {
      closeHandle(pair->read);
      closeHandle(pair->write);
    }
    for (HANDLE& handle : standard) closeHandle(handle);
  };
  try {
    if (launch.input == ChildStream::Pipe) input = makePipe(true);
    if (launch.output == ChildStream::Pipe) output = makePipe(false);
    if (launch.errors == ChildStream::Pipe && !launch.errorsIntoOutput) errors = makePipe(false);
    if (launch.reportPipe) report = makePipe(false);
  } catch (...) {
    cleanUp();
    throw;
  }
  // Our own standard handles stay ours: the module could write into them.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput =
      launch.input == ChildStream::Pipe ? input.read : (standard[0] = inheritable(STD_INPUT_HANDLE, launch.input));
  startup.hStdOutput =
      launch.output == ChildStream::Pipe ? output.write : (standard[1] = inheritable(STD_OUTPUT_HANDLE, launch.output));
  if (launch.errorsIntoOutput && launch.output == ChildStream::Pipe) {
    startup.hStdError = output.write;
  } else {
    startup.hStdError = launch.errors == ChildStream::Pipe
                            ? errors.write
                            : (standard[2] = inheritable(STD_ERROR_HANDLE, launch.errors));
  }

  std::vector<std::string> words = launch.arguments;
  for (std::string& word : words) {
    if (word == kReportHandleWord) word = std::to_string(reinterpret_cast<std::uintptr_t>(report.write));
  }
  const std::wstring commandLine = host::widen(windowsCommandLine(words));
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  std::vector<wchar_t> environment;
  if (!launch.setEnvironment.empty() || !launch.removeEnvironment.empty()) {
    // Ours with the changes; the block is sorted as Windows expects it.
    std::vector<std::wstring> entries;
    if (wchar_t* own = GetEnvironmentStringsW()) {
      for (const wchar_t* at = own; *at != L'\0'; at += wcslen(at) + 1) entries.emplace_back(at);
      FreeEnvironmentStringsW(own);
    }
    const auto named = [](const std::wstring& entry, const std::wstring& name) {
      return entry.size() > name.size() && entry[name.size()] == L'=' &&
             CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    };
    for (const std::string& name : launch.removeEnvironment) {
      std::erase_if(entries, [&](const std::wstring& entry) { return named(entry, host::widen(name)); });
    }
    for (const auto& [name, value] : launch.setEnvironment) {
      std::erase_if(entries, [&](const std::wstring& entry) { return named(entry, host::widen(name)); });
      entries.push_back(host::widen(name) + L"=" + host::widen(value));
    }
    std::sort(entries.begin(), entries.end());
    for (const std::wstring& entry : entries)
      environment.insert(environment.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    environment.push_back(L'\0');
  }
  const std::wstring folder = host::widen(launch.workingFolder);
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(
      nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
      environment.empty() ? nullptr : environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &child);
  closeHandle(input.read);
  closeHandle(output.write);
  closeHandle(errors.write);
  closeHandle(report.write);
  for (HANDLE& handle : standard) closeHandle(handle);
  if (!started) {
    cleanUp();
    throw ChildStartError("cannot start " + launch.arguments[0] + " (error " + std::to_string(GetLastError()) + ")");
  }
  // Everything the child starts is in its job, which ends with it (and
  // with this process, whose handle to it closes then).
  s.job = CreateJobObjectW(nullptr, nullptr);
  if (s.job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(s.job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
    if (!AssignProcessToJobObject(s.job, child.hProcess)) closeHandle(s.job);
  }
  if (s.job != nullptr) s.slot = registerJob(s.job);
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  s.process = child.hProcess;
  s.id = child.dwProcessId;
  s.input = input.write;
  s.pipes = {output.read, errors.read, report.read};
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  end();
  State& s = *state_;
  closeHandle(s.input);
  for (HANDLE& pipe : s.pipes) closeHandle(pipe);
  if (s.slot >= 0) registered[static_cast<std::size_t>(s.slot)].store(nullptr);
  closeHandle(s.job);
  closeHandle(s.process);
}

std::int64_t ChildProcess::id() const { return state_->id; }
bool ChildProcess::isolated() const { return false; }

bool ChildProcess::writeInput(std::string_view bytes) {
  State& s = *state_;
  while (s.input != nullptr && !bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(s.input, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20)), &written,
                   nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return s.input != nullptr;
}

void ChildProcess::closeInput() { closeHandle(state_->input); }

bool ChildProcess::pipeOpen(ChildPipe pipe) const { return state_->pipes[static_cast<std::size_t>(pipe)] != nullptr; }

bool ChildProcess::pump(int milliseconds, const Sink& sink, std::size_t most) {
  State& s = *state_;
  // Anonymous pipes cannot be waited on: looked at until something came.
  const auto until = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    bool any = false, open = false;
    for (std::size_t i = 0; i < s.pipes.size(); ++i) {
      HANDLE& pipe = s.pipes[i];
      if (pipe == nullptr) continue;
      for (std::size_t taken = 0; taken < most;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
          closeHandle(pipe);
          break;
        }
        if (available == 0) break;
        char chunk[65536];
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>({available, sizeof chunk, most - taken}));
        if (!ReadFile(pipe, chunk, want, &got, nullptr) || got == 0) {
          closeHandle(pipe);
          break;
        }
        any = true;
        taken += got;
        sink(static_cast<ChildPipe>(i), std::string_view(chunk, got));
      }
      open = open || pipe != nullptr;
    }
    if (!open) return false;
    if (any || Clock::now() >= until) return true;
    Sleep(1);
  }
}

bool ChildProcess::ended() {
  State& s = *state_;
  if (!s.exited && WaitForSingleObject(s.process, 0) == WAIT_OBJECT_0) s.exited = true;
  return s.exited;
}

bool ChildProcess::waitEnd(int milliseconds) {
  State& s = *state_;
  if (!s.exited) {
    s.exited =
        WaitForSingleObject(s.process, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
  }
  if (s.exited && !s.end) {
    DWORD code = 0;
    GetExitCodeProcess(s.process, &code);
    s.end = ChildEnd{ChildEnd::How::Exited, code};
  }
  return s.exited;
}

std::uint64_t ChildProcess::memoryBytes() const {
  const State& s = *state_;
  const auto ofProcess = [](HANDLE process) -> std::uint64_t {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
      return 0;
    }
    return std::max<std::uint64_t>(memory.PrivateUsage, memory.WorkingSetSize);
  };
  if (s.job == nullptr) return ofProcess(s.process);
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  if (!QueryInformationJobObject(s.job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    return ofProcess(s.process);
  }
  std::uint64_t total = 0;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                                 static_cast<DWORD>(ids.list.ProcessIdList[i]));
    if (process == nullptr) continue;
    total += ofProcess(process);
    CloseHandle(process);
  }
  return std::max(total, ofProcess(s.process));
}

int ChildProcess::descendantsRunning() const {
  const State& s = *state_;
  if (s.job == nullptr) return 0;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(s.job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)) {
    return 0;
  }
  const int running = static_cast<int>(accounting.ActiveProcesses);
  return std::max(0, running - (WaitForSingleObject(s.process, 0) == WAIT_OBJECT_0 ? 0 : 1));
}

ChildEnd ChildProcess::end() {
  State& s = *state_;
  const bool before = ended();
  if (s.job != nullptr) TerminateJobObject(s.job, 1);
  if (!before) TerminateProcess(s.process, 1);
  WaitForSingleObject(s.process, INFINITE);
  if (!s.end || !before) {
    DWORD code = 0;
    GetExitCodeProcess(s.process, &code);
    s.end = before ? ChildEnd{ChildEnd::How::Exited, code} : ChildEnd{ChildEnd::How::EndedByUs, code};
  }
  s.exited = true;
  return *s.end;
}

std::optional<ChildEnd> ChildProcess::howItEnded() const { return state_->end; }

void endAllChildren() {
  for (const std::atomic<HANDLE>& entry : registered) {
    if (HANDLE job = entry.load()) TerminateJobObject(job, 1);
  }
}

void aftercareTake(AftercareOf, const std::string&) {}
void aftercareDrop(AftercareOf, const std::string&) {}

}  // namespace qym::cli
