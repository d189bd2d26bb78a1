// Checks of opcodes, events and instances.
#include "cli/validate/checks.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/validate/harness.h"
#include "host/allocation_counter.h"
#include "host/module_allocations.h"

namespace qym::cli::checks {

namespace {

constexpr std::int32_t kUnknownDspOpcodes[] = {4,  5,  7,   9,    10,      11, 14, 15,   16,     20,
                                               22, 50, 100, 1000, kIntMax, -1, -2, -100, kIntMin};
constexpr std::int32_t kUnknownGuiOpcodes[] = {13, 14, 15, 16, 20, 50, 100, 1000, kIntMax, -1, -2, -100, kIntMin};

// Each opcode to `instance` ("DSP" or "GUI" in the findings): it must
// answer 0 and make no host call.
template <class Instance>
void sendUnknown(CheckContext& context, Instance& instance, const char* side, std::span<const std::int32_t> opcodes,
                 const char* when) {
  for (const std::int32_t opcode : opcodes) {
    const std::string what = std::string(side) + " opcode " + std::to_string(opcode) + " " + when;
    context.step(what);
    const std::size_t calls = instance.transcript().calls().size();
    const HostWord answer = instance.dispatch(opcode, 1, 2, 3, 4.0F);
    context.expect(what + " answered " + std::to_string(answer), "0", std::to_string(answer));
    const std::size_t made = instance.transcript().calls().size() - calls;
    context.expect(what + " made a host call", "0", std::to_string(made));
  }
}

void sendUnknownOpcodes(CheckContext& context, Session& session, const char* when) {
  sendUnknown(context, session.dsp(), "DSP", kUnknownDspOpcodes, when);
  sendUnknown(context, session.gui(), "GUI", kUnknownGuiOpcodes, when);
}

// What a fresh session does with `script` after start-up.
std::vector<std::string> referenceRun(CheckContext& context, const Script& script) {
  Session reference(context);
  reference.start();
  reference.observe();
  return reference.run(script);
}

// What each script does in a fresh session of its own: the reference for
// the same scripts run by instances side by side.
std::vector<std::vector<std::string>> runEachAlone(CheckContext& context, const std::vector<Script>& scripts) {
  std::vector<std::vector<std::string>> alone;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    context.step("instance " + std::to_string(i) + " alone");
    Session session(context);
    session.start();
    alone.push_back(session.run(scripts[i]));
  }
  return alone;
}

}  // namespace

void checkUnknownOpcodes(CheckContext& context) {
  const Script script = makeScript(context, context.pins(), 8 + 2 * static_cast<std::size_t>(context.level()));
  const auto expected = referenceRun(context, script);

  Session probed(context);
  sendUnknownOpcodes(context, probed, "before open");
  probed.start();
  sendUnknownOpcodes(context, probed, "after start-up");
  probed.observe();
  context.step("the same changes after the unknown opcodes");
  context.compareCalls("unknown opcodes changed what the module does afterwards", expected, probed.run(script));
}

void checkOutOfRangeUpdates(CheckContext& context) {
  const Script script = makeScript(context, context.pins(), 8 + 2 * static_cast<std::size_t>(context.level()));
  const auto expected = referenceRun(context, script);

  Session probed(context);
  probed.start();
  probed.observe();
  const auto count = static_cast<std::uintptr_t>(std::max(probed.dsp().pinCount(), 0));
  const std::uintptr_t indices[] = {count,      count + 1,  count + 7,  1000,
                                    0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, std::numeric_limits<std::uintptr_t>::max()};
  for (const std::uintptr_t index : indices) {
    for (const PinStatus status : {PinStatus::ChangedOnce, PinStatus::Streaming, PinStatus::Static}) {
      context.step("PinUpdate for pin " + std::to_string(index));
      const HostEvent event{probed.dsp().clock(),
                            static_cast<std::int32_t>(HostEventType::PinUpdate),
                            static_cast<std::int32_t>(status),
                            0,
                            index,
                            0};
      probed.dsp().sendEvent(event);
      context.compareCalls("a PinUpdate for pin " + std::to_string(index) + " (the host has " + std::to_string(count) +
                               " pins) made host calls",
                           {}, probed.observe());
    }
  }
  context.step("the same changes after the out-of-range updates");
  context.compareCalls("out-of-range PinUpdates changed what the module does afterwards", expected, probed.run(script));
}

void checkLifecycle(CheckContext& context) {
  const host::ModuleLibrary& library = context.library();
  if (!host::watchModuleAllocations(library)) {
    context.note("the module's allocations cannot be watched; its heap balance is not checked");
  }
  const int cold = 10 * context.level();
  for (int i = 0; i < cold; ++i) {
    context.step("cold create and destroy " + std::to_string(i + 1));
    host::DspInstance dsp(library);
    context.expect("DSP opcode 1 (destroy) did not answer 1", "1", std::to_string(dsp.dispatch(DspOpcode::Close)));
    host::GuiInstance gui(library);
    context.expect("GUI opcode 1 (destroy) did not answer 1", "1", std::to_string(gui.dispatch(GuiOpcode::Close)));
    stopIfFull(context);
  }
  const Script script = makeScript(context, context.pins(), 12);
  auto warmCycle = [&](int i) {
    context.step("warm create, run and destroy " + std::to_string(i + 1));
    Session session(context);
    session.start();
    session.run(script);
    context.expect("DSP opcode 1 after running did not answer 1", "1",
                   std::to_string(session.dsp().dispatch(DspOpcode::Close)));
    context.expect("GUI opcode 1 after running did not answer 1", "1",
                   std::to_string(session.gui().dispatch(GuiOpcode::Close)));
  };
  // The first cycles may set up what the host or the runtime keeps for good
  // (and a lazy runtime may keep a block more later): a leak is a count of
  // held blocks that grows with the cycles.
  warmCycle(0);
  warmCycle(1);
  const int half = std::max(2, 2 * context.level());
  host::AllocationCounter counter;
  for (int i = 0; i < half; ++i) warmCycle(2 + i);
  const std::int64_t heldAfterFirstHalf = counter.outstanding();
  for (int i = 0; i < half; ++i) {
    warmCycle(2 + half + i);
    stopIfFull(context);
  }
  const std::int64_t grown = std::max<std::int64_t>(counter.outstanding() - heldAfterFirstHalf, 0);
  context.expect(std::to_string(grown) + " more heap blocks were held after " + std::to_string(half) +
                     " more create, run and destroy cycles (" + host::allocationHookName() + ")",
                 "0", std::to_string(grown));
  if (grown == 0) context.note(std::to_string(2 * half) + " cycles counted, no heap block kept");
}

