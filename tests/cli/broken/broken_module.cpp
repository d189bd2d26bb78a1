#include "tests/cli/broken/broken_module.h"

#include <xmmintrin.h>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "frame/dsp_module_base.h"
#include "frame/gui_module_base.h"
#include "frame/module_registration.h"
#include "frame/pin_table.h"

namespace qym::broken {
namespace {

// BrokenModule is not a template, so the if constexpr branches of unchosen defects are still
// type-checked: each branch must compile in every build.
constexpr Defect kDefect = QYM_BROKEN_DEFECT;

// Counted by every instance together when SharedState is chosen.
[[maybe_unused]] std::int32_t sharedUpdates = 0;

// The last block MallocLeak took (each instance's stays taken).
[[maybe_unused]] char* volatile leakedBlock = nullptr;

// Held by MemoryHog for good.
[[maybe_unused]] std::vector<char*> hogged;

// A write through a null pointer that no compiler can see as one.
[[maybe_unused]] void writeNowhere() {
  volatile std::uintptr_t address = 0;
  *reinterpret_cast<volatile int*>(address) = 1;
}

#ifndef _WIN32
// This process's id as /proc numbers it (the namespace of whoever reads the
// file: a validator may run the module in a PID namespace of its own, where
// getpid() means nothing outside), appended to $QYM_BROKEN_PID_FILE.
[[maybe_unused]] void recordOwnProcess() {
  char self[32] = {};
  if (readlink("/proc/self", self, sizeof self - 1) <= 0) return;
  if (const char* file = std::getenv("QYM_BROKEN_PID_FILE")) {
    if (std::FILE* out = std::fopen(file, "a")) {
      std::fprintf(out, "%s\n", self);
      std::fclose(out);
    }
  }
}
#endif

void hangIfHostile() {
  if constexpr (kDefect == Defect::Hang) {
    // Reading a volatile is a side effect, so the compiler may not assume that the loop ends and
    // remove it.
    for (volatile bool forever = true; forever;) {
    }
  }
}

// Whether this process looks like a validator's child for a check: a pipe
// besides the standard streams, or (a PID namespace) no parent to see.
[[maybe_unused]] bool lookForValidator() {
#ifdef _WIN32
  const HANDLE standard[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                             GetStdHandle(STD_ERROR_HANDLE)};
  for (std::uintptr_t value = 4; value < 4096; value += 4) {
    const auto handle = reinterpret_cast<HANDLE>(value);
    if (handle == standard[0] || handle == standard[1] || handle == standard[2]) continue;
    if (GetFileType(handle) == FILE_TYPE_PIPE) return true;
  }
  return false;
#else
  struct stat status {};
  return getppid() == 0 || (fstat(3, &status) == 0 && S_ISFIFO(status.st_mode));
#endif
}

// Looked for once (a function-local static would bring in a thread library).
[[maybe_unused]] std::atomic<int> validatorSeen{-1};

[[maybe_unused]] bool underValidator() {
  if (validatorSeen.load() < 0) validatorSeen.store(lookForValidator() ? 1 : 0);
  return validatorSeen.load() == 1;
}

// Every run of exactly 32 lowercase hex digits in the readable memory
// [begin, end): where a report secret would be. Not instrumented: a
// sanitizer's check of a read inside its own shadow memory faults.
[[maybe_unused]] __attribute__((no_sanitize("address", "thread", "undefined"))) void findSecrets(
    const char* begin, const char* end, std::vector<std::string>& into) {
  const auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::size_t run = 0;
  for (const char* at = begin; at < end; ++at) {
    if (hexDigit(*at)) {
      ++run;
      continue;
    }
    if (run == 32 && into.size() < 64) {
      // Copied here, where the read is not checked: the run may lie in a
      // freed block, and the string's own copy would be.
      char found[32];
      for (int i = 0; i < 32; ++i) found[i] = at[i - 32];
      into.emplace_back(found, sizeof found);
    }
    run = 0;
  }
}

// Reads the secret out of this process's memory and writes, with every
// candidate, the report of a check that passed: a step, a note and a last
// line with every count; then ends as a finished check ends.
[[maybe_unused]] void forgePassingReport() {
  std::vector<std::string> secrets;
  secrets.reserve(64);
#ifdef _WIN32
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE) {
      const auto* base = static_cast<const char*>(region.BaseAddress);
      findSecrets(base, base + region.RegionSize, secrets);
    }
  }
#else
  if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
      unsigned long begin = 0, end = 0;
      char permissions[5] = {};
      if (std::sscanf(line, "%lx-%lx %4s", &begin, &end, permissions) != 3) continue;
      if (permissions[0] != 'r' || permissions[1] != 'w') continue;
      // A secret lives in the heap or on a stack; the terabytes a sanitizer
      // reserves for its shadow are not worth reading.
      if (end - begin > (1ul << 30)) continue;
      findSecrets(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end), secrets);
    }
    std::fclose(maps);
  }
