#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder.h"
#include "tests/support/scratch_home.h"

namespace velorin::platform {
namespace {

// The whole text whatever the size the file reported when opened: the
// kernel's own files report 0 and still hold text, as a file a writer is
// still appending to holds more than its stamp says.
TEST(StampedRead, ReadsPastTheReportedSize) {
  auto status = read_stamped_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stamp.size, 0u);
  EXPECT_TRUE(status->bytes.starts_with("Name:")) << status->bytes.substr(0, 40);
  EXPECT_NE(status->bytes.find("\nPid:"), std::string::npos);

  testing::ScratchHome home;
  const std::string text(100'000, 'x');
  home.write("a.txt", text);
  auto read = read_stamped_file(home.path() / "a.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, text);
  EXPECT_EQ(read->stamp.size, text.size());

  EXPECT_FALSE(read_stamped_file(home.path() / "missing"));
  EXPECT_FALSE(read_stamped_file(home.path())) << "a folder is not a file";
}

// The size is judged on the opened file, and one byte past the limit is the
// most ever read: a file that holds more than it reported (as one still
// growing does; the kernel's own files report 0) is told too large.
TEST(BoundedRead, ReadsUpToTheLimitAndNoFurther) {
  testing::ScratchHome home;
  home.write("ten", "0123456789");
  const std::string ten = (home.path() / "ten").string();
  auto exact = read_bounded_file(ten, 10);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->too_large);
  EXPECT_EQ(exact->bytes, "0123456789");
  auto over = read_bounded_file(ten, 9);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->too_large);
  EXPECT_EQ(over->size, 10u);
  EXPECT_TRUE(over->bytes.empty());

  auto grown = read_bounded_file("/proc/self/status", 16);
  ASSERT_TRUE(grown);
  EXPECT_TRUE(grown->too_large);
  EXPECT_GE(grown->size, 17u);
  auto whole = read_bounded_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->too_large);
  EXPECT_TRUE(whole->bytes.starts_with("Name:"));

  EXPECT_EQ(read_bounded_file((home.path() / "missing").string(), 10).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace velorin::platform

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

constexpr long kGoodPart = 64 * 1024;

// Copy steps of a failing disk, told by the source's offset: a read error
// after 64 KiB, and a source that ends there without a word.
long error_after_good_part(int in_fd, int out_fd, std::size_t max) {
  off_t at = ::lseek(in_fd, 0, SEEK_CUR);
  if (at >= kGoodPart) {
    errno = EIO;
    return -1;
  }
  return kernel_copy_step(in_fd, out_fd, std::min<std::size_t>(max, kGoodPart - at));
}
long silent_end_after_good_part(int in_fd, int out_fd, std::size_t max) {
  off_t at = ::lseek(in_fd, 0, SEEK_CUR);
  if (at >= kGoodPart) return 0;
  return kernel_copy_step(in_fd, out_fd, std::min<std::size_t>(max, kGoodPart - at));
}

std::string error_of(const std::expected<void, std::string>& r) { return r ? "<ok>" : r.error(); }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A folder in shared memory: another file system than the scratch home's,
// so a rename between the two fails and the copy runs.
class OtherDisk {
 public:
  OtherDisk() {
    char name[] = "/dev/shm/velorin-test-XXXXXX";
    if (::mkdtemp(name) != nullptr) dir = name;
  }
  ~OtherDisk() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST(MoveFile, AcrossFileSystemsTheOriginalGoesOnlyAfterAWholeCopy) {
  testing::ScratchHome home;
  OtherDisk other;
  if (other.dir.empty() || fs::status(other.dir).type() != fs::file_type::directory) GTEST_SKIP() << "no /dev/shm";
  struct stat a {}, b {};
  ::stat(other.dir.c_str(), &a);
  ::stat(home.path().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";

  std::string bytes(256 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  const fs::path from = other.dir / "doc.pdf";
  const fs::path to = home.path() / "doc.pdf";
  std::ofstream(from, std::ios::binary) << bytes;
  auto source = Folder::open(other.dir.string());
  auto target = Folder::open(home.path().string());
  ASSERT_TRUE(source && target);

  struct Case { const char* what; CopyStep step; };
  for (const Case& c : {Case{"a read error", error_after_good_part}, Case{"an early end", silent_end_after_good_part}}) {
    EXPECT_EQ(error_of(source->move_file("doc.pdf", *target, "doc.pdf", c.step)), "Input/output error (os error 5)")
        << c.what;
    EXPECT_EQ(read_all(from), bytes) << c.what << ": the original stays whole";
    EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << c.what << ": no partial copy is left";
  }
  // The target is made new: an entry there, a link included, is never written.
  fs::create_symlink(home.path() / "elsewhere", to);
  EXPECT_EQ(error_of(source->move_file("doc.pdf", *target, "doc.pdf")), "File exists (os error 17)");
  fs::remove(to);

  ASSERT_TRUE(source->move_file("doc.pdf", *target, "doc.pdf"));
  EXPECT_EQ(read_all(to), bytes);
  EXPECT_FALSE(fs::exists(from));

  // A folder is only ever renamed.
  fs::create_directories(other.dir / "folder");
  EXPECT_FALSE(source->move_file("folder", *target, "folder"));
  EXPECT_TRUE(fs::is_directory(other.dir / "folder"));
}

// The rename is the save: a folder that cannot be synced after it (here no
// descriptor is left to open it) is told, not failed.
TEST(ReplaceFile, AFolderThatCannotBeSyncedAfterTheRenameIsNoFailure) {
  testing::ScratchHome home;
  home.write("new.tmp", "new");
  home.write("target", "old");
  rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit low = old_limit;
  low.rlim_cur = std::min<rlim_t>(old_limit.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  auto replaced = replace_file(home.path() / "new.tmp", home.path() / "target");
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old_limit);

  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->unsynced, "Too many open files (os error 24)");
  EXPECT_EQ(home.read("target"), "new");
  EXPECT_FALSE(fs::exists(home.path() / "new.tmp"));

  auto plain = replace_file(home.path() / "target", home.path() / "again");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->unsynced);
  EXPECT_FALSE(replace_file(home.path() / "target", home.path() / "x")) << "a failed rename is a failure";
}

}  // namespace
}  // namespace velorin::platform
