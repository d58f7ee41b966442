// The journal of changes to files: its records, reading, appending and bounding.
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "file_calls.h"
#include "settings.h"

namespace {

// Stores batches of file changes as checksummed records after a 16-byte header. Payload and
// PutRegion lay a batch out in bytes, ParsePayload and ParseRegion read the same layout back, and
// ScanFile walks the records until one is not whole. Records with the same batch number belong
// together: Load and LoadNewest join their changes, and one without changes marks the batch
// finished. History caches in index_ where each record lies, so Append can write at the end
// without rereading the file. Append drops the oldest batches when the limit would be passed.
constexpr char kMagic[] = "tuneVox history\n";
constexpr size_t kMagicSize = 16;
static_assert(sizeof kMagic == kMagicSize + 1, "the journal's header is 16 bytes");
constexpr char kRecordMagic[] = "TVHR";
// Record magic (4), payload length (4) and the payload's CRC (4).
constexpr size_t kRecordHeader = 12;
// Held to on both sides: Append refuses a larger payload, and ScanFile takes a larger length for
// the end of the good records.
constexpr uint32_t kMaxPayload = 256u << 20;
// Batch number 8, time 8, op 1, number undone 8, count of changes 4: 29 bytes. A finishing record
// is just this behind its header, 41 bytes in all.
constexpr size_t kBatchHead = 29;
// Kind 1, flags 1, size 8, device 8 and inode 8 make 26, then the old and the new 128-byte tag.
// The two paths follow, each behind a 2-byte length.
constexpr size_t kChangeFixed = 26 + 128 + 128;
constexpr uint64_t kDefaultLimit = 100ull << 20;

std::string SystemError(const std::string &what, int code) { return what + ": " + std::strerror(code); }

// Writes the low `bytes` bytes of the value, highest first: 258 in 2 bytes is 01 02. Higher bits
// are dropped without notice, so the field must be wide enough.
void PutU(std::string &out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The reverse of PutU. It checks no bounds; callers make sure that `bytes` bytes are there.
uint64_t GetU(const unsigned char *in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

uint32_t Crc(const unsigned char *data, size_t size) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

// Below this many bytes the old bytes of a region are kept as they are.
constexpr size_t kCompressFrom = 64;
// Five 8-byte numbers and two 4-byte checksums are 48 bytes; the 49th is the method byte of the
// blob behind them, which ParseBlob reads itself. Hence the "- 1" in ParseRegion.
constexpr size_t kRegionFixed = 49;

// A method byte (1: zlib's compression follows; 0: the bytes as they are), a 4-byte length and
// the bytes.
void PutBlob(std::string &out, const std::string &raw) {
  if (raw.size() >= kCompressFrom) {
    // In: the room in `packed`; out: the bytes used. The buffer is therefore longer than the
    // result, and only its first packed_size bytes are appended.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    // Compression is kept only when it saves bytes. 100 bytes packed to 40 are stored as 1, a
    // length of 40 and 40 bytes; if they packed to 100 or more, or zlib failed, they go out raw
    // with method 0.
    if (compress2(reinterpret_cast<Bytef *>(&packed[0]), &packed_size, reinterpret_cast<const Bytef *>(raw.data()),
                  static_cast<uLong>(raw.size()), 1) == Z_OK &&
        packed_size < raw.size()) {
      PutU(out, 1, 1);
      PutU(out, packed_size, 4);
      out.append(packed, 0, packed_size);
      return;
    }
  }
  PutU(out, 0, 1);
  PutU(out, raw.size(), 4);
  out += raw;
}

// v2_old_bytes is stored for every region, v2_new_bytes only with v2_whole. The reader learns
// which from flag 4 of the change, which Payload writes before the region.
void PutRegion(std::string &out, const FileChange &c) {
  PutU(out, c.v2_old_size, 8);
  PutU(out, c.v2_new_size, 8);
  PutU(out, c.v2_from, 8);
  PutU(out, c.v2_suffix, 8);
  PutU(out, c.v2_new_mid, 8);
  PutU(out, c.v2_old_crc, 4);
  PutU(out, c.v2_new_crc, 4);
  PutBlob(out, c.v2_old_bytes);
  if (c.v2_whole) PutBlob(out, c.v2_new_bytes);
}

// Reads a blob of PutBlob at `p + *at` of at most `most` bytes once expanded; false when its
// bytes are not one.
bool ParseBlob(const unsigned char *p, size_t size, size_t *at, uint64_t most, std::string *out) {
  // `*at` never passes `size`, so the subtraction cannot wrap. Testing `*at + 5 > size` instead
  // would bring in a sum that has to be kept from overflowing.
  if (size - *at < 5) return false;
  const uint8_t method = p[*at];
  const size_t n = GetU(p + *at + 1, 4);
  *at += 5;
  if (size - *at < n || method > 1) return false;
  if (method == 0) {
    if (n > most) return false;
    out->assign(reinterpret_cast<const char *>(p + *at), n);
  } else {
    // The expanded length is not stored, so the buffer takes the largest length allowed.
    // uncompress fails when the data needs more, which enforces `most` for this method too.
    std::string raw(static_cast<size_t>(most), '\0');
    uLongf got = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef *>(&raw[0]), &got, p + *at, static_cast<uLong>(n)) != Z_OK) return false;
    raw.resize(got);
    *out = std::move(raw);
  }
  *at += n;
  return true;
}

// Reads a kTags change's region at `p + *at`; false when its bytes are not one.
bool ParseRegion(const unsigned char *p, size_t size, size_t *at, FileChange *c) {
  if (size - *at < kRegionFixed - 1) return false;
  const unsigned char *r = p + *at;
  c->v2_old_size = GetU(r, 8);
  c->v2_new_size = GetU(r + 8, 8);
  c->v2_from = GetU(r + 16, 8);
  c->v2_suffix = GetU(r + 24, 8);
  c->v2_new_mid = GetU(r + 32, 8);
  c->v2_old_crc = static_cast<uint32_t>(GetU(r + 40, 4));
  c->v2_new_crc = static_cast<uint32_t>(GetU(r + 44, 4));
  *at += kRegionFixed - 1;
  constexpr uint64_t kLimit = 1ull << 28;  // an ID3v2 tag's most (its size has 28 bits)
  // Each number is bounded before the three are added, so the sum stays far below 64 bits. It also
  // caps what ParseBlob may allocate at 256 MiB.
  if (c->v2_old_size > kLimit || c->v2_new_size > kLimit || c->v2_from > kLimit || c->v2_suffix > kLimit ||
      c->v2_new_mid > kLimit || c->v2_from + c->v2_new_mid + c->v2_suffix > c->v2_new_size)
    return false;
  // The length before compression is bounded by the region's.
  if (!ParseBlob(p, size, at, c->v2_old_size, &c->v2_old_bytes)) return false;
  // The kept front, the old bytes and the kept end must fit in the old region: with v2_from 10, 20
  // old bytes and a suffix of 100, v2_old_size must be at least 130.
  if (c->v2_from + c->v2_old_bytes.size() + c->v2_suffix > c->v2_old_size) return false;
  if (c->v2_whole) {
    if (!ParseBlob(p, size, at, c->v2_new_size, &c->v2_new_bytes)) return false;
    // The whole form carries the new middle and the suffix together, so its length must match
    // their sum exactly.
    if (c->v2_new_bytes.size() != c->v2_new_mid + c->v2_suffix) return false;
  }
  return true;
}

// Order and widths here are the file format. ParsePayload reads by fixed offsets, so a field
// changed in one must change in the other, along with kBatchHead or kChangeFixed.
std::string Payload(const HistoryBatch &batch) {
  std::string out;
  PutU(out, batch.id, 8);
  PutU(out, static_cast<uint64_t>(batch.time), 8);
  PutU(out, static_cast<uint8_t>(batch.op), 1);
  PutU(out, batch.undoes, 8);
  PutU(out, batch.changes.size(), 4);
  for (const FileChange &c : batch.changes) {
    PutU(out, static_cast<uint8_t>(c.kind), 1);
    const bool whole = c.kind == ChangeKind::kTags && c.v2_whole;
    // Bit 1: had a tag before; 2: has one after; 4: v2_new_bytes is stored. A change of a tagged
    // file that stays tagged, without the whole form, gives 3.
    PutU(out, (c.had_tag ? 1 : 0) | (c.has_tag ? 2 : 0) | (whole ? 4 : 0), 1);
    PutU(out, c.size_after, 8);
    PutU(out, c.dev, 8);
    PutU(out, c.ino, 8);
    out.append(reinterpret_cast<const char *>(c.old_tag), 128);
    out.append(reinterpret_cast<const char *>(c.new_tag), 128);
    PutU(out, c.path.size(), 2);
    out += c.path;
    PutU(out, c.to.size(), 2);
    out += c.to;
    if (c.kind == ChangeKind::kTags) PutRegion(out, c);
  }
  return out;
}

// The checksum covers the payload only. A wrong length in the header shows up because the CRC is
// then taken over the wrong bytes.
std::string RecordBytes(const HistoryBatch &batch) {
  const std::string payload = Payload(batch);
  std::string out(kRecordMagic, 4);
  PutU(out, payload.size(), 4);
  PutU(out, Crc(reinterpret_cast<const unsigned char *>(payload.data()), payload.size()), 4);
  return out + payload;
}

// Reads a payload; false when its bytes are not one (every length is checked against what is left).
bool ParsePayload(const unsigned char *p, size_t size, HistoryBatch *batch) {
  if (size < kBatchHead) return false;
  batch->id = GetU(p, 8);
  batch->time = static_cast<int64_t>(GetU(p + 8, 8));
  const uint8_t op = p[16];
  if (op < 1 || op > 4) return false;
  batch->op = static_cast<HistoryOp>(op);
  batch->undoes = GetU(p + 17, 8);
  const uint64_t count = GetU(p + 25, 4);
  size_t at = kBatchHead;
  batch->changes.clear();
  // The count is not used to reserve memory. A count larger than the data fails at the first
  // change that is not there.
  for (uint64_t i = 0; i < count; ++i) {
    if (size - at < kChangeFixed + 2) return false;
    FileChange c;
    const uint8_t kind = p[at];
    if (kind < 1 || kind > 7) return false;
    c.kind = static_cast<ChangeKind>(kind);
    c.had_tag = p[at + 1] & 1;
    c.has_tag = p[at + 1] & 2;
    // Must be set before ParseRegion, which decides by it whether a second blob follows.
    c.v2_whole = c.kind == ChangeKind::kTags && (p[at + 1] & 4);
    c.size_after = GetU(p + at + 2, 8);
    c.dev = GetU(p + at + 10, 8);
    c.ino = GetU(p + at + 18, 8);
    std::memcpy(c.old_tag, p + at + 26, 128);
    std::memcpy(c.new_tag, p + at + 154, 128);
    at += kChangeFixed;
    // Path first, then target, as Payload writes them; an unused target is a length of 0.
    for (std::string *text : {&c.path, &c.to}) {
      if (size - at < 2) return false;
      const size_t n = GetU(p + at, 2);
      at += 2;
      if (size - at < n) return false;
      text->assign(reinterpret_cast<const char *>(p + at), n);
      at += n;
    }
    if (c.kind == ChangeKind::kTags && !ParseRegion(p, size, &at, &c)) return false;
    batch->changes.push_back(std::move(c));
  }
  // Leftover bytes make the payload invalid, so a record with a longer layout is refused, not half
  // read.
  return at == size;
}

}  // namespace

