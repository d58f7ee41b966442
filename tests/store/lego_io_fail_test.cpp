// Writes that fail, stop short, or are the last thing a writer does before it is killed:
// whatever happens at whichever write, every record whole before the operation reads back
// whole (a rewritten one in its old or its new version), and the next opening for writing
// leaves the file sound.
#include <errno.h>

#include <functional>
#include <map>

#include "store_fixture.h"

namespace storetest {
namespace {

// A seam over the system's calls. It counts block writes; at write number `at` it either
// fails it (ENOSPC, nothing written or half of it), or takes a copy of the file as a process
// killed right there would leave it: with none of the write in the file, or (cut 1) with the
// write cut at the first page boundary it crosses, the only place where the system stops a
// write to a file for a kill.
struct Faults {
  enum Kind { kNone, kRefuse, kShort, kKill, kSyncFails };
  static inline int writes = 0, syncs = 0;
  static inline int at = 0;
  static inline Kind kind = kNone;
  static inline size_t cut = 0;
  static inline std::string path;
  static inline std::vector<unsigned char> snapshot;
  static inline bool taken = false;

  static int64_t pwrite(int fd, const void *buffer, size_t size, int64_t offset) {
    const LEGO_FILE_CALLS &io = lego_system_calls();
    if (++writes != at || kind == kNone || kind == kSyncFails) return io.pwrite(fd, buffer, size, offset);
    if (kind == kRefuse) {
      errno = ENOSPC;
      return -1;
    }
    if (kind == kShort) {
      io.pwrite(fd, buffer, size / 2, offset);
      errno = ENOSPC;
      return int64_t(size / 2);
    }
    size_t part = 0;
    if (cut) {
      const int64_t boundary = (offset / 4096 + 1) * 4096;
      if (boundary >= offset + int64_t(size)) return io.pwrite(fd, buffer, size, offset);  // no page crossed
      part = size_t(boundary - offset);
      io.pwrite(fd, buffer, part, offset);
    }
    snapshot = read_file(path);
    taken = true;
    io.pwrite(fd, static_cast<const char *>(buffer) + part, size - part, offset + int64_t(part));
    return int64_t(size);
  }
  static int sync(int fd) {
    if (kind == kSyncFails && ++syncs == at) {
      errno = EIO;
      return -1;
    }
    return lego_system_calls().sync(fd);
  }
  static void arm(Kind k, int number, size_t cut_bytes, const std::string &file) {
    writes = syncs = 0;
    kind = k;
    at = number;
    cut = cut_bytes;
    path = file;
    taken = false;
    snapshot.clear();
    static LEGO_FILE_CALLS calls = lego_system_calls();
    calls.pwrite = pwrite;
    calls.sync = sync;
    lego_set_file_calls(&calls);
  }
  static void disarm() { lego_set_file_calls(nullptr); }
};

// The records of the store as the tests build it, by bid; the key of a record is its first
// letter and a colon.
using Model = std::map<uint32_t, std::string>;

struct Operation {
  const char *what;
  // Runs the operation on the store; gives the bid it touches and the record it leaves there
  // (empty for a delete).
  std::function<int(LEGO *, uint32_t *, std::string *)> run;
};

class FailingIo : public StoreTest {
 protected:
  void TearDown() override {
    Faults::disarm();
    StoreTest::TearDown();
  }

  // Block size 16. a: 1-2, b: 3 (deleted: free), c: 4-6, d: 7, e: 8.
  Model populate(LEGO *store) {
    Model model;
    model[write(store, a_)] = a_;
    const uint32_t b = write(store, "b:b");
    model[write(store, c_)] = c_;
    model[write(store, d_)] = d_;
    model[write(store, e_)] = e_;
    EXPECT_EQ(lego_delete(store, b) & 0xFF, 0xFF);
    return model;
  }

  // The operation run inside a session, ended (flushed and synced) after it.
  static std::function<int(LEGO *, uint32_t *, std::string *)> in_session(
      std::function<int(LEGO *, uint32_t *, std::string *)> run) {
    return [run](LEGO *store, uint32_t *target, std::string *left) {
      lego_begin_session(store);
      const int result = run(store, target, left);
      const int ended = lego_end_session(store);
      return result && ended ? result : 0;
    };
  }

