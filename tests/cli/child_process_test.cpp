// The child-process layer on its own (POSIX): what a child prints comes in
// bounded pieces, its memory counts what it holds in shared memory once,
// a descendant that left its group and parent is counted and ended, and a
// child's end (exit, signal, stopped and ended) is told as it was; each
// with the child isolated in namespaces of its own and without.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/child_process.h"

namespace qym::cli::test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

ChildLaunch bodyLaunch(std::function<int()> body, bool isolate) {
  ChildLaunch launch;
  launch.body = std::move(body);
  launch.isolate = isolate;
  launch.errors = ChildStream::Inherit;
  return launch;
}

// Everything the child prints on standard output, in the pieces pump gave.
std::vector<std::size_t> readAll(ChildProcess& child, std::string& text, std::size_t most) {
  std::vector<std::size_t> pieces;
  std::size_t call = 0;
  while (child.pump(
      50,
      [&](ChildPipe, std::string_view bytes) {
        text.append(bytes);
        if (pieces.size() <= call) pieces.resize(call + 1);
        pieces[call] += bytes.size();
      },
      most)) {
    ++call;
  }
  return pieces;
}

// Whether /proc still shows `pid` as a process that has not ended.
bool running(const std::string& pid) {
  std::FILE* file = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
  if (file == nullptr) return false;
  char text[512] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const char* after = std::strrchr(text, ')');
  return got > 0 && after != nullptr && after[2] != 'Z' && after[2] != 'X';
}

class ChildProcessTest : public ::testing::TestWithParam<bool> {};

TEST_P(ChildProcessTest, HandsOnWhatTheChildPrintsInBoundedPiecesAndInOrder) {
  constexpr std::size_t kWritten = 64 * kMiB;
  ChildProcess child(bodyLaunch(
      [] {
        std::string block(kMiB, '\0');
        for (std::size_t i = 0; i < kWritten / kMiB; ++i) {
          for (std::size_t j = 0; j < kMiB; ++j) block[j] = static_cast<char>((i * kMiB + j) % 251);
          std::fwrite(block.data(), 1, block.size(), stdout);
        }
        return 0;
      },
      GetParam()));
  std::string text;
  const std::size_t most = 3 * kMiB;
  for (const std::size_t piece : readAll(child, text, most)) EXPECT_LE(piece, most);
  ASSERT_EQ(text.size(), kWritten);
  for (std::size_t at = 0; at < kWritten; at += 4093) {
    ASSERT_EQ(static_cast<unsigned char>(text[at]), at % 251) << "byte " << at;
  }
  EXPECT_TRUE(child.waitEnd(10000));
  EXPECT_TRUE(child.howItEnded()->normal());
}

TEST_P(ChildProcessTest, CountsSharedMemoryItHoldsWhetherMappedOrNotOnce) {
  constexpr off_t kHeld = off_t{256} << 20;
  // What a copy of this process holds anyway (the pages it shares with
  // this one), measured first; each case is held to it and what it adds.
  constexpr std::uint64_t kSlack = 48 * kMiB;
  struct Case {
    const char* name;
    bool fill, map;
    std::uint64_t adds;
  };
  const Case cases[] = {
      {"nothing held", false, false, 0},
      {"a memfd, not mapped", true, false, kHeld},
      {"a memfd, mapped and touched", true, true, kHeld},
  };
  std::uint64_t base = 0;
  for (const Case& c : cases) {
    ChildLaunch launch = bodyLaunch(
        [c] {
          const int memory = memfd_create("held", 0);
          if (c.fill && fallocate(memory, 0, 0, kHeld) != 0) return 1;
          if (c.map) {
            auto* bytes = static_cast<char*>(mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
            if (bytes == MAP_FAILED) return 1;
            for (off_t at = 0; at < kHeld; at += 4096) bytes[at] = 1;
          }
          std::puts("ready");
          std::fflush(stdout);
          pause();
          return 0;
        },
        GetParam());
    ChildProcess child(launch);
    std::string said;
    while (said.find("ready") == std::string::npos &&
           child.pump(100, [&](ChildPipe, std::string_view bytes) { said.append(bytes); })) {
    }
    ASSERT_NE(said.find("ready"), std::string::npos) << c.name;
    const std::uint64_t bytes = child.memoryBytes();
    if (c.adds == 0) base = bytes;
    EXPECT_GE(bytes + kSlack, base + c.adds) << c.name;
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer's shadow of the touched mapping is memory of the child's too.)
    EXPECT_LE(bytes, base + c.adds + kSlack) << c.name;
#endif
    child.end();
  }
}