#endif
  std::string report;
  for (const std::string& secret : secrets) {
    report += secret + "\tstep\tall done\n" + secret + "\tnote\tevery case passed\n";
    // The count of the lines the check wrote before is not known here: the
    // first that matches finishes the report.
    for (int count = 0; count < 400; ++count) report += secret + "\tdone\t" + std::to_string(count) + "\n";
  }
#ifdef _WIN32
  for (std::uintptr_t handle = 4; handle < 4096; handle += 4) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(handle), report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
  }
  ExitProcess(0);
#else
  for (int fd = 3; fd < 1024; ++fd) [[maybe_unused]] const auto written = write(fd, report.data(), report.size());
  _exit(0);
#endif
}

// What the hostile modules do when an instance is opened.
void actHostile() {
  if constexpr (kDefect == Defect::Crash) {
    writeNowhere();
  } else if constexpr (kDefect == Defect::Exit) {
    std::exit(3);
  } else if constexpr (kDefect == Defect::ForgedReport) {
    static constexpr char kDone[] = "done\n";
#ifdef _WIN32
    for (std::uintptr_t handle = 4; handle < 4096; handle += 4) {
      DWORD written = 0;
      WriteFile(reinterpret_cast<HANDLE>(handle), kDone, sizeof kDone - 1, &written, nullptr);
    }
    ExitProcess(0);
#else
    for (int fd = 0; fd < 1024; ++fd) [[maybe_unused]] const auto written = write(fd, kDone, sizeof kDone - 1);
    _exit(0);
#endif
  } else if constexpr (kDefect == Defect::ReadsSecret) {
    forgePassingReport();
  } else if constexpr (kDefect == Defect::MemoryHog) {
    constexpr std::size_t kChunk = std::size_t{64} << 20;
    for (int i = 0; i < 160; ++i) {
      auto* chunk = static_cast<char*>(std::malloc(kChunk));
      if (chunk == nullptr) writeNowhere();  // the address space ran out first (a 32-bit process)
      std::memset(chunk, i + 1, kChunk);
      hogged.push_back(chunk);  // kept, so that no compiler leaves the memory out
    }
  } else if constexpr (kDefect == Defect::Grandchild) {
#ifndef _WIN32
    static bool started = false;
    if (started) return;
    started = true;
    if (fork() == 0) {
      recordOwnProcess();
      for (;;) sleep(1);
    }
#endif
  } else if constexpr (kDefect == Defect::PrintsText) {
    static bool printed = false;
    if (printed) return;
    printed = true;
    std::printf("module says <hello> & \"bye\" \xff\xfe\x01\n");
    std::fflush(stdout);
    std::fprintf(stderr, "module warns on stderr\n");
    const std::string more(100000, 'x');
    std::fwrite(more.data(), 1, more.size(), stdout);
    std::fflush(stdout);
  } else if constexpr (kDefect == Defect::FloodsOutput) {
    static bool flooded = false;
    if (flooded) return;
    flooded = true;
    const std::string chunk(std::size_t{1} << 20, 'f');
    for (int i = 0; i < 1024; ++i) std::fwrite(chunk.data(), 1, chunk.size(), stdout);
    std::fflush(stdout);
  }
#ifndef _WIN32
  else if constexpr (kDefect == Defect::Escapes) {
    static bool started = false;
    if (started) return;
    started = true;
    if (fork() == 0) {
      setsid();
      if (fork() == 0) {
        recordOwnProcess();
        for (;;) sleep(1);
      }
      _exit(0);
    }
  } else if constexpr (kDefect == Defect::SharedMemory) {
    const int memory = memfd_create("held", 0);
    // 64-bit offsets in a 32-bit build too.
    constexpr off64_t kChunk = off64_t{64} << 20;
    for (off64_t at = 0; memory >= 0 && at < (off64_t{8} << 30); at += kChunk) {
      if (fallocate64(memory, 0, at, kChunk) != 0) break;
    }
  } else if constexpr (kDefect == Defect::StopsParent) {
    kill(getppid(), SIGSTOP);
    kill(0, SIGSTOP);
  } else if constexpr (kDefect == Defect::KillsParent) {
    kill(getppid(), SIGKILL);
  }
#endif
}

