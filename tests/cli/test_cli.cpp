// tunevox-cli run as a program: exact outputs, errors and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli_run.h"
#include "db_test_util.h"
#include "stand_in_calls.h"
#include "trash_aside.h"

extern char **environ;

namespace {

using namespace dbtest;
using namespace clitest;

// Base of the fixtures in this file. The tool runs with root_ as its working folder, so relative
// arguments and the default database name resolve inside it. Each run is a new process, so nothing
// but what lies on disk passes from one command to the next.
class Cli : public ScratchTest {
 protected:
  // Runs the tool with these arguments in the scratch folder, without a shell.
  // `env` adds to (or replaces in) the tool's environment; `input` is its standard input.
  Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
              const std::string &input = "/dev/null") {
    return RunTool(TV_CLI, root_, args, env, input);
  }
  std::string db() const { return path(ID3DB_FILE_NAME); }
  bool db_exists() const { return access(db().c_str(), F_OK) == 0; }
  static bool exists(const std::string &file) { return access(file.c_str(), F_OK) == 0; }
  // Two tagged tracks, one untagged, a file too short to be read.
  void make_music() {
    // The names are part of the tests: a leading dash must not be read as an option, a tab must
    // come out escaped, and 100 zero bytes are the file the scan leaves out.
    put("xing-vbr-id3v1.mp3", "music/A/tagged.mp3");
    put("id3v2-with-picture.mp3", "music/B/-picture.mp3");
    put("mpeg25-8k-mono.mp3", "music/B/tab\there.mp3");
    write_bytes(path("music/B/tiny.mp3"), std::vector<unsigned char>(100, 0));
  }
};

// A usage error gives status 2, nothing on standard output, and exactly two lines on standard
// error: the cause and the pointer to the help. The last check shows that none of these runs made
// a database on the way.
TEST_F(Cli, HelpAndUsageErrors) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so this reads as "begins with".
  EXPECT_EQ(help.out.rfind("usage: tunevox-cli [--db FILE] [--tag-charset NAME] COMMAND [ARGUMENTS]\n", 0), 0u);
  EXPECT_EQ(run({"search", "--help"}).status, 0);

  // The first entry has no arguments at all. An empty search pattern is refused like a broken one
  // instead of matching every track.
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

// The arguments are correct here, so the status is 1 and not the 2 of a usage error. Existence is
// asked after each command, because a database made by one would give the next something to open
// and hide the mistake.
TEST_F(Cli, ReadOnlyCommandsNeverCreateTheDatabase) {
  for (const auto &args : std::vector<std::vector<std::string>>{{"search", "x"}, {"show", "/a.mp3"}, {"check"}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "tunevox-cli: no database at id3db.lgo\n") << args[0];
    EXPECT_FALSE(db_exists());
  }
}

// 64 equal letters make a file that exists but is no database. The scan, which would write, must
// refuse it like the readers do, and --db is given both as two arguments and with an equals sign.
// check is run apart because it gives its verdict on standard output; the final comparison covers
// all four runs.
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

// Follows one scan through to what search prints. The expected lines are built once and reused, so
// the searches below differ in which lines they return and not in how a line looks.
TEST_F(Cli, ScanStoresReportsAndSearchListsTracksAsTheGridShowsThem) {
  make_music();
  const Outcome scan = run({"scan", "music"});  // a relative folder is made absolute
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.out, "3 files stored\n");
  // A file left out is named on standard error with its reason, but it does not fail the scan: the
  // status stays 0 and the other three are stored.
  EXPECT_EQ(scan.err, "left out: " + root_ + "/music/B/tiny.mp3: cannot read tag or stream\n1 file left out\n");
  EXPECT_TRUE(db_exists());

  // The fields are path, artist, title, album, track, length and stream description, separated by
  // tabs.
  const std::string tagged = root_ + "/music/A/tagged.mp3\ttuneVox\tSine 440\tFixtures\t3\t0:01\t"
                             "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\n";
  const std::string picture = root_ + "/music/B/-picture.mp3\ttuneVox\tPicture\tFixtures\t1\t0:01\t"
                              "64 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 28 Ko\n";
  // A file without tags keeps its place in the columns with three empty fields and track 0. The
  // tab in its name is printed as a backslash and a t, since a raw one would look like a field
  // separator.
  const std::string untagged = root_ + "/music/B/tab\\there.mp3\t\t\t\t0\t0:02\t"
                               "8 Kbps - Single channel - Mpeg 2.5 layer 3 - 2 Ko\n";
  Outcome search = run({"search", "FIXTURES"});
  EXPECT_EQ(search.status, 0);
  // The two lines may come in either order; what counts is that both are there and nothing else
  // is.
  EXPECT_TRUE(search.out == tagged + picture || search.out == picture + tagged) << search.out;
  EXPECT_EQ(search.err, "");
  // The pattern is a regular expression tried on the path itself: the dot stands for the one tab
  // character. Tried on the printed form, it would have to span two characters and would fail.
  EXPECT_EQ(run({"search", "tab.here"}).out, untagged);
  // The double dash ends the options, so a pattern that begins with a dash can be given.
  EXPECT_EQ(run({"search", "--", "-pic"}).out, picture);
  EXPECT_EQ(run({"search", "nothing matches this"}).out, "");

  EXPECT_EQ(run({"search", "by make_"}).out, "");  // the comment only with --comment
  EXPECT_EQ(run({"search", "--comment", "by make_"}).out, tagged);

  // With two matches a limit of 1 prints one line and says that more exist, still with status 0.
  // With a limit of 2 nothing was held back, so nothing is said.
  const Outcome limited = run({"search", "--limit", "1", "fixtures"});
  EXPECT_EQ(limited.status, 0);
  EXPECT_TRUE(limited.out == tagged || limited.out == picture) << limited.out;
  EXPECT_EQ(limited.err, "more than 1 tracks match\n");
  EXPECT_EQ(run({"search", "--limit", "2", "fixtures"}).err, "");
}

// Only folder A is scanned. The picture file therefore exists on disk without a record, and asking
// for it fails: show answers from the database and does not read loose files.
TEST_F(Cli, ShowPrintsTheWholeRecord) {
  make_music();
  ASSERT_EQ(run({"scan", root_ + "/music/A"}).status, 0);
  // A relative path with a step up must be made absolute and tidied before the lookup, as the
  // record is stored under the plain absolute path.
  const Outcome show = run({"show", "music/A/../A/tagged.mp3"});
  EXPECT_EQ(show.status, 0);
  // The header value unpacks to MPEG-1, Layer III and joint stereo, in line with the info text.
  // Its bit rate index 9 stands for 128 kbit/s in that one frame, while 38 describes the whole
  // stream. The size of 5462 bytes is the 5 Ko of the info line, as 5462 / 1024 is 5.3.
  EXPECT_EQ(show.out, "file\t" + root_ + "/music/A/tagged.mp3\n"
                      "title\tSine 440\nartist\ttuneVox\nalbum\tFixtures\ncomment\tmade by make_fixtures\n"
                      "year\t2024\ntrack\t3\ngenre\tBlues (0)\nsynchronized\tyes\nbid\t1\nvbr\tyes\nlength\t1 (0:01)\n"
                      "bitrate\t38\nheader\t0xFFFB9064\nsize\t5462\n"
                      "info\tVBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\n"
                      "id3v2\tnone\n");
  const Outcome missing = run({"show", "music/B/-picture.mp3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tunevox-cli: not in the database: " + root_ + "/music/B/-picture.mp3\n");
}

TEST_F(Cli, LongPathsAreStoredUpTo260CharactersAndReportedBeyond) {
  const std::string folder = root_ + "/" + std::string(200, 'L');
  // The 5 stands for the slash and the four characters of the extension, so the whole path is
  // folder + 5 + (260 - folder - 5) = 260 characters. The second name is made one character
  // longer.
  const std::string fits = folder + "/" + std::string(260 - folder.size() - 5, 'f') + ".mp3";
  const std::string too_long = folder + "/" + std::string(261 - folder.size() - 5, 'g') + ".mp3";
  // Guards the sum above: were the path not exactly 260 long, the test would no longer stand on
  // the limit.
  ASSERT_EQ(fits.size(), 260u);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(fixture("mpeg25-8k-mono.mp3"), fits);
  std::filesystem::copy_file(fixture("mpeg25-8k-mono.mp3"), too_long);
  // The scan covers root_ itself, where RunTool keeps its two output files while the tool runs.
  // Neither is counted as stored or left out.
  const Outcome scan = run({"scan", root_});
  EXPECT_EQ(scan.status, 0);
  EXPECT_EQ(scan.out, "1 file stored\n");
  EXPECT_EQ(scan.err, "left out: " + too_long + ": path longer than 260 characters\n1 file left out\n");
  const Outcome show = run({"show", fits});
  EXPECT_EQ(show.status, 0);
  // Five characters for the word and its tab, 260 for the path, one for the newline: the path has
  // to come back whole, with nothing lost at the limit.
  EXPECT_EQ(show.out.substr(0, 5 + 260 + 1), "file\t" + fits + "\n");
  EXPECT_EQ(run({"search", "fff"}).out.substr(0, 261), fits + "\t");
}

// On a terminal the scan shows how many files it has stored so far, and clears that line
// before it reports anything else.
TEST_F(Cli, ScanShowsProgressOnATerminal) {
  make_music();
  int master = -1;
  // forkpty gives the child a terminal for its standard streams, which RunTool, writing to files,
  // cannot offer.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child leaves through _exit on each way out. Returning would carry on with the test
    // program a second time in the copied process.
    if (chdir(root_.c_str()) != 0) _exit(126);
    // Standard output goes to the null device, so what is read from the terminal is standard error
    // alone and the summary of stored files cannot mix in.
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    execl(TV_CLI, TV_CLI, "scan", "music", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string terminal;
  char buffer[512];
  // The loop ends when read gives 0 or an error; on Linux the master side reports an error once
  // the child has closed the terminal.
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
  // Checked first because the comparisons after it count backwards from the end of the text.
  ASSERT_GE(terminal.size(), end.size());
  EXPECT_EQ(terminal.substr(terminal.size() - end.size()), end);
  const size_t summary = terminal.size() - end.size();  // never on the progress line either
  EXPECT_TRUE(terminal.compare(summary - 2, 2, "\r\n") == 0 || terminal.compare(summary - 4, 4, "\r\033[K") == 0)
      << terminal;
}

// The path exists but is a file. It was given relative and is named absolute in the message, and
// the refusal comes before a database is made. A name of 300 characters that leads nowhere is
// likewise a failed run with status 1, not a usage error.
TEST_F(Cli, ScanOfSomethingThatIsNoFolderFails) {
  make_music();
  const Outcome r = run({"scan", "music/A/tagged.mp3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tunevox-cli: " + root_ + "/music/A/tagged.mp3 is not a folder\n");
  EXPECT_FALSE(db_exists());
  EXPECT_EQ(run({"scan", std::string(300, 'x')}).status, 1);
}

// A sound database first, then the same one damaged in two blocks. check must name both blocks,
// end with its verdict and leave the bytes as they are, damage included.
TEST_F(Cli, CheckReportsDamageAndNeverWrites) {
  make_music();
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const Outcome sound = run({"check"});
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.out, "3 blocks of 256 bytes, 3 tracks, 0 free blocks, 0 problems\nsound\n");

  std::vector<unsigned char> bytes = read_bytes(db());
  // The file begins with 40 bytes of its own, followed by blocks of 268: 12 bytes of block header
  // and 256 of data. Block n starts at 40 + 268 * (n - 1), so block 2 is at 308 and block 3 at
  // 576.
  const size_t block2 = 40 + 268, block3 = 40 + 268 * 2;
  memset(bytes.data() + block2 + 12, 'x', 256);  // the record no longer unpacks as a track
  bytes[block3 + 11] = 0;                        // out of use but not zeroed
  write_bytes(db(), bytes);
  const Outcome damaged = run({"check"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("block 2: "), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("block 3: "), std::string::npos) << damaged.out;
  // The last eight characters are the seven letters of the word and its newline, so nothing may
  // follow the verdict.
  EXPECT_EQ(damaged.out.substr(damaged.out.size() - 8), "damaged\n");
  EXPECT_EQ(read_bytes(db()), bytes);
}

// ---- The commands that change tracks and files ----

const std::string kUtf8 = "LC_ALL=C.UTF-8";
// LC_ALL overrides the other locale variables, so the settings of the machine that runs the tests
// do not matter. Under this one the tool escapes letters outside ASCII, under the other it prints
// them.
const std::string kAscii = "LC_ALL=C";

// Starts with two stored tracks and a sound database: tagged_ carries an ID3v1 tag, plain_ carries
// no texts. The tests change them through the tool and then look at both the record and the bytes
// of the file.
class CliCommands : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    tagged_ = put("xing-vbr-id3v1.mp3", "music/A/tagged.mp3");
    plain_ = put("cbr-mpeg1-44k-joint.mp3", "music/B/plain.mp3");
    ASSERT_EQ(run({"scan", "music"}).status, 0);
  }
  // Where an ID3v1 tag lies when the file has one. Offsets in it: title 3, artist 33, album 63,
  // year 93, comment 97, track 126, genre 127. A shorter file gives an empty string, on which the
  // callers' substr fails loudly.
  std::string tail128(const std::string &file) {
    const std::string bytes = slurp(file);
    return bytes.size() < 128 ? "" : bytes.substr(bytes.size() - 128);
  }
  std::string tagged_, plain_;
};

// Each usage text is looked for as it stands, with its line breaks and indents, so a change to the
// help has to be made here too. The version is a single line and nothing more.
TEST_F(CliCommands, HelpListsEveryCommandAndVersionIsShort) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *usage :
       {"  scan [--full] FOLDER", "  search [--json] [--comment] [--limit N] PATTERN", "  show [--json] PATH",
        "  pending [--json]", "  edit PATH [--title T] [--artist A] [--album B] [--track N] [--year Y] [--comment C]",
        "  write [--id3v2=present|always|never] PATH... | write [--id3v2=...] --all",
        "  fill-v1 [--replace] [--dry-run] PATH...\n  fill-v1 [--replace] [--dry-run] --all\n",
        "  move [--dry-run] [--rename] [--pattern P] [--to BASE] [--no-artist-folder]\n       [--no-album-folder] [--reencode] PATH...",
        "  tag-from-name PATTERN [--dry-run] [--json] PATH... | --all",
        "  replace [--field F]... [--regex] [--ignore-case] FROM TO [--dry-run] [--json]\n          PATH... | --all",
        "  case title|upper|lower|sentence|spaces [--field F]... [--dry-run] [--json]\n       PATH... | --all",
        "  delete [--yes] [--permanent] PATH...", "  remove PATH...", "  check",
        "  history [--json] [--limit N] | history --clear", "  undo [BATCH]", "exit status: 0 done, 1 failed, 2 usage error, 130/143 scan interrupted (SIGINT/SIGTERM)."})
    EXPECT_NE(help.out.find(usage), std::string::npos) << usage;
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tunevox-cli 0.1\n");
}

