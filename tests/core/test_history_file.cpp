// The journal's file as the disk and other hands leave it: a creation cut short, records of a
// newer version, damaged bytes and headers, a journal beside another store, records that name
// files outside the database, batch numbers at their end, batches that changed nothing, and a
// listing that does not read the old bytes of ID3v2 tags.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "file_batch.h"
#include "core_fixture.h"
#include "file_calls.h"
#include "history.h"
#include "history_guard.h"
#include "ideal3.h"
#include "journal_bytes.h"
#include "id3v2_sync.h"
#include "move.h"
#include "tracks.h"
#include "trash.h"
#include "trash_aside.h"
#include "undo.h"

namespace {

using namespace journaltest;

const std::string kMagic = "tuneVox history\n";
const char kForeign[] = "the history file is not a history of this program";
const char kDamagedHeader[] =
    "the history file's header is damaged: tunevox-cli history --repair keeps every record that reads, "
    "tunevox-cli history --clear empties it";
const char kOtherStore[] =
    "the history file belongs to another database (it was made beside another store file): "
    "tunevox-cli history --clear empties it";

void WriteText(const std::string &file, const std::string &text) {
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Every sync of the history's appends left out, for tests that append thousands of times.
class NoSyncs {
 public:
  NoSyncs() {
    CoreFileCalls calls{};
    calls.sync = [](int) { return 0; };
    calls.sync_folder = [](const char *) { return 0; };
    SetCoreFileCalls(&calls);
  }
  ~NoSyncs() { SetCoreFileCalls(nullptr); }
};

class JournalFile : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(trashaside::kSet);
    a_ = track("a.mp3", {"A", "One", "", 1});
    b_ = track("b.mp3", {"B", "Two", "", 2});
  }
  std::string journal() const { return HistoryPathFor(store_); }
  std::string Read() { return bytes(journal()); }
  void Put(const std::string &text) { WriteText(journal(), text); }

  // A change of `file`'s tag to the tag it has: taking it back finds it as before.
  static FileChange TagChange(const std::string &file) {
    FileChange c;
    c.kind = ChangeKind::kTag;
    c.path = file;
    uint64_t size = 0;
    EXPECT_EQ(IDeal3_read_tag_block(file.c_str(), c.new_tag, &size), 0) << file;
    std::memcpy(c.old_tag, c.new_tag, 128);
    c.had_tag = c.has_tag = true;
    c.size_after = size;
    return c;
  }
  // Appends a batch of these changes (at a fixed time, so that its bytes are the same in every
  // journal), finished when `finish`; its number.
  static uint64_t Add(History &h, const std::vector<FileChange> &changes, HistoryOp op = HistoryOp::kWrite,
                      bool finish = false, uint64_t undoes = 0) {
    HistoryBatch batch;
    const Status begun = h.Begin(op, &batch);
    EXPECT_TRUE(begun.ok()) << begun.text;
    batch.time = 1000;
    batch.undoes = undoes;
    batch.changes = changes;
    const Status appended = h.Append(batch);
    EXPECT_TRUE(appended.ok()) << appended.text;
    if (finish) {
      EXPECT_TRUE(h.Finish(batch).ok());
    }
    return batch.id;
  }
  uint64_t AddWrite(History &h) { return Add(h, {TagChange(a_)}); }

  // The listing, oldest first: "3" a batch, "3?" one of a newer version, "3-" one that changed
  // nothing, "d@N" a damaged part at offset N; or the failure's text.
  static std::string Listed(const History &h) {
    std::vector<HistoryBatch> entries;
    const Status listed = h.List(&entries);
    if (!listed.ok()) return "error: " + listed.text;
    std::string out;
    for (const HistoryBatch &b : entries) {
      if (!out.empty()) out += " ";
      if (b.damaged) out += "d@" + std::to_string(b.offset);
      else out += std::to_string(b.id) + (b.newer ? "?" : b.changed_nothing ? "-" : "");
    }
    return out;
  }
  static std::vector<uint64_t> Loaded(const History &h) {
    std::vector<HistoryBatch> batches;
    EXPECT_TRUE(h.Load(&batches).ok());
    std::vector<uint64_t> ids;
    for (const HistoryBatch &b : batches) ids.push_back(b.id);
    return ids;
  }

