// Checking the audio of files: results per file in the order given, kept beside the store so
// that an unchanged file is not opened again, and made again for a file that changed.
#include "audio_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "db_test_util.h"
#include "file_seam.h"

namespace {

// Counts the openings of MP3 files made through the file calls.
std::atomic<int> g_mp3_opens{0};
// Stands in for the `open` entry of the file calls: it counts, then hands the same arguments to
// the system's own call, so the code under test still reads real files. The counter is atomic
// because `check` runs with two threads.
int counting_open(const char *path, int flags, int mode) {
  const std::string p = path;
  // The length test comes first because `size() - 4` would wrap on a shorter path and make
  // `compare` throw. For "a.mp3", five characters, the comparison starts at 1.
  if (p.size() > 4 && p.compare(p.size() - 4, 4, ".mp3") == 0) g_mp3_opens.fetch_add(1);
  return system_file_calls().open(path, flags, mode);
}

class AudioCheckTest : public dbtest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    calls_.open = counting_open;
    SetFileCalls(&calls_);
    // The counter is global and would otherwise carry over from the test before.
    g_mp3_opens = 0;
    // The tests refer to these by position: 0 is whole, 1 is cut short, 2 has junk in front.
    files_ = {put("xing-vbr-id3v1.mp3", "a/clean.mp3"), put("xing-vbr-cut-at-40-percent.mp3", "a/cut.mp3"),
              put("junk-with-false-sync-then-xing-vbr.mp3", "b/junk.mp3")};
    kept_ = AudioCheckPathFor(path("id3db.lgo"));
  }
  void TearDown() override {
    // `SetUp` handed over the address of `calls_`, so it is replaced here while that member still
    // exists.
    SetFileCalls(nullptr);
    ScratchTest::TearDown();
  }
  // Checks `files_` as it stands at the call, so a test can change the list or the bytes between
  // calls. Every call shares `kept_`, which is how a second one finds the results of the first.
  std::vector<AudioCheck> check(bool decode = false) {
    AudioCheckOptions options;
    options.decode = decode;
    options.threads = 2;
    Status kept;
    std::vector<AudioCheck> results = CheckAudio(files_, options, kept_, &kept);
    EXPECT_TRUE(kept.ok()) << kept.text;
    return results;
  }
  // Each name is followed by a space, so expected strings end in one, and a file without problems
  // gives an empty string.
  static std::string kinds(const AudioCheck &c) {
    std::string text;
    for (const MpegProblem &p : c.problems) text += std::string(mpeg_problem_name(p.kind)) + " ";
    return text;
  }

  FileCalls calls_{};
  std::vector<std::string> files_;
  std::string kept_;
};

TEST_F(AudioCheckTest, ResultsComeInTheOrderGivenWithWhatEachFileHolds) {
  const std::vector<AudioCheck> r = check();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].path, files_[0]);
  EXPECT_TRUE(r[0].clean());
  EXPECT_EQ(r[0].frames, 40u);
  EXPECT_EQ(kinds(r[1]), "vbr-header vbr-header truncated ");
  EXPECT_EQ(kinds(r[2]), "junk ");
  EXPECT_EQ(r[2].problems[0].begin, 0u);
  EXPECT_EQ(r[2].problems[0].end, 1200u);
  for (const AudioCheck &c : r) EXPECT_FALSE(c.kept);
  EXPECT_EQ(g_mp3_opens.load(), 3);
}

TEST_F(AudioCheckTest, ASecondCheckOpensOnlyTheFilesThatChanged) {
  check();
  g_mp3_opens = 0;
  std::vector<AudioCheck> again = check();
  EXPECT_EQ(g_mp3_opens.load(), 0);
  for (const AudioCheck &c : again) EXPECT_TRUE(c.kept);
  EXPECT_EQ(kinds(again[1]), "vbr-header vbr-header truncated ");
  // Index 2 is the "truncated" entry. Its text is compared as well, since a kept result must bring
  // back the detail and not just the kind.
  EXPECT_EQ(again[1].problems[2].detail, "the last frame is cut short: 67 of its 78 bytes");

  // The cut file made whole again: its identity changed, it is read anew.
  dbtest::write_bytes(files_[1], dbtest::read_bytes(dbtest::fixture("xing-vbr-id3v1.mp3")));
  g_mp3_opens = 0;
  again = check();
  // Only file 1 was rewritten; the other two must still come from the kept results.
  EXPECT_EQ(g_mp3_opens.load(), 1);
  EXPECT_FALSE(again[1].kept);
  EXPECT_TRUE(again[1].clean());
  EXPECT_TRUE(again[0].kept);
}