// An edit is stored at once and pending; the file changes only with write.
TEST_F(CliCommands, EditIsPendingUntilWritten) {
  // Kept to show that an edit touches the record and not the file.
  const std::string before = slurp(tagged_);
  // The literal is broken after the accented letter because a hex escape swallows each hex digit
  // that follows, and the next letter, e, is one. The blanks around the name are dropped on
  // storing.
  Outcome edit = run({"edit", "music/A/tagged.mp3", "--artist", "  Soir\xc3\xa9" "es  ", "--track", "7"}, {kUtf8});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(edit.out + edit.err, "");
  EXPECT_EQ(slurp(tagged_), before);
  Outcome show = run({"show", tagged_}, {kUtf8});
  EXPECT_NE(show.out.find("\nartist\tSoir\xc3\xa9" "es\n"), std::string::npos) << show.out;
  // "synchronized no" is how a pending edit shows in the record; the fields not named in the edit
  // keep their values.
  EXPECT_NE(show.out.find("\ntrack\t7\ngenre\tBlues (0)\nsynchronized\tno\n"), std::string::npos) << show.out;
  // Without a character set that has it, the letter is shown by its tag byte.
  show = run({"show", tagged_}, {kAscii});
  // The letter is stored as the single ISO-8859-1 byte E9, and that byte is what appears, not the
  // two bytes that were typed.
  EXPECT_NE(show.out.find("\nartist\tSoir\\xE9es\n"), std::string::npos) << show.out;

  // Pending tracks are listed in the same columns as search results, with the edited values
  // already in place.
  const Outcome pending = run({"pending"}, {kUtf8});
  EXPECT_EQ(pending.out, tagged_ + "\tSoir\xc3\xa9" "es\tSine 440\tFixtures\t7\t0:01\t"
                         "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\n");

  const Outcome write = run({"write", "--all"});
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(write.out, "1 tag written\n");
  // The seven bytes of the artist and 23 zeros fill the 30 of its field, which shows that nothing
  // of the old, longer or shorter, text is left behind. The track is byte 126.
  const std::string tag = tail128(tagged_);
  EXPECT_EQ(tag.substr(33, 30), std::string("Soir\xe9" "es") + std::string(23, '\0'));
  EXPECT_EQ(static_cast<unsigned char>(tag[126]), 7);
  EXPECT_EQ(run({"pending"}).out, "");
  // A second write finds both tracks in step and leaves them; they are counted apart instead of
  // being written again.
  EXPECT_EQ(run({"write", "music/A/tagged.mp3", "music/B/plain.mp3"}).out, "0 tags written, 2 already in the files\n");
  // A value equal to the stored one is no edit.
  EXPECT_EQ(run({"edit", tagged_, "--title", "Sine 440 "}).status, 0);
  EXPECT_EQ(run({"pending"}).out, "");
  // An empty year or track clears it.
  EXPECT_EQ(run({"edit", tagged_, "--year", "", "--track", " "}).status, 0);
  show = run({"show", tagged_}, {kUtf8});
  EXPECT_NE(show.out.find("\nyear\t0\ntrack\t0\ngenre\tBlues (0)\nsynchronized\tno\n"), std::string::npos) << show.out;
  EXPECT_EQ(run({"write", "--all"}).out, "1 tag written\n");
  // The cleared year is four zero bytes at 93. Bytes 125 and 126, the zero that marks a track
  // number and the number itself, are both zero too.
  const std::string cleared = tail128(tagged_);
  EXPECT_EQ(cleared.substr(93, 4), std::string(4, '\0'));
  EXPECT_EQ(cleared.substr(125, 2), std::string(2, '\0'));
}

// One argument meets both limits of ID3v1, its letters and its length. Each is told on a line of
// its own, and the command still succeeds.
TEST_F(CliCommands, EditArgumentsOutsideLatin1AreReplacedAndSaid) {
  const Outcome edit = run({"edit", tagged_, "--title", "5 \xe2\x82\xac \xe6\x9d\xb1 and more than thirty characters"}, {kUtf8});
  EXPECT_EQ(edit.status, 0);
  // The replacement comes before the cut, so the 30 bytes are counted on the replaced text: the
  // euro sign has grown to three letters, "5 EUR ? " takes 8 bytes, and 22 more end at the first
  // letter of the last word.
  EXPECT_EQ(edit.err,
            "tunevox-cli: edit: --title: characters outside ISO-8859-1 were replaced: 5 EUR ? and more than thirty c\n"
            "tunevox-cli: edit: --title: cut to 30 bytes: 5 EUR ? and more than thirty c\n");
  EXPECT_NE(run({"show", tagged_}).out.find("\ntitle\t5 EUR ? and more than thirty c\n"), std::string::npos);
  // The text itself waits for the ID3v2 tag, which gets it whole.
  const std::string whole = "5 \xe2\x82\xac \xe6\x9d\xb1 and more than thirty characters";
  EXPECT_NE(run({"show", tagged_}, {kUtf8}).out.find("\nwhole title\t" + whole + "\n"), std::string::npos);
  // This mode makes an ID3v2 tag in a file that had none, and it is filled with the text as typed,
  // not with the shortened one.
  ASSERT_EQ(run({"write", "--id3v2=always", tagged_}).status, 0);
  const std::string written = run({"show", tagged_}, {kUtf8}).out;
  EXPECT_NE(written.find("\nid3v2 title\t" + whole + "\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nwhole title\t" + whole + "\n"), std::string::npos) << written;
  // Nothing is listed as different, although the ID3v1 title is shorter and lacks two characters:
  // the whole text kept beside it agrees with the tag.
  EXPECT_NE(written.find("\nid3v2 differs\t\n"), std::string::npos) << written;

  // One entry for each way the arguments can be wrong: nothing to change, a number out of range or
  // with letters after it, an option without its value, an unknown option, and a missing path.
  // Giving both --all and a path is refused like giving neither.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"edit", tagged_}, "edit: nothing to change (--title, --artist, --album, --track, --year, --comment)"},
      {{"edit", tagged_, "--track", "256"}, "edit: --track needs a number from 0 to 255 (or '' for none), not '256'"},
      {{"edit", tagged_, "--year", "12abc"}, "edit: --year needs a number from 0 to 9999 (or '' for none), not '12abc'"},
      {{"edit", "--title"}, "edit: --title needs a value"},
      {{"edit", tagged_, "--genre", "x"}, "edit: unknown option '--genre'"},
      {{"write"}, "write: give PATH... or --all"},
      {{"move", tagged_}, "move: nothing to do (--rename, --to BASE, --reencode)"},
      {{"delete"}, "delete: missing PATH"},
      {{"remove", "--force", tagged_}, "remove: unknown option '--force'"},
      {{"fill-v1"}, "fill-v1: give PATH... or --all"},
      {{"fill-v1", "--all", tagged_}, "fill-v1: give PATH... or --all"},
      {{"fill-v1", "--dry-run", "--empty", tagged_}, "fill-v1: unknown option '--empty'"},
  };
  // All of them must end as usage errors, with the message followed by the pointer to the help and
  // nothing else.
  for (const auto &c : bad) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, "tunevox-cli: " + c.err + "\nTry 'tunevox-cli --help'.\n");
  }
}

// No control byte from a tag or a file name reaches the terminal raw, error messages included.
TEST_F(CliCommands, ControlBytesAreEscapedEverywhere) {
  // The title holds a bell, a colour sequence and a backslash. The backslash has to be doubled on
  // output, or a printed escape could not be told from the same characters standing in the tag.
  ASSERT_EQ(run({"edit", tagged_, "--title", "bell\x07 esc\x1b[31m \\ end"}).status, 0);
  const Outcome search = run({"search", "bell"}, {kUtf8});
  EXPECT_EQ(search.out.substr(tagged_.size() + 1), "tuneVox\tbell\\x07 esc\\x1B[31m \\\\ end\tFixtures\t3\t0:01\t"
                                                     "VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\n");
  // The name carries the sequence with which a program sets a terminal's title, so printing it raw
  // would act on the terminal instead of showing the name.
  const std::string odd = path("music/B/\x1b]0;title\x07.mp3");
  dbtest::fs::copy_file(fixture("mpeg25-8k-mono.mp3"), odd);
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const std::string shown = root_ + "/music/B/\\x1B]0;title\\x07.mp3";
  EXPECT_EQ(run({"search", "title"}).out.substr(0, shown.size() + 1), shown + "\t");
  // The text in the error comes straight from the command line and has never been in the database,
  // so messages need the same escaping as results. The option below is the same case for the
  // argument parser.
  const Outcome gone = run({"show", path("music/\x1b[2J.mp3")});
  EXPECT_EQ(gone.err, "tunevox-cli: not in the database: " + root_ + "/music/\\x1B[2J.mp3\n");
  const Outcome option = run({"search", "--\x1b[2J"});
  EXPECT_EQ(option.err, "tunevox-cli: search: unknown option '--\\x1B[2J'\nTry 'tunevox-cli --help'.\n");
  // Whatever the exact texts compared above, neither stream of these runs may hold a raw bell or
  // escape byte.
  for (const Outcome &r : {search, gone, option})
    for (const std::string &text : {r.out, r.err}) EXPECT_EQ(text.find_first_of("\x07\x1b"), std::string::npos) << text;
}