  std::string a_, b_;
};

TEST_F(JournalFile, AHeaderThatNeverReachedTheDiskHoldsNoBatchAndTheNextAppendWritesTheJournalAnew) {
  History first(HistoryPathOf(db_));
  AddWrite(first);
  const std::string expected = Read();  // what a first append writes
  ASSERT_EQ(expected.compare(0, 20, kMagic + "TVHS"), 0);
  const size_t header = HeaderSize(expected);
  ASSERT_EQ(header, 52u);
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"an empty file", ""},
      {"16 zero bytes", std::string(16, '\0')},
      {"a page of zero bytes", std::string(4096, '\0')},
      {"the magic cut short", kMagic.substr(0, 7)},
      {"the magic cut short, then zero bytes", kMagic.substr(0, 9) + std::string(100, '\0')},
      {"the magic, then zero bytes", kMagic + std::string(300, '\0')},
      {"the whole header, then zero bytes", expected.substr(0, header) + std::string(300, '\0')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.bytes);
    History h(HistoryPathOf(db_));
    EXPECT_EQ(Listed(h), "");
    HistoryBatch next;
    ASSERT_TRUE(h.Begin(HistoryOp::kWrite, &next).ok());
    EXPECT_EQ(next.id, 1u);
    AddWrite(h);
    EXPECT_EQ(Read(), expected);
  }
}

// Other bytes are refused as they are; a damaged header names the ways out, and the repair gives
// back the journal as it was, every record in place.
TEST_F(JournalFile, AFileOfOtherBytesIsRefusedAndADamagedHeaderIsRepairedWithEveryRecord) {
  History h(HistoryPathOf(db_));
  AddWrite(h);
  AddWrite(h);
  const std::string good = Read();
  const auto damaged = [&good](size_t at, char to) {
    std::string bad = good;
    bad[at] = to;
    return bad;
  };
  const struct {
    const char *name;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"another file", "ID3\x03 this is no journal of ours, but it could be a tag", kForeign},
      {"another file, then zero bytes", "Z" + std::string(200, '\0'), kForeign},
      {"a damaged magic", damaged(3, 'X'), kDamagedHeader},
      {"zero bytes in place of the magic", std::string(16, '\0') + good.substr(16), kDamagedHeader},
      {"the length of the store's facts damaged", damaged(22, '\x7F'), kDamagedHeader},
      {"the store's facts damaged", damaged(30, static_cast<char>(good[30] ^ 1)), kDamagedHeader},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.bytes);
    History again(HistoryPathOf(db_));
    EXPECT_EQ(Listed(again), std::string("error: ") + c.error);
    std::vector<HistoryBatch> batches;
    EXPECT_EQ(again.Load(&batches).text, c.error);
    HistoryBatch next;
    EXPECT_EQ(again.Begin(HistoryOp::kWrite, &next).text, c.error);
    next.id = 9;
    next.changes = {TagChange(a_)};
    EXPECT_EQ(again.Append(next).text, c.error);
    EXPECT_EQ(Read(), c.bytes);
    HistoryRepair report;
    const Status repaired = again.Repair(&report);
    if (c.error == kForeign) {
      EXPECT_EQ(repaired.text, kForeign);
      EXPECT_EQ(Read(), c.bytes);
      continue;
    }
    ASSERT_TRUE(repaired.ok()) << repaired.text;
    EXPECT_EQ(report.records, 2u);
    EXPECT_EQ(report.damaged, 0u);
    EXPECT_EQ(Read(), good);
    EXPECT_EQ(Listed(again), "1 2");
  }
}