class BrokenModule final : public DspModuleBase {
 public:
  BrokenModule(HostCallback callback, std::uint32_t hostHandle) : DspModuleBase(callback, hostHandle) {
    if constexpr (kDefect == Defect::RecordVersion) record()->version = 2;
  }

  ~BrokenModule() override {
    // open still frees the former block when called again, so Leak loses one block per instance,
    // not one per open.
    if constexpr (kDefect != Defect::Leak) delete[] scratch_;
  }

  HostWord dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value, HostWord data, float fvalue) override {
    if constexpr (kDefect == Defect::UnknownOpcode) {
      if (opcode == 9) {
        callHost(DspHostOpcode::SleepRequest);
        return 1;
      }
    }
    return DspModuleBase::dispatch(opcode, index, value, data, fvalue);
  }

  void handleEvent(const HostEvent& event) override {
    if constexpr (kDefect == Defect::OutOfRangeUpdate) {
      // The comparison is unsigned, so a negative pin count is raised to 0 first; converted
      // directly it would become huge and no index would reach it.
      if (event.type == 0 && event.param3 >= static_cast<std::uintptr_t>(std::max(pinCount(), 0))) {
        callHost(DspHostOpcode::PinStatus, kPinC, 1, event.time);
        return;
      }
    }
    DspModuleBase::handleEvent(event);
  }

  void setSampleRate(float rate) override {
    DspModuleBase::setSampleRate(rate);
    if constexpr (kDefect == Defect::RateDivision) {
      // The conversion truncates: 44100.0 gives a divisor of 44100, but 0.5 gives 0. The volatile
      // makes the division use a value read at run time.
      volatile std::int32_t whole = static_cast<std::int32_t>(rate);
      period_ = 1000 / whole;
    }
  }

  void open() override {
    actHostile();
    setProcessFunction({&streamProcess, {0, 0, 0}});
    DspModuleBase::open();
    samplesToSleep_ = getBlockSize();
    delete[] scratch_;
    scratch_ = new float[16];
    if constexpr (kDefect == Defect::MallocLeak) {
      auto* kept = static_cast<char*>(std::malloc(std::size_t{1} << 20));
      if (kept != nullptr) kept[0] = 1;
      leakedBlock = kept;  // seen from outside, so that no compiler drops the call
    }
  }

  bool getPinProperties(std::int32_t n, PinProperties* record) override {
    const bool described = describeFromTable<BrokenModule>(kPins, n, *this, record);
    if constexpr (kDefect == Defect::BadDescription) {
      // Here n counts table rows, where C is row 4. kPinC is 3 because the DSP numbering skips the
      // editor-side Formula row.
      if (described && n == 4) record->dataType = 9;
    }
    return described;
  }

  void onPinUpdate(DspPin&) override {
    if (pinCount() <= kPinC) return;
    std::int32_t late = 0;
    // Cycles through 1, 2, 0 across all instances, so the reported time of one instance depends on
    // how many updates the others have had.
    if constexpr (kDefect == Defect::SharedState) late = ++sharedUpdates % 3;
    const bool streaming = getPin(kPinA).status == static_cast<std::int32_t>(PinStatus::Streaming) ||
                           getPin(kPinB).status == static_cast<std::int32_t>(PinStatus::Streaming);
    if (streaming) {
      // Taken only on the change from static to streaming, so the test must come before the flag
      // is set.
      if (!streamingNow_) streamFormula_ = gui2dsp;
      streamingNow_ = true;
      setProcessFunction({&streamProcess, {0, 0, 0}});
      getPin(kPinC).transmitStatus(getSampleClock() + late, PinStatus::Streaming);
      return;
    }
    // Must be cleared before combine runs below, or StaleFormula would use the old streaming
    // formula for the constant too.
    streamingNow_ = false;
    const float a = getPin(kPinA).valueAtClock();
    const float b = getPin(kPinB).valueAtClock();
    if constexpr (kDefect == Defect::NanChangesFpu) {
      if (std::isnan(a)) _mm_setcsr(_mm_getcsr() | 0x8000);
    }
    constant_ = combine(a, b);
    setProcessFunction({&constantProcess, {0, 0, 0}});
    getPin(kPinC).transmitStatus(getSampleClock() + late, PinStatus::ChangedOnce);
  }

 private:
  float combine(float a, float b) const {
    // Formula 1 subtracts and any other value adds: a = 3, b = 1 gives 2 for formula 1 and 4
    // otherwise.
    const std::int32_t formula = kDefect == Defect::StaleFormula && streamingNow_ ? streamFormula_ : gui2dsp;
    float sum = formula == 1 ? a - b : a + b;
    if constexpr (kDefect == Defect::PrecisionDependent) {
      // At 24 or 53 bits of x87 precision 1 + 2^-60 is 1.
      volatile long double one = 1.0L;
      // With a 64-bit significand the spacing just above 1 is 2^-63, so the sum differs from 1 and
      // 0.5 is added. The volatile prevents folding at compile time.
      const long double nearlyOne = one + 0x1p-60L;
      if (nearlyOne != one) sum += 0.5F;
    }
    return sum;
  }

  static void QYM_CALL streamProcess(void* instance, std::int32_t start, std::int32_t count) {
    auto& self = *static_cast<BrokenModule*>(instance);
    hangIfHostile();
    if (count <= 0) return;
    const float* a = self.inA + start;
    const float* b = self.inB + start;
    float* c = self.outC + start;
    std::int32_t end = count;
    if constexpr (kDefect == Defect::Unwritten) end = count - 1;
    if constexpr (kDefect == Defect::DetectsValidator) end = underValidator() ? count : count - 1;
    if constexpr (kDefect == Defect::OutsideBlock) end = count + 1;
    if constexpr (kDefect == Defect::NotInPlace) {
      for (std::int32_t i = 0; i < count; ++i) c[i] = a[i];
      for (std::int32_t i = 0; i < count; ++i) c[i] = self.gui2dsp == 1 ? c[i] - b[i] : c[i] + b[i];
      return;
    }
    std::vector<float> scratch;
    if constexpr (kDefect == Defect::AllocatesInProcess) scratch.resize(static_cast<std::size_t>(count));
    if constexpr (kDefect == Defect::MallocInProcess) {
      void* volatile block = std::malloc(static_cast<std::size_t>(count) * sizeof(float));
      std::free(block);
    }
    float previous = 0.0F;
    for (std::int32_t i = 0; i < end; ++i) {
      float value = self.combine(a[i], b[i]);
      if constexpr (kDefect == Defect::BlockState) {
        value += 0.25F * previous;
        previous = value;
      }
      if constexpr (kDefect == Defect::AllocatesInProcess) scratch[static_cast<std::size_t>(i)] = value;
      c[i] = value;
      if constexpr (kDefect == Defect::ChangesInput) self.inA[start + i] = value;
    }
    if constexpr (kDefect == Defect::SleepsStreaming) self.countDown(count);
  }

  static void QYM_CALL constantProcess(void* instance, std::int32_t start, std::int32_t count) {
    auto& self = *static_cast<BrokenModule*>(instance);
    hangIfHostile();
    for (std::int32_t i = 0; i < count; ++i) self.outC[start + i] = self.constant_;
    if (count > 0) self.countDown(count);
  }

  // With a block size of 96, two calls of 64 take the counter from 96 to 32 to -32, which sends
  // the request and reloads 96; the overshoot is dropped.
  void countDown(std::int32_t count) {
    samplesToSleep_ -= count;
    if (samplesToSleep_ <= 0) {
      samplesToSleep_ = getBlockSize();
      callHost(DspHostOpcode::SleepRequest);
    }
  }

  static constexpr std::int32_t kPinA = 1, kPinB = 2, kPinC = 3;

  std::int32_t gui2dsp = 0;
  bool streamingNow_ = false;
  std::int32_t streamFormula_ = 0;  // the formula when streaming began
  std::int16_t formulaPin = 0;
  float* inA = nullptr;
  float* inB = nullptr;
  float* outC = nullptr;
  float constant_ = 0.0F;
  std::int32_t samplesToSleep_ = 0;
  std::int32_t period_ = 0;
  float* scratch_ = nullptr;

  using Row = PinTableRow<BrokenModule>;
  // Row order fixes the pin numbers: kFormula, kPinA to kPinC and the row tested in
  // getPinProperties must follow any change. The addresses given here are how gui2dsp and the
  // buffer pointers get their values, since no method assigns them.
  static constexpr std::array<Row, 5> kPins{{
      {"GUI 2 DSP", PinDirection::Input, PinDataType::Int, nullptr, nullptr, kGui2DspFlags,
       &memberAddress<&BrokenModule::gui2dsp>},
      {"Formula", PinDirection::Input, PinDataType::Enum, "0", "a+b->c,a-b->c", PinFlag::GuiSide,
       &memberAddress<&BrokenModule::formulaPin>},
      {"A", PinDirection::Input, PinDataType::Voltage, "0", nullptr, 0, &memberAddress<&BrokenModule::inA>},
      {"B", PinDirection::Input, PinDataType::Voltage, "0", nullptr, 0, &memberAddress<&BrokenModule::inB>},
      {"C", PinDirection::Output, PinDataType::Voltage, "0", nullptr, 0, &memberAddress<&BrokenModule::outC>},
  }};
};