// Names made from tags hold no control character, and no message shows one raw or a mark that
// turns the text after it around (U+202E), the database's own path included.
TEST_F(CliCommands, NamesFromTagsAndMessagesHoldNoControls) {
  // Each of the three fields that make up folder and file name gets a control character, the album
  // three of them, with a newline and a tab among them.
  ASSERT_EQ(run({"edit", tagged_, "--artist", "ar\x1b[2J", "--album", "al\a\n\tb", "--title", "t\x07"}).status, 0);
  std::filesystem::create_directories(path("sorted"));
  const Outcome moved = run({"move", "--rename", "--to", "sorted", tagged_});
  EXPECT_EQ(moved.status, 0) << moved.err;
  // In a name control characters are dropped, not escaped: the printable rest of the sequence
  // stays in the artist, and the album closes up to three letters. The parts are artist, album,
  // then artist, track in two digits and title.
  const std::string target = path("sorted/ar[2J/alb/ar[2J [03] t.mp3");
  EXPECT_EQ(moved.out, tagged_ + "\t" + target + "\n");
  EXPECT_TRUE(exists(target));

  // U+202E is valid UTF-8 and no control byte, so a test for low byte values alone would let it
  // through.
  const std::string flipped = path("music/B/evil\xe2\x80\xaegpj.mp3");
  dbtest::fs::copy_file(fixture("mpeg25-8k-mono.mp3"), flipped);
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const Outcome search = run({"search", "evil"}, {kUtf8});
  // Even on a UTF-8 terminal this character is printed as its three escaped bytes.
  EXPECT_EQ(search.out.substr(0, search.out.find('\t')), path("music/B/evil\\xE2\\x80\\xAEgpj.mp3"));
  const Outcome json = run({"search", "--json", "evil"}, {kUtf8});
  // JSON has its own escape for it, so a reader of the output gets the character back. The text is
  // compared up to the first comma, which ends the path member.
  EXPECT_EQ(json.out.substr(0, json.out.find(',')), "{\"file\":\"" + path("music/B/evil\\u202Egpj.mp3") + "\"");
  // The path given with --db is printed in the message about the missing database, so it goes
  // through the same escaping.
  const Outcome check = run({"--db", "no\x1b]52;c;eA==\x07where\xe2\x80\xae", "check"}, {kUtf8});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "tunevox-cli: no database at no\\x1B]52;c;eA==\\x07where\\xE2\\x80\\xAE\n");
}

// The search pattern is text in the terminal's character set: a name is found in a UTF-8 path,
// in a path of ISO-8859-1 bytes and in an ISO-8859-1 tag, with the letters of ISO-8859-1 in
// either case, the same way the window finds it.
TEST_F(CliCommands, SearchFindsANameHoweverItIsSpelled) {
  // The same name twice on disk, once with the accented letter as two bytes of UTF-8 and once as
  // the single byte E9, with a different first letter so that case is tested too.
  put("mpeg25-8k-mono.mp3", "music/C/Beyonc\xc3\xa9 - Halo.mp3");
  put("mpeg25-8k-mono.mp3", "music/C/beyonc\xe9.mp3");
  // As the terminal shows them: a byte it cannot show is escaped.
  const std::string utf8 = path("music/C/Beyonc\xc3\xa9 - Halo.mp3"), latin1 = path("music/C/beyonc\\xE9.mp3");
  const std::string utf8_escaped = path("music/C/Beyonc\\xC3\\xA9 - Halo.mp3");
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  // Typed in UTF-8, this tag holds the capital letter as one byte, and the search below must find
  // it by its small form.
  ASSERT_EQ(run({"edit", plain_, "--artist", "\xc3\x89lodie"}, {kUtf8}).status, 0);  // stored as ISO-8859-1
  // Takes the first field of each line and sorts, so the order of the results does not matter; the
  // expected lists below are written in sorted order. It relies on the output ending in a newline,
  // as each step starts after the next one found.
  const auto files = [](const std::string &out) {
    std::vector<std::string> found;
    for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) found.push_back(out.substr(at, out.find('\t', at) - at));
    std::sort(found.begin(), found.end());
    return found;
  };
  // The letters match in either case and either spelling, but an accent is not ignored: the plain
  // e of the last entry finds nothing.
  const struct {
    std::string pattern, locale;
    std::vector<std::string> found;
  } cases[] = {
      {"Beyonc\xc3\xa9", kUtf8, {utf8, latin1}},
      {"BEYONC\xc3\x89", kUtf8, {utf8, latin1}},
      {"Beyonc\xc3\xa9", kAscii, {utf8_escaped, latin1}},  // bytes an ASCII terminal sends pass as they are
      {"\xc3\xa9lodie", kUtf8, {plain_}},
      {"beyonce", kUtf8, {}},
  };
  for (const auto &c : cases) {
    const Outcome search = run({"search", c.pattern}, {c.locale});
    EXPECT_EQ(search.status, 0) << c.pattern;
    EXPECT_EQ(files(search.out), c.found) << c.pattern << " " << c.locale;
  }
}

