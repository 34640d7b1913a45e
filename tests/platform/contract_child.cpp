// The child the process contract tests start: it follows its arguments.
//   out:TEXT   a line on standard output     err:TEXT  a line on standard error
//   env:NAME   the variable's value on standard output ("<unset>" when absent)
//   args       each later argument on a line of its own, then exits 0
//   helper:FILE  starts a copy of itself that hangs, writes that copy's
//                process id to FILE, and goes on
//   leader:FILE  the same with the copy leading a group of its own, as the
//                program starts the sync agent
//   hang       sleeps (at most 300 s)         exit:N    exits with code N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <vector>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/wide.h"

// main's narrow arguments are in the ANSI code page: the wide ones as UTF-8.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(velorin::platform::from_wide(wide[i]));
  ::LocalFree(wide);
  return out;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

int main(int argc_in, char** argv_in) {
  const std::vector<std::string> argv = arguments(argc_in, argv_in);
  const int argc = static_cast<int>(argv.size());
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    std::string value = step.substr(step.find(':') + 1);
    if (step.rfind("out:", 0) == 0) {
      std::printf("%s\n", value.c_str());
    } else if (step.rfind("err:", 0) == 0) {
      std::fprintf(stderr, "%s\n", value.c_str());
    } else if (step.rfind("env:", 0) == 0) {
      const char* v = std::getenv(value.c_str());
      std::printf("%s\n", v ? v : "<unset>");
    } else if (step == "args") {
      for (int j = i + 1; j < argc; ++j) std::printf("%s\n", argv[j].c_str());
      return 0;
    } else if (step.rfind("helper:", 0) == 0 || step.rfind("leader:", 0) == 0) {
      velorin::platform::ProcessSpec spec;
      spec.program = velorin::platform::own_executable_path();
      spec.args = {"hang"};
      spec.own_process_group = step.rfind("leader:", 0) == 0;
      auto helper = velorin::platform::ChildProcess::spawn(spec);
      if (!helper) return 70;
      std::ofstream(value + ".part") << (*helper)->pid();
      std::rename((value + ".part").c_str(), value.c_str());
    } else if (step == "hang") {
      std::this_thread::sleep_for(std::chrono::seconds(300));
      return 99;
    } else if (step.rfind("exit:", 0) == 0) {
      return std::atoi(value.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