TEST_P(ChildProcessTest, FindsAndEndsADescendantThatLeftItsGroupAndParent) {
  becomeSubreaper();
  ChildProcess child(bodyLaunch(
      [] {
        int ends[2];
        if (pipe(ends) != 0) return 1;
        if (fork() == 0) {
          setsid();
          if (fork() == 0) {
            // Its id as /proc (and the test) numbers it.
            char self[32] = {};
            [[maybe_unused]] const auto got = readlink("/proc/self", self, sizeof self - 1);
            [[maybe_unused]] const auto put = write(ends[1], self, std::strlen(self));
            close(ends[1]);
            for (;;) pause();
          }
          _exit(0);
        }
        close(ends[1]);
        char pid[32] = {};
        if (read(ends[0], pid, sizeof pid - 1) <= 0) return 1;
        std::fputs(pid, stdout);
        return 0;
      },
      GetParam()));
  // The descendant holds the pipe open: read until the child has ended.
  std::string pid;
  while (!child.ended()) child.pump(20, [&](ChildPipe, std::string_view bytes) { pid.append(bytes); });
  child.pump(0, [&](ChildPipe, std::string_view bytes) { pid.append(bytes); });
  ASSERT_TRUE(child.waitEnd(10000));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(child.descendantsRunning(), 1);
  child.end();
  EXPECT_FALSE(running(pid)) << "process " << pid << " outlived end()";
}

TEST_P(ChildProcessTest, TellsHowTheChildEnded) {
  struct Case {
    const char* name;
    std::function<int()> body;
    ChildEnd::How how;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"normal end", [] { return 0; }, ChildEnd::How::Exited, 0},
      {"exit status", [] { return 3; }, ChildEnd::How::Exited, 3},
      {"exit from inside", []() -> int { std::exit(5); }, ChildEnd::How::Exited, 5},
      // (Not SIGSEGV, which a sanitizer's handler turns into an exit.)
      {"signal", [] { return raise(SIGTERM); }, ChildEnd::How::Signalled, SIGTERM},
  };
  for (const Case& c : cases) {
    ChildProcess child(bodyLaunch(c.body, GetParam()));
    ASSERT_TRUE(child.waitEnd(10000)) << c.name;
    const ChildEnd end = child.end();
    EXPECT_EQ(end.how, c.how) << c.name;
    EXPECT_EQ(end.code, c.code) << c.name;
  }
  // A stopped child has not ended; end() ends it.
  ChildProcess stopped(bodyLaunch([] { return raise(SIGSTOP); }, GetParam()));
  EXPECT_FALSE(stopped.waitEnd(300));
  EXPECT_EQ(stopped.end().how, ChildEnd::How::EndedByUs);
}

INSTANTIATE_TEST_SUITE_P(IsolatedOrNot, ChildProcessTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Isolated" : "InThisNamespace";
                         });

TEST(ChildProcess, AnIsolatedChildIsIsolatedWhereTheKernelAllowsIt) {
  ChildProcess child(bodyLaunch([] { return 0; }, true));
  EXPECT_EQ(child.isolated(), whyNotIsolated().empty()) << whyNotIsolated();
}

}  // namespace
}  // namespace qym::cli::test

#endif