// A file with no MPEG frame has no stream facts: its Length and Info are empty.
TEST_F(CliCommands, AFileWithoutFramesShowsNoStreamFacts) {
  // The tag adds up to 128 bytes: 3 for its mark, 7 + 23 = 30 for the title, 94 zeros for artist,
  // album, year and comment, and a last byte 255 for no genre. The zeros in front hold no sync
  // bits, so there is no frame to find.
  std::string bytes(2000, '\0');
  bytes += "TAG" + std::string("Silence") + std::string(23, '\0') + std::string(94, '\0') + '\xff';
  const std::string file = path("music/A/silence.mp3");
  write_bytes(file, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  // The tag alone is enough for the file to be stored, unlike one where neither tag nor stream can
  // be read. Length and description are empty, which keeps a missing stream apart from one of zero
  // seconds.
  EXPECT_EQ(run({"search", "Silence"}).out, file + "\t\tSilence\t\t0\t\t\n");
  const std::string show = run({"show", file}).out;
  EXPECT_NE(show.find("\nheader\t0x00000000\n"), std::string::npos) << show;
  EXPECT_NE(show.find("\nlength\t0\n"), std::string::npos) << show;
  EXPECT_NE(show.find("\ninfo\t\n"), std::string::npos) << show;
}

// JSON: one object a line, UTF-8, and a path that is not UTF-8 kept byte for byte.
TEST_F(CliCommands, JsonKeepsEveryByte) {
  // The byte E9 followed by an ASCII letter is not valid UTF-8, so this path cannot be put into a
  // JSON string as it is.
  const std::string odd = path("music/B/Soir\xe9" "es.mp3");
  dbtest::fs::copy_file(fixture("mpeg25-8k-mono.mp3"), odd);
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  ASSERT_EQ(run({"edit", tagged_, "--artist", "Caf\xc3\xa9 \"q\" \x1b"}, {kUtf8}).status, 0);
  // The record number is read from the plain output, so the expected text does not depend on the
  // order in which the scan stored the tracks.
  const std::string text = run({"show", tagged_}).out;
  const size_t at = text.find("\nbid\t") + 5;
  const std::string bid = text.substr(at, text.find('\n', at) - at);
  // The locale is ASCII on purpose: JSON stays UTF-8 whatever the terminal can show. Quotes and
  // control characters are escaped the JSON way, and the header appears as the decimal number
  // 4294676580, which is 0xFFFB9064.
  const Outcome show = run({"show", "--json", tagged_}, {kAscii});
  EXPECT_EQ(show.out, "{\"file\":\"" + tagged_ + "\",\"artist\":\"Caf\xc3\xa9 \\\"q\\\" \\u001B\",\"title\":\"Sine 440\","
                      "\"album\":\"Fixtures\",\"comment\":\"made by make_fixtures\",\"track\":3,\"year\":2024,"
                      "\"length\":1,\"synchronized\":false,\"vbr\":true,\"bitrate\":38,\"header\":4294676580,"
                      "\"size\":5462,\"bid\":" + bid + ",\"info\":\"VBR 38 Kbps - Joint stereo - Mpeg 1.0 layer 3 - 5 Ko\","
                      "\"id3v2\":null,\"genre\":0,\"genre_name\":\"Blues\",\"whole\":{}}\n");
  const Outcome search = run({"search", "--json", "Soir"});
  std::string hex;
  // Two hex digits for each byte of the path. The readable member shows the letter decoded, which
  // no longer says how it was spelled on disk; this one does.
  for (unsigned char c : odd) {
    char two[3];
    snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  EXPECT_EQ(search.out.substr(0, search.out.find(",\"artist\"")),
            "{\"file\":\"" + root_ + "/music/B/Soir\xc3\xa9" "es.mp3\",\"file_hex\":\"" + hex + "\"");
  // The same record, without the file's ID3v2 tag, which only show reads.
  EXPECT_EQ(run({"pending", "--json"}).out, show.out.substr(0, show.out.find(",\"id3v2\":")) + "}\n");
}

// move --dry-run prints exactly what the run then does, and changes nothing.
TEST_F(CliCommands, MoveDryRunIsWhatTheRunDoes) {
  // The twin is scanned but never named in a command, so it is a stored track that the move has to
  // leave alone.
  put("cbr-mpeg1-44k-joint.mp3", "music/B/twin.mp3");
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  // Gives the second track the same artist, title, album and number as the first, so both ask for
  // the same new name.
  ASSERT_EQ(run({"edit", plain_, "--artist", "tuneVox", "--title", "Sine 440", "--album", "Fixtures", "--track", "3"}).status, 0);
  const std::string base = path("sorted");
  std::filesystem::create_directories(base);
  const std::vector<std::string> move = {"move", "--rename", "--to", "sorted", tagged_, plain_};
  const Outcome dry = run({"move", "--dry-run", "--rename", "--to", "sorted", tagged_, plain_});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string target = base + "/tuneVox/Fixtures/tuneVox [03] Sine 440.mp3";
  // The dry run has to foresee this clash although neither target exists yet, and number the
  // second name as the real run will.
  const std::string second = base + "/tuneVox/Fixtures/tuneVox [03] Sine 440 (1).mp3";
  EXPECT_EQ(dry.out, tagged_ + "\t" + target + "\n" + plain_ + "\t" + second + "\n");
  EXPECT_TRUE(exists(tagged_) && exists(plain_));
  // Not even the folders on the way to the targets are made by a dry run.
  EXPECT_FALSE(std::filesystem::exists(base + "/tuneVox"));
  EXPECT_EQ(run({"pending"}).out.empty(), false);  // the dry run wrote no tag

  // Only a leading part is compared later, because the run writes the pending tag into the file,
  // which changes its end.
  const std::string plain_audio = slurp(plain_).substr(0, slurp(plain_).size() - 128);
  const Outcome moved = run(move);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, dry.out);
  EXPECT_FALSE(exists(tagged_) || exists(plain_));
  EXPECT_EQ(slurp(second).substr(0, plain_audio.size()), plain_audio);
  EXPECT_EQ(run({"pending"}).out, "");  // the pending tag went into the file first
  // The record has moved with the file: it is found under the new path and, in the next line, no
  // longer under the old one.
  EXPECT_EQ(run({"show", second}).status, 0);
  EXPECT_EQ(run({"show", plain_}).status, 1);
}

TEST_F(CliCommands, ReEncodingTakesTheWindowsEncoderSetting) {
  const std::string home = path("home");
  std::filesystem::create_directories(home);
  const std::string calls = path("calls");
  std::filesystem::create_directories(calls);
  write_bytes(home + "/.tunevox",
              [&] {
                const std::string text = "ScanDir=/x\nLameCmd=\"" + std::string(TV_STAND_INS) + "/stand_in_encoder.sh\" copy '" + calls + "'\n[Other]\nLameCmd=no\n";
                return std::vector<unsigned char>(text.begin(), text.end());
              }());
  const Outcome r = run({"move", "--reencode", tagged_}, {"HOME=" + home});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tagged_ + "\t" + tagged_ + "\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(calls), {}), 1);
  EXPECT_FALSE(exists(path("music/A/tagged (1).tmp3")));

  // Without the setting the encoding is skipped and fails the command, but the renaming asked for
  // in the same call still happens. The track has neither artist nor title, so its new name is
  // just the separator between two empty texts.
  const Outcome missing = run({"move", "--reencode", "--rename", plain_}, {"HOME=" + path("nowhere")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tunevox-cli: config error : no LameCmd entry in " + path("nowhere") +
                             "/.tunevox; not re-encoding\n");
  EXPECT_EQ(missing.out, plain_ + "\t" + path("music/B/ - .mp3") + "\n");  // the run goes on
}

// Under RunTool standard input is the null device, so there is nobody to ask: the command is
// refused as a usage error and the file stays.
TEST_F(CliCommands, DeleteAsksOnATerminalAndRefusesElsewhere) {
  const Outcome refused = run({"delete", tagged_});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "tunevox-cli: delete: not asking without a terminal; give --yes to delete\n"
                         "Try 'tunevox-cli --help'.\n");
  EXPECT_TRUE(exists(tagged_));

  // The refusal comes first, because the file has to survive it for the second round to have
  // something to delete.
  for (const char *answer : {"n\n", "y\n"}) {
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(root_.c_str()) != 0) _exit(126);
      execl(TV_CLI, TV_CLI, "delete", tagged_.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    std::string terminal;
    char buffer[512];
    // Reads up to the question before it is answered. The break keeps the test from hanging when
    // the tool ends without asking.
    while (terminal.find("[y/N] ") == std::string::npos) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      terminal.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_NE(terminal.find("Move these files to the Trash ? [y/N] "), std::string::npos) << terminal;
    ASSERT_EQ(write(master, answer, 2), 2);
    ssize_t n;
    while ((n = read(master, buffer, sizeof buffer)) > 0) terminal.append(buffer, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (answer[0] == 'n') {
      // Declining ends with status 1, so a script can tell that nothing was deleted.
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_TRUE(exists(tagged_));
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << terminal;
      EXPECT_NE(terminal.find("1 file moved to the Trash"), std::string::npos) << terminal;
      EXPECT_FALSE(exists(tagged_));
    }
  }
  // After the confirmed deletion the record is gone together with the file.
  EXPECT_EQ(run({"show", tagged_}).status, 1);
}

// The first file exists but was never scanned. It is refused and left in place, while the stored
// track named after it is still deleted; the refusal shows in the status of the whole command.
TEST_F(CliCommands, DeleteAndRemoveTakeOnlyStoredTracks) {
  const std::string loose = put("cbr-mpeg1-44k-joint.mp3", "elsewhere/loose.mp3");
  const Outcome not_a_track = run({"delete", "--yes", loose, plain_});
  EXPECT_EQ(not_a_track.status, 1);
  EXPECT_EQ(not_a_track.err, "tunevox-cli: not in the database: " + loose + "\n");
  EXPECT_EQ(not_a_track.out, "1 file moved to the Trash\n");
  EXPECT_TRUE(exists(loose));
  EXPECT_FALSE(exists(plain_));

  // remove takes the record out and leaves the file. With both tracks gone the pattern that
  // matches anything finds nothing, and removing the same track again fails.
  const Outcome removed = run({"remove", tagged_});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "1 track removed\n");
  EXPECT_TRUE(exists(tagged_));
  EXPECT_EQ(run({"search", "."}).out, "");
  EXPECT_EQ(run({"remove", tagged_}).status, 1);
}

// A write, a deletion into the Trash and one for good, listed by history and undone by undo,
// byte for byte; the undo is a batch of its own.
TEST_F(CliCommands, HistoryListsTheBatchesAndUndoTakesThemBack) {
  // The batch numbers in the expected texts follow the order of the commands: the write is 1, its
  // undo 2, the deletion 3, its undo 4 and the permanent deletion 5. The edit changes no file and
  // takes no number.
  const std::string tagged_bytes = slurp(tagged_), plain_bytes = slurp(plain_);
  ASSERT_EQ(run({"edit", tagged_, "--title", "Changed"}).status, 0);
  ASSERT_EQ(run({"write", "--all"}).out, "1 tag written\n");
  ASSERT_NE(slurp(tagged_), tagged_bytes);
  const Outcome listed = run({"history"});
  EXPECT_EQ(listed.status, 0);
  ASSERT_EQ(listed.out.substr(0, 2), "1\t");
  EXPECT_NE(listed.out.find("\twrite\t1 file\tcan be undone\n"), std::string::npos) << listed.out;
  EXPECT_EQ(run({"undo"}).out, "batch 1 undone: 1 file put back (undo it with: undo 2)\n");
  EXPECT_EQ(slurp(tagged_), tagged_bytes);
  // The undo brings the record back in step with the file as well, or the old title would now
  // count as a pending edit.
  EXPECT_EQ(run({"pending"}).out, "");

  // The Trash is the test process's own, shared by the tests: what this one adds counts.
  const auto trash = [] {
    std::map<std::string, std::string> files;
    // With the error code given, a Trash folder that does not exist yet yields an empty map
    // instead of an exception.
    std::error_code ec;
    for (const auto &e : dbtest::fs::directory_iterator(trashaside::TrashFiles(), ec))
      files[e.path().string()] = slurp(e.path().string());
    return files;
  };
  const std::map<std::string, std::string> trash_before = trash();
  const Outcome trashed = run({"delete", "--yes", plain_});
  EXPECT_EQ(trashed.out, "1 file moved to the Trash\n");
  EXPECT_FALSE(exists(plain_));
  std::map<std::string, std::string> added = trash();
  // What was there before is taken out, so one entry must remain: the deleted file, with its bytes
  // unchanged.
  for (const auto &f : trash_before) added.erase(f.first);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.begin()->second, plain_bytes);
  EXPECT_EQ(run({"undo"}).out, "batch 3 undone: 1 file put back (undo it with: undo 4)\n");
  EXPECT_EQ(slurp(plain_), plain_bytes);
  // Putting the file back also empties the Trash of it, so the folder is exactly as it was before
  // the deletion.
  EXPECT_EQ(trash(), trash_before);
  EXPECT_EQ(run({"show", plain_}).status, 0);

  const Outcome gone = run({"delete", "--yes", "--permanent", plain_});
  EXPECT_EQ(gone.out, "1 file deleted\n");
  EXPECT_FALSE(exists(plain_));
  EXPECT_EQ(trash(), trash_before);
  // The newest batch comes first. The permanent deletion cannot be undone; the one below it is an
  // undo and names the batch it took back.
  const Outcome json = run({"history", "--json", "--limit", "2"});
  EXPECT_EQ(json.status, 0);
  const size_t newline = json.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(json.out.substr(0, 13), "{\"batch\":5,\"t");
  EXPECT_NE(json.out.find("\"operation\":\"delete\",\"files\":1,\"undoable\":false}\n"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"operation\":\"undo\",\"files\":1,\"undoable\":true,\"undoes\":3}\n", newline), std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find('\n', newline + 1) + 1, json.out.size());  // two lines

  // Batch 5 is for good, and 1 and 3 are undone already. Batch 4 is an undo, which the command
  // does not choose by itself although the history calls it undoable.
  const Outcome nothing = run({"undo"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "tunevox-cli: nothing to undo\n");
  // A batch named by number gets a precise answer, failing because of its state; a word in place
  // of the number is a usage error.
  EXPECT_EQ(run({"undo", "1"}).err, "tunevox-cli: batch 1 was undone already (by batch 2)\n");
  EXPECT_EQ(run({"undo", "x"}).status, 2);
  EXPECT_EQ(run({"history", "--clear"}).out, "history cleared\n");
  EXPECT_EQ(run({"history"}).out, "");
}

// The file is removed behind the tool's back after the edit. The write must name the system's
// reason and count nothing as written, and the edit has to stay pending so that it is not lost.
TEST_F(CliCommands, AWriteThatFailsSaysWhyAndKeepsTheTrackPending) {
  ASSERT_EQ(run({"edit", tagged_, "--album", "New"}).status, 0);
  ASSERT_EQ(unlink(tagged_.c_str()), 0);
  const Outcome write = run({"write", tagged_});
  EXPECT_EQ(write.status, 1);
  EXPECT_EQ(write.err, "tunevox-cli: " + tagged_ + ": cannot write the tag into the file: No such file or directory\n");
  EXPECT_EQ(write.out, "0 tags written\n");
  EXPECT_NE(run({"pending"}).out, "");
}

TEST_F(CliCommands, PlayAndEnqueueUseThePlayerEntries) {
  const std::string home = path("home"), calls = path("calls");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(calls);
  // Both paths are put in single quotes so that a blank in them does not split the command.
  const std::string stand_in = "'" + std::string(TV_STAND_INS) + "/stand_in_record.sh' '" + calls + "'";
  const std::string settings = "PlayCmd=" + stand_in + " play\nEnqueueCmd=" + stand_in + " enqueue\n";
  write_bytes(home + "/.tunevox", std::vector<unsigned char>(settings.begin(), settings.end()));
  const Outcome play = run({"play", tagged_, plain_}, {"HOME=" + home});
  EXPECT_EQ(play.status, 0) << play.err;
  // The tool does not wait for the players, so their records may appear after it has ended. This
  // polls for at most 500 * 10 ms = 5 seconds.
  for (int i = 0; i < 500 && standin::ReadCalls(calls).size() < 2; ++i) usleep(10000);
  const std::vector<standin::Call> started = standin::ReadCalls(calls);
  ASSERT_EQ(started.size(), 2u);
  // The first track goes to the play command and the next one to the enqueue command, each with
  // its path as the last argument.
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"play", tagged_}));
  EXPECT_EQ(started[1].args, (std::vector<std::string>{"enqueue", plain_}));

  // With the enqueue entry missing, even a single track is not played: the entries are checked
  // before anything starts, and the number of recorded calls stays at 2.
  const std::string only_play = "PlayCmd=" + stand_in + " play\n";
  write_bytes(home + "/.tunevox", std::vector<unsigned char>(only_play.begin(), only_play.end()));
  const Outcome missing = run({"play", tagged_}, {"HOME=" + home});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tunevox-cli: config error : no EnqueueCmd entry in " + home + "/.tunevox\n");
  EXPECT_EQ(run({"enqueue", path("nowhere.mp3")}, {"HOME=" + home}).status, 1);
  EXPECT_EQ(standin::ReadCalls(calls).size(), 2u);
}

// ---- fill-v1 ----

// ID3v1 tag bytes: title, artist, album, year, comment (28 bytes), track, genre.
std::string v1_tag(const std::string &title, const std::string &artist, const std::string &album,
                   const std::string &year, const std::string &comment, int track, int genre) {
  // Fills up with zero bytes to the width of the field. The text must not be longer than n, or the
  // subtraction would wrap around; the literals below are written to fit.
  const auto field = [](const std::string &s, size_t n) { return s + std::string(n - s.size(), '\0'); };
  // 3 + 30 + 30 + 30 + 4 + 28 + 1 + 1 + 1 = 128 bytes. The zero before the track is what tells a
  // track number from a longer comment.
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
         field(comment, 28) + '\0' + static_cast<char>(track) + static_cast<char>(genre);
}

// A collection tagged only in ID3v2 (and one file with no tag at all).
class CliFill : public Cli {
 protected:
  // Puts the files in place and remembers their bytes, but does not scan: the tests do that
  // themselves, since some add a file or check the scan's output first.
  void SetUp() override {
    Cli::SetUp();
    for (const auto &f : files_) put(f.fixture, std::string("music/") + f.name);
    for (const auto &f : files_) before_[f.name] = slurp(file(f.name));
  }
  std::string file(const std::string &name) const { return path("music/" + name); }

