// tunevox-cli under signals and beside another writer: a scan stopped by Ctrl-C or SIGTERM
// keeps what it stored and says so; a database held by another process is refused, never
// shared; damage met is said on standard error.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "db_test_util.h"

// Starts the command-line program as a child process and judges it by its exit status, its two
// output streams and the database file it leaves. Running launches the child with its streams sent
// to files; wait must come before out and err are read, or the text may be incomplete. run does
// both steps for tests that need nothing in between. Each test first scans a scratch folder to
// make the database, then interrupts, locks or damages it and runs further commands on it.
extern char **environ;

namespace {

using namespace dbtest;

// A run of the tool in the scratch folder, started without waiting for it.
class Running {
 public:
  Running(const std::string &dir, const std::vector<std::string> &args) : out_(dir + "/.out"), err_(dir + "/.err") {
    std::vector<char *> argv = {const_cast<char *>(TV_CLI)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so the program starts inside dir and relative arguments
    // such as "music" resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Runs in one folder share these two files and truncate them, so a run's output must be read
    // before the next one starts.
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns an error number instead of setting errno; a pid of -1 makes wait return
    // -1.
    if (posix_spawn(&pid_, TV_CLI, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  void signal(int number) { kill(pid_, number); }
  // Waits until the process holds `file` open (for a scan: its handlers are in place then).
  bool wait_holding(const std::string &file) const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (int tries = 0; tries < 2000; ++tries) {
      if (DIR *dir = opendir(fds.c_str())) {
        bool held = false;
        while (const dirent *e = readdir(dir)) {
          char target[4096];
          // readlink adds no terminating NUL, so the string is built from the returned length. It
          // fails for "." and "..", which are no links, and n > 0 skips them.
          const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
          if (n > 0 && std::string(target, size_t(n)) == file) held = true;
        }
        closedir(dir);
        if (held) return true;
      }
      usleep(1000);
    }
    return false;
  }
  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    // A program that exits with 130 by itself and one killed by SIGINT (128 + 2) give the same
    // value here; only the output tells them apart.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out() const { return text(out_); }
  std::string err() const { return text(err_); }

 private:
  static std::string text(const std::string &path) {
    const std::vector<unsigned char> b = read_bytes(path);
    return std::string(b.begin(), b.end());
  }
  pid_t pid_ = -1;
  std::string out_, err_;
};

int run(const std::string &dir, const std::vector<std::string> &args, std::string *out = nullptr,
        std::string *err = nullptr) {
  Running r(dir, args);
  const int status = r.wait();
  if (out) *out = r.out();
  if (err) *err = r.err();
  return status;
}

using CliInterrupt = ScratchTest;

TEST_F(CliInterrupt, StoppedScanKeepsWhatItStoredAndSaysSo) {
  for (int i = 0; i < 3000; ++i)
    put("mpeg25-8k-mono.mp3", "music/d" + std::to_string(i / 50) + "/t" + std::to_string(i) + ".mp3");
  // This complete scan stores the 3000 tracks, so a track dropped by an interrupted rescan would
  // show in the count below.
  ASSERT_EQ(run(root_, {"scan", "music"}), 0);
  for (int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    int status = 0;
    std::string out, err;
    // The signal must come while the scan runs: sooner each time it came too late.
    for (useconds_t delay = 20000; delay > 0; delay /= 2) {
      Running scan(root_, {"scan", "music"});
      ASSERT_TRUE(scan.wait_holding(path(ID3DB_FILE_NAME)));
      usleep(delay);
      scan.signal(number);
      status = scan.wait();
      out = scan.out();
      err = scan.err();
      if (status != 0) break;
    }
    ASSERT_EQ(status, 128 + number) << err;
    EXPECT_NE(err.find("scan interrupted: the tracks stored are kept, nothing was dropped\n"), std::string::npos);
    EXPECT_NE(out.find(" stored\n"), std::string::npos);
    std::string listed;
    // The limit lies above the 3000 tracks, so it cannot cut the list and hide a wrong count.
    ASSERT_EQ(run(root_, {"search", "--limit", "5000", "t[0-9]*\\.mp3"}, &listed), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3000);
    std::string check;
    EXPECT_EQ(run(root_, {"check"}, &check), 0) << check;
  }
}

TEST_F(CliInterrupt, DatabaseHeldByAnotherWriterIsRefusedReadersGoOn) {
  put("xing-vbr-id3v1.mp3", "music/a.mp3");
  ASSERT_EQ(run(root_, {"scan", "music"}), 0);
  // The test process itself is the other writer: it opens the database without ID3DB_READ_ONLY and
  // keeps the handle until id3db_close.
  ID3DB *held = id3db_open(path(ID3DB_FILE_NAME).c_str(), ID3DB_INDEX_FILE);
  ASSERT_NE(held, nullptr);
  // Taken after the open, so the later comparison covers just the refused scan and the two reading
  // commands.
  const std::vector<unsigned char> before = read_bytes(path(ID3DB_FILE_NAME));
  std::string out, err;
  EXPECT_EQ(run(root_, {"scan", "music"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "tunevox-cli: id3db.lgo is in use by another process\n");
  EXPECT_EQ(run(root_, {"search", "Sine"}, &out, &err), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(run(root_, {"show", "music/a.mp3"}, &out, &err), 0);
  EXPECT_EQ(read_bytes(path(ID3DB_FILE_NAME)), before);
  id3db_close(held);
  EXPECT_EQ(run(root_, {"scan", "music"}), 0);
}

TEST_F(CliInterrupt, DamageMetIsSaidAndTheNextScanReclaimsIt) {
  put("xing-vbr-id3v1.mp3", "music/a.mp3");
  ASSERT_EQ(run(root_, {"scan", "music"}), 0);
  {
    // The stream lives in its own block so that it is flushed and closed before the tool reads the
    // file.
    std::ofstream store(path(ID3DB_FILE_NAME), std::ios::binary | std::ios::app);
    const unsigned char head[12] = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1};  // a record unpack refuses
    store.write(reinterpret_cast<const char *>(head), sizeof head);
    store << std::string(256, 'x') << std::string(10, 'y');  // and a partial block
  }
  std::string out, err;
  EXPECT_EQ(run(root_, {"search", "."}, &out, &err), 0);
  EXPECT_EQ(err, "tunevox-cli: id3db.lgo: 1 unreadable track, 1 damaged block; run tunevox-cli check\n");
  EXPECT_EQ(run(root_, {"show", "music/a.mp3"}, &out, &err), 0);
  EXPECT_EQ(err, "tunevox-cli: id3db.lgo: 1 unreadable track, 1 damaged block; run tunevox-cli check\n");
  // Reading commands mention the damage yet exit with 0; check turns the same damage into status
  // 1.
  EXPECT_EQ(run(root_, {"check"}, &out, &err), 1);
  EXPECT_EQ(run(root_, {"scan", "music"}, &out, &err), 0);
  EXPECT_EQ(err,
            "tunevox-cli: id3db.lgo: 1 damaged block reclaimed (1 unreadable track dropped, a partial block cut "
            "off); run tunevox-cli check\n");
  EXPECT_EQ(run(root_, {"check"}, &out, &err), 0) << out;
}

}  // namespace
