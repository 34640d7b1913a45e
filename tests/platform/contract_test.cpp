// What every back end of platform/ must do on each OS: the same cases run
// in the Linux build and, under Wine, in the Windows build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/append_file.h"
#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/dir_reader.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/non_ascii_names.h"
#include "tests/support/processes.h"
#include "tests/support/scratch_home.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process id a child wrote into `file` (by rename, so whole), or 0
// after 30 s. Windows may refuse to open a file just renamed into place,
// so an empty read is tried again.
long await_pid(const std::string& utf8_file) {
  const fs::path file = testing::u8_path(utf8_file);
  auto until = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::string text = fs::exists(file) ? slurp(file) : std::string();
    if (!text.empty()) return std::stol(text);
    if (std::chrono::steady_clock::now() >= until) return 0;
    std::this_thread::sleep_for(20ms);
  }
}

// A UTF-8 name as a path, the same on every OS.
fs::path utf8(const char8_t* text) { return fs::path(std::u8string(text)); }
using testing::u8_text;

TEST(FilesContract, CreateReplaceAndRemoveKeepTheirPromises) {
  testing::ScratchHome home;
  const fs::path dir = home.path() / utf8(u8"d\u00e9j\u00e0") / "b";
  ASSERT_TRUE(create_dirs(dir, 0700));
  ASSERT_TRUE(create_dirs(dir, 0700)) << "existing folders are fine";
  const fs::path a = dir / utf8(u8"caf\u00e9.txt");
  ASSERT_TRUE(write_new_file(a, "one", 0600));
  EXPECT_FALSE(write_new_file(a, "two", 0600)) << "never over an existing file";
  EXPECT_EQ(slurp(a), "one");

  auto before = file_stamp(a);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 3u);
  const fs::path temp = dir / ".new.tmp";
  ASSERT_TRUE(write_new_file(temp, "second", 0600));
  ASSERT_TRUE(replace_file(temp, a));
  EXPECT_EQ(slurp(a), "second");
  EXPECT_FALSE(fs::exists(temp));
  auto after = file_stamp(a);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
  EXPECT_EQ(after->size, 6u);
  auto read = read_stamped_file(a);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "second");
  EXPECT_EQ(read->stamp, *after);
  EXPECT_FALSE(file_stamp(dir)) << "a folder has no file stamp";

  ASSERT_TRUE(write_new_file(dir / utf8(u8"\u00fcber.txt"), "b", 0600));
  EXPECT_TRUE(remove_file(a));
  EXPECT_FALSE(remove_file(a));
  std::FILE* opened = open_for_reading(dir / utf8(u8"\u00fcber.txt"));
  ASSERT_NE(opened, nullptr);
  std::fclose(opened);
}

// A reader that holds the target open a moment (another program reading it,
// as the sync agent reads state.json) does not make a save fail: Windows
// refuses the rename only while the reader's handle is open.
TEST(FilesContract, AReplaceWaitsOutAReaderOfTheTarget) {
  testing::ScratchHome home;
  const fs::path target = home.path() / "state.json";
  ASSERT_TRUE(write_new_file(target, "old", 0600));
  ASSERT_TRUE(write_new_file(home.path() / "new.tmp", "new", 0600));
  std::atomic<bool> opened = false;
  std::thread reader([&] {
    std::ifstream in(target, std::ios::binary);
    opened = in.is_open();
    std::this_thread::sleep_for(300ms);
  });
  while (!opened) std::this_thread::sleep_for(1ms);
  auto replaced = replace_file(home.path() / "new.tmp", target);
  reader.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(slurp(target), "new");
}