  struct File {
    const char *fixture, *name;
    std::string lines;  // what a fill prints for it on a UTF-8 terminal, the path left out
    std::string notes;  // what it says on standard error, the path left out
    std::string tag;    // its ID3v1 tag once written
  };
  // In the lines a field is followed by its old and its new value. Letters ISO-8859-1 has are kept
  // and others give way to a near one, so a name may change in one letter only. "A Title Much
  // Longer Than Thirt" is exactly 30 bytes and "A comment of thirty characte" 28, the room beside
  // a track number. Genre 255 is none, and an empty tag means the file is not to be written.
  const std::vector<File> files_ = {
      {"id3v2.4-utf8-date.mp3", "date.mp3",
       "\ttitle\t\tL\xC3\xB3" "dz - \"Noca\"...\n\tartist\t\tZbigniew Preisner\n"
       "\talbum\t\tGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\n\tyear\t0\t2004\n\ttrack\t0\t3\n\tcomment\t\tOEuvre No 5\n",
       ": title: characters outside ISO-8859-1 replaced\n: comment: characters outside ISO-8859-1 replaced\n",
       v1_tag("L\xF3" "dz - \"Noca\"...", "Zbigniew Preisner", "Gr\xFC\xDF" "e aus K\xF6ln", "2004",
              "OEuvre No 5", 3, 255)},
      {"id3v2.3-utf16.mp3", "dvorak.mp3",
       "\ttitle\t\tHumoresque\n\tartist\t\tAnton\xC3\xADn Dvor\xC3\xA1k\n\talbum\t\tHumoresky\n"
       "\tyear\t0\t1894\n\ttrack\t0\t3\n\tcomment\t\tDvor\xC3\xA1k's best\n",
       ": artist: characters outside ISO-8859-1 replaced\n: comment: characters outside ISO-8859-1 replaced\n",
       v1_tag("Humoresque", "Anton\xEDn Dvor\xE1k", "Humoresky", "1894", "Dvor\xE1k's best", 3, 255)},
      {"id3v2.4-long-title.mp3", "long.mp3",
       "\ttitle\t\tA Title Much Longer Than Thirt\n\tartist\t\tShort Artist\n"
       "\talbum\t\tAn Album Of Exactly Thirty Chr\n\tcomment\t\tA comment of thirty characte\n",
       ": title: cut to 30 bytes\n: comment: cut to 28 bytes\n",
       v1_tag("A Title Much Longer Than Thirt", "Short Artist", "An Album Of Exactly Thirty Chr", "",
              "A comment of thirty characte", 0, 255)},
      {"id3v2.2.mp3", "old.mp3",
       "\ttitle\t\tOld Format Title\n\tartist\t\tBj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir\n"
       "\talbum\t\tVersion 2.2\n\tyear\t0\t1997\n\ttrack\t0\t11\n\tcomment\t\tID3v2.2 comment\n",
       "",
       v1_tag("Old Format Title", "Bj\xF6rk Gu\xF0mundsd\xF3ttir", "Version 2.2", "1997", "ID3v2.2 comment",
              11, 255)},
      {"no-tags.mp3", "none.mp3", "", ": no ID3v2 tag\n", ""},
  };
  std::map<std::string, std::string> before_;
};

// Scan, fill, write: the fill is reviewed first with --dry-run, which changes nothing; the run
// prints the same lines and a summary and leaves the files alone; the write gives each file the
// ID3v1 tag of its ID3v2 texts in its last 128 bytes and changes not one byte before them.
TEST_F(CliFill, ScanReviewFillAndWriteChangeOnlyTheLast128BytesOfEachFile) {
  ASSERT_EQ(run({"scan", "music"}).out, "5 files stored\n");
  // The lines come track after track in the order the database keeps them (by record number;
  // a search lists them by path).
  std::string lines, notes;
  const Outcome listed = run({"search", "--json", "."});
  std::vector<std::pair<long, std::string>> by_bid;
  // Picks path and record number out of each JSON line by the length of the member names before
  // them, 8 and 6 characters. stol stops at the comma after the number.
  for (size_t at = 0; at < listed.out.size(); at = listed.out.find('\n', at) + 1) {
    const size_t file = listed.out.find("\"file\":\"", at) + 8, bid = listed.out.find("\"bid\":", at) + 6;
    by_bid.emplace_back(std::stol(listed.out.substr(bid)), listed.out.substr(file, listed.out.find('"', file) - file));
  }
  std::sort(by_bid.begin(), by_bid.end());
  for (const auto &[bid, path] : by_bid) {
    for (const File &f : files_) {
      if (path != file(f.name)) continue;
      // Puts the path in front of each expected line, and the tool's name as well for those that
      // go to standard error, so both texts are built by one loop.
      for (const auto &[text, into] : {std::pair{&f.lines, &lines}, std::pair{&f.notes, &notes}})
        for (size_t l = 0; l < text->size(); l = text->find('\n', l) + 1)
          *into += (into == &notes ? "tunevox-cli: " : "") + path + text->substr(l, text->find('\n', l) + 1 - l);
    }
  }
  // 6 lines for the date file, 6 for dvorak, 4 for long and 6 for old. Were no path matched, the
  // comparisons below would pass on empty texts; this stops that.
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 22);
  const std::string store = slurp(db());

  const Outcome review = run({"fill-v1", "--dry-run", "--all"}, {kUtf8});
  EXPECT_EQ(review.status, 0);
  EXPECT_EQ(review.out, lines);
  EXPECT_EQ(review.err, notes);
  // The database is compared byte for byte, so the review may not store anything there, not even a
  // value that was already the same.
  EXPECT_EQ(slurp(db()), store);
  EXPECT_EQ(run({"pending"}).out, "");

  const Outcome fill = run({"fill-v1", "--all"}, {kUtf8});
  EXPECT_EQ(fill.status, 0);
  // The two cut fields are title and comment of the long file. The four with replaced characters
  // are title and comment of one file and artist and comment of another.
  EXPECT_EQ(fill.out, lines + "4 tracks changed, 1 without an ID3v2 tag, 2 fields cut, "
                              "4 fields with characters replaced\n");
  EXPECT_EQ(fill.err, notes);
  const Outcome pending = run({"pending"});
  EXPECT_EQ(std::count(pending.out.begin(), pending.out.end(), '\n'), 4);
  for (const File &f : files_) EXPECT_EQ(slurp(file(f.name)), before_[f.name]) << f.name;

  const Outcome write = run({"write", "--all"});
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(write.out, "4 tags written\n");
  for (const File &f : files_) {
    SCOPED_TRACE(f.name);
    const std::string after = slurp(file(f.name));
    const std::string &old = before_[f.name];
    if (f.tag.empty()) {
      EXPECT_EQ(after, old);
      continue;
    }
    // These files had no ID3v1 tag, so the write adds 128 bytes at the end and must leave those
    // before them, ID3v2 tag included, as they were.
    ASSERT_EQ(after.size(), old.size() + 128);
    EXPECT_EQ(after.compare(0, old.size(), old), 0) << "the ID3v2 tag or the audio changed";
    EXPECT_EQ(after.substr(old.size()), f.tag);
  }
  EXPECT_EQ(run({"pending"}).out, "");
  // Once the fields are filled, a second run has nothing to do, and the part of the summary about
  // replaced characters is left out when its count is zero. The file without a tag is still named.
  const Outcome again = run({"fill-v1", "--all"});
  EXPECT_EQ(again.out, "0 tracks changed, 1 without an ID3v2 tag, 0 fields cut\n");
  EXPECT_EQ(again.err, "tunevox-cli: " + file("none.mp3") + ": no ID3v2 tag\n");
}