  static std::vector<Operation> operations() {
    const auto rewrite = [](uint32_t bid, std::string record) {
      return [bid, record](LEGO *store, uint32_t *target, std::string *left) {
        *target = bid;
        *left = record;
        uint32_t b = bid;
        return lego_write(store, &b, record.c_str());
      };
    };
    return {
        {"new record in a free block", [](LEGO *store, uint32_t *target, std::string *left) {
           *left = "n:n";
           *target = 0;
           return lego_write(store, target, left->c_str());
         }},
        {"new record of three blocks", [](LEGO *store, uint32_t *target, std::string *left) {
           *left = "n:" + text('n', 40);
           *target = 0;
           return lego_write(store, target, left->c_str());
         }},
        {"one block rewritten as one", rewrite(7, "d:D")},
        {"one block rewritten as three", rewrite(7, "d:" + text('D', 40))},
        {"three blocks rewritten as one", rewrite(4, "c:C")},
        {"three blocks rewritten as three", rewrite(4, "c:" + text('C', 38))},
        {"two blocks rewritten as four", rewrite(1, "a:" + text('A', 50))},
        {"delete of three blocks", [](LEGO *store, uint32_t *target, std::string *left) {
           *target = 4;
           left->clear();
           return lego_delete(store, 4);
         }},
        {"delete of one block", [](LEGO *store, uint32_t *target, std::string *left) {
           *target = 8;
           left->clear();
           return lego_delete(store, 8);
         }},
        // In a session the first block of a record of several blocks that replaces another waits
        // for one sync, and new records at the end are gathered.
        {"three blocks rewritten as three in a session", in_session(rewrite(4, "c:" + text('S', 38)))},
        {"one block rewritten as three in a session", in_session(rewrite(7, "d:" + text('S', 40)))},
        {"new record of three blocks in a session", in_session([](LEGO *store, uint32_t *target, std::string *left) {
           *left = "n:" + text('s', 40);
           *target = 0;
           return lego_write(store, target, left->c_str());
         })},
    };
  }

  // Opens the file at `path` for writing (which reclaims what a crash left), and checks that
  // every record of `model` reads back as it was, except `target`, which may hold `before`
  // (its version before the operation, empty when there was none) or `after`. The file is
  // then sound, and the store takes a new record without touching the others.
  void expect_recovered(const std::string &path, const Model &model, uint32_t target, const std::string &before,
                        const std::string &after) {
    uint32_t size = 16;
    LEGO *store = lego_new(path.c_str(), kSignature, &size, unpack_text, pack_text, release_text);
    ASSERT_NE(store, nullptr);
    LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
    ASSERT_NE(index, nullptr);
    size_t records = 0;
    for (const auto &[bid, record] : model) {
      if (bid == target) continue;
      EXPECT_EQ(read(store, bid), record) << "bid " << bid;
      ++records;
    }
    if (target) {
      const std::string found = read(store, target);
      const std::string was = before.empty() ? "<null>" : before;
      const std::string now = after.empty() ? "<null>" : after;
      EXPECT_TRUE(found == was || found == now) << "bid " << target << " reads " << found.substr(0, 20);
      if (found != "<null>") ++records;
    }
    // One index entry per readable record: nothing stored twice.
    size_t entries = 0;
    LEGO_CURSOR cursor{};
    for (uint32_t bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_FIRST); bid;
         bid = lego_match_index(index, &cursor, nullptr, nullptr, LEGO_NEXT))
      ++entries;
    EXPECT_EQ(entries, records);
    uint32_t fresh = 0;
    EXPECT_EQ(lego_write(store, &fresh, ("z:" + text('z', 30)).c_str()) & 0xFF, 0xFF);
    EXPECT_EQ(read(store, fresh), "z:" + text('z', 30));
    lego_free(store);
    LEGO_CHECK_REPORT report{};
    EXPECT_EQ(lego_check(path.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1)
        << report.problems << " problems";
    EXPECT_EQ(report.records, records + 1);
  }