TEST_F(AudioCheckTest, AResultWithoutTheDecoderIsNotTakenWhenTheDecoderIsAsked) {
  check(false);
  g_mp3_opens = 0;
  std::vector<AudioCheck> decoded = check(true);
  // The first call kept results for all three files, yet each is opened again because those lack
  // the decoder's part.
  EXPECT_EQ(g_mp3_opens.load(), 3);
  for (const AudioCheck &c : decoded) EXPECT_TRUE(c.decoded);
  EXPECT_TRUE(decoded[0].clean());
  g_mp3_opens = 0;
  decoded = check(false);  // a decoded result serves a check without the decoder
  EXPECT_EQ(g_mp3_opens.load(), 0);
}

TEST_F(AudioCheckTest, DamagedKeptResultsAreMadeAgain) {
  check();
  std::vector<unsigned char> bytes = dbtest::read_bytes(kept_);
  // Each damage starts from the same undamaged bytes, so they do not add up.
  const std::vector<std::vector<unsigned char>> damages = {
      {},                                                        // empty
      std::vector<unsigned char>(bytes.begin(), bytes.end() - 1),  // cut
      [&] { auto b = bytes; b[40] ^= 1; return b; }(),            // a flipped bit
      [&] { auto b = bytes; b[15] = '9'; return b; }(),           // other rules
  };
  for (const auto &damaged : damages) {
    dbtest::write_bytes(kept_, damaged);
    KeptAudioChecks kept;
    // Loading has to come before `check()`, which writes good results over the damaged ones.
    EXPECT_FALSE(kept.Load(kept_));
    EXPECT_EQ(kept.size(), 0u);
    g_mp3_opens = 0;
    const std::vector<AudioCheck> r = check();
    EXPECT_EQ(g_mp3_opens.load(), 3);
    EXPECT_EQ(kinds(r[1]), "vbr-header vbr-header truncated ");
  }
}

TEST_F(AudioCheckTest, AFileThatCannotBeReadIsToldAndTheOthersChecked) {
  // The new path is never created. Inserting it at 1 moves the cut file to 2 and the junk file to
  // 3.
  files_.insert(files_.begin() + 1, path("a/gone.mp3"));
  const std::vector<AudioCheck> r = check();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].status.code, StatusCode::kFileFailed);
  EXPECT_NE(r[1].status.text.find("cannot open the file"), std::string::npos);
  EXPECT_FALSE(r[1].clean());
  EXPECT_TRUE(r[0].clean());
  EXPECT_EQ(kinds(r[3]), "junk ");
}

TEST_F(AudioCheckTest, AStopLeavesTheRestUncheckedAndKeepsWhatWasChecked) {
  // Set before the call, so the outcome does not depend on timing between threads.
  std::atomic<bool> stop{true};
  AudioCheckOptions options;
  options.stop = &stop;
  const std::vector<AudioCheck> r = CheckAudio(files_, options, kept_);
  for (const AudioCheck &c : r) {
    EXPECT_EQ(c.status.code, StatusCode::kNotFound);
    EXPECT_EQ(c.status.text, "not checked");
  }
  // Nothing was checked: no results are written.
  KeptAudioChecks kept;
  EXPECT_FALSE(kept.Load(kept_));
  EXPECT_EQ(kept.size(), 0u);
}

TEST_F(AudioCheckTest, ResultsKeptOneAtATimeAndAllAtOnceAgree) {
  check();
  KeptAudioChecks all;
  ASSERT_TRUE(all.Load(kept_));
  ASSERT_EQ(all.size(), 3u);
  // The same files checked again one by one into another file: one result per inode, the
  // newest kept.
  const std::string other = path("other.checks");
  for (const std::string &f : files_) {
    AudioCheckOptions options;
    CheckAudio({f}, options, other);
  }
  // File 0 goes in a second time: three results afterwards, not four, show that its older one was
  // replaced.
  CheckAudio({files_[0]}, AudioCheckOptions{}, other);
  KeptAudioChecks one;
  ASSERT_TRUE(one.Load(other));
  EXPECT_EQ(one.size(), 3u);
  for (const std::string &f : files_) {
    const AudioCheck *a = all.FindPath(f), *b = one.FindPath(f);
    // Stops the test before a missing result is dereferenced below.
    ASSERT_TRUE(a && b) << f;
    EXPECT_EQ(kinds(*a), kinds(*b));
    EXPECT_EQ(a->frames, b->frames);
  }
}

}  // namespace