// PATHs in their order, escaped as every text of the tool; a missing track fails the command
// but not the others; a dry run needs no lock, the run does.
// Once filled, show gives the whole text of each field ID3v1 holds less of (cut, or with
// characters the set lacks) as the ID3v2 tag holds it, and the genre byte of the file's tag.
TEST_F(CliFill, ShowGivesTheWholeTextsId3v1HoldsLessOfAndTheGenre) {
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  ASSERT_EQ(run({"fill-v1", "--all"}).status, 0);
  // In this mode the ID3v2 tag keeps its own texts, which are the source of the whole lines
  // compared below.
  ASSERT_EQ(run({"write", "--all", "--id3v2=never"}).status, 0);
  const struct {
    const char *name;
    std::string lines;  // the whole lines, in field order; "" when ID3v1 holds every text
  } cases[] = {
      {"long.mp3", "whole title\tA Title Much Longer Than Thirty Characters In Total\n"
                   "whole comment\tA comment of thirty characters\n"},
      {"date.mp3", "whole title\t\xC5\x81\xC3\xB3" "d\xC5\xBA \xE2\x80\x93 \xE2\x80\x9CNoc\xC4\x85\xE2\x80\x9D\xE2\x80\xA6\n"
                   "whole comment\t\xC5\x92uvre \xE2\x84\x96 5\n"},
      {"dvorak.mp3", "whole artist\tAnton\xC3\xADn Dvo\xC5\x99\xC3\xA1k\n"
                     "whole comment\tDvo\xC5\x99\xC3\xA1k\xE2\x80\x99s best\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = run({"show", file(c.name)}, {kUtf8}).out;
    const size_t differs = out.find("\nid3v2 differs\t");
    ASSERT_NE(differs, std::string::npos) << out;
    // Everything after the line of differences is compared, to the end of the output. A whole line
    // too many, or one for a field that ID3v1 holds completely, fails as well.
    EXPECT_EQ(out.substr(out.find('\n', differs + 1) + 1), c.lines);
    // fill-v1 leaves the genre byte none
    EXPECT_NE(out.find("\ngenre\tnone\n"), std::string::npos) << out;
  }
}

TEST_F(CliFill, PathsAreFilledInTheirOrderEscapedAndFailuresSaid) {
  // This file has both tags, with different texts. Without --replace its filled ID3v1 fields would
  // be kept, so it is the one that shows the option at work.
  const std::string odd = path("music/tab\there.mp3");
  dbtest::fs::copy_file(fixture("id3v2.3-and-id3v1.mp3"), odd);
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const std::string shown_odd = root_ + "/music/tab\\there.mp3";
  const std::string date = file("date.mp3");
  const std::string out =
      shown_odd + "\ttitle\tOld v1 title\tTitle From ID3v2\n" +
      shown_odd + "\tartist\t\tBoth Tags Artist\n" +
      shown_odd + "\talbum\tOld v1 album\tAlbum From ID3v2\n" +
      shown_odd + "\tyear\t0\t1999\n" +
      shown_odd + "\ttrack\t2\t5\n" +
      shown_odd + "\tcomment\t\tComment from ID3v2\n" +
      date + "\ttitle\t\tL\\xF3dz - \"Noca\"...\n" +
      date + "\tartist\t\tZbigniew Preisner\n" +
      date + "\talbum\t\tGr\\xFC\\xDFe aus K\\xF6ln\n" +
      date + "\tyear\t0\t2004\n" +
      date + "\ttrack\t0\t3\n" +
      date + "\tcomment\t\tOEuvre No 5\n";
  // The missing path is given last but named first: the paths are looked up before the fill
  // begins, and the other notes follow in the order of the tracks.
  const std::string err = "tunevox-cli: not in the database: " + file("missing.mp3") + "\n" +
                          "tunevox-cli: " + date + ": title: characters outside ISO-8859-1 replaced\n" +
                          "tunevox-cli: " + date + ": comment: characters outside ISO-8859-1 replaced\n" +
                          "tunevox-cli: " + file("none.mp3") + ": no ID3v2 tag\n";
  // The double dash ends the options. One path is absolute and the others are relative to the
  // working folder, and the output names them absolute in either case.
  const std::vector<std::string> args = {"--replace", "--", odd, "music/date.mp3", "music/none.mp3",
                                         "music/missing.mp3"};
  std::vector<std::string> dry = {"fill-v1", "--dry-run"}, real = {"fill-v1"};
  dry.insert(dry.end(), args.begin(), args.end());
  real.insert(real.end(), args.begin(), args.end());

  // While another process (the window) writes the database, the review still works.
  ID3DB *held = id3db_open(db().c_str(), ID3DB_INDEX_FILE);
  // From here until the close this process holds the database, and the commands run in others.
  ASSERT_NE(held, nullptr);
  const std::string store = slurp(db());
  const Outcome review = run(dry, {kAscii});
  EXPECT_EQ(review.status, 1);  // for the missing track
  EXPECT_EQ(review.out, out);
  EXPECT_EQ(review.err, err);
  // The real run is refused outright. Its standard output is empty, so the preview lines cannot be
  // taken for changes that were made.
  const Outcome refused = run(real, {kAscii});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tunevox-cli: id3db.lgo is in use by another process\n");
  EXPECT_EQ(slurp(db()), store);
  id3db_close(held);

  const Outcome fill = run(real, {kAscii});
  EXPECT_EQ(fill.status, 1);
  // Two tracks changed, one had no ID3v2 tag, and the path without a record counts as failed. The
  // old titles were overwritten and nothing was cut.
  EXPECT_EQ(fill.out, out + "2 tracks changed, 1 without an ID3v2 tag, 0 fields cut, "
                            "2 fields with characters replaced, 1 failed\n");
  EXPECT_EQ(fill.err, err);
  EXPECT_NE(run({"show", odd}).out.find("\ntitle\tTitle From ID3v2\n"), std::string::npos);
  // Filling changes records alone; without a write the files keep their bytes.
  for (const File &f : files_) EXPECT_EQ(slurp(file(f.name)), before_[f.name]) << f.name;
}

// ---- Damage met by the commands that only read ----

// A store of one-block and two-block records, damaged in several ways: every command that only
// reads says so once on standard error and still does its work; a store `check` finds sound
// draws no word.
TEST_F(Cli, ReadersSayTheDamageTheyMeetOnce) {
  // A name this long makes the record too large for one block, so the database holds chains as
  // well as single blocks.
  const std::string long_name(180, 'n');
  for (int i = 0; i < 12; ++i) {
    put("xing-vbr-id3v1.mp3", "music/t" + std::to_string(i) + ".mp3");
    put("xing-vbr-id3v1.mp3", "music/" + long_name + std::to_string(i) + ".mp3");
  }
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  const std::vector<unsigned char> base = read_bytes(db());
  const size_t block = 268, blocks = (base.size() - 40) / block;
  ASSERT_EQ((base.size() - 40) % block, 0u);
  // Twelve short names take one block each and twelve long ones two, 36 in all. The damages below
  // reach into block 20, so there must be enough of them.
  ASSERT_GT(blocks, 30u);
  struct Damage {
    const char *what;
    size_t cut;                        // keep this many bytes (0: all)
    std::vector<size_t> flips;         // bytes whose bits are all inverted
  };
  // Blocks 10 and 20, counted from 1, start at 40 + 9 * 268 = 2452 and 40 + 19 * 268 = 5132. The
  // offsets added below fall into the 12-byte block header, where bytes 4 to 7 hold the number of
  // the next block and the flags end at byte 11.
  const size_t b10 = 40 + 9 * block, b20 = 40 + 19 * block;
  const std::vector<Damage> damages = {
      {"cut inside a block header", 40 + 10 * block + 5, {}},
      {"cut inside a block's data", 40 + 20 * block + 100, {}},
      {"cut one byte short", base.size() - 1, {}},
      {"cut at a block boundary inside a chain", 0, {}},  // set below
      {"record length flipped", 0, {b10 + 3}},
      {"next block flipped", 0, {b20 + 7}},
      {"flags flipped", 0, {b10 + 11}},
      {"data of the last block flipped", 0, {base.size() - 20}},
      {"a byte of the file's end and one of a header", 0, {base.size() - 300, b20 + 1}},
  };
  const std::vector<std::vector<std::string>> readers = {
      {"search", "/"}, {"pending"}, {"history"}, {"show", path("music/t3.mp3")}};
  int said = 0;
  // Taken by copy, because one entry gets its cut filled in here.
  for (Damage d : damages) {
    if (std::string(d.what) == "cut at a block boundary inside a chain") {
      // The first block of a two-block record whose continuation lies beyond the cut.
      for (size_t b = 0; b < blocks && !d.cut; ++b) {
        const unsigned char *h = base.data() + 40 + b * block;
        // The number is stored with its highest byte first and counts from 1, while b counts from
        // 0. A next block above b + 1 therefore lies further on in the file.
        const uint32_t next = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
        // Ends the file just before the continuation: for a next block of 6 that is 40 + 5 * 268 =
        // 1380 bytes. The length is then whole blocks, and only the broken chain shows the damage.
        if (next > b + 1) d.cut = 40 + (next - 1) * block;
      }
      ASSERT_NE(d.cut, 0u) << "no record's chain runs forward";
    }
    std::vector<unsigned char> bytes = base;
    if (d.cut) bytes.resize(d.cut);
    for (size_t at : d.flips) bytes[at] ^= 0xFF;
    write_bytes(db(), bytes);
    // check decides what counts as damage. Where it finds none, the readers must keep quiet too.
    const bool damaged = run({"check"}).status != 0;
    for (const std::vector<std::string> &args : readers) {
      const Outcome r = run(args);
      const std::string what = std::string(d.what) + ", " + args[0];
      EXPECT_NE(r.status, 2) << what;
      const size_t at = r.err.find("tunevox-cli: id3db.lgo: ");
      if (!damaged) {
        EXPECT_EQ(at, std::string::npos) << what << ": " << r.err;
        continue;
      }
      ASSERT_NE(at, std::string::npos) << what << " says nothing";
      EXPECT_NE(r.err.find("; run tunevox-cli check\n", at), std::string::npos) << what << ": " << r.err;
      // A second notice in the same run fails, however many damaged blocks the command came
      // across.
      EXPECT_EQ(r.err.find("tunevox-cli: id3db.lgo: ", at + 1), std::string::npos) << what << " says it twice";
      ++said;
    }
    EXPECT_EQ(read_bytes(db()), bytes) << d.what << ": a reader changed the file";
  }
  // Four readers on at least eight of the nine damages. Without this the loop could pass by
  // finding every copy sound.
  EXPECT_GE(said, 4 * 8);  // nearly every damage is one that `check` finds

  // The exact line: a cut inside a block's data leaves a partial block at the end.
  std::vector<unsigned char> cut(base.begin(), base.begin() + 40 + 3 * block + 7);
  // Keeps the 40 bytes at the start, three whole blocks and 7 bytes of a fourth.
  write_bytes(db(), cut);
  EXPECT_EQ(run({"search", "/"}).err, "tunevox-cli: id3db.lgo: 1 damaged block; run tunevox-cli check\n");
  write_bytes(db(), base);
  EXPECT_EQ(run({"search", "/"}).err, "");
}

// A rescan does not read a file unchanged since the last complete scan; `scan --full` reads
// every file. Shown with a stored title that disagrees with the file's tag behind the scan's
// back: the rescan keeps it, the full scan takes the file's.
TEST_F(Cli, ScanFullReadsEveryFile) {
  put("xing-vbr-id3v1.mp3", "music/a.mp3");
  put("xing-vbr-id3v1.mp3", "music/b.mp3");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // the files' ctime lies before the scan
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  ID3DB_ITEM stored{};
  {
    // Opened in a scope of its own and closed at its end, since the tool is refused while another
    // process holds the database.
    ID3DB *db = id3db_open(this->db().c_str(), ID3DB_INDEX_FILE);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(id3db_find(db, path("music/a.mp3").c_str(), &stored) & 0xFF);
    // The true title is put aside and copied back into the local record after the store, to be
    // compared at the end. The database keeps the false one.
    const std::string title = stored.title;
    std::snprintf(stored.title, sizeof stored.title, "Not In The File");
    ASSERT_TRUE(id3db_synchronize(db, ID3DB_STORE, &stored) & 0xFF);
    std::snprintf(stored.title, sizeof stored.title, "%s", title.c_str());
    id3db_close(db);
  }
  // Cuts the title out of what show prints; 7 is the length of the newline, the word and the tab
  // searched for. An empty string means there was no such line.
  const auto title = [this] {
    const Outcome shown = run({"show", "music/a.mp3"});
    const size_t at = shown.out.find("\ntitle\t");
    return at == std::string::npos ? std::string() : shown.out.substr(at + 7, shown.out.find('\n', at + 1) - at - 7);
  };
  ASSERT_EQ(title(), "Not In The File");
  const Outcome rescan = run({"scan", "music"});
  EXPECT_EQ(rescan.status, 0);
  EXPECT_EQ(title(), "Not In The File");
  const Outcome full = run({"scan", "--full", "--", "music"});
  EXPECT_EQ(full.status, 0) << full.err;
  // A rescan reports the same number of files as the full one, so the output alone does not show
  // which files were read; the title does.
  EXPECT_EQ(full.out, rescan.out);
  EXPECT_EQ(title(), stored.title);
  EXPECT_EQ(run({"scan", "--fast", "music"}).status, 2);
}

// ---- Tags in another character set than ISO-8859-1 ----

// Files whose 128-byte tags hold the bytes of Windows-1251, KOI8-R, Shift-JIS and GBK, as
// programs on those systems wrote them.
class CliCharsets : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    for (const auto &f : kFiles) {
      const std::string file = put("cbr-mpeg1-44k-joint.mp3", std::string("music/") + f.name);
      std::vector<unsigned char> bytes = read_bytes(file);
      // The bytes go into the tag as they are, unconverted. The source files are the same, so the
      // records differ in their tags alone.
      const std::string tag = v1_tag(f.title, f.artist, "", "1988", "", 1, 17);
      bytes.insert(bytes.end(), tag.begin(), tag.end());
      write_bytes(file, bytes);
    }
    // Scanned without naming a character set: the records keep the raw bytes, and the set given to
    // a later command decides how they are read. HOME points into the scratch folder so that no
    // settings file of the user has a say.
    ASSERT_EQ(run({"scan", "music"}, {home()}).status, 0);
  }
  struct File {
    const char *name, *title, *artist;
  };
  static constexpr File kFiles[] = {
      {"1251.mp3", "\xc3\xf0\xf3\xef\xef\xe0 \xea\xf0\xee\xe2\xe8", "\xca\xe8\xed\xee"},  // Группа крови, Кино
      {"koi8.mp3", "\xe7\xd2\xd5\xd0\xd0\xc1 \xcb\xd2\xcf\xd7\xc9", "\xeb\xc9\xce\xcf"},
      {"sjis.mp3", "\x93\x8c\x8b\x9e\x83\x5e\x83\x8f\x81\x5b", "Tokyo"},                  // 東京タワー
      {"gbk.mp3", "\xc4\xe3\xba\xc3", "Beijing"},                                          // 你好
  };
  // The first field after the path of each line: the artist, then the title.
  static std::string artist_title(const std::string &line) {
    // a is the start of the artist and t that of the title; the result runs from one to the end of
    // the other, with the tab between them.
    const size_t a = line.find('\t') + 1, t = line.find('\t', a) + 1;
    return line.substr(a, line.find('\t', t) - a);
  }
  std::string home() const { return "HOME=" + root_; }
};
constexpr CliCharsets::File CliCharsets::kFiles[];

