// Every module file when its allocations fail, through the binary interface
// (natively, and under Wine against the real module files): a request that
// needs memory the module cannot have gets the call's documented failure
// answer, and nothing is thrown into the host, nothing aborts and nothing
// is left behind. Module code is built without exceptions, so each of its
// allocations must be checked where it is made; an unchecked one shows here
// as a crash of the test program.
//
// The failures come from our host's allocation hooks (AllocationFailure):
// on Windows only the module file's own msvcrt calls fail, natively every
// allocation of this thread does, so while they fail the test calls the
// module's entries directly with a host callback that allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/dsp_record.h"
#include "frame/gui_record.h"
#include "frame/module_properties.h"
#include "host/allocation_counter.h"
#include "host/dsp_instance.h"
#include "host/module_allocations.h"
#include "host/module_library.h"

namespace {

namespace host = qym::host;
using qym::HostWord;

constexpr std::int32_t kDsp = 1;
constexpr std::int32_t kGui = 2;
constexpr std::int32_t kOpen = 0;
constexpr std::int32_t kClose = 1;
constexpr std::int32_t kGetPinProperties = 6;

std::vector<std::string> testedModules() {
  std::vector<std::string> names;
  const std::string list = QYM_BOUNDARY_MODULES;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// The host side while allocations fail: it answers the pin count (so that
// an open asks for the pin array) and 0 to everything else, and allocates
// nothing itself.
std::int32_t hostPinCount = 0;

HostWord QYM_CALL plainHost(void*, std::int32_t opcode, std::int32_t, std::int32_t, HostWord, float) {
  return opcode == 14 ? hostPinCount : 0;
}

std::int32_t audioSidePins(const host::ModuleLibrary& library) {
  host::DspInstance describer(library);
  std::int32_t count = 0;
  for (const auto& description : describer.readDescriptions()) count += description.dspIndex >= 0 ? 1 : 0;
  return count;
}

HostWord dispatchTo(void* record, std::int32_t kind, std::int32_t opcode, std::int32_t index = 0, HostWord data = 0) {
  auto dispatcher = kind == kDsp ? static_cast<qym::DspModuleRecord*>(record)->dispatcher
                                 : static_cast<qym::GuiModuleRecord*>(record)->dispatcher;
  return dispatcher(record, opcode, index, 0, data, 0.0F);
}

class AllocationFailureTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    library_ = &host::loadedModule(GetParam());
    hostPinCount = audioSidePins(*library_);
    ASSERT_TRUE(host::watchModuleAllocations(*library_)) << host::allocationHookName();
  }

  const host::ModuleLibrary& library() const { return *library_; }

 private:
  const host::ModuleLibrary* library_ = nullptr;
};

TEST_P(AllocationFailureTest, AnInstanceThatCannotBeAllocatedIsANullAnswerAndTheNextOneIsMade) {
  host::AllocationCounter counter;
  for (const std::int32_t kind : {kDsp, kGui}) {
    void* failed = nullptr;
    std::int32_t described = 0;
    qym::ModuleProperties properties{};
    {
      const host::AllocationFailure failing;
      failed = library().makeModule()(0, kind, &plainHost, 7);
      described = library().getModuleProperties()(0, &properties);
    }
    EXPECT_EQ(failed, nullptr) << "kind " << kind;
    EXPECT_EQ(described, 1) << "the module's texts need no memory";
    EXPECT_NE(properties.name, nullptr);

    void* made = library().makeModule()(0, kind, &plainHost, 7);
    ASSERT_NE(made, nullptr) << "kind " << kind << ": the module recovers once memory is there";
    EXPECT_EQ(dispatchTo(made, kind, kClose), 1);
  }
  EXPECT_EQ(counter.outstanding(), 0) << "blocks left behind";
}

// The frame answers a pin array it cannot make with an instance without
// pins: it goes on answering every entry, and a later open has its pins.
TEST_P(AllocationFailureTest, AnOpenWhosePinArrayCannotBeMadeLeavesAnInstanceThatWorksAndCloses) {
  if (hostPinCount == 0) GTEST_SKIP() << "every pin lives on the editor side: an open allocates nothing";
  host::AllocationCounter counter;
  void* record = library().makeModule()(0, kDsp, &plainHost, 7);
  ASSERT_NE(record, nullptr);
  auto* dsp = static_cast<qym::DspModuleRecord*>(record);
  {
    const host::AllocationFailure failing;
    dispatchTo(record, kDsp, kOpen);
  }
  const std::int64_t afterFailedOpen = counter.allocations();

  // Every entry still answers: a description, an update of each pin the
  // patch has (the instance has none of them), a process call.
  qym::PinProperties description{};
  EXPECT_EQ(dispatchTo(record, kDsp, kGetPinProperties, 0, reinterpret_cast<HostWord>(&description)), 1);
  for (std::int32_t pin = 0; pin < hostPinCount; ++pin) {
    qym::HostEvent update{
        0, static_cast<std::int32_t>(qym::HostEventType::PinUpdate), 1, 0, static_cast<std::uintptr_t>(pin), 0};
    dsp->eventHandler(dsp->object, &update);
  }
  if (dsp->process != nullptr) dsp->process(dsp->object, 0, 16);

  dispatchTo(record, kDsp, kOpen);
  EXPECT_GT(counter.allocations(), afterFailedOpen) << "an open with memory makes the pin array";
  EXPECT_EQ(dispatchTo(record, kDsp, kClose), 1);
  EXPECT_EQ(counter.outstanding(), 0) << "blocks left behind";
}

INSTANTIATE_TEST_SUITE_P(EveryModule, AllocationFailureTest, testing::ValuesIn(testedModules()),
                         [](const auto& info) { return info.param; });

}  // namespace
