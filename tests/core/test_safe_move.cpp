// Moving a file without overwriting: on one file system and across two.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "safe_move.h"

namespace {

// mkdtemp replaces the six X in the buffer it is given, so the pattern has to be a writable
// string. A failure comes back as an empty string, which SetUp checks for.
std::string MakeTempDir(const std::string &under) {
  std::string pattern = under + "/tv_move_XXXXXX";
  char *made = ::mkdtemp(&pattern[0]);
  return made ? std::string(made) : std::string();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, so the tests use contents that are not empty to tell
// the two apart.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The entries "." and ".." are not counted. A folder that cannot be opened gives 0, the same as an
// empty one.
int CountEntries(const std::string &dir) {
  int n = 0;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    ::closedir(d);
  }
  return n;
}

// Each test gets two fresh folders under /tmp, in most tests a_ for the source and b_ for the
// target. Counting the entries of b_ then shows whether a temporary copy was left.
class SafeMove : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = MakeTempDir("/tmp");
    b_ = MakeTempDir("/tmp");
    ASSERT_FALSE(a_.empty());
    ASSERT_FALSE(b_.empty());
  }
  void TearDown() override {
    std::system(("rm -rf '" + a_ + "' '" + b_ + "'").c_str());
  }
  std::string a_, b_;
};

TEST_F(SafeMove, MovesWithinOneFileSystem) {
  WriteFile(a_ + "/x.mp3", "payload");
  // Starting from -1 shows that success really writes 0, and does not just leave the variable
  // alone.
  int error = -1;
  EXPECT_EQ(MoveNoReplace(a_ + "/x.mp3", b_ + "/y.mp3", &error), MoveResult::Moved);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(PathExists(a_ + "/x.mp3"));
  EXPECT_EQ(ReadFile(b_ + "/y.mp3"), "payload");
}

TEST_F(SafeMove, NeverReplacesWhatIsThere) {
  // A file, a folder and a dangling link all hold the name.
  WriteFile(b_ + "/file.mp3", "other");
  ASSERT_EQ(::mkdir((b_ + "/dir.mp3").c_str(), 0777), 0);
  // The link's target does not exist, so a check that follows links would call the name free. The
  // name itself has to be tested.
  ASSERT_EQ(::symlink("/nonexistent/target", (b_ + "/link.mp3").c_str()), 0);
  WriteFile(a_ + "/x.mp3", "payload");
  for (const char *name : {"/file.mp3", "/dir.mp3", "/link.mp3"}) {
    // Both functions have the same signature and must keep the same promise. Calling MoveByCopy
    // directly tries the copying way without needing a second file system.
    for (auto move : {&MoveNoReplace, &MoveByCopy}) {
      int error = 0;
      EXPECT_EQ(move(a_ + "/x.mp3", b_ + name, &error), MoveResult::TargetExists) << name;
      EXPECT_EQ(error, EEXIST) << name;
      EXPECT_EQ(ReadFile(a_ + "/x.mp3"), "payload") << name;
    }
  }
  EXPECT_EQ(ReadFile(b_ + "/file.mp3"), "other");
  EXPECT_EQ(CountEntries(b_), 3);  // no temporary copy left behind
}

TEST_F(SafeMove, AMissingSourceFailsAndChangesNothing) {
  for (auto move : {&MoveNoReplace, &MoveByCopy}) {
    int error = 0;
    EXPECT_EQ(move(a_ + "/gone.mp3", b_ + "/y.mp3", &error), MoveResult::Failed);
    EXPECT_EQ(error, ENOENT);
  }
  EXPECT_EQ(CountEntries(b_), 0);
}

TEST_F(SafeMove, CopyKeepsContentsModeAndTimeAndLeavesNoTemporary) {
  std::string bytes;
  // The factor 7 is odd, so the bytes run through all 256 values before they repeat. Zero bytes
  // and line ends are thus part of the data.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);  // several buffers' worth
  const std::string from = a_ + "/x.mp3";
  WriteFile(from, bytes);
  ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
  // The first entry is the access time, the second the modification time, and only the second is
  // compared. It is set after the file is written, since writing would renew it.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);

  int error = -1;
  EXPECT_EQ(MoveByCopy(from, b_ + "/y.mp3", &error), MoveResult::Moved);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(PathExists(from));
  EXPECT_EQ(ReadFile(b_ + "/y.mp3"), bytes);
  struct stat st;
  ASSERT_EQ(::stat((b_ + "/y.mp3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(CountEntries(b_), 1);
}

TEST_F(SafeMove, MovesAcrossFileSystems) {
  struct stat shm, tmp;
  // Different device numbers prove that the two folders lie on different file systems; a plain
  // rename between them fails with EXDEV.
  if (::stat("/dev/shm", &shm) != 0 || ::stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // TearDown does not know this folder. The rmdir at the end removes it, which works only once the
  // file has been moved out.
  const std::string other = MakeTempDir("/dev/shm");
  ASSERT_FALSE(other.empty());
  WriteFile(other + "/x.mp3", "payload");
  WriteFile(b_ + "/taken.mp3", "other");
  // The refused move comes first because it must leave the source in place for the next one.
  EXPECT_EQ(MoveNoReplace(other + "/x.mp3", b_ + "/taken.mp3"), MoveResult::TargetExists);
  EXPECT_EQ(MoveNoReplace(other + "/x.mp3", b_ + "/y.mp3"), MoveResult::Moved);
  EXPECT_FALSE(PathExists(other + "/x.mp3"));
  EXPECT_EQ(ReadFile(b_ + "/y.mp3"), "payload");
  EXPECT_EQ(ReadFile(b_ + "/taken.mp3"), "other");
  EXPECT_EQ(CountEntries(b_), 2);
  ::rmdir(other.c_str());
}

// Identity counts, not contents: x.mp3 and z.mp3 both hold "1" and still differ, while a hard link
// is the same file. Equal paths are the same even when nothing exists there.
TEST_F(SafeMove, SameFileKnowsLinksAndText) {
  WriteFile(a_ + "/x.mp3", "1");
  WriteFile(a_ + "/z.mp3", "1");
  ASSERT_EQ(::link((a_ + "/x.mp3").c_str(), (a_ + "/hard.mp3").c_str()), 0);
  EXPECT_TRUE(SameFile(a_ + "/x.mp3", a_ + "/x.mp3"));
  EXPECT_TRUE(SameFile(a_ + "/x.mp3", a_ + "/hard.mp3"));
  EXPECT_TRUE(SameFile(a_ + "/gone.mp3", a_ + "/gone.mp3"));
  EXPECT_FALSE(SameFile(a_ + "/x.mp3", a_ + "/z.mp3"));
  EXPECT_FALSE(SameFile(a_ + "/x.mp3", a_ + "/X.mp3"));
}

}  // namespace