TEST_F(CliCharsets, SearchAndShowReadTheTagsInTheSetGiven) {
  // The sets go by several names, and letters match in either case outside ASCII too. The anchored
  // patterns show that the match is made on a single field, as the line as a whole begins with a
  // path.
  const struct {
    const char *charset, *pattern, *file, *shown;
  } cases[] = {
      {"cp1251", "кино", "1251.mp3", "Кино\tГруппа крови"},
      {"Windows-1251", "^группа КРОВИ$", "1251.mp3", "Кино\tГруппа крови"},
      {"KOI8-R", "Кино", "koi8.mp3", "Кино\tГруппа крови"},
      {"Shift-JIS", "東京", "sjis.mp3", "Tokyo\t東京タワー"},
      {"sjis", "^TOKYO$", "sjis.mp3", "Tokyo\t東京タワー"},
      {"GBK", "你", "gbk.mp3", "Beijing\t你好"},
  };
  for (const auto &c : cases) {
    const Outcome found = run({"--tag-charset", c.charset, "search", c.pattern}, {kUtf8, home()});
    EXPECT_EQ(found.status, 0) << c.charset << found.err;
    // Exactly one line: the same words stand in another file in another set, and read in the wrong
    // one they must not match.
    ASSERT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 1) << c.charset << " " << c.pattern << found.out;
    EXPECT_EQ(found.out.substr(0, found.out.find('\t')), path(std::string("music/") + c.file));
    EXPECT_EQ(artist_title(found.out), c.shown);
    // The option is given with an equals sign here, and JSON shows the decoded title even when the
    // terminal is ASCII.
    const Outcome json = run({"--tag-charset=" + std::string(c.charset), "show", "--json", "music/" + std::string(c.file)}, {kAscii, home()});
    EXPECT_NE(json.out.find("\"title\":\"" + artist_title(found.out).substr(artist_title(found.out).find('\t') + 1) + "\""),
              std::string::npos) << json.out;
  }
  // In ISO-8859-1 the same bytes are other letters, and on an ASCII terminal they are escaped.
  EXPECT_EQ(run({"search", "\xc3\x8a\xc3\xa8"}, {kUtf8, home()}).out.find("\t\xc3\x8a\xc3\xa8\xc3\xad\xc3\xae\t"), path("music/1251.mp3").size());
  // The terminal cannot show these letters, so their bytes as stored in the tag appear, one escape
  // for each letter.
  const Outcome escaped = run({"--tag-charset", "cp1251", "show", "music/1251.mp3"}, {kAscii, home()});
  EXPECT_NE(escaped.out.find("\nartist\t\\xCA\\xE8\\xED\\xEE\n"), std::string::npos) << escaped.out;
}

TEST_F(CliCharsets, EditsAreWrittenInTheSetAndWhatItCannotHoldIsSaid) {
  const std::string kino = path("music/1251.mp3");
  // This set holds every letter of the album, so nothing is said about it, though ISO-8859-1 would
  // have lost them all.
  Outcome edit = run({"--tag-charset", "cp1251", "edit", kino, "--album", "Звезда по имени Солнце"}, {kUtf8, home()});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(edit.err, "");
  edit = run({"--tag-charset", "cp1251", "edit", kino, "--comment", "Цой 東"}, {kUtf8, home()});
  EXPECT_EQ(edit.err, "tunevox-cli: edit: --comment: characters outside Windows-1251 were replaced: Цой ?\n");
  ASSERT_EQ(run({"write", kino}, {home()}).status, 0);
  const std::string tag = slurp(kino).substr(slurp(kino).size() - 128);
  // The album field starts at 63: 22 letters and blanks at one byte each, and 8 zeros.
  EXPECT_EQ(tag.substr(63, 30), "\xc7\xe2\xe5\xe7\xe4\xe0 \xef\xee \xe8\xec\xe5\xed\xe8 \xd1\xee\xeb\xed\xf6\xe5" + std::string(8, '\0'));
  // The comment field starts at 97. The length is given because the text ends in a zero byte,
  // which a plain literal would drop; the character the set lacks has become a question mark.
  EXPECT_EQ(tag.substr(97, 6), std::string("\xd6\xee\xe9 ?\0", 6));
  // The title was not edited, so its 12 bytes and 18 zeros must be those the file came with.
  EXPECT_EQ(tag.substr(3, 30), std::string(kFiles[0].title) + std::string(18, '\0'));  // the title as it was

  // Shift-JIS: fifteen kanji and a letter are 31 bytes; the cut keeps whole characters.
  const std::string sjis = path("music/sjis.mp3");
  std::string kanji = "a";
  // Each of these takes two bytes in Shift-JIS and three in UTF-8. 1 + 15 * 2 is 31, and a cut at
  // byte 30 would split the last one, so 14 stay and the field holds 29 bytes. In the UTF-8 text
  // expected below that is 1 + 14 * 3 = 43.
  for (int i = 0; i < 15; ++i) kanji += "東";
  edit = run({"--tag-charset", "sjis", "edit", sjis, "--title", kanji}, {kUtf8, home()});
  EXPECT_EQ(edit.err, "tunevox-cli: edit: --title: cut to 30 bytes: " + kanji.substr(0, 1 + 14 * 3) + "\n");
  const Outcome shown = run({"--tag-charset", "sjis", "show", "--json", sjis}, {kUtf8, home()});
  EXPECT_NE(shown.out.find("\"title\":\"" + kanji.substr(0, 1 + 14 * 3) + "\""), std::string::npos) << shown.out;
}

// The batch changes read and write the tags in the set given: case and replace by characters.
TEST_F(CliCharsets, CaseAndReplaceWorkOnTheCharactersOfTheSet) {
  const std::string kino = path("music/1251.mp3"), sjis = path("music/sjis.mp3");
  const Outcome upper = run({"--tag-charset", "cp1251", "case", "upper", "--field", "artist", kino}, {kUtf8, home()});
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_EQ(upper.out, kino + "\tartist\tКино\tКИНО\n1 track changed (1 field)\n");
  // The dot has to take one whole letter, and the capitals in the expression have to match small
  // letters beyond ASCII. The match covers the first word, of which the group keeps the first
  // letter.
  const Outcome replaced =
      run({"--tag-charset", "cp1251", "replace", "--regex", "--ignore-case", "^(.)РУППА", "\\1", "--field", "title", kino},
          {kUtf8, home()});
  EXPECT_EQ(replaced.out, kino + "\ttitle\tГруппа крови\tГ крови\n1 track changed (1 field)\n") << replaced.err;
  // "タ" is 0x83 0x5E and "ワ" 0x83 0x8F: neither the trail byte "^" nor any other is a letter or a match.
  const Outcome none = run({"--tag-charset", "sjis", "replace", "^", "x", "--field", "title", sjis}, {kUtf8, home()});
  // Without --regex the sign is plain text, and it occurs in the title only as the second byte of
  // a character. A search by bytes would have changed that character.
  EXPECT_EQ(none.out, "0 tracks changed (0 fields)\n") << none.err;
  const Outcome lower = run({"--tag-charset", "sjis", "case", "lower", "--dry-run", sjis}, {kUtf8, home()});
  // The title has no letters with a case, so the artist is the one field reported, and the dry run
  // says that nothing was stored.
  EXPECT_EQ(lower.out, sjis + "\tartist\tTokyo\ttokyo\n1 track changed (1 field); nothing stored (dry run)\n") << lower.err;
  // Stored as Windows-1251 bytes: escaped on an ASCII terminal.
  const Outcome shown = run({"--tag-charset", "cp1251", "show", kino}, {kAscii, home()});
  EXPECT_NE(shown.out.find("\nartist\t\\xCA\\xC8\\xCD\\xCE\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\ntitle\t\\xC3 \\xEA\\xF0\\xEE\\xE2\\xE8\n"), std::string::npos) << shown.out;
}

TEST_F(CliCharsets, TheSettingGivesTheSetAndUnknownNamesAreRefused) {
  // Written into root_, which is where home() sends the tool for its settings.
  write_bytes(path(".tunevox"), std::vector<unsigned char>{'T', 'a', 'g', 'C', 'h', 'a', 'r', 's', 'e', 't', '=', 'K', 'O', 'I', '8', '-', 'R', '\n'});
  // The pattern finds the file in this set alone: the same words in Windows-1251 bytes read as
  // other letters under KOI8-R.
  Outcome found = run({"search", "КИНО"}, {kUtf8, home()});
  EXPECT_EQ(artist_title(found.out), "Кино\tГруппа крови");
  EXPECT_EQ(found.out.substr(0, found.out.find('\t')), path("music/koi8.mp3"));
  // The option wins over the setting.
  found = run({"--tag-charset", "cp1251", "search", "КИНО"}, {kUtf8, home()});
  EXPECT_EQ(found.out.substr(0, found.out.find('\t')), path("music/1251.mp3"));

  // A wrong name on the command line is a usage error and lists the known sets. The same mistake
  // in the settings, further down, gives status 1 and names the file to look into.
  const Outcome option = run({"--tag-charset", "utf8", "search", "x"}, {kUtf8, home()});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.err,
            "tunevox-cli: --tag-charset: unknown character set \"utf8\" (known: ISO-8859-1, Windows-1250, Windows-1251, "
            "Windows-1252, KOI8-R, ISO-8859-2, ISO-8859-7, Shift-JIS, GBK, Big5)\nTry 'tunevox-cli --help'.\n");
  EXPECT_EQ(run({"--tag-charset"}, {home()}).status, 2);
  write_bytes(path(".tunevox"), std::vector<unsigned char>{'T', 'a', 'g', 'C', 'h', 'a', 'r', 's', 'e', 't', '=', 'x', '\n'});
  const Outcome setting = run({"search", "x"}, {kUtf8, home()});
  EXPECT_EQ(setting.status, 1);
  // Compared up to the opening of the list of known sets, which the option's message has already
  // checked in full.
  EXPECT_EQ(setting.err.rfind("tunevox-cli: TagCharset in " + root_ + "/.tunevox: unknown character set \"x\" (known: ", 0), 0u)
      << setting.err;
}

// ---- Tags of many tracks at once: tag-from-name, replace, case, move --pattern ----

class CliRetag : public Cli {
 protected:
  // Two files whose folders and names follow the pattern of the tests, and one that does not. None
  // of them has texts in its tag, so each field a command fills shows an empty or zero old value.
  void SetUp() override {
    Cli::SetUp();
    first_ = put("cbr-mpeg1-44k-joint.mp3", "music/Foo Band/Best Of/01 - first song.mp3");
    second_ = put("cbr-mpeg1-44k-joint.mp3", "music/Foo Band/Best Of/02 - SECOND SONG OF THE USA.mp3");
    loose_ = put("cbr-mpeg1-44k-joint.mp3", "music/Foo Band/loose.mp3");
    ASSERT_EQ(run({"scan", "music"}).status, 0);
  }
  std::string first_, second_, loose_;
};

// The preview a dry run prints is what the run stores, as pending edits; a path the pattern
// does not match is named and left alone; the files are not touched.
TEST_F(CliRetag, TagFromNameShowsThenStoresEdits) {
  const std::string file = slurp(first_);
  const std::vector<std::string> args = {"tag-from-name", "%a/%l/%n - %t", first_, second_, loose_};
  std::vector<std::string> dry_args = args;
  // Puts the option after the pattern, between the command's own argument and the paths.
  dry_args.insert(dry_args.begin() + 2, "--dry-run");
  const Outcome dry = run(dry_args);
  // The pattern takes the artist and album from the last two folders and ignores those above them.
  // The number 01 is stored as 1, and the old track shows as 0, not as an empty text.
  const std::string lines = first_ + "\ttitle\t\tfirst song\n" + first_ + "\tartist\t\tFoo Band\n" + first_ +
                            "\talbum\t\tBest Of\n" + first_ + "\ttrack\t0\t1\n" + second_ + "\ttitle\t\tSECOND SONG OF THE USA\n" +
                            second_ + "\tartist\t\tFoo Band\n" + second_ + "\talbum\t\tBest Of\n" + second_ + "\ttrack\t0\t2\n";
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Two tracks with four fields each make eight. A path that does not match is named, but it does
  // not fail the command.
  EXPECT_EQ(dry.out, lines + "2 tracks changed (8 fields), 1 path not matched; nothing stored (dry run)\n");
  EXPECT_EQ(dry.err, "tunevox-cli: " + loose_ + ": does not match the pattern; left as it is\n");
  EXPECT_EQ(run({"pending"}).out, "");

  const Outcome stored = run(args);
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, lines + "2 tracks changed (8 fields), 1 path not matched\n");
  const Outcome pending = run({"pending"});
  EXPECT_NE(pending.out.find(first_ + "\tFoo Band\tfirst song\tBest Of\t1\t"), std::string::npos) << pending.out;
  EXPECT_NE(pending.out.find(second_ + "\tFoo Band\tSECOND SONG OF THE USA\tBest Of\t2\t"), std::string::npos);
  // The edits wait in the database, and the file itself has not changed.
  EXPECT_EQ(slurp(first_), file);

  // Both matching tracks already have the title this pattern gives, so they bring no line. The
  // summary goes to standard error, which leaves standard output to JSON alone.
  const Outcome json = run({"tag-from-name", "--json", "--dry-run", "%* - %t", "--all"});
  EXPECT_EQ(json.out, "{\"file\":\"" + loose_ + "\",\"matched\":false}\n");
  EXPECT_EQ(json.err, "tunevox-cli: " + loose_ + ": does not match the pattern; left as it is\n"
                      "0 tracks changed (0 fields), 1 path not matched; nothing stored (dry run)\n");
}

