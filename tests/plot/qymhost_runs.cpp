#include "tests/plot/qymhost_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace qym::plot::test {
namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool onPath(const std::string& program) {
  std::istringstream path(environment("PATH"));
  for (std::string folder; std::getline(path, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

struct Scratch {
  fs::path root;
  Scratch() {
    root = fs::temp_directory_path() / ("qym-plot-tests-" + std::to_string(getpid()));
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

}  // namespace

Ran Host::run(const std::vector<std::string>& words, const std::string& folder) const {
  std::vector<std::string> all = qymhost;
  all.insert(all.end(), words.begin(), words.end());
  Ran ran;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return ran;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (std::string& word : all) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(ends, 2, -1) < 0) break;
    for (pollfd& end : ends) {
      if (end.fd < 0 || (end.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[65536];
      const ssize_t got = read(end.fd, chunk, sizeof chunk);
      if (got <= 0) {
        close(end.fd);
        end.fd = -1;
        --open;
        continue;
      }
      (&end == &ends[0] ? ran.output : ran.errors).append(chunk, static_cast<std::size_t>(got));
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

const Host& nativeHost() {
  static const Host host{"native",
                         {environment("QYM_TEST_QYMHOST")},
                         environment("QYM_TEST_MODULES"),
                         environment("QYM_TEST_MODULE_SUFFIX")};
  return host;
}

const Host* relayHost(std::string& whyNot) {
  static const Host host{"relay",
                         {environment("QYM_TEST_QYMHOST"), "--windows-host", environment("QYM_TEST_WINDOWS_HOST")},
                         fs::path(environment("QYM_TEST_WINDOWS_HOST")).parent_path().string(),
                         ".sem"};
  if (!fs::exists(environment("QYM_TEST_WINDOWS_HOST")) || !fs::exists(host.module("qym_math_f"))) {
    whyNot = "no Windows build at " + environment("QYM_TEST_WINDOWS_HOST") + " (build the windows preset first)";
    return nullptr;
  }
  if (!onPath("wine")) {
    whyNot = "no wine";
    return nullptr;
  }
  return &host;
}

std::vector<Host> hosts() {
  std::vector<Host> all{nativeHost()};
  std::string whyNot;
  if (const Host* relay = relayHost(whyNot)) all.push_back(*relay);
  return all;
}

std::string scratchFolder(const std::string& name) {
  static Scratch scratch;
  const fs::path folder = scratch.root / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

}  // namespace qym::plot::test
