// A stand-in for the sync agent. It accepts only the agent's command-line
// shapes, records what it was given, then follows a plan.
//
//   VELORIN_FAKE_RECORD_DIR  folder that receives <pid>.json: args, env, open fds,
//                            ignored and blocked signals
//   VELORIN_FAKE_PLAN        JSON array of steps, run in order:
//     "out:TEXT" "err:TEXT"  a line on stdout / stderr
//     "crlf:TEXT"            a line ending in CR LF on stdout
//     "hex:BYTES"            raw bytes (hex) on stdout, no line end added
//     "state:JSON"           merges the object's keys into $HOME/.velorin-desktop/state.json
//     "sleep:MS"             pause
//     "wait_file:PATH"       waits (at most 30 s) until PATH exists
//     "hang"                 waits to be killed (gives up after 300 s, code 99)
//     "exit:N"               exits with code N
//     "signal:N"             dies by signal N
//     "helper:PATH"          forks a helper that writes its pid to PATH and
//                            waits to be killed (gives up after 300 s)
//   A plan that runs out exits with code 0.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kUsageError = 64;

bool is_root_list(const std::vector<std::string>& args, std::size_t from) {
  if ((args.size() - from) % 2 != 0) return false;
  for (std::size_t i = from; i < args.size(); i += 2) {
    if (args[i] != "--root") return false;
  }
  return true;
}

// --api B sync [--no-feedback] [--watch] (--root P)*
// --api B repair [--process-missing | --no-process-missing] (--root P)*
bool known_shape(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[0] != "--api") return false;
  std::size_t i = 3;
  if (args[2] == "sync") {
    if (i < args.size() && args[i] == "--no-feedback") ++i;
    if (i < args.size() && args[i] == "--watch") ++i;
    return is_root_list(args, i);
  }
  if (args[2] == "repair") {
    if (i < args.size() && (args[i] == "--process-missing" || args[i] == "--no-process-missing")) ++i;
    return is_root_list(args, i);
  }
  return false;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void write_file_replacing(const fs::path& target, const std::string& bytes) {
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  tmp += ".fake." + std::to_string(::getpid());
  std::ofstream(tmp, std::ios::binary) << bytes;
  fs::rename(tmp, target);
}

void record(const char* dir, const std::vector<std::string>& args) {
  json env = json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string item(*entry);
    auto eq = item.find('=');
    env[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  json fds = json::object();
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      std::error_code ec;
      fds[name] = fs::read_symlink(fs::path("/proc/self/fd") / name, ec).string();
    }
    ::closedir(d);
  }
  // Ignored and blocked signal sets, as the kernel reports them.
  json signals = json::object();
  if (std::ifstream status("/proc/self/status"); status) {
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigIgn:", 0) == 0) signals["ignored"] = line.substr(line.find_first_not_of(" \t", 7));
      if (line.rfind("SigBlk:", 0) == 0) signals["blocked"] = line.substr(line.find_first_not_of(" \t", 7));
    }
  }
  json doc = {{"args", args}, {"env", env},           {"fds", fds}, {"pgid", ::getpgrp()},
              {"pid", ::getpid()}, {"signals", signals}};
  write_file_replacing(fs::path(dir) / (std::to_string(::getpid()) + ".json"), doc.dump(2, ' ', false, json::error_handler_t::replace));
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void merge_state(const std::string& text) {
  const char* home = std::getenv("HOME");
  fs::path path = fs::path(home ? home : ".") / ".velorin-desktop" / "state.json";
  json state = json::object();
  if (std::ifstream in(path); in) {
    std::stringstream buf;
    buf << in.rdbuf();
    state = json::parse(buf.str(), nullptr, false);
    if (!state.is_object()) state = json::object();
  }
  for (auto& [key, value] : json::parse(text).items()) state[key] = value;
  write_file_replacing(path, state.dump(2));
}

void wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int run_step(const std::string& step) {
  auto colon = step.find(':');
  std::string verb = step.substr(0, colon);
  std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "out") write_all(1, value + "\n");
  else if (verb == "err") write_all(2, value + "\n");
  else if (verb == "crlf") write_all(1, value + "\r\n");
  else if (verb == "hex") write_all(1, from_hex(value));
  else if (verb == "state") merge_state(value);
  else if (verb == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
  else if (verb == "helper") {
    pid_t helper = ::fork();
    if (helper == 0) {
      write_file_replacing(value, std::to_string(::getpid()));
      std::this_thread::sleep_for(std::chrono::seconds(300));
      ::_exit(0);
    }
    wait_for([&] { return fs::exists(value); }, std::chrono::seconds(30));
  } else if (verb == "wait_file") wait_for([&] { return fs::exists(value); }, std::chrono::seconds(30));
  else if (verb == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(300));
    return 99;
  } else if (verb == "exit") return std::stoi(value);
  else if (verb == "signal") {
    int sig = std::stoi(value);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 98;
  } else {
    write_all(2, "fake-agent: unknown plan step: " + step + "\n");
    return kUsageError;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!known_shape(args)) {
    std::string line = "fake-agent: unexpected command line:";
    for (const auto& arg : args) line += " [" + arg + "]";
    write_all(2, line + "\n");
    return kUsageError;
  }
  if (const char* dir = std::getenv("VELORIN_FAKE_RECORD_DIR")) record(dir, args);
  json plan = json::array();
  if (const char* text = std::getenv("VELORIN_FAKE_PLAN")) plan = json::parse(text);
  for (const auto& step : plan) {
    if (int code = run_step(step.get<std::string>()); code >= 0) return code;
  }
  return 0;
}