void checkIsolation(CheckContext& context) {
  const int count = std::min(4 + 2 * context.level(), 24);
  std::vector<Script> scripts;
  for (int i = 0; i < count; ++i)
    scripts.push_back(makeScript(context, context.pins(), 10 + static_cast<std::size_t>(context.level())));
  context.plan(static_cast<std::size_t>(count));

  const std::vector<std::vector<std::string>> alone = runEachAlone(context, scripts);

  context.step("creating " + std::to_string(count) + " instances together");
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::vector<std::string>> together(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) sessions.push_back(std::make_unique<Session>(context));
  for (int i = 0; i < count; ++i) {
    sessions[static_cast<std::size_t>(i)]->start();
    together[static_cast<std::size_t>(i)] = sessions[static_cast<std::size_t>(i)]->observe();
  }
  std::size_t longest = 0;
  for (const Script& script : scripts) longest = std::max(longest, script.size());
  for (std::size_t step = 0; step < longest; ++step) {
    for (int i = 0; i < count; ++i) {
      const Script& script = scripts[static_cast<std::size_t>(i)];
      if (step >= script.size()) continue;
      context.step("instance " + std::to_string(i) + ", change " + std::to_string(step) + " among the others");
      sessions[static_cast<std::size_t>(i)]->step(script[step], together[static_cast<std::size_t>(i)]);
    }
  }
  for (int i = 0; i < count; ++i) {
    context.compareCalls("instance " + std::to_string(i) + " of " + std::to_string(count) +
                             " did otherwise beside the others than alone",
                         alone[static_cast<std::size_t>(i)], together[static_cast<std::size_t>(i)]);
  }
}

void checkConcurrentInstances(CheckContext& context) {
  const int threads = std::clamp(2 + context.level() / 2, 2, 8);
  constexpr int kPerThread = 2;
  const int count = threads * kPerThread;
  std::vector<Script> scripts;
  for (int i = 0; i < count; ++i) {
    scripts.push_back(makeScript(context, context.pins(), 20 + 4 * static_cast<std::size_t>(context.level())));
  }
  context.plan(static_cast<std::size_t>(count));
  const std::vector<std::vector<std::string>> alone = runEachAlone(context, scripts);

  // Instances are made and started on this thread: that is the host's
  // bookkeeping, not what is checked here.
  context.step("creating " + std::to_string(count) + " instances for " + std::to_string(threads) + " threads");
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::vector<std::string>> together(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    sessions.push_back(std::make_unique<Session>(context));
    sessions.back()->start();
    together[static_cast<std::size_t>(i)] = sessions.back()->observe();
  }
  // The audio sides run in parallel. A module may share one editor-side pin
  // accessor among all its instances, as the plug-in interface lets it (ours
  // keep one per thread), so a host makes one editor-side call at a time
  // whichever thread makes it.
  std::mutex editorSide;
  std::atomic<int> ready = 0;
  auto drive = [&](int thread) {
    ready.fetch_add(1);
    while (ready.load() < threads) std::this_thread::yield();
    std::size_t longest = 0;
    for (int k = 0; k < kPerThread; ++k)
      longest = std::max(longest, scripts[static_cast<std::size_t>(thread * kPerThread + k)].size());
    for (std::size_t step = 0; step < longest; ++step) {
      for (int k = 0; k < kPerThread; ++k) {
        const auto i = static_cast<std::size_t>(thread * kPerThread + k);
        if (step >= scripts[i].size()) continue;
        const Action& action = scripts[i][step];
        if (action.pin != nullptr && onEditorSide(*action.pin)) {
          const std::lock_guard lock(editorSide);
          sessions[i]->step(action, together[i]);
        } else {
          sessions[i]->step(action, together[i]);
        }
      }
    }
  };
  context.step(std::to_string(threads) + " threads driving " + std::to_string(kPerThread) + " instances each");
  {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back(drive, t);
    for (std::thread& thread : running) thread.join();
  }
  for (int i = 0; i < count; ++i) {
    context.compareCalls("instance " + std::to_string(i) + " (thread " + std::to_string(i / kPerThread) +
                             ") did otherwise beside the other threads than alone",
                         alone[static_cast<std::size_t>(i)], together[static_cast<std::size_t>(i)]);
  }
  context.note(std::to_string(threads) + " threads, " + std::to_string(kPerThread) + " instances each");
}

}  // namespace qym::cli::checks
