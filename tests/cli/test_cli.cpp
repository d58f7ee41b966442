// tunevox-cli run as a program: exact outputs, errors and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "db_test_util.h"

extern char **environ;

namespace {

using namespace dbtest;

struct Outcome {
  int status;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  const std::vector<unsigned char> b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

class Cli : public ScratchTest {
 protected:
  // Runs the tool with these arguments in the scratch folder, without a shell.
  Outcome run(const std::vector<std::string> &args) {
    std::vector<char *> argv = {const_cast<char *>(TV_CLI)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = root_ + "/.out", err = root_ + "/.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome r{-1, "", ""};
    if (posix_spawn(&pid, TV_CLI, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
  }
  std::string db() const { return path(ID3DB_FILE_NAME); }
  bool db_exists() const { return access(db().c_str(), F_OK) == 0; }
  // Two tagged tracks, one untagged, a file too short to be read.
  void make_music() {
    put("xing-vbr-id3v1.mp3", "music/A/tagged.mp3");
    put("id3v2-with-picture.mp3", "music/B/-picture.mp3");
    put("mpeg25-8k-mono.mp3", "music/B/tab\there.mp3");
    write_bytes(path("music/B/tiny.mp3"), std::vector<unsigned char>(100, 0));
  }
};

TEST_F(Cli, HelpAndUsageErrors) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: tunevox-cli [--db FILE] COMMAND [ARGUMENTS]\n", 0), 0u);
  EXPECT_EQ(run({"search", "--help"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{}, "tunevox-cli: missing COMMAND"},
      {{"frobnicate"}, "tunevox-cli: unknown command 'frobnicate'"},
      {{"--bogus", "check"}, "tunevox-cli: unknown option '--bogus'"},
      {{"--db"}, "tunevox-cli: --db needs a FILE"},
      {{"scan"}, "tunevox-cli: scan: missing FOLDER"},
      {{"scan", "a", "b"}, "tunevox-cli: scan: too many arguments"},
      {{"search"}, "tunevox-cli: search: missing PATTERN"},
      {{"search", "--limit", "x", "a"}, "tunevox-cli: search: --limit needs a number, not 'x'"},
      {{"search", "--color", "a"}, "tunevox-cli: search: unknown option '--color'"},
      {{"search", "["}, "tunevox-cli: invalid pattern '['"},
      {{"search", ""}, "tunevox-cli: invalid pattern ''"},
      {{"show"}, "tunevox-cli: show: missing PATH"},
      {{"check", "extra"}, "tunevox-cli: check: too many arguments"},
  };
  for (const Case &c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.first_line + "\nTry 'tunevox-cli --help'.\n");
  }
  EXPECT_FALSE(db_exists());
}

TEST_F(Cli, ReadOnlyCommandsNeverCreateTheDatabase) {
  for (const auto &args : std::vector<std::vector<std::string>>{{"search", "x"}, {"show", "/a.mp3"}, {"check"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "tunevox-cli: no database at id3db.lgo\n") << args[0];
    EXPECT_FALSE(db_exists());
  }
}

TEST_F(Cli, ForeignFileIsRefusedAndLeftUntouched) {
  const std::vector<unsigned char> foreign(64, 'Q');
  write_bytes(path("other.lgo"), foreign);
  make_music();
  for (const auto &args : std::vector<std::vector<std::string>>{{"--db", "other.lgo", "scan", "music"},
                                                                {"--db=other.lgo", "search", "x"},
                                                                {"--db", "other.lgo", "show", "music/A/tagged.mp3"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tunevox-cli: other.lgo is not a tuneVox track database (left untouched)\n");
  }
  const Outcome check = run({"--db", "other.lgo", "check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("damaged\n"), std::string::npos);
  EXPECT_EQ(read_bytes(path("other.lgo")), foreign);
}

TEST_F(Cli, ScanStoresReportsAndSearchListsTracksAsTheGridShowsThem) {
  make_music();
  const Outcome scan = run({"scan", "music"});  // a relative folder is made absolute
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.out, "3 files stored\n");
  EXPECT_EQ(scan.err, "left out: " + root_ + "/music/B/tiny.mp3: cannot read tag or stream\n1 file left out\n");
  EXPECT_TRUE(db_exists());

  const std::string tagged = root_ + "/music/A/tagged.mp3\ttuneVox\tSine 440\tFixtures\t3\t0:01\t"
                             "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\n";
  const std::string picture = root_ + "/music/B/-picture.mp3\ttuneVox\tPicture\tFixtures\t1\t0:01\t"
                              "64 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 28 Ko\n";
  const std::string untagged = root_ + "/music/B/tab\\there.mp3\t\t\t\t0\t0:02\t"
                               "8 Kbps - Single channel - Mpeg 2.5 layer 3 - 2 Ko\n";
  Outcome search = run({"search", "FIXTURES"});
  EXPECT_EQ(search.status, 0);
  EXPECT_TRUE(search.out == tagged + picture || search.out == picture + tagged) << search.out;
  EXPECT_EQ(search.err, "");
  EXPECT_EQ(run({"search", "tab.here"}).out, untagged);
  EXPECT_EQ(run({"search", "--", "-pic"}).out, picture);
  EXPECT_EQ(run({"search", "nothing matches this"}).out, "");

  EXPECT_EQ(run({"search", "by make_"}).out, "");  // the comment only with --comment
  EXPECT_EQ(run({"search", "--comment", "by make_"}).out, tagged);

  const Outcome limited = run({"search", "--limit", "1", "fixtures"});
  EXPECT_EQ(limited.status, 0);
  EXPECT_TRUE(limited.out == tagged || limited.out == picture) << limited.out;
  EXPECT_EQ(limited.err, "more than 1 tracks match\n");
  EXPECT_EQ(run({"search", "--limit", "2", "fixtures"}).err, "");
}

TEST_F(Cli, ShowPrintsTheWholeRecord) {
  make_music();
  ASSERT_EQ(run({"scan", root_ + "/music/A"}).status, 0);
  const Outcome show = run({"show", "music/A/../A/tagged.mp3"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out, "file\t" + root_ + "/music/A/tagged.mp3\n"
                      "title\tSine 440\nartist\ttuneVox\nalbum\tFixtures\ncomment\tmade by make_fixtures\n"
                      "year\t2024\ntrack\t3\nsynchronized\tyes\nbid\t1\nvbr\tyes\nlength\t1 (0:01)\n"
                      "bitrate\t38\nheader\t0xFFFB9064\nsize\t5462\n"
                      "info\tVBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\n");
  const Outcome missing = run({"show", "music/B/-picture.mp3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tunevox-cli: not in the database: " + root_ + "/music/B/-picture.mp3\n");
}

TEST_F(Cli, LongPathsAreStoredUpTo260CharactersAndReportedBeyond) {
  const std::string folder = root_ + "/" + std::string(200, 'L');
  const std::string fits = folder + "/" + std::string(260 - folder.size() - 5, 'f') + ".mp3";
  const std::string too_long = folder + "/" + std::string(261 - folder.size() - 5, 'g') + ".mp3";
  ASSERT_EQ(fits.size(), 260u);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(fixture("mpeg25-8k-mono.mp3"), fits);
  std::filesystem::copy_file(fixture("mpeg25-8k-mono.mp3"), too_long);
  const Outcome scan = run({"scan", root_});
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.out, "1 file stored\n");
  EXPECT_EQ(scan.err, "left out: " + too_long + ": path longer than 260 characters\n1 file left out\n");
  const Outcome show = run({"show", fits});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out.substr(0, 5 + 260 + 1), "file\t" + fits + "\n");
  EXPECT_EQ(run({"search", "fff"}).out.substr(0, 261), fits + "\t");
}

// On a terminal the scan shows how many files it has stored so far, and clears that line
// before it reports anything else.
TEST_F(Cli, ScanShowsProgressOnATerminal) {
  make_music();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(root_.c_str()) != 0) _exit(126);
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    execl(TV_CLI, TV_CLI, "scan", "music", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string terminal;
  char buffer[512];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) terminal.append(buffer, static_cast<size_t>(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(terminal.find("\rscanning... 1 stored"), std::string::npos) << terminal;
  // The report line starts a line of its own: at the start, after a newline, or after the
  // progress line was cleared.
  const size_t left = terminal.find("left out: " + root_ + "/music/B/tiny.mp3: cannot read tag or stream\r\n");
  ASSERT_NE(left, std::string::npos) << terminal;
  EXPECT_TRUE(left == 0 || terminal.compare(left - 2, 2, "\r\n") == 0 ||
              (left >= 4 && terminal.compare(left - 4, 4, "\r\033[K") == 0))
      << terminal;
  const std::string end = "1 file left out\r\n";
  ASSERT_GE(terminal.size(), end.size());
  EXPECT_EQ(terminal.substr(terminal.size() - end.size()), end);
  const size_t summary = terminal.size() - end.size();  // never on the progress line either
  EXPECT_TRUE(terminal.compare(summary - 2, 2, "\r\n") == 0 || terminal.compare(summary - 4, 4, "\r\033[K") == 0)
      << terminal;
}

TEST_F(Cli, ScanOfSomethingThatIsNoFolderFails) {
  make_music();
  const Outcome r = run({"scan", "music/A/tagged.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tunevox-cli: " + root_ + "/music/A/tagged.mp3 is not a folder\n");
  EXPECT_FALSE(db_exists());
  EXPECT_EQ(run({"scan", std::string(300, 'x')}).status, 1);
}

TEST_F(Cli, CheckReportsDamageAndNeverWrites) {
  make_music();
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const Outcome sound = run({"check"});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, "3 blocks of 256 bytes, 3 tracks, 0 free blocks, 0 problems\nsound\n");

  std::vector<unsigned char> bytes = read_bytes(db());
  const size_t block2 = 40 + 268, block3 = 40 + 268 * 2;
  memset(bytes.data() + block2 + 12, 'x', 256);  // the record no longer unpacks as a track
  bytes[block3 + 11] = 0;                        // out of use but not zeroed
  write_bytes(db(), bytes);
  const Outcome damaged = run({"check"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("block 2: "), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("block 3: "), std::string::npos) << damaged.out;
  EXPECT_EQ(damaged.out.substr(damaged.out.size() - 8), "damaged\n");
  EXPECT_EQ(read_bytes(db()), bytes);
}

}  // namespace