// A record whose checksum holds but whose payload this version does not read is listed as made
// by a newer version, left out of what undo and the repairs read, counted for numbering, and
// kept by the appends after it.
TEST_F(JournalFile, ARecordOfANewerVersionIsListedPassedOverAndKept) {
  History h(HistoryPathOf(db_));
  AddWrite(h);
  FileChange tags = TagChange(b_);
  tags.kind = ChangeKind::kTags;
  tags.v2_old_size = tags.v2_new_size = 40;
  tags.v2_old_bytes = "old";
  tags.v2_new_mid = 3;
  Add(h, {tags}, HistoryOp::kMove);
  AddWrite(h);
  const std::string good = Read();
  const std::vector<Span> records = Records(good);
  ASSERT_EQ(records.size(), 3u);
  const std::string second = PayloadOf(good, records[1]);
  // Where the second record's change begins, and its region's method byte.
  const size_t change = 29, method = change + 282 + 2 + b_.size() + 2 + 48;
  ASSERT_EQ(second[method], '\0');
  const struct {
    const char *name;
    size_t at;
    char value;
    std::string more;
  } cases[] = {
      {"a change of an unknown kind", change, 9, ""},
      {"an unknown operation", 16, 7, ""},
      {"an ID3v2 region of an unknown form", method, 2, ""},
      {"bytes after its changes", 0, second[0], "more"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload = second;
    payload[c.at] = c.value;
    payload += c.more;
    const std::string newer = good.substr(0, records[1].offset) + Record(payload) +
                              good.substr(records[2].offset);
    Put(newer);
    History again(HistoryPathOf(db_));
    EXPECT_EQ(Listed(again), "1 2? 3");
    EXPECT_EQ(Loaded(again), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(UndoBatch(db_, 2).status.code, StatusCode::kNotFound);
    EXPECT_EQ(AddWrite(again), 4u);
    EXPECT_EQ(Read().substr(0, newer.size()), newer);
    EXPECT_EQ(Listed(again), "1 2? 3 4");

    // As the newest batch, unfinished: no repair finishes it, and LoadNewest names it newer.
    const std::string newest = good.substr(0, records[1].offset) + Record(payload);
    Put(newest);
    ASSERT_TRUE(RepairUnfinished(db_).ok());
    ASSERT_TRUE(RepairUnfinished(db_).ok());
    EXPECT_EQ(Read(), newest);
    HistoryBatch last;
    ASSERT_TRUE(History(HistoryPathOf(db_)).LoadNewest(&last).ok());
    EXPECT_EQ(last.id, 2u);
    EXPECT_TRUE(last.newer);
    EXPECT_TRUE(last.changes.empty());
  }
}

// Each byte of each record of a journal of nine, damaged in turn: the listing names the damaged
// record where it lies and every other batch, and the next append keeps every record that read.
// Only the last record, a tail with nothing that reads after it, gives way to the new one.
TEST_F(JournalFile, ADamagedByteLosesOnlyTheRecordItIsIn) {
  NoSyncs no_syncs;
  History h(HistoryPathOf(db_));
  for (int i = 0; i < 9; ++i) AddWrite(h);
  const std::string good = Read();
  const std::vector<Span> records = Records(good);
  ASSERT_EQ(records.size(), 9u);
  for (size_t r = 0; r < records.size(); ++r) {
    for (size_t at = records[r].offset; at < records[r].offset + records[r].length; ++at) {
      SCOPED_TRACE("record " + std::to_string(r + 1) + ", byte " + std::to_string(at));
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      Put(bad);
      History again(HistoryPathOf(db_));
      std::string before, after;
      for (size_t i = 0; i < records.size(); ++i) {
        const std::string entry = i == r ? "d@" + std::to_string(records[r].offset) : std::to_string(i + 1);
        if (i == r && r + 1 == records.size()) continue;  // a tail
        before += (before.empty() ? "" : " ") + entry;
      }
      ASSERT_EQ(Listed(again), before);
      const uint64_t id = AddWrite(again);
      EXPECT_EQ(id, r + 1 == records.size() ? 9u : 10u);
      after = before + " " + std::to_string(id);
      ASSERT_EQ(Listed(again), after);
      const size_t kept = r + 1 == records.size() ? records[r].offset : good.size();
      ASSERT_EQ(Read().substr(0, kept), bad.substr(0, kept));
    }
  }
}

TEST_F(JournalFile, RepairLeavesOutTheDamagedPartsAndKeepsTheRecordsInTheirOrder) {
  History h(HistoryPathOf(db_));
  for (int i = 0; i < 5; ++i) AddWrite(h);
  const std::string good = Read();
  const std::vector<Span> records = Records(good);
  std::string bad = good;
  bad[records[1].offset + 40] ^= 1;
  bad[records[3].offset] = 'X';
  Put(bad + "TVHR half a record");
  EXPECT_EQ(Listed(h), "1 d@" + std::to_string(records[1].offset) + " 3 d@" + std::to_string(records[3].offset) + " 5");
  HistoryRepair report;
  ASSERT_TRUE(h.Repair(&report).ok());
  EXPECT_EQ(report.records, 3u);
  EXPECT_EQ(report.damaged, 3u);  // two records and the tail
  std::string expected = good.substr(0, HeaderSize(good));
  for (size_t i : {0, 2, 4}) expected += good.substr(records[i].offset, records[i].length);
  EXPECT_EQ(Read(), expected);
  EXPECT_EQ(Listed(h), "1 3 5");
  EXPECT_EQ(AddWrite(h), 6u);
}

// A journal is refused beside any store file but its own, until it is cleared.
TEST_F(JournalFile, AJournalBelongsToTheStoreFileItWasMadeBeside) {
  const struct {
    const char *name;
    std::function<void()> move;
  } cases[] = {
      {"copied beside another database",
       [this] {
         const std::string other = dir("other") + "/id3db.lgo";
         const std::string journal_bytes = bytes(journal());
         id3db_close(db_);
         store_ = other;
         db_ = id3db_open(other.c_str(), ID3DB_INDEX_FILE);
         WriteText(journal(), journal_bytes);
       }},
      {"beside its store made again",
       [this] {
         id3db_close(db_);
         ASSERT_EQ(::unlink(store_.c_str()), 0);
         db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
       }},
      {"beside a copy of its store renamed over it",
       [this] {
         id3db_close(db_);
         dbtest::fs::copy_file(store_, store_ + ".copy");
         ASSERT_EQ(::rename((store_ + ".copy").c_str(), store_.c_str()), 0);
         db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
       }},
  };
  const std::string home = store_;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (store_ != home) {
      id3db_close(db_);
      store_ = home;
      db_ = id3db_open(store_.c_str(), ID3DB_INDEX_FILE);
    }
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(History(HistoryPathOf(db_)).Clear().ok());
    {
      History h(HistoryPathOf(db_));
      AddWrite(h);
    }
    c.move();
    ASSERT_NE(db_, nullptr);
    const std::string journal_bytes = Read();
    History h(HistoryPathOf(db_));
    EXPECT_EQ(Listed(h), std::string("error: ") + kOtherStore);
    HistoryBatch next;
    EXPECT_EQ(h.Begin(HistoryOp::kWrite, &next).text, kOtherStore);
    EXPECT_EQ(UndoBatch(db_, 0).status.text, kOtherStore);
    HistoryRepair report;
    EXPECT_EQ(h.Repair(&report).text, kOtherStore);
    EXPECT_EQ(Read(), journal_bytes);
    ASSERT_TRUE(h.Clear().ok());
    EXPECT_EQ(AddWrite(h), 1u);
    EXPECT_EQ(Listed(h), "1");
  }
}

// An older version's journal (the magic, then records) is read as it is, and bound to the store
// at its next append: the facts go after the magic, the records follow as they were.
TEST_F(JournalFile, AJournalOfAnOlderVersionIsReadAndBoundAtItsNextAppend) {
  History older(journal());  // a path alone: the header an older version writes
  AddWrite(older);
  AddWrite(older);
  const std::string old = Read();
  ASSERT_EQ(HeaderSize(old), 16u);
  ASSERT_EQ(old.compare(0, 20, kMagic + "TVHR"), 0);
  History h(HistoryPathOf(db_));
  EXPECT_EQ(Listed(h), "1 2");
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(AddWrite(h), 3u);
  const std::string bound = Read();
  ASSERT_EQ(HeaderSize(bound), 52u);
  EXPECT_EQ(bound.compare(0, 20, kMagic + "TVHS"), 0);
  EXPECT_EQ(bound.substr(52, old.size() - 16), old.substr(16));
  EXPECT_EQ(Listed(h), "1 2 3");
  // Bound now: beside another store it is refused.
  const std::string other = dir("other") + "/id3db.lgo";
  ID3DB *other_db = id3db_open(other.c_str(), ID3DB_INDEX_FILE);
  ASSERT_NE(other_db, nullptr);
  WriteText(HistoryPathFor(other), bound);
  EXPECT_EQ(Listed(History(HistoryPathOf(other_db))), std::string("error: ") + kOtherStore);
  id3db_close(other_db);
}

// Records made by hand, with good checksums, that name files the database does not hold: undo
// leaves every one of them as it is, and says why.
TEST_F(JournalFile, UndoLeavesEveryFileOutsideTheDatabaseAsItIs) {
  const std::string outside = put("cbr-mpeg1-44k-joint.mp3", "outside/x.mp3");
  IDEAL3_ID3V1 tagged{};
  std::snprintf(tagged.title, sizeof tagged.title, "Outside");
  ASSERT_EQ(IDeal3_write_ID3v1(outside.c_str(), &tagged, 1), 0);
  const std::string deleted = put("cbr-mpeg1-44k-joint.mp3", "outside/deleted.mp3");
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  FileIdentity trashed;
  ASSERT_TRUE(TrashFile(deleted, &trashed).ok());
  FileChange tag = TagChange(outside);  // taking it back would write another title
  tag.old_tag[3] = 'Z';
  FileChange move = tag;
  move.kind = ChangeKind::kMove;
  move.path = path("outside/moved back.mp3");
  move.to = outside;
  FileChange restore;
  restore.kind = ChangeKind::kRestore;
  restore.path = outside;
  restore.dev = st.st_dev;
  restore.ino = st.st_ino;
  FileChange trash;
  trash.kind = ChangeKind::kTrash;
  trash.path = path("outside/elsewhere.mp3");
  trash.dev = trashed.dev;
  trash.ino = trashed.ino;
  FileChange replace = trash;
  replace.kind = ChangeKind::kReplace;
  replace.path = outside;
  const std::string not_a_track = "not a track of this database; left as it is";
  const struct {
    const char *name;
    FileChange change;
    std::string named, why;
  } cases[] = {
      {"a tag written", tag, outside, not_a_track},
      {"a file moved", move, outside, not_a_track},
      {"a file brought back from the Trash", restore, outside, not_a_track},
      {"a file sent to the Trash from another path", trash, trash.path,
       "its entry in the Trash was not deleted from this path; left as it is"},
      {"an original replaced", replace, outside, not_a_track},
  };
  const auto files = [this] {
    std::map<std::string, std::string> all;
    for (const std::string &folder : {path("outside"), trashaside::TrashFiles()})
      for (const auto &e : dbtest::fs::directory_iterator(folder)) all[e.path().string()] = bytes(e.path().string());
    return all;
  };
  const auto before = files();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(History(journal()).Clear().ok());
    History by_hand(journal());
    const uint64_t id = Add(by_hand, {c.change}, HistoryOp::kWrite, true);
    const UndoReport report = UndoBatch(db_, id);
    ASSERT_TRUE(report.status.ok()) << report.status.text;
    EXPECT_EQ(report.done, 0u);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].first, c.named);
    EXPECT_EQ(report.skipped[0].second.code, StatusCode::kChanged);
    EXPECT_EQ(report.skipped[0].second.text, c.why);
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(exists(move.path));
    EXPECT_FALSE(exists(trash.path));
  }
}

