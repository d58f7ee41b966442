// Numbering tracks: the preview in each order, restarting per folder, past 255; storing it as
// pending edits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "core_fixture.h"
#include "lego_internal.h"
#include "numbering.h"

namespace {

ID3DB_ITEM Item(const std::string &file, int track) {
  ID3DB_ITEM item = dbtest::make_track(file);
  item.track = static_cast<int16_t>(track);
  item.synchronized = 255;
  return item;
}

// "path:old>new" for every track listed, "!" after a number out of range, "=" for a number
// already right; joined by " ".
std::string Shown(const RetagPreview &preview) {
  std::string text;
  for (const RetagTrack &t : preview.tracks) {
    if (!text.empty()) text += " ";
    text += t.path.substr(t.path.find('/', 1) + 1) + ":";
    if (t.changes.empty()) text += "=";
    for (const RetagChange &c : t.changes) text += c.before + ">" + c.after + (c.marks & RETAG_RANGE ? "!" : "");
  }
  return text;
}

TEST(Numbering, PreviewNumbersInTheOrderAskedFor) {
  // Given in this order: a folder's tracks out of path order, and a second folder between them.
  const std::vector<ID3DB_ITEM> tracks = {Item("/m/A/c.mp3", 0), Item("/m/B/x.mp3", 7), Item("/m/A/a.mp3", 2),
                                          Item("/m/a/b.mp3", 0)};
  const struct {
    NumberingOptions options;
    const char *shown;
    long changed, marked;
  } cases[] = {
      {{1, false, false}, "A/c.mp3:0>1 B/x.mp3:7>2 A/a.mp3:2>3 a/b.mp3:0>4", 4, 0},
      // Path order: letter case counts only between paths equal without it.
      {{1, true, false}, "A/a.mp3:2>1 a/b.mp3:0>2 A/c.mp3:0>3 B/x.mp3:7>4", 4, 0},
      {{1, true, true}, "A/a.mp3:2>1 a/b.mp3:0>1 A/c.mp3:0>2 B/x.mp3:7>1", 4, 0},
      {{7, false, true}, "A/c.mp3:0>7 B/x.mp3:= A/a.mp3:2>8 a/b.mp3:0>7", 3, 0},
      {{7, false, false}, "A/c.mp3:0>7 B/x.mp3:7>8 A/a.mp3:2>9 a/b.mp3:0>10", 4, 0},
      // ID3v1.1 holds 1 to 255: the tracks past it keep their numbers.
      {{254, false, false}, "A/c.mp3:0>254 B/x.mp3:7>255 A/a.mp3:2>256! a/b.mp3:0>257!", 2, 2},
      {{255, true, true}, "A/a.mp3:2>255 a/b.mp3:0>255 A/c.mp3:0>256! B/x.mp3:7>255", 3, 1},
  };
  for (const auto &c : cases) {
    const RetagPreview preview = PreviewNumbering(tracks, c.options);
    EXPECT_EQ(Shown(preview), c.shown);
    EXPECT_EQ(preview.changed, c.changed) << c.shown;
    EXPECT_EQ(preview.marked, c.marked) << c.shown;
    for (const RetagTrack &t : preview.tracks)
      if (t.changed()) {
        ASSERT_TRUE(t.edit.track.has_value());
        EXPECT_EQ(std::to_string(*t.edit.track), t.changes[0].after);
      } else {
        EXPECT_FALSE(t.edit.track.has_value()) << t.path;
      }
  }
  EXPECT_EQ(RetagSummaryText(PreviewNumbering(tracks, {254, false, false})),
            "2 tracks changed (2 fields), 2 fields marked");
}

class NumberingStore : public coretest::CoreTest {};

TEST_F(NumberingStore, ApplyingStoresPendingNumbersAndLeavesTheFilesAlone) {
  const std::string one = track("music/one.mp3", {"A", "One", "X", 5});
  const std::string two = track("music/two.mp3", {"A", "Two", "X", 1});
  const std::string one_bytes = bytes(one), two_bytes = bytes(two);
  std::vector<ID3DB_ITEM> tracks(2);
  ASSERT_TRUE(stored(two, &tracks[0]));
  ASSERT_TRUE(stored(one, &tracks[1]));
  std::vector<ID3DB_ITEM> before;
  const RetagApplied applied = ApplyNumbering(db_, PreviewNumbering(tracks, {1, false, false}), &before);
  EXPECT_TRUE(applied.errors.empty());
  EXPECT_EQ(applied.stored, 1);  // two already holds 1
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].track, 5);
  ID3DB_ITEM now{};
  ASSERT_TRUE(stored(one, &now));
  EXPECT_EQ(now.track, 2);
  EXPECT_EQ(now.synchronized, 0);
  ASSERT_TRUE(stored(two, &now));
  EXPECT_EQ(now.track, 1);
  EXPECT_EQ(now.synchronized, 255);
  EXPECT_EQ(bytes(one), one_bytes);
  EXPECT_EQ(bytes(two), two_bytes);

  // A track gone from the database since the preview is named; the others are stored.
  ASSERT_EQ(id3db_synchronize(db_, ID3DB_REMOVE, &tracks[0]), -1);
  const RetagApplied partly = ApplyNumbering(db_, PreviewNumbering(tracks, {10, false, false}), nullptr);
  ASSERT_EQ(partly.errors.size(), 1u);
  EXPECT_EQ(partly.errors[0].path, two);
  EXPECT_EQ(partly.errors[0].status.code, StatusCode::kNotFound);
  ASSERT_TRUE(stored(one, &now));
  EXPECT_EQ(now.track, 11);
}

// The store's syncs fail with EIO while it is in place.
struct FailingStoreSync {
  FailingStoreSync() {
    calls_ = lego_system_calls();
    calls_.sync = [](int) {
      errno = EIO;
      return -1;
    };
    lego_set_file_calls(&calls_);
  }
  ~FailingStoreSync() { lego_set_file_calls(nullptr); }
  LEGO_FILE_CALLS calls_{};
};

TEST_F(NumberingStore, ASessionThatCannotBeSyncedSaysWhatWasStored) {
  const std::string one = track("music/one.mp3", {"A", "One", "X", 5});
  std::vector<ID3DB_ITEM> tracks(1);
  ASSERT_TRUE(stored(one, &tracks[0]));
  RetagApplied applied;
  {
    FailingStoreSync failing;
    applied = ApplyNumbering(db_, PreviewNumbering(tracks, {1, false, false}), nullptr);
  }
  EXPECT_EQ(applied.stored, 1);
  ASSERT_EQ(applied.errors.size(), 1u);
  EXPECT_EQ(applied.errors[0].path, "");
  EXPECT_EQ(applied.errors[0].status.text,
            "the new numbers were stored, but the database could not be synced to the disk: Input/output error "
            "(a power cut may lose them)");
  ID3DB_ITEM back{};
  ASSERT_TRUE(stored(one, &back));
  EXPECT_EQ(back.track, 1);
}

}  // namespace