TEST(FilesContract, TheRunningProcessIsKnown) {
  EXPECT_GT(process_id(), 0);
  EXPECT_TRUE(process_running(process_id()));
  EXPECT_FALSE(process_running(0));
  auto started = process_start_ns(process_id());
  ASSERT_TRUE(started);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(*started, now);
  EXPECT_GT(*started, now - std::int64_t{3600} * 1'000'000'000) << "this test started within the hour";
  EXPECT_FALSE(home_dir().empty());
}

TEST(AppendContract, ATornTailIsCutBackBeforeTheNextLine) {
  testing::ScratchHome home;
  const fs::path journal = home.path() / "journal.jsonl";
  ASSERT_TRUE(append_whole_line(journal, "a\n"));
  ASSERT_TRUE(append_whole_line(journal, "b\n"));
  EXPECT_EQ(slurp(journal), "a\nb\n");
  std::ofstream(journal, std::ios::binary | std::ios::app) << "{\"cut";
  ASSERT_TRUE(append_whole_line(journal, "c\n"));
  EXPECT_EQ(slurp(journal), "a\nb\nc\n");
}

TEST(DirReaderContract, ListsKindsAndStatsEntriesByName) {
  testing::ScratchHome home;
  const fs::path dir = home.path() / "list";
  fs::create_directories(dir / "folder");
  ASSERT_TRUE(write_new_file(dir / utf8(u8"caf\u00e9.txt"), "12345", 0600));
  auto reader = DirReader::open(u8_text(dir));
  ASSERT_TRUE(reader);
  std::set<std::string> names;
  while (auto entry = reader->next()) {
    names.insert(std::string(entry->name));
    auto meta = reader->stat(entry->name);
    ASSERT_TRUE(meta) << entry->name;
    if (entry->name == "folder") {
      EXPECT_EQ(meta->kind, EntryKind::folder);
    } else {
      EXPECT_EQ(meta->kind, EntryKind::file);
      EXPECT_EQ(meta->size, 5u);
      EXPECT_GT(meta->mtime_sec, 1'600'000'000);
      EXPECT_LT(meta->mtime_nsec, 1'000'000'000);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"caf\xc3\xa9.txt", "folder"}));
  EXPECT_FALSE(reader->stat("missing"));
  EXPECT_FALSE(DirReader::open(u8_text(dir / "missing")));
  EXPECT_FALSE(DirReader::open(u8_text(dir / utf8(u8"caf\u00e9.txt")))) << "a file is not a folder";
}

TEST(TextContract, CaseAndLettersFollowUnicodeNotTheLocale) {
  struct Case {
    const char* in;
    const char* lower;
  };
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xc3\x80\xc3\x89\xc3\x8e", "\xc3\xa0\xc3\xa9\xc3\xae"},          // ÀÉÎ
      {"I", "i"},                                                      // never the dotless i
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},                          // ΣΑ
      {"\xd0\x9f\xd0\xa0\xd0\x98", "\xd0\xbf\xd1\x80\xd0\xb8"},          // ПРИ
      {"STRA\xc3\x9f" "E", "stra\xc3\x9f" "e"},                          // ß stays
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lower(c.in), c.lower) << c.in;
  for (char32_t letter : {U'a', U'Z', U'5', U'\u00e9', U'\u0915', U'\u093f', U'\u4e2d', U'\u0661'}) {
    EXPECT_TRUE(is_letter_or_digit(letter)) << static_cast<unsigned>(letter);
  }
  for (char32_t other : {U' ', U'-', U'.', U'\u00a0', U'\u2014', U'\U0001F600'}) {
    EXPECT_FALSE(is_letter_or_digit(other)) << static_cast<unsigned>(other);
  }
}

ProcessSpec child(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = VELORIN_CONTRACT_CHILD;
  spec.args = std::move(args);
  return spec;
}

TEST(ProcessContract, ArgumentsEnvironmentOutputsAndExitCodes) {
  // Items a command line could split or quote differently.
  const std::vector<std::string> items = {"plain", "two words", "", "quote \" inside", "back\\slash\\",
                                          "tab\tin", "caf\xc3\xa9"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), items.begin(), items.end());
  auto ran = run_to_end(child(args));
  ASSERT_TRUE(ran) << ran.error();
  std::string expected;
  for (const auto& item : items) expected += item + "\n";
  std::string out = ran->out;
  std::erase(out, '\r');
  EXPECT_EQ(out, expected);

  auto spec = child({"env:VELORIN_CONTRACT_VALUE", "err:to error", "exit:3"});
  spec.set_env("VELORIN_CONTRACT_VALUE", "set here");
  ran = run_to_end(spec);
  ASSERT_TRUE(ran) << ran.error();
  out = ran->out;
  std::erase(out, '\r');
  std::string err = ran->err;
  std::erase(err, '\r');
  EXPECT_EQ(out, "set here\n");
  EXPECT_EQ(err, "to error\n");
  EXPECT_EQ(ran->exit_code, 3);

  ProcessSpec missing;
  missing.program = "velorin-no-such-program";
  missing.search_path = true;
  EXPECT_FALSE(ChildProcess::spawn(missing));
}

// Stopping a child that leads its own group ends what it started too.
TEST(ProcessContract, TerminateEndsTheChildAndItsHelpers) {
  testing::ScratchHome home;
  const std::string pid_file = u8_text(home.path() / "helper.pid");
  auto spec = child({"helper:" + pid_file, "hang"});
  spec.own_process_group = true;
  auto started = ChildProcess::spawn(spec);
  ASSERT_TRUE(started) << started.error();
  auto& process = *started;
  long helper = await_pid(pid_file);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(process_running(helper));
  auto waited = process->try_wait();
  ASSERT_TRUE(waited);
  EXPECT_FALSE(*waited) << "still running";
  ASSERT_TRUE(process->terminate());
  auto code = process->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 128 + 9);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (process_running(helper) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_running(helper)) << "the helper outlived the stop";
  EXPECT_TRUE(process->terminate()) << "an exited child counts as terminated";
}

// No exit path of the program stops the agent: a group's leader outlives
// the program that started it, its handles closed with that program.
TEST(ProcessContract, AGroupOutlivesTheProgramThatStartedIt) {
  testing::ScratchHome home;
  const std::string pid_file = u8_text(home.path() / "leader.pid");
  auto started = ChildProcess::spawn(child({"leader:" + pid_file, "exit:0"}));
  ASSERT_TRUE(started) << started.error();
  auto code = (*started)->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  long leader = await_pid(pid_file);
  ASSERT_GT(leader, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(process_running(leader)) << "the group ended with the program that started it";
  EXPECT_TRUE(testing::end_process(leader));
}

#ifdef _WIN32
// The Linux notifiers are tested against a notification server of the
// tests' own on a private bus (tests/telemetry).
TEST(NotifierContract, ShowingAnswersWithoutWaiting) {
  // Whether a desktop takes it depends on the session (Wine's has no
  // notification area); the call answers either way and never hangs.
  auto notifier = make_bus_notifier();
  auto start = std::chrono::steady_clock::now();
  auto shown = notifier->show({"Title", std::string(300, 'b'), std::nullopt});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  if (!shown) {
    EXPECT_FALSE(shown.error().empty());
  }
}

// The Run key, and the desktop's own switch beside it.
TEST(AutostartContract, TheRunValueAndTheDesktopsSwitch) {
  auto autostart = xdg_autostart("VelorinContract", "Velorin Contract", current_executable());
  auto state = autostart->is_enabled();
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(autostart->is_enabled().value_or(true));
  ASSERT_TRUE(autostart->enable());
  EXPECT_TRUE(autostart->is_enabled().value_or(false));
  wchar_t command[1024];
  DWORD size = sizeof command;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           L"VelorinContract", RRF_RT_REG_SZ, nullptr, command, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(command), L"\"" + current_executable().native() + L"\"");

  // Switched off in Task Manager: an odd first byte.
  const BYTE off[12] = {3};
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
                              L"VelorinContract", REG_BINARY, off, sizeof off),
            ERROR_SUCCESS);
  EXPECT_FALSE(autostart->is_enabled().value_or(true));
  ASSERT_TRUE(autostart->enable()) << "asked for again";
  EXPECT_TRUE(autostart->is_enabled().value_or(false));
  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(autostart->is_enabled().value_or(true));
  EXPECT_TRUE(autostart->disable()) << "no entry is not an error";
}

// The Credential Manager of the prefix (the Linux store needs a keyring
// daemon and is tested with one in tests/settings).
TEST(CredentialContract, WriteReadAndRemoveOneEntry) {
  CredentialStore& store = secret_service_store();
  const std::string service = "velorin-desktop-contract";
  const std::string user = "auth_token|https://api.example/";
  (void)store.remove(service, user);
  EXPECT_EQ(store.read(service, user).error(), StoreError::NoEntry);
  ASSERT_TRUE(store.write(service, user, "t\xc3\xb6ken"));
  EXPECT_EQ(store.read(service, user).value_or(""), "t\xc3\xb6ken");
  ASSERT_TRUE(store.write(service, user, "second"));
  EXPECT_EQ(store.read(service, user).value_or(""), "second");
  EXPECT_TRUE(store.unlock(service, user));
  ASSERT_TRUE(store.remove(service, user));
  EXPECT_EQ(store.remove(service, user).error(), StoreError::NoEntry);
}
#endif

}  // namespace
}  // namespace velorin::platform