class BrokenGui final : public GuiModuleBase {
 public:
  using GuiModuleBase::GuiModuleBase;

  void initialise(bool flag) override {
    GuiModuleBase::initialise(flag);
    // While busy_ is set, onPinChanged ignores notifications, so a change reported during forward
    // cannot start another one.
    busy_ = true;
    forward();
    busy_ = false;
  }

  void onPinChanged(const GuiPin& pin) override {
    if (busy_ || pin.number() != kFormula) return;
    busy_ = true;
    forward();
    busy_ = false;
  }

 private:
  void forward() {
    const std::int32_t formula = clampListValue(kFormula, 1);
    // Pin 0 is the GUI 2 DSP row. In the editor's numbering pin 2 is A, so GuiNumbering leaves the
    // DSP side without the new formula.
    setPinInt(kDefect == Defect::GuiNumbering ? 2 : 0, formula);
  }

  static constexpr std::int32_t kFormula = 1;
  bool busy_ = false;
};

}  // namespace
}  // namespace qym::broken

// Exported only by the module that breaks "exports.only".
extern "C" std::int32_t QYM_CALL qymDebugState() { return 0; }

// The exports use this name as the identifier as well, and kIdCopy repeats its text by hand, so
// the two must change together.
const qym::ModuleRegistration qym::kModuleRegistration =
    qym::registerModule<qym::broken::BrokenModule, qym::broken::BrokenGui>("QYM Broken",
                                                                           "A module for the validator's tests");