TEST_F(CliRetag, ReplaceAndCaseChangeTheChosenFields) {
  // Fills the tags from the names first, so that the commands below have texts to change.
  ASSERT_EQ(run({"tag-from-name", "%a/%l/%n - %t", "--all"}).status, 0);
  // The whole title is in capitals: "USA" is a word like the others there.
  const Outcome cased = run({"case", "title", "--field", "title", first_, second_});
  EXPECT_EQ(cased.status, 0) << cased.err;
  EXPECT_EQ(cased.out, first_ + "\ttitle\tfirst song\tFirst Song\n" + second_ +
                           "\ttitle\tSECOND SONG OF THE USA\tSecond Song of the Usa\n2 tracks changed (2 fields)\n");
  // The expression is tried on both chosen fields, but the album does not match and gives no line.
  // The groups change places and keep the case they had, as --ignore-case affects the matching
  // alone.
  const Outcome replaced = run({"replace", "--regex", "--ignore-case", "--field", "album", "--field", "title",
                                "^(first|second) (song)", "\\2 \\1", first_, second_});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.out, first_ + "\ttitle\tFirst Song\tSong First\n" + second_ +
                              "\ttitle\tSecond Song of the Usa\tSong Second of the Usa\n2 tracks changed (2 fields)\n");
  // A replacement past 30 bytes is cut, and said.
  const Outcome cut = run({"replace", "Band", "Band with a name far too long", "--field", "artist", first_});
  // The full result would be 33 bytes; 30 remain, ending in the first letter of the last word. The
  // field is counted as changed and also as marked.
  EXPECT_EQ(cut.out, first_ + "\tartist\tFoo Band\tFoo Band with a name far too l\n1 track changed (1 field), 1 field marked\n");
  EXPECT_EQ(cut.err, "tunevox-cli: " + first_ + ": artist: cut to 30 bytes\n");

  // The doubled backslash in the expected message is the tool's own escaping of the one that was
  // typed.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"replace", "--regex", "(", "x", "--all"}, "replace: invalid regular expression: "},
      {{"replace", "--regex", "a", "\\1", "--all"}, "replace: the replacement names group \\\\1, which the expression lacks ('a')"},
      {{"replace", "a", "b", "--field", "year", "--all"}, "replace: --field takes title, artist, album or comment, not 'year'"},
      {{"replace", "a", "--all"}, "replace: missing FROM and TO"},
      {{"case", "shout", "--all"}, "case: 'shout' is none of title, upper, lower, sentence, spaces"},
      {{"case", "upper"}, "case: give PATH... or --all"},
      {{"tag-from-name", "%x - %t", "--all"}, "tag-from-name: unknown placeholder %x in '%x - %t'"},
      {{"move", "--pattern", "%a/%*", first_}, "move: %* only skips a part of a name that is read in '%a/%*'"},
  };
  // The list of pending tracks is compared before and after, so a refused command may not have
  // stored part of its work.
  const std::string before = run({"pending"}).out;
  for (const auto &c : bad) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    // Compared by its beginning, since the reason given for a broken expression and the pointer to
    // the help follow.
    EXPECT_EQ(r.err.rfind("tunevox-cli: " + c.err, 0), 0u) << r.err;
  }
  EXPECT_EQ(run({"pending"}).out, before);
}

TEST_F(CliRetag, MoveTakesAPatternForFoldersAndName) {
  // Gives tags to the two files that match and leaves the loose one without.
  ASSERT_EQ(run({"tag-from-name", "%a/%l/%n - %t", "--all"}).status, 0);
  std::filesystem::create_directories(path("sorted"));
  // %N writes the number in two digits, 01, where the record holds 1. The slash makes a folder of
  // the album below the base.
  const std::vector<std::string> move = {"move", "--pattern", "%l/%N. %t", "--to", "sorted", first_, loose_};
  std::vector<std::string> dry_args = move;
  dry_args.insert(dry_args.begin() + 1, "--dry-run");
  const Outcome dry = run(dry_args);
  EXPECT_EQ(dry.status, 0) << dry.err;
  // The loose track has no tags: its name stays, in the base folder.
  EXPECT_EQ(dry.out, first_ + "\t" + path("sorted/Best Of/01. first song.mp3") + "\n" + loose_ + "\t" +
                         path("sorted/loose.mp3") + "\n");
  const Outcome moved = run(move);
  EXPECT_EQ(moved.status, 0) << moved.err;
  // The run has to print what the dry run announced, line for line.
  EXPECT_EQ(moved.out, dry.out);
  EXPECT_TRUE(exists(path("sorted/Best Of/01. first song.mp3")));
  EXPECT_FALSE(exists(first_));
}

}  // namespace

namespace {

// write sets the changed fields in the file's ID3v2 tag as --id3v2 (or the setting) says, says
// which tags it leaves, and show prints the ID3v2 texts beside the stored ones.
TEST_F(Cli, WriteKeepsTheId3v2TagInStepAsItsModeSays) {
  const std::string both = put("id3v2.3-and-id3v1.mp3", "music/both.mp3");
  const std::string old = put("id3v2.2.mp3", "music/old.mp3");
  ASSERT_EQ(run({"scan", "music"}).status, 0);
  // Returns one line of what show prints, name included. The newline before and the tab after the
  // name keep "id3v2" from matching "id3v2 title".
  const auto line = [&](const std::string &name) {
    const std::string out = run({"show", both}).out;
    const size_t at = out.find("\n" + name + "\t");
    return at == std::string::npos ? std::string("(none)") : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  };
  EXPECT_EQ(line("id3v2"), "id3v2\t2.3");
  EXPECT_EQ(line("id3v2 title"), "id3v2 title\tTitle From ID3v2");
  // The two tags of this file disagree in all six fields, so a change to one of them can be told
  // from the rest.
  EXPECT_EQ(line("id3v2 differs"), "id3v2 differs\ttitle, artist, album, year, track, comment");

  ASSERT_EQ(run({"edit", both, "--artist", "New artist"}).status, 0);
  // The edit reaches the ID3v1 tag and the record, while the ID3v2 artist stays the old one.
  EXPECT_EQ(run({"write", "--id3v2=never", both}).status, 0);
  EXPECT_EQ(line("id3v2 artist"), "id3v2 artist\tBoth Tags Artist");
  // A new edit is needed, because the write above has left nothing pending.
  ASSERT_EQ(run({"edit", both, "--artist", "Newer artist"}).status, 0);
  // Without the option an ID3v2 tag already in the file is brought up to date.
  const Outcome written = run({"write", both});
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(line("id3v2 artist"), "id3v2 artist\tNewer artist");
  EXPECT_EQ(line("id3v2 title"), "id3v2 title\tTitle From ID3v2");  // not changed: not written
  // In JSON the version is the number after the point: 3 for the 2.3 of the plain output.
  const std::string json = run({"show", "--json", both}).out;
  EXPECT_NE(json.find(",\"id3v2\":{\"version\":3,\"title\":\"Title From ID3v2\",\"artist\":\"Newer artist\","),
            std::string::npos)
      << json;

  ASSERT_EQ(run({"edit", old, "--title", "Other"}).status, 0);
  // A tag of this older version is left alone and the reason is told. The ID3v1 tag is still
  // written, and the command succeeds.
  const Outcome v22 = run({"write", "--all"});
  EXPECT_EQ(v22.status, 0);
  EXPECT_NE(v22.err.find("ID3v2.2 tag is only read"), std::string::npos) << v22.err;
  EXPECT_EQ(v22.out, "1 tag written\n");
  EXPECT_EQ(run({"write", "--id3v2=sometimes", "--all"}).status, 2);
}

}  // namespace

// A write cut short by a power cut with a tag half written: the next scan puts it back and says
// so; a file the repair cannot explain is named by scan and check as in the middle of a change.
TEST_F(CliCommands, ScanFinishesAChangeCutShortAndNamesWhatItCannot) {
  // The journal and the file are put by hand into the state a power cut would leave; before and
  // after are the two whole versions the repair can tell apart.
  const std::string before = slurp(tagged_);
  ASSERT_EQ(run({"edit", tagged_, "--title", "Changed", "--comment", "Changed too"}).status, 0);
  ASSERT_EQ(run({"write", "--all"}).out, "1 tag written\n");
  const std::string after = slurp(tagged_);
  // The journal without the record that says the batch ended; the tag half old, half new.
  const std::string journal = path("id3db.history");
  std::string kept = slurp(journal);
  // Records begin with this mark, so cutting at its last occurrence removes exactly the last one.
  kept.resize(kept.rfind("TVHR"));
  // Restores the shortened journal each time, since the scan in between may have changed it. The
  // lambda returns nothing, as the ASSERT macros in it require.
  const auto cut = [&](const std::string &tail_from_before_until) {
    write_bytes(journal, std::vector<unsigned char>(kept.begin(), kept.end()));
    std::string torn = after;
    // The first 64 of the tag's 128 bytes come from the old version: title and artist lie there,
    // while the comment, from byte 97, is in the new half.
    std::copy(before.end() - 128, before.end() - 64, torn.end() - 128);  // the title old, the comment new
    // Counted from the end, 40 bytes back is byte 88 of the tag, so eight letters cover the last
    // five bytes of the album and the first three of the year.
    if (!tail_from_before_until.empty()) std::copy(tail_from_before_until.begin(), tail_from_before_until.end(), torn.end() - 40);
    write_bytes(tagged_, std::vector<unsigned char>(torn.begin(), torn.end()));
    // The test means something only if the torn file differs from both whole versions.
    ASSERT_NE(torn, before);
    ASSERT_NE(torn, after);
  };
  cut("");
  const Outcome scanned = run({"scan", "music"});
  EXPECT_NE(scanned.err.find("1 file a change had cut short made whole\n"), std::string::npos) << scanned.err;
  EXPECT_EQ(scanned.err.find("in the middle"), std::string::npos) << scanned.err;
  // The repair goes back to the old tag and not on to the new one, because the batch has no record
  // of its end.
  EXPECT_EQ(slurp(tagged_), before);

  // Bytes that are neither the old nor the new tag's: changed otherwise since, left as they are.
  cut("XXXXXXXX");
  const std::string foreign = slurp(tagged_);
  const Outcome named = run({"scan", "music"});
  EXPECT_NE(named.err.find("1 file is in the middle of a change; run tunevox-cli undo or write to finish it\n"),
            std::string::npos)
      << named.err;
  // Bytes that belong to neither version may be someone else's change, so the scan names the file
  // and leaves it.
  EXPECT_EQ(slurp(tagged_), foreign);
  const Outcome checked = run({"check"});
  // check names the file as well, with its full path, while the scan gives just the count.
  EXPECT_NE(checked.out.find("in the middle of a change: " + tagged_ + "\n"), std::string::npos) << checked.out;
}