// One whole record as found in the file.
struct HistoryFound {
  HistoryBatch batch;
  size_t offset = 0, length = 0;
};

// What the journal's file holds: its whole records and where the last one ends.
struct HistoryScan {
  bool exists = false;
  std::vector<HistoryFound> records;
  // Stays 0 for a missing or empty file or a header cut short, which tells Append to write the
  // header first.
  size_t good_end = 0;   // the end of the last whole record (the header's end when none)
  size_t file_size = 0;
};

namespace {

// A missing file is no error: the status is Ok, `*exists` is false and `*bytes` is untouched.
// Bytes are appended, so the caller passes an empty string.
Status ReadAll(const std::string &path, std::string *bytes, bool *exists) {
  *exists = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", errno));
  }
  *exists = true;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, since close may change errno.
      const int code = errno;
      ::close(fd);
      return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", code));
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return Status::Ok();
}

// With `parse` false only the batch number of each record is read (its checksum still checked).
Status ScanFile(const std::string &path, HistoryScan *scan, bool parse) {
  std::string bytes;
  Status read = ReadAll(path, &bytes, &scan->exists);
  if (!read.ok()) return read;
  scan->file_size = bytes.size();
  scan->good_end = 0;
  if (bytes.empty()) return Status::Ok();  // an empty file: a journal whose creation was cut short
  if (bytes.size() < kMagicSize) {
    if (std::memcmp(bytes.data(), kMagic, bytes.size()) == 0) return Status::Ok();
    return Status::Fail(StatusCode::kFileFailed, "the history file is not a history of this program");
  }
  if (std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
    return Status::Fail(StatusCode::kFileFailed, "the history file is not a history of this program");
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t at = kMagicSize;
  scan->good_end = at;
  while (bytes.size() - at >= kRecordHeader) {
    if (std::memcmp(p + at, kRecordMagic, 4) != 0) break;
    const uint64_t length = GetU(p + at + 4, 4);
    // The loop condition guarantees a full record header, so the subtraction cannot wrap; the
    // length is checked before the CRC reads that many bytes.
    if (length > kMaxPayload || bytes.size() - at - kRecordHeader < length) break;
    if (Crc(p + at + kRecordHeader, length) != GetU(p + at + 8, 4)) break;
    HistoryFound found;
    // Without parsing, a payload must still hold a batch head, so that the 8-byte number read next
    // lies inside it.
    if (parse ? !ParsePayload(p + at + kRecordHeader, length, &found.batch) : length < kBatchHead) break;
    if (!parse) found.batch.id = GetU(p + at + kRecordHeader, 8);
    found.offset = at;
    found.length = kRecordHeader + length;
    scan->records.push_back(std::move(found));
    at += kRecordHeader + length;
    scan->good_end = at;
  }
  return Status::Ok();
}

// An owned descriptor of the seam.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() {
    if (fd_ >= 0) core_file_calls().close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes the kept records to a new file and puts it in place of the journal.
Status Rewrite(const std::string &path, const std::string &bytes) {
  const std::string temp = path + ".new";
  const CoreFileCalls &calls = core_file_calls();
  {
    File file(calls.open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (file.get() < 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
    if (!WriteAllAt(file.get(), bytes.data(), bytes.size(), 0) || calls.sync(file.get()) != 0) {
      const int code = errno;
      calls.unlink(temp.c_str());
      return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", code));
    }
  }
  if (calls.rename(temp.c_str(), path.c_str(), true) != 0) {
    const int code = errno;
    calls.unlink(temp.c_str());
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", code));
  }
  calls.sync_folder(FolderOfPath(path).c_str());
  return Status::Ok();
}

}  // namespace

const char *HistoryOpName(HistoryOp op) {
  switch (op) {
    case HistoryOp::kWrite: return "write";
    case HistoryOp::kMove: return "move";
    case HistoryOp::kDelete: return "delete";
    case HistoryOp::kUndo: return "undo";
  }
  return "unknown";
}

// "music.lgo" gives "music.history"; a name without that ending, such as "music.db", gives
// "music.db.history".
std::string HistoryPathFor(const std::string &store_path) {
  const std::string ending = ".lgo";
  if (store_path.size() > ending.size() &&
      store_path.compare(store_path.size() - ending.size(), ending.size(), ending) == 0)
    return store_path.substr(0, store_path.size() - ending.size()) + ".history";
  return store_path + ".history";
}

// Empty when there is no database or it has no open store.
std::string HistoryPathOf(const ID3DB *db) {
  if (!db || !db->lego) return std::string();
  return HistoryPathFor(lego_path(db->lego));
}

uint64_t HistoryLimit() {
  std::string text;
  if (!ReadSetting(SettingsFile(), "HistoryLimitMB", &text)) return kDefaultLimit;
  char *end = nullptr;
  const unsigned long long mb = std::strtoull(text.c_str(), &end, 10);
  // The whole text must be a number from 1 to 1048576: "200" gives 209715200 bytes, while "", "0",
  // "200 MB" and "-5" (which strtoull wraps to a huge value) give the default. The upper bound
  // also keeps the shift from overflowing.
  if (end == text.c_str() || *end != '\0' || mb == 0 || mb > (1ull << 20)) return kDefaultLimit;
  return mb << 20;
}

// A valid index is used without looking at the file. Append and Clear set it invalid before they
// change the file, so after a failure the next call scans again.
Status History::Indexed() const {
  if (index_.valid) return Status::Ok();
  HistoryScan scan;
  const Status status = ScanFile(path_, &scan, false);
  if (!status.ok()) return status;
  KeepIndexOf(scan);
  return Status::Ok();
}

// Remembers where each record of a read file lies, so that later appends need not read it again.
void History::KeepIndexOf(const HistoryScan &scan) const {
  index_ = Index{};
  index_.valid = true;
  index_.exists = scan.exists;
  index_.good_end = scan.good_end;
  index_.file_size = scan.file_size;
  for (const HistoryFound &found : scan.records) index_.records.push_back({found.batch.id, found.offset, found.length});
}

// Joins the records of each batch, in the order the batches first appear, then works out what is
// undone. The second part needs all batches, since an undo comes after the batch it names.
Status History::Load(std::vector<HistoryBatch> *batches) const {
  batches->clear();
  HistoryScan scan;
  const Status status = ScanFile(path_, &scan, true);
  if (!status.ok()) return status;
  KeepIndexOf(scan);
  // Batch number to position in `*batches`. Positions stay right when the vector grows; pointers
  // would not.
  std::map<uint64_t, size_t> where;
  for (HistoryFound &found : scan.records) {
    auto it = where.find(found.batch.id);
    // Only a later record without changes finishes a batch. An empty first record becomes a batch
    // of its own.
    if (it != where.end() && found.batch.changes.empty()) {
      (*batches)[it->second].finished = true;
      continue;
    }
    if (it == where.end()) {
      where[found.batch.id] = batches->size();
      batches->push_back(std::move(found.batch));
    } else {
      auto &changes = (*batches)[it->second].changes;
      for (FileChange &c : found.batch.changes) changes.push_back(std::move(c));
    }
  }
  std::set<uint64_t> undone;
  // An undo counts only once finished, so a batch whose undo was cut short can still be undone. An
  // `undoes` of 0 names no batch.
  for (const HistoryBatch &b : *batches)
    if (b.op == HistoryOp::kUndo && b.undoes && b.finished) undone.insert(b.undoes);
  for (HistoryBatch &b : *batches) {
    b.undone = undone.count(b.id) != 0;
    // A batch with nothing but kUnlink changes, or with none at all, is not undoable.
    bool any = false;
    for (const FileChange &c : b.changes) any = any || c.kind != ChangeKind::kUnlink;
    b.undoable = !b.undone && any;
  }
  return Status::Ok();
}

// Reads just the newest batch's records, by their places in the index. It does not set `undone` or
// `undoable`, which Load derives from all batches.
Status History::LoadNewest(HistoryBatch *batch) const {
  *batch = HistoryBatch{};
  Status status = Indexed();
  if (!status.ok()) return status;
  uint64_t newest = 0;
  for (const Record &r : index_.records) newest = std::max(newest, r.id);
  // Begin numbers from 1, so 0 means no records: the batch stays empty and the status is Ok.
  if (newest == 0) return Status::Ok();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", errno));
  std::string bytes;
  bool first = true;
  for (const Record &r : index_.records) {
    if (r.id != newest) continue;
    bytes.resize(r.length);
    size_t done = 0;
    while (done < r.length) {
      const ssize_t got = ::pread(fd, &bytes[done], r.length - done, static_cast<off_t>(r.offset + done));
      if (got < 0 && errno == EINTR) continue;
      // An early end of file leaves `done` short, which is reported below as a change of the file.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    HistoryBatch part;
    if (done != r.length ||
        !ParsePayload(reinterpret_cast<const unsigned char *>(bytes.data()) + kRecordHeader, r.length - kRecordHeader,
                      &part)) {
      ::close(fd);
      return Status::Fail(StatusCode::kFileFailed, "cannot read the history: it changed while it was read");
    }
    if (first) {
      *batch = std::move(part);
      first = false;
    } else if (part.changes.empty()) {
      batch->finished = true;
    } else {
      for (FileChange &c : part.changes) batch->changes.push_back(std::move(c));
    }
  }
  ::close(fd);
  return Status::Ok();
}

// Writes nothing: the number is taken only once Append stores a record. Two calls without an
// Append between them give the same number.
Status History::Begin(HistoryOp op, HistoryBatch *batch) const {
  const Status status = Indexed();
  if (!status.ok()) return status;
  uint64_t last = 0;
  for (const Record &r : index_.records) last = std::max(last, r.id);
  *batch = HistoryBatch{};
  batch->id = last + 1;
  batch->time = static_cast<int64_t>(std::time(nullptr));
  batch->op = op;
  return Status::Ok();
}

// The order is: make room, cut off anything past the last whole record, write, sync, then update
// the index.
Status History::Append(const HistoryBatch &batch) {
  const std::string record = RecordBytes(batch);
  if (record.size() - kRecordHeader > kMaxPayload)
    return Status::Fail(StatusCode::kFileFailed, "too many files for one entry of the history");
  Status status = Indexed();
  if (!status.ok()) return status;
  const CoreFileCalls &calls = core_file_calls();

  // With no records there is nothing to drop, so a single record larger than the limit is still
  // written.
  if (index_.good_end + record.size() > limit_ && !index_.records.empty()) {
    // Drop the oldest whole batches: keep the newest ones that fit beside the new record.
    std::map<uint64_t, size_t> sizes;
    // Sizes are summed per batch, because a batch may lie in several records and must go or stay
    // as a whole.
    std::vector<uint64_t> order;  // batches, newest last
    for (const Record &r : index_.records) {
      if (!sizes.count(r.id)) order.push_back(r.id);
      sizes[r.id] += r.length;
    }
    std::set<uint64_t> kept;
    uint64_t total = kMagicSize + record.size();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (*it == batch.id) {  // the batch being added to is never dropped
        kept.insert(*it);
        total += sizes[*it];
        continue;
      }
      // Stops at the first that does not fit instead of trying older, smaller ones, so no gap is
      // left in the middle. With a limit of 1000, batches of 400, 300 and 200 bytes and a new
      // record of 250: 266, then 466, then 766; the 400 would make 1166, so the oldest is dropped.
      if (total + sizes[*it] > limit_) break;
      total += sizes[*it];
      kept.insert(*it);
    }
    std::string bytes(kMagic, kMagicSize);
    std::string all;
    bool exists = false;
    status = ReadAll(path_, &all, &exists);
    if (!status.ok()) return status;
    std::vector<Record> records;
    for (const Record &r : index_.records)
      if (kept.count(r.id) && r.offset + r.length <= all.size()) {
        // Must come before the append: the size of `bytes` is the record's offset in the new file.
        records.push_back({r.id, bytes.size(), r.length});
        bytes.append(all, r.offset, r.length);
      }
    index_.valid = false;
    status = Rewrite(path_, bytes);
    if (!status.ok()) return status;
    index_.valid = true;
    index_.exists = true;
    index_.good_end = index_.file_size = bytes.size();
    index_.records = std::move(records);
  }

  File file(calls.open(path_.c_str(), O_RDWR | O_CREAT, 0644));
  if (file.get() < 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
  // Taken before index_.exists is set below; a new file also needs its folder synced for its name
  // to last.
  const bool created = !index_.exists;
  index_.valid = false;  // until the record is in place
  size_t at = index_.good_end;
  if (at < kMagicSize) {
    // A new journal (or one whose header a crash cut short): the header first.
    if (!WriteAllAt(file.get(), kMagic, kMagicSize, 0))
      return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
    at = kMagicSize;
  }
  // Removes a torn record's remains first. Otherwise a shorter new record would leave part of them
  // behind it.
  if (index_.file_size > at && calls.truncate(file.get(), static_cast<off_t>(at)) != 0)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
  if (!WriteAllAt(file.get(), record.data(), record.size(), static_cast<off_t>(at)) || calls.sync(file.get()) != 0) {
    const int code = errno;
    calls.truncate(file.get(), static_cast<off_t>(at));  // a cut record would be ignored anyway
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", code));
  }
  if (created && calls.sync_folder(FolderOfPath(path_).c_str()) != 0)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
  index_.valid = true;
  index_.exists = true;
  index_.records.push_back({batch.id, at, record.size()});
  index_.good_end = index_.file_size = at + record.size();
  return Status::Ok();
}

// Stores the batch's head without changes, which Load and LoadNewest take as the end of a batch
// already recorded. Being an Append, it too can drop old batches.
Status History::Finish(const HistoryBatch &batch, bool /*changed_any*/) {
  HistoryBatch end = batch;
  end.changes.clear();
  return Append(end);
}

// A journal that is already gone counts as cleared. Numbering then starts again at 1, as Begin
// finds no records.
Status History::Clear() {
  index_.valid = false;
  if (core_file_calls().unlink(path_.c_str()) != 0 && errno != ENOENT)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot clear the history", errno));
  core_file_calls().sync_folder(FolderOfPath(path_).c_str());
  return Status::Ok();
}