  // The number of block writes the operation makes.
  int count_writes(const Operation &op) {
    std::remove(path_.c_str());
    LEGO *store = open(16);
    EXPECT_NE(store, nullptr);
    populate(store);
    Faults::arm(Faults::kNone, 0, 0, path_);
    uint32_t target;
    std::string left;
    op.run(store, &target, &left);
    Faults::disarm();
    close(store);
    return Faults::writes;
  }

  const std::string a_ = "a:" + text('a', 20), c_ = "c:" + text('c', 40), d_ = "d:d", e_ = "e:e";
};

TEST_F(FailingIo, KillAtAnyWriteLosesNoRecord) {
  for (const Operation &op : operations()) {
    const int writes = count_writes(op);
    ASSERT_GT(writes, 0) << op.what;
    for (int n = 1; n <= writes; ++n) {
      for (size_t cut : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(testing::Message() << op.what << ", killed at write " << n << (cut ? " cut at a page" : ""));
        std::remove(path_.c_str());
        LEGO *store = open(16);
        ASSERT_NE(store, nullptr);
        const Model model = populate(store);
        Faults::arm(Faults::kKill, n, cut, path_);
        uint32_t target = 0;
        std::string left;
        op.run(store, &target, &left);
        Faults::disarm();
        close(store);
        if (!Faults::taken) continue;  // the write crossed no page
        const std::string crashed = dir_ + "/crashed.lgo";
        write_file(crashed, Faults::snapshot);
        const auto old = model.find(target);
        expect_recovered(crashed, model, target == 0 ? 3 : target, old == model.end() ? "" : old->second, left);
        std::remove(crashed.c_str());
      }
    }
  }
}

TEST_F(FailingIo, FailedWriteIsReportedAndChangesNothing) {
  for (const Operation &op : operations()) {
    const int writes = count_writes(op);
    for (int n = 1; n <= writes; ++n) {
      for (Faults::Kind kind : {Faults::kRefuse, Faults::kShort}) {
        SCOPED_TRACE(testing::Message() << op.what << ", write " << n << (kind == Faults::kShort ? " cut short" : " refused"));
        std::remove(path_.c_str());
        LEGO *store = open(16);
        ASSERT_NE(store, nullptr);
        LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
        ASSERT_NE(index, nullptr);
        const Model model = populate(store);
        Faults::arm(kind, n, 0, path_);
        uint32_t target = 0;
        std::string left;
        const int result = op.run(store, &target, &left);
        Faults::disarm();
        const auto old = model.find(target);
        const std::string before = old == model.end() ? "<null>" : old->second;
        if (result == 0) {
          // Reported as failed: the operation left nothing of itself.
          EXPECT_EQ(store->error, ENOSPC);
          if (old != model.end()) {
            EXPECT_EQ(read(store, target), before);
          } else {
            LEGO_CURSOR cursor{};
            EXPECT_EQ(lego_find(index, &cursor, "n", 0), 0u);
          }
        } else {
          EXPECT_EQ(read(store, target), left.empty() ? "<null>" : left);
        }
        for (const auto &[bid, record] : model) {
          if (bid != target) {
            EXPECT_EQ(read(store, bid), record) << bid;
          }
        }
        // The store goes on working.
        uint32_t later = 0;
        EXPECT_EQ(lego_write(store, &later, ("l:" + text('l', 30)).c_str()) & 0xFF, 0xFF);
        EXPECT_EQ(read(store, later), "l:" + text('l', 30));
        EXPECT_EQ(lego_delete(store, later) & 0xFF, 0xFF);
        close(store);
        expect_recovered(path_, model, target ? target : 3, old == model.end() ? "" : before,
                         result ? left : (old == model.end() ? "" : before));
      }
    }
  }
}

// A power cut keeps what the last sync put on the disk, and of the writes since then any
// part, in any order: the disk may have taken some and not others. Whatever it kept, every
// record whole before the operation reads back whole, in its old or its new version.
struct DiskLog {
  struct Event {
    bool sync;
    int64_t offset;  // a write's place, or for a truncation (data empty) the new length
    std::vector<unsigned char> data;
    bool truncate;
  };
  static inline std::vector<Event> events;
  static int64_t pwrite(int fd, const void *buffer, size_t size, int64_t offset) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    events.push_back({false, offset, std::vector<unsigned char>(bytes, bytes + size), false});
    return lego_system_calls().pwrite(fd, buffer, size, offset);
  }
  static int sync(int fd) {
    events.push_back({true, 0, {}, false});
    return lego_system_calls().sync(fd);
  }
  static int truncate(int fd, int64_t length) {
    events.push_back({false, length, {}, true});
    return lego_system_calls().truncate(fd, length);
  }
  static void arm() {
    events.clear();
    static LEGO_FILE_CALLS calls = lego_system_calls();
    calls.pwrite = pwrite;
    calls.sync = sync;
    calls.truncate = truncate;
    lego_set_file_calls(&calls);
  }
  static void apply(std::vector<unsigned char> &image, const Event &e) {
    if (e.truncate) {
      image.resize(size_t(e.offset));
      return;
    }
    if (image.size() < size_t(e.offset) + e.data.size()) image.resize(size_t(e.offset) + e.data.size(), 0);
    std::copy(e.data.begin(), e.data.end(), image.begin() + e.offset);
  }
};

TEST_F(FailingIo, PowerCutAtAnyPointLosesNoRecord) {
  for (const Operation &op : operations()) {
    std::remove(path_.c_str());
    LEGO *store = open(16);
    ASSERT_NE(store, nullptr);
    const Model model = populate(store);
    const std::vector<unsigned char> base = file();
    DiskLog::arm();
    uint32_t target = 0;
    std::string left;
    op.run(store, &target, &left);
    Faults::disarm();
    close(store);
    const std::vector<DiskLog::Event> events = DiskLog::events;
    const auto old = model.find(target);
    // A cut after each event: the synced part is on the disk, then any subset of the rest.
    std::vector<unsigned char> durable = base;
    size_t synced = 0;
    for (size_t cut = 0; cut <= events.size(); ++cut) {
      if (cut > 0 && events[cut - 1].sync) {
        for (size_t i = synced; i < cut; ++i)
          if (!events[i].sync) DiskLog::apply(durable, events[i]);
        synced = cut;
      }
      std::vector<size_t> pending;
      for (size_t i = synced; i < cut; ++i)
        if (!events[i].sync) pending.push_back(i);
      ASSERT_LE(pending.size(), 10u) << op.what;
      for (uint32_t subset = 0; subset < (1u << pending.size()); ++subset) {
        SCOPED_TRACE(testing::Message() << op.what << ", power cut after event " << cut << ", kept writes mask " << subset);
        std::vector<unsigned char> image = durable;
        for (size_t k = 0; k < pending.size(); ++k)
          if (subset & (1u << k)) DiskLog::apply(image, events[pending[k]]);
        const std::string crashed = dir_ + "/crashed.lgo";
        write_file(crashed, image);
        expect_recovered(crashed, model, target == 0 ? 3 : target, old == model.end() ? "" : old->second, left);
        std::remove(crashed.c_str());
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(FailingIo, FailedSyncIsReported) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  populate(store);
  Faults::arm(Faults::kSyncFails, 1, 0, path_);
  uint32_t bid = 0;
  EXPECT_EQ(lego_write(store, &bid, "s:s"), 0);
  EXPECT_EQ(store->error, EIO);
  Faults::disarm();
  EXPECT_EQ(lego_sync(store) & 0xFF, 0xFF);
}

TEST_F(FailingIo, StoreThatCannotBeCreatedLeavesNoFile) {
  Faults::arm(Faults::kRefuse, 1, 0, path_);
  uint32_t size = 256;
  int result = 0, error = 0;
  EXPECT_EQ(lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, 0, &result, &error),
            nullptr);
  Faults::disarm();
  EXPECT_EQ(result, LEGO_OPEN_CANNOT_CREATE);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  // An empty file met the same way is left empty, and taken as a new store later.
  write_file(path_, {});
  Faults::arm(Faults::kShort, 1, 0, path_);
  EXPECT_EQ(open(256), nullptr);
  Faults::disarm();
  EXPECT_TRUE(file().empty());
  EXPECT_NE(open(256), nullptr);
  EXPECT_EQ(file().size(), 40u);
}

TEST_F(FailingIo, GatheredRecordsThatCannotReachTheFileAreNamedAndDropped) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  LEGO_INDEX *index = lego_new_index(store, key_of_text, compare_keys, free);
  const Model model = populate(store);
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  write(store, "f:f");  // into the free block 3
  const uint32_t g = write(store, "g:" + text('g', 30));
  const uint32_t h = write(store, "h:h");
  Faults::arm(Faults::kShort, 1, 0, path_);
  std::vector<uint32_t> dropped;
  EXPECT_EQ(lego_flush(
                store, [](void *user, uint32_t bid) { static_cast<std::vector<uint32_t> *>(user)->push_back(bid); },
                &dropped),
            0);
  Faults::disarm();
  EXPECT_EQ(dropped, (std::vector<uint32_t>{g, h}));
  LEGO_CURSOR cursor{};
  EXPECT_EQ(lego_find(index, &cursor, "g", 0), 0u);
  EXPECT_EQ(lego_find(index, &cursor, "h", 0), 0u);
  EXPECT_EQ(lego_find(index, &cursor, "f", 0), 3u);
  EXPECT_EQ(lego_end_session(store) & 0xFF, 0xFF);
  EXPECT_EQ(file().size(), offset_of(16, 9));
  for (const auto &[bid, record] : model) EXPECT_EQ(read(store, bid), record);
  close(store);
  LEGO_CHECK_REPORT report{};
  EXPECT_EQ(lego_check(path_.c_str(), kSignature, unpack_text, release_text, nullptr, nullptr, &report), -1);
}

// What a failed write, a failed sync and a failed end tell: the step, its errno, and what holds.
TEST_F(FailingIo, AFailedSyncIsToldApartFromAFailedWrite) {
  LEGO *store = open(16);
  ASSERT_NE(store, nullptr);
  const uint32_t bid = write(store, "kept");
  Faults::arm(Faults::kSyncFails, 1, 0, path_);
  uint32_t at = bid;
  EXPECT_EQ(lego_write(store, &at, "synced? no"), 0);
  EXPECT_EQ(lego_failed_step(store), LEGO_STEP_SYNC);
  EXPECT_EQ(lego_error(store), EIO);
  EXPECT_EQ(read(store, bid), "synced? no");  // in the file all the same
  Faults::arm(Faults::kRefuse, 1, 0, path_);
  EXPECT_EQ(lego_write(store, &at, "refused"), 0);
  EXPECT_EQ(lego_failed_step(store), LEGO_STEP_WRITE);
  EXPECT_EQ(lego_error(store), ENOSPC);
  EXPECT_EQ(read(store, bid), "synced? no");
  Faults::disarm();
  EXPECT_EQ(lego_write(store, &at, "again") & 0xFF, 0xFF);
  EXPECT_EQ(lego_failed_step(store), LEGO_STEP_NONE);

  // The sync that ends the session when the store is released.
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  write(store, "in the session");
  Faults::arm(Faults::kSyncFails, 1, 0, path_);
  close(store);  // through lego_free: the fixture checks nothing here
  Faults::disarm();
  store = open(16);
  ASSERT_NE(store, nullptr);
  Faults::arm(Faults::kSyncFails, 1, 0, path_);
  ASSERT_EQ(lego_begin_session(store) & 0xFF, 0xFF);
  const uint32_t last = write(store, "once more");
  for (auto it = stores_.begin(); it != stores_.end(); ++it)
    if (*it == store) {
      stores_.erase(it);
      break;
    }
  errno = 0;
  EXPECT_EQ(lego_free(store), 0);
  EXPECT_EQ(errno, EIO);
  Faults::disarm();
  store = open(16);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(read(store, last), "once more");  // written, only not synced
}

TEST_F(FailingIo, AStoreWhoseFolderCannotBeSyncedIsNotCreated) {
  static LEGO_FILE_CALLS calls = lego_system_calls();
  calls.sync_folder = [](int) {
    errno = EIO;
    return -1;
  };
  lego_set_file_calls(&calls);
  int result = 0, error = 0;
  uint32_t size = 16;
  LEGO *store = lego_open(path_.c_str(), kSignature, &size, unpack_text, pack_text, release_text, 0, &result, &error);
  lego_set_file_calls(nullptr);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(result, LEGO_OPEN_CANNOT_CREATE);
  EXPECT_EQ(error, EIO);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace storetest