// A relative path is taken from the top of the mount that holds the Trash folder.
TEST(TrashInfo, NamesThePathItsEntryWasDeletedFrom) {
  char folder[] = "/tmp/tv-trashinfo-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string root = folder;
  const struct {
    const char *trash, *text;
    std::string path;
  } cases[] = {
      {"/home/Trash", "[Trash Info]\nPath=/music/a%20b%C3%A9.mp3\nDeletionDate=2024-01-02T03:04:05\n",
       "/music/a b\xC3\xA9.mp3"},
      {"/disk/.Trash-1000", "[Trash Info]\r\nPath=music/x.mp3\r\n", root + "/disk/music/x.mp3"},
      {"/disk2/.Trash/1000", "[Trash Info]\nPath=y.mp3\n", root + "/disk2/y.mp3"},
      {"/home/Trash", "[Trash Info]\nPath=relative.mp3\n", ""},
      {"/home/Trash", "[Other]\nPath=/a.mp3\n", ""},
      {"/home/Trash", "[Trash Info]\nPath=/a%zz.mp3\n", ""},
      {"/home/Trash", "[Trash Info]\nPath=/a%00.mp3\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    dbtest::fs::create_directories(root + c.trash + "/info");
    const std::string info = root + c.trash + "/info/f.trashinfo";
    WriteText(info, c.text);
    EXPECT_EQ(TrashInfoPath(info), c.path);
  }
  EXPECT_EQ(TrashInfoPath(root + "/missing.trashinfo"), "");
  dbtest::fs::remove_all(root);
}

TEST_F(JournalFile, BatchNumbersEndAt2To64Minus1) {
  History by_hand(journal());
  HistoryBatch last;
  ASSERT_TRUE(by_hand.Begin(HistoryOp::kWrite, &last).ok());
  last.id = ~0ull;
  last.changes = {TagChange(a_)};
  ASSERT_TRUE(by_hand.Append(last).ok());
  const std::string used_up = "the history has used up its batch numbers: tunevox-cli history --clear starts them again";
  History h(HistoryPathOf(db_));
  HistoryBatch next;
  EXPECT_EQ(h.Begin(HistoryOp::kWrite, &next).text, used_up);
  const std::string tagged = bytes(a_);
  TrackEdit edit;
  edit.title = "Other";
  ASSERT_TRUE(EditTrack(db_, a_, edit, nullptr).ok());
  EXPECT_EQ(WriteTrack(db_, a_).text, "nothing written: " + used_up);
  EXPECT_EQ(bytes(a_), tagged);
  ASSERT_TRUE(h.Clear().ok());
  ASSERT_TRUE(h.Begin(HistoryOp::kWrite, &next).ok());
  EXPECT_EQ(next.id, 1u);
}

// An undo that names its own number or a later one undoes nothing: the write that takes that
// number next is not undone at its birth.
TEST_F(JournalFile, AnUndoOfItsOwnNumberOrALaterOneUndoesNothing) {
  for (const uint64_t ahead : {0, 1, 5}) {
    SCOPED_TRACE(ahead);
    ASSERT_TRUE(History(journal()).Clear().ok());
    TrackEdit edit;
    edit.title = "First " + std::to_string(ahead);
    ASSERT_TRUE(EditTrack(db_, a_, edit, nullptr).ok());
    ASSERT_TRUE(WriteTrack(db_, a_).ok());
    History by_hand(journal());
    ASSERT_EQ(Add(by_hand, {TagChange(b_)}, HistoryOp::kUndo, true, 2 + ahead), 2u);
    for (int i = 0; i < 5; ++i) {
      edit.title = "Next " + std::to_string(i);
      ASSERT_TRUE(EditTrack(db_, a_, edit, nullptr).ok());
      ASSERT_TRUE(WriteTrack(db_, a_).ok());
    }
    std::vector<HistoryBatch> batches;
    ASSERT_TRUE(History(HistoryPathOf(db_)).Load(&batches).ok());
    ASSERT_EQ(batches.size(), 7u);
    for (const HistoryBatch &b : batches) {
      EXPECT_FALSE(b.undone) << b.id;
      EXPECT_TRUE(b.undoable) << b.id;
    }
    EXPECT_EQ(UndoBatch(db_, 0).batch, 7u);
  }
}

// Finish(batch, false) marks a batch that changed no file: never undone, never picked by a plain
// undo, and as an undo it undoes nothing. Its record is a finishing record an older reader takes.
TEST_F(JournalFile, ABatchThatChangedNothingIsNeverUndone) {
  TrackEdit edit;
  edit.title = "Written";
  ASSERT_TRUE(EditTrack(db_, a_, edit, nullptr).ok());
  ASSERT_TRUE(WriteTrack(db_, a_).ok());
  History h(HistoryPathOf(db_));
  struct stat st;
  ASSERT_EQ(::stat(b_.c_str(), &st), 0);
  FileChange trash;
  trash.kind = ChangeKind::kTrash;
  trash.path = b_;
  trash.dev = st.st_dev;
  trash.ino = st.st_ino;
  HistoryBatch deletion;
  ASSERT_TRUE(h.Begin(HistoryOp::kDelete, &deletion).ok());
  deletion.changes = {trash};
  ASSERT_TRUE(h.Append(deletion).ok());
  ASSERT_TRUE(h.Finish(deletion, false).ok());
  HistoryBatch undo;
  ASSERT_TRUE(h.Begin(HistoryOp::kUndo, &undo).ok());
  undo.undoes = 1;
  undo.changes = {TagChange(a_)};
  ASSERT_TRUE(h.Append(undo).ok());
  ASSERT_TRUE(h.Finish(undo, false).ok());

  const std::string file = Read();
  const std::vector<Span> records = Records(file);
  ASSERT_EQ(records.size(), 6u);  // the write, and the record that says it ended, come first
  const std::string finishing = PayloadOf(file, records[3]);
  EXPECT_EQ(finishing.size(), 29u);  // the batch head alone, no change: what older readers take
  EXPECT_EQ(Get(finishing, 0, 8), 2u);
  EXPECT_EQ(finishing[16], 3);
  EXPECT_EQ(Get(finishing, 17, 8), ~0ull);
  EXPECT_EQ(Get(finishing, 25, 4), 0u);

  EXPECT_EQ(Listed(h), "1 2- 3-");
  std::vector<HistoryBatch> batches;
  ASSERT_TRUE(h.Load(&batches).ok());
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_TRUE(batches[0].undoable);
  EXPECT_FALSE(batches[0].undone);
  for (size_t i : {1, 2}) {
    EXPECT_TRUE(batches[i].changed_nothing);
    EXPECT_TRUE(batches[i].finished);
    EXPECT_FALSE(batches[i].undoable);
  }
  HistoryBatch newest;
  ASSERT_TRUE(h.LoadNewest(&newest).ok());
  EXPECT_EQ(newest.id, 3u);
  EXPECT_TRUE(newest.changed_nothing);
  EXPECT_EQ(UndoBatch(db_, 0).batch, 1u);
}

// What a listing reads of every kind of change is what Load reads, but for the old bytes of the
// ID3v2 regions, which it neither decompresses nor keeps.
TEST_F(JournalFile, AListingReadsWhatLoadReadsButTheOldBytesOfTags) {
  std::vector<FileChange> changes;
  for (ChangeKind kind : {ChangeKind::kTag, ChangeKind::kMove, ChangeKind::kTrash, ChangeKind::kRestore,
                          ChangeKind::kReplace, ChangeKind::kUnlink, ChangeKind::kTags, ChangeKind::kTags}) {
    FileChange c = TagChange(a_);
    c.kind = kind;
    c.to = kind == ChangeKind::kMove ? path("to.mp3") : "";
    c.dev = 7;
    c.ino = 8 + changes.size();
    if (kind == ChangeKind::kTags) {
      const bool packed = changes.size() > 6;  // the second: long enough to be compressed
      c.v2_old_bytes = packed ? std::string(200000, 'p') : std::string("short");
      c.v2_from = 10;
      c.v2_suffix = 20;
      c.v2_new_mid = 4;
      c.v2_old_size = 10 + c.v2_old_bytes.size() + 20 + 6;
      c.v2_new_size = 40;
      c.v2_old_crc = 0x12345678;
      c.v2_new_crc = 0x9ABCDEF0;
    }
    changes.push_back(c);
  }
  History h(HistoryPathOf(db_));
  Add(h, changes, HistoryOp::kWrite, true);
  Add(h, {changes[1]}, HistoryOp::kMove);
  ASSERT_LT(Read().size(), 10000u);  // the long old bytes went in compressed

  std::vector<HistoryBatch> whole, listed;
  ASSERT_TRUE(h.Load(&whole).ok());
  ASSERT_TRUE(h.List(&listed).ok());
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(listed.size(), 2u);
  for (size_t i = 0; i < whole.size(); ++i) {
    const HistoryBatch &w = whole[i], &l = listed[i];
    EXPECT_EQ(l.id, w.id);
    EXPECT_EQ(l.op, w.op);
    EXPECT_EQ(l.finished, w.finished);
    EXPECT_EQ(l.undoable, w.undoable);
    ASSERT_EQ(l.changes.size(), w.changes.size());
    for (size_t k = 0; k < w.changes.size(); ++k) {
      const FileChange &a = w.changes[k], &b = l.changes[k];
      SCOPED_TRACE(ChangeKindName(a.kind));
      EXPECT_EQ(a.kind, (i == 0 ? changes[k] : changes[1]).kind);
      EXPECT_EQ(a.v2_old_bytes, (i == 0 ? changes[k] : changes[1]).v2_old_bytes);
      EXPECT_EQ(b.v2_old_bytes, "");
      EXPECT_EQ(b.kind, a.kind);
      EXPECT_EQ(b.path, a.path);
      EXPECT_EQ(b.to, a.to);
      EXPECT_EQ(b.had_tag, a.had_tag);
      EXPECT_EQ(b.has_tag, a.has_tag);
      EXPECT_EQ(std::memcmp(b.old_tag, a.old_tag, 128), 0);
      EXPECT_EQ(std::memcmp(b.new_tag, a.new_tag, 128), 0);
      EXPECT_EQ(b.size_after, a.size_after);
      EXPECT_EQ(b.dev, a.dev);
      EXPECT_EQ(b.ino, a.ino);
      EXPECT_EQ(b.v2_old_size, a.v2_old_size);
      EXPECT_EQ(b.v2_new_size, a.v2_new_size);
      EXPECT_EQ(b.v2_from, a.v2_from);
      EXPECT_EQ(b.v2_suffix, a.v2_suffix);
      EXPECT_EQ(b.v2_new_mid, a.v2_new_mid);
      EXPECT_EQ(b.v2_old_crc, a.v2_old_crc);
      EXPECT_EQ(b.v2_new_crc, a.v2_new_crc);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TV_SANITIZED 1
#endif
#endif

// A record whose old bytes would take more memory than there is: Load says so, List (which does
// not read them back) lists it.
TEST_F(JournalFile, ALackOfMemoryIsAFailureNotAnAbort) {
#ifdef TV_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not go with an address-space limit";
#endif
  FileChange c = TagChange(a_);
  c.kind = ChangeKind::kTags;
  c.v2_old_size = c.v2_new_size = 1u << 28;  // an ID3v2 tag's most
  c.v2_old_bytes = std::string(1 << 20, 'z');
  History h(HistoryPathOf(db_));
  Add(h, {c, c, c, c});
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Room for a little more than the process has now: not for a region of 256 MiB.
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) pages = 0;
      std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const struct rlimit limit = {room, room};
    std::string said = ::setrlimit(RLIMIT_AS, &limit) == 0 ? "" : "no limit";
    std::vector<HistoryBatch> batches;
    said += h.Load(&batches).text + "|";
    said += std::to_string(batches.size()) + "|";
    said += h.List(&batches).text + "|";
    said += std::to_string(batches.size());
    if (::write(pipe_fds[1], said.data(), said.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, "not enough memory to read the history|0||1");
}

}  // namespace

// A damaged record made by hand whose checksum holds once the next append's first bytes follow
// the last record ("TVHR", then a length below 64 KiB): it would read then, hide the records it
// spans and the new one. The append leaves the damaged part out instead.
TEST_F(JournalFile, AnAppendCannotMakeADamagedRecordReadOverTheRecordsAfterIt) {
  {
    History h(journal());
    AddWrite(h);
    AddWrite(h);
  }
  const std::string whole = Read();
  const size_t header = HeaderSize(whole);
  const std::string records = whole.substr(header);
  const std::string claimed = records + std::string("TVHR\0\0", 6);
  std::string damaged = "TVHR";
  damaged.resize(12);
  journaltest::Put(damaged, 4, claimed.size(), 4);
  journaltest::Put(damaged, 8, Crc(claimed), 4);
  Put(whole.substr(0, header) + damaged + records);
  History h(journal());
  ASSERT_EQ(Listed(h), "d@" + std::to_string(header) + " 1 2");
  AddWrite(h);
  EXPECT_EQ(Listed(History(journal())), "1 2 3");
}
