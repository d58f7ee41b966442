// The journal of changes to files: its records, reading, appending, bounding and repair.
#include "history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "file_calls.h"
#include "settings.h"

namespace {

constexpr char kMagic[] = "tuneVox history\n";
constexpr size_t kMagicSize = 16;
static_assert(sizeof kMagic == kMagicSize + 1, "the journal's header is 16 bytes");
constexpr char kRecordMagic[] = "TVHR";
constexpr size_t kRecordHeader = 12;
constexpr uint32_t kMaxPayload = 256u << 20;
constexpr size_t kBatchHead = 29;
constexpr size_t kChangeFixed = 26 + 128 + 128;
constexpr uint64_t kDefaultLimit = 100ull << 20;

std::string SystemError(const std::string &what, int code) { return what + ": " + std::strerror(code); }

void PutU(std::string &out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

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
constexpr size_t kRegionFixed = 49;

// A method byte (1: zlib's compression follows; 0: the bytes as they are), a 4-byte length and
// the bytes.
void PutBlob(std::string &out, const std::string &raw) {
  if (raw.size() >= kCompressFrom) {
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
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
  if (size - *at < 5) return false;
  const uint8_t method = p[*at];
  const size_t n = GetU(p + *at + 1, 4);
  *at += 5;
  if (size - *at < n || method > 1) return false;
  if (method == 0) {
    if (n > most) return false;
    out->assign(reinterpret_cast<const char *>(p + *at), n);
  } else {
    std::string raw(static_cast<size_t>(most), '\0');
    uLongf got = static_cast<uLongf>(raw.size());
    if (uncompress(reinterpret_cast<Bytef *>(&raw[0]), &got, p + *at, static_cast<uLong>(n)) != Z_OK) return false;
    raw.resize(got);
    raw.shrink_to_fit();  // a change keeps its bytes, not the region's whole length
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
  if (c->v2_old_size > kLimit || c->v2_new_size > kLimit || c->v2_from > kLimit || c->v2_suffix > kLimit ||
      c->v2_new_mid > kLimit || c->v2_from + c->v2_new_mid + c->v2_suffix > c->v2_new_size)
    return false;
  // The length before compression is bounded by the region's.
  if (!ParseBlob(p, size, at, c->v2_old_size, &c->v2_old_bytes)) return false;
  if (c->v2_from + c->v2_old_bytes.size() + c->v2_suffix > c->v2_old_size) return false;
  if (c->v2_whole) {
    if (!ParseBlob(p, size, at, c->v2_new_size, &c->v2_new_bytes)) return false;
    if (c->v2_new_bytes.size() != c->v2_new_mid + c->v2_suffix) return false;
  }
  return true;
}

void PutAudio(std::string &out, const FileChange &c) {
  PutU(out, c.audio_old_size, 8);
  PutU(out, c.audio_old_crc, 4);
  PutU(out, c.audio_new_crc, 4);
  PutU(out, c.audio_edits.size(), 4);
  for (const FileChange::AudioEdit &e : c.audio_edits) {
    PutU(out, e.pos, 8);
    PutBlob(out, e.old_bytes);
    PutBlob(out, e.new_bytes);
  }
}

// The most bytes a kAudio change's file and places may hold.
constexpr uint64_t kAudioLimit = 1ull << 40;
constexpr uint64_t kAudioPlaceLimit = 1ull << 28;

// Reads a kAudio change's places at `p + *at`; false when its bytes are not one. With `skim`,
// the bytes of each place are passed over (a listing needs none of them).
bool ParseAudio(const unsigned char *p, size_t size, size_t *at, FileChange *c, bool skim) {
  if (size - *at < 20) return false;
  const unsigned char *r = p + *at;
  c->audio_old_size = GetU(r, 8);
  c->audio_old_crc = static_cast<uint32_t>(GetU(r + 8, 4));
  c->audio_new_crc = static_cast<uint32_t>(GetU(r + 12, 4));
  const uint64_t count = GetU(r + 16, 4);
  *at += 20;
  if (c->audio_old_size > kAudioLimit || c->size_after > kAudioLimit) return false;
  uint64_t end = 0, grown = c->audio_old_size;
  for (uint64_t i = 0; i < count; ++i) {
    if (size - *at < 8) return false;
    FileChange::AudioEdit e;
    e.pos = GetU(p + *at, 8);
    *at += 8;
    if (e.pos < end || e.pos > c->audio_old_size) return false;
    // A place's bytes are bounded by the file's length before (old) or after (new).
    const uint64_t most[2] = {std::min(kAudioPlaceLimit, c->audio_old_size - e.pos),
                              std::min(kAudioPlaceLimit, c->size_after)};
    int which = 0;
    for (std::string *bytes : {&e.old_bytes, &e.new_bytes}) {
      const uint64_t bound = most[which++];
      if (skim) {
        if (size - *at < 5 || p[*at] > 1) return false;
        const size_t n = GetU(p + *at + 1, 4);
        *at += 5;
        if (size - *at < n || (p[*at - 5] == 0 && n > bound)) return false;
        *at += n;
      } else if (!ParseBlob(p, size, at, bound, bytes)) {
        return false;
      }
    }
    if (!skim) {
      if (e.pos + e.old_bytes.size() > c->audio_old_size) return false;
      end = e.pos + e.old_bytes.size();
      grown = grown - e.old_bytes.size() + e.new_bytes.size();
      c->audio_edits.push_back(std::move(e));
    } else {
      end = e.pos;
    }
  }
  return skim || grown == c->size_after;
}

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
    if (c.kind == ChangeKind::kAudio) PutAudio(out, c);
  }
  return out;
}

std::string RecordBytes(const HistoryBatch &batch) {
  const std::string payload = Payload(batch);
  std::string out(kRecordMagic, 4);
  PutU(out, payload.size(), 4);
  PutU(out, Crc(reinterpret_cast<const unsigned char *>(payload.data()), payload.size()), 4);
  return out + payload;
}

// Reads a payload's head (number, time, operation, the batch it undoes) and its count of
// changes; false when it is not one. `*at` is where the first change begins.
bool ParseBatchHead(const unsigned char *p, size_t size, HistoryBatch *batch, uint64_t *count, size_t *at) {
  if (size < kBatchHead) return false;
  batch->id = GetU(p, 8);
  batch->time = static_cast<int64_t>(GetU(p + 8, 8));
  const uint8_t op = p[16];
  if (op < 1 || op > 5) return false;
  batch->op = static_cast<HistoryOp>(op);
  batch->undoes = GetU(p + 17, 8);
  *count = GetU(p + 25, 4);
  *at = kBatchHead;
  batch->changes.clear();
  return true;
}

// Reads a change's fixed part and its two paths at `p + *at` (the kTags region follows them);
// false when its bytes are not one.
bool ParseChangeHead(const unsigned char *p, size_t size, size_t &at, FileChange &c) {
  if (size - at < kChangeFixed + 2) return false;
  const uint8_t kind = p[at];
  if (kind < 1 || kind > 8) return false;
  c.kind = static_cast<ChangeKind>(kind);
  c.had_tag = p[at + 1] & 1;
  c.has_tag = p[at + 1] & 2;
  c.v2_whole = c.kind == ChangeKind::kTags && (p[at + 1] & 4);
  c.size_after = GetU(p + at + 2, 8);
  c.dev = GetU(p + at + 10, 8);
  c.ino = GetU(p + at + 18, 8);
  std::memcpy(c.old_tag, p + at + 26, 128);
  std::memcpy(c.new_tag, p + at + 154, 128);
  at += kChangeFixed;
  for (std::string *text : {&c.path, &c.to}) {
    if (size - at < 2) return false;
    const size_t n = GetU(p + at, 2);
    at += 2;
    if (size - at < n) return false;
    text->assign(reinterpret_cast<const char *>(p + at), n);
    at += n;
  }
  return true;
}

// Reads a payload; false when its bytes are not one (every length is checked against what is left).
bool ParsePayload(const unsigned char *p, size_t size, HistoryBatch *batch) {
  uint64_t count = 0;
  size_t at = 0;
  if (!ParseBatchHead(p, size, batch, &count, &at)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    FileChange c;
    if (!ParseChangeHead(p, size, at, c)) return false;
    if (c.kind == ChangeKind::kTags && !ParseRegion(p, size, &at, &c)) return false;
    if (c.kind == ChangeKind::kAudio && !ParseAudio(p, size, &at, &c, false)) return false;
    batch->changes.push_back(std::move(c));
  }
  return at == size;
}


// Reads a payload for a listing as ParsePayload does, but passes over the old bytes of each ID3v2
// region (neither copied nor decompressed: a listing needs none of them), and puts where each
// change lies in the payload into `spans` (when given), so that a whole reading can parse the
// changes one at a time. False when its bytes are not a payload this version reads. It follows
// the layout ParsePayload and ParseRegion read; a change to that layout is a change here too
// (the tests compare what both read of every kind of change).
bool SkimPayload(const unsigned char *p, size_t size, HistoryBatch *batch,
                 std::vector<std::pair<size_t, size_t>> *spans) {
  uint64_t count = 0;
  size_t at = 0;
  if (!ParseBatchHead(p, size, batch, &count, &at)) return false;
  if (spans) spans->clear();
  for (uint64_t i = 0; i < count; ++i) {
    const size_t start = at;
    FileChange c;
    if (!ParseChangeHead(p, size, at, c)) return false;
    if (c.kind == ChangeKind::kTags) {
      if (size - at < kRegionFixed + 4) return false;
      const unsigned char *r = p + at;
      c.v2_old_size = GetU(r, 8);
      c.v2_new_size = GetU(r + 8, 8);
      c.v2_from = GetU(r + 16, 8);
      c.v2_suffix = GetU(r + 24, 8);
      c.v2_new_mid = GetU(r + 32, 8);
      c.v2_old_crc = static_cast<uint32_t>(GetU(r + 40, 4));
      c.v2_new_crc = static_cast<uint32_t>(GetU(r + 44, 4));
      const uint8_t method = r[48];
      const size_t n = GetU(r + 49, 4);
      at += kRegionFixed + 4;
      constexpr uint64_t kLimit = 1ull << 28;
      if (size - at < n || method > 1 || c.v2_old_size > kLimit || c.v2_new_size > kLimit || c.v2_from > kLimit ||
          c.v2_suffix > kLimit || c.v2_new_mid > kLimit || c.v2_from + c.v2_new_mid + c.v2_suffix > c.v2_new_size ||
          (method == 0 && c.v2_from + n + c.v2_suffix > c.v2_old_size))
        return false;
      at += n;
      if (c.v2_whole) {
        // The new bytes (flag bit 2), passed over as the old ones.
        if (size - at < 5 || p[at] > 1) return false;
        const size_t m = GetU(p + at + 1, 4);
        at += 5;
        if (size - at < m || (p[at - 5] == 0 && m != c.v2_new_mid + c.v2_suffix)) return false;
        at += m;
      }
    }
    if (c.kind == ChangeKind::kAudio && !ParseAudio(p, size, &at, &c, true)) return false;
    if (spans) spans->push_back({start, at - start});
    batch->changes.push_back(std::move(c));
  }
  return at == size;
}

// Reads a payload whole. A batch of many files with large tags takes the memory of their old
// bytes, not of their tags: the buffer each compressed region is read back into is cut to its
// bytes before the next (ParseBlob).
bool ParseWhole(const unsigned char *p, size_t size, HistoryBatch *batch) {
  // ParseBlob gives up each buffer a compressed region was read back into before the next.
  return ParsePayload(p, size, batch);
}

// The head of a payload any version writes (number, time, operation, the batch it undoes), for
// a record this version does not understand. The operation is kept as it is.
void ReadHead(const unsigned char *p, HistoryBatch *batch) {
  *batch = HistoryBatch{};
  batch->id = GetU(p, 8);
  batch->time = static_cast<int64_t>(GetU(p + 8, 8));
  batch->op = static_cast<HistoryOp>(p[16]);
  batch->undoes = GetU(p + 17, 8);
}

}  // namespace

// One record that reads, as found in the file.
struct HistoryFound {
  HistoryBatch batch;
  size_t offset = 0, length = 0;
  bool understood = true;  // false: its checksum holds, but this version does not read it
};

// What the journal's file holds: its header, its records that read and its damaged parts.
struct HistoryScan {
  bool exists = false;
  std::string header;  // the header's bytes ("" when the file has none, or one that never reached the disk)
  bool bound = false;
  std::vector<HistoryFound> records;
  std::vector<std::pair<size_t, size_t>> damaged;  // offset and length of each damaged part
  size_t good_end = 0;   // the end of the last record that reads (the header's end when none)
  size_t file_size = 0;
  size_t tail = 0;       // bytes after good_end that hold no record that reads
};

namespace {

constexpr char kStoreMagic[] = "TVHS";
constexpr size_t kFactsHead = 12;
constexpr size_t kFactsSize = 24;
constexpr size_t kMostFacts = 4096;  // a later version may keep more facts after these
constexpr uint64_t kChangedNothing = ~0ull;  // a finishing record's "undoes": no file changed
constexpr uint64_t kLastNumber = ~0ull;
constexpr size_t kPiece = 1 << 20;  // the most read at once, but for a record's payload

const char kNoMemory[] = "not enough memory to read the history";
const char kDamagedHeader[] =
    "the history file's header is damaged: tunevox-cli history --repair keeps every record that reads, "
    "tunevox-cli history --clear empties it";
const char kForeign[] = "the history file is not a history of this program";
const char kOtherStore[] =
    "the history file belongs to another database (it was made beside another store file): "
    "tunevox-cli history --clear empties it";

// The facts of the store file a journal is bound to (see history.h).
struct StoreFacts {
  uint64_t ino = 0, birth = 0, dev = 0;
};

bool FactsOf(const std::string &store, StoreFacts *facts) {
  struct statx sx;
  if (store.empty() || ::statx(AT_FDCWD, store.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  facts->ino = sx.stx_ino;
  facts->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  facts->birth = (sx.stx_mask & STATX_BTIME)
                     ? static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000ull + sx.stx_btime.tv_nsec
                     : 0;
  return true;
}

bool SameStore(const StoreFacts &bound, const StoreFacts &now) {
  if (bound.ino != now.ino || bound.birth != now.birth) return false;
  return bound.birth != 0 || bound.dev == now.dev;
}

// The header of a journal: the magic, then the store's facts when there are any.
std::string HeaderBytes(const StoreFacts *facts) {
  std::string out(kMagic, kMagicSize);
  if (!facts) return out;
  std::string f;
  PutU(f, facts->ino, 8);
  PutU(f, facts->birth, 8);
  PutU(f, facts->dev, 8);
  out.append(kStoreMagic, 4);
  PutU(out, f.size(), 4);
  PutU(out, Crc(reinterpret_cast<const unsigned char *>(f.data()), f.size()), 4);
  return out + f;
}

// Reads a file through one buffer: any bytes of it at hand, for the memory of the largest piece
// asked for (a piece of kPiece bytes, or one record's payload), never of the whole file.
class Window {
 public:
  Window(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t size() const { return size_; }
  int error() const { return error_; }

  // The `n` bytes at `at`, or null when the file ends before them (or they cannot be read:
  // error() says why).
  const unsigned char *Get(uint64_t at, size_t n) {
    if (at > size_ || n > size_ - at) return nullptr;
    if (at >= start_ && at - start_ <= have_ && n <= have_ - (at - start_))
      return reinterpret_cast<const unsigned char *>(buffer_.data()) + (at - start_);
    const size_t want = static_cast<size_t>(std::max<uint64_t>(n, std::min<uint64_t>(kPiece, size_ - at)));
    if (buffer_.size() < want || buffer_.size() > 2 * std::max(want, kPiece)) buffer_.assign(want, '\0');
    start_ = at;
    have_ = 0;
    while (have_ < want) {
      const ssize_t got = ::pread(fd_, &buffer_[have_], want - have_, static_cast<off_t>(at + have_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = errno;
      if (got <= 0) break;
      have_ += static_cast<size_t>(got);
    }
    if (have_ < n) {
      if (!error_) error_ = EIO;  // the file shrank while it was read
      return nullptr;
    }
    return reinterpret_cast<const unsigned char *>(buffer_.data());
  }

 private:
  int fd_;
  uint64_t size_;
  std::string buffer_;
  uint64_t start_ = 0;
  size_t have_ = 0;
  int error_ = 0;
};

// Whether a record that reads begins at `at`: "TVHR", a payload of a batch head at least that
// ends within the file and the limit, and a good checksum. Its payload's length into *length.
bool RecordAt(Window &w, uint64_t at, uint32_t *length) {
  const unsigned char *h = w.Get(at, kRecordHeader);
  if (!h || std::memcmp(h, kRecordMagic, 4) != 0) return false;
  const uint64_t n = GetU(h + 4, 4);
  const uint32_t crc = static_cast<uint32_t>(GetU(h + 8, 4));
  if (n < kBatchHead || n > kMaxPayload || w.size() - at - kRecordHeader < n) return false;
  uLong sum = crc32(0L, Z_NULL, 0);
  for (uint64_t done = 0; done < n;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, n - done));
    const unsigned char *p = w.Get(at + kRecordHeader + done, piece);
    if (!p) return false;
    sum = crc32(sum, p, static_cast<uInt>(piece));
    done += piece;
  }
  if (static_cast<uint32_t>(sum) != crc) return false;
  *length = static_cast<uint32_t>(n);
  return true;
}

// The offset of the first record that reads at or after `from` (the file's size when none does).
uint64_t NextRecord(Window &w, uint64_t from) {
  const uint64_t size = w.size();
  uint64_t at = from;
  while (at < size && size - at >= kRecordHeader + kBatchHead) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPiece, size - at));
    const unsigned char *p = w.Get(at, piece);
    if (!p) return size;
    const void *hit = memmem(p, piece, kRecordMagic, 4);
    if (!hit) {
      at += piece > 3 ? piece - 3 : piece;
      continue;
    }
    const uint64_t found = at + static_cast<uint64_t>(static_cast<const unsigned char *>(hit) - p);
    uint32_t length = 0;
    if (RecordAt(w, found, &length)) return found;
    at = found + 1;
  }
  return size;
}

// How a reading takes each record: its number alone, whole, or as a listing shows it.
enum class Reading { kNumbers, kWhole, kListing };

// The reading of the journal's file. A damaged header fails (kDamagedHeader) unless `repairing`:
// the records are then looked for after it.
Status ScanFile(const std::string &path, const std::string &store, Reading reading, bool repairing,
                HistoryScan *scan) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", errno));
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", errno));
  scan->exists = true;
  scan->file_size = static_cast<size_t>(st.st_size);
  Window w(fd, static_cast<uint64_t>(st.st_size));
  const uint64_t size = w.size();
  const auto read_error = [&w]() {
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", w.error()));
  };

  // The header.
  uint64_t at = 0;
  if (size > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kMagicSize));
    const unsigned char *h = w.Get(0, n);
    if (!h) return read_error();
    size_t same = 0;
    while (same < n && h[same] == static_cast<unsigned char>(kMagic[same])) ++same;
    bool damaged = false;
    if (same == kMagicSize) {
      at = kMagicSize;
      const unsigned char *f = size - at >= kFactsHead ? w.Get(at, kFactsHead) : nullptr;
      if (f && std::memcmp(f, kStoreMagic, 4) == 0) {
        const uint64_t length = GetU(f + 4, 4);
        const uint32_t crc = static_cast<uint32_t>(GetU(f + 8, 4));
        const unsigned char *facts = length >= kFactsSize && length <= kMostFacts && size - at - kFactsHead >= length
                                         ? w.Get(at + kFactsHead, static_cast<size_t>(length))
                                         : nullptr;
        if (!facts && w.error()) return read_error();
        if (facts && Crc(facts, static_cast<size_t>(length)) == crc) {
          StoreFacts bound;
          bound.ino = GetU(facts, 8);
          bound.birth = GetU(facts + 8, 8);
          bound.dev = GetU(facts + 16, 8);
          StoreFacts now;
          if (FactsOf(store, &now) && !SameStore(bound, now)) return Status::Fail(StatusCode::kFileFailed, kOtherStore);
          scan->bound = true;
          at += kFactsHead + length;
        } else {
          damaged = true;
        }
      }
      if (!damaged) {
        h = w.Get(0, static_cast<size_t>(at));
        if (!h) return read_error();
        scan->header.assign(reinterpret_cast<const char *>(h), static_cast<size_t>(at));
      }
    } else {
      // Zero bytes after what there is of the magic: a header that never reached the disk.
      bool zeros = true;
      for (size_t i = same; i < n; ++i) zeros = zeros && h[i] == 0;
      const uint64_t first = NextRecord(w, 0);
      if (w.error()) return read_error();
      if (first < size) damaged = true;
      else if (!zeros) return Status::Fail(StatusCode::kFileFailed, kForeign);
      else at = size;  // no record: what the next append writes over
    }
    if (damaged) {
      if (!repairing) return Status::Fail(StatusCode::kFileFailed, kDamagedHeader);
      at = NextRecord(w, 0);
      if (w.error()) return read_error();
    }
  }

  // The records.
  scan->good_end = scan->header.empty() ? 0 : static_cast<size_t>(at);
  while (at < size) {
    uint32_t length = 0;
    if (RecordAt(w, at, &length)) {
      HistoryFound found;
      found.offset = static_cast<size_t>(at);
      found.length = kRecordHeader + length;
      const unsigned char *payload = w.Get(at + kRecordHeader, reading == Reading::kNumbers ? 8 : length);
      if (!payload) return read_error();
      switch (reading) {
        case Reading::kNumbers:
          found.batch.id = GetU(payload, 8);
          break;
        case Reading::kWhole:
          found.understood = ParseWhole(payload, length, &found.batch);
          break;
        case Reading::kListing:
          found.understood = SkimPayload(payload, length, &found.batch, nullptr);
          if (!found.understood) {
            found.understood = ParsePayload(payload, length, &found.batch);
            for (FileChange &c : found.batch.changes) std::string().swap(c.v2_old_bytes);
          }
          break;
      }
      if (!found.understood) ReadHead(payload, &found.batch);
      scan->records.push_back(std::move(found));
      at += kRecordHeader + length;
      scan->good_end = static_cast<size_t>(at);
      continue;
    }
    if (w.error()) return read_error();
    // Damaged: reading goes on at the next record that reads, whatever the damaged one's length
    // says (it may be what is damaged): no record that reads is passed over, and what is
    // appended later cannot change where reading goes on.
    const uint64_t next = NextRecord(w, at + 1);
    if (w.error()) return read_error();
    if (next >= size) break;
    scan->damaged.push_back({static_cast<size_t>(at), static_cast<size_t>(next - at)});
    at = next;
  }
  scan->tail = scan->file_size - std::min(scan->file_size, scan->good_end);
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

// A piece of the journal's file to keep: `length` bytes from `offset`.
struct Piece {
  size_t offset, length;
};

// Writes `header` and then the pieces of the journal's file, in their order, to a new file and
// puts it in place of the journal: synced, renamed over it, its folder synced. The journal is
// read a piece of kPiece bytes at a time.
Status Rewrite(const std::string &path, const std::string &header, const std::vector<Piece> &pieces) {
  const std::string temp = path + ".new";
  const CoreFileCalls &calls = core_file_calls();
  const int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (old < 0 && !pieces.empty())
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", errno));
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{old};
  {
    File file(calls.open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (file.get() < 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
    const auto fail = [&](const char *what, int code) {
      calls.unlink(temp.c_str());
      return Status::Fail(StatusCode::kFileFailed, SystemError(what, code));
    };
    if (!WriteAllAt(file.get(), header.data(), header.size(), 0)) return fail("cannot write the history", errno);
    off_t to = static_cast<off_t>(header.size());
    std::string buffer;
    for (const Piece &piece : pieces) {
      for (size_t done = 0; done < piece.length;) {
        const size_t n = std::min(kPiece, piece.length - done);
        buffer.resize(n);
        const ssize_t got = ::pread(old, &buffer[0], n, static_cast<off_t>(piece.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return fail("cannot read the history", got < 0 ? errno : EIO);
        if (!WriteAllAt(file.get(), buffer.data(), static_cast<size_t>(got), to))
          return fail("cannot write the history", errno);
        to += got;
        done += static_cast<size_t>(got);
      }
    }
    if (calls.sync(file.get()) != 0) return fail("cannot write the history", errno);
  }
  if (calls.rename(temp.c_str(), path.c_str(), true) != 0) {
    const int code = errno;
    calls.unlink(temp.c_str());
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", code));
  }
  calls.sync_folder(FolderOfPath(path).c_str());
  return Status::Ok();
}

// Runs `body`, saying a lack of memory as a failure.
template <class Body>
Status Guarded(const char *what, Body &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return Status::Fail(StatusCode::kFileFailed, what);
  } catch (const std::length_error &) {
    return Status::Fail(StatusCode::kFileFailed, what);
  }
}

}  // namespace

const char *HistoryOpName(HistoryOp op) {
  switch (op) {
    case HistoryOp::kWrite: return "write";
    case HistoryOp::kMove: return "move";
    case HistoryOp::kDelete: return "delete";
    case HistoryOp::kUndo: return "undo";
    case HistoryOp::kRepair: return "repair";
  }
  return "unknown";
}

const char *ChangeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kTag: return "tag";
    case ChangeKind::kMove: return "move";
    case ChangeKind::kTrash: return "trash";
    case ChangeKind::kRestore: return "restore";
    case ChangeKind::kReplace: return "replace";
    case ChangeKind::kUnlink: return "unlink";
    case ChangeKind::kTags: return "tags";
    case ChangeKind::kAudio: return "audio";
  }
  return "unknown";
}

std::string HistoryPathFor(const std::string &store_path) {
  const std::string ending = ".lgo";
  if (store_path.size() > ending.size() &&
      store_path.compare(store_path.size() - ending.size(), ending.size(), ending) == 0)
    return store_path.substr(0, store_path.size() - ending.size()) + ".history";
  return store_path + ".history";
}

HistoryPlace HistoryPathOf(const ID3DB *db) {
  if (!db || !db->lego) return HistoryPlace{};
  const std::string store = lego_path(db->lego);
  return HistoryPlace{HistoryPathFor(store), store};
}

uint64_t HistoryLimit() {
  std::string text;
  if (!ReadSetting(SettingsFile(), "HistoryLimitMB", &text)) return kDefaultLimit;
  char *end = nullptr;
  const unsigned long long mb = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || mb == 0 || mb > (1ull << 20)) return kDefaultLimit;
  return mb << 20;
}

Status History::Indexed() const {
  if (index_.valid) return Status::Ok();
  HistoryScan scan;
  const Status status = ScanFile(path_, store_, Reading::kNumbers, false, &scan);
  if (!status.ok()) return status;
  KeepIndexOf(scan);
  return Status::Ok();
}

// Remembers where each record of a read file lies, so that later appends need not read it again.
void History::KeepIndexOf(const HistoryScan &scan) const {
  index_ = Index{};
  index_.exists = scan.exists;
  index_.header = scan.header;
  index_.bound = scan.bound;
  index_.good_end = scan.good_end;
  index_.file_size = scan.file_size;
  for (const HistoryFound &found : scan.records) index_.records.push_back({found.batch.id, found.offset, found.length});
  index_.damaged = scan.damaged;
  index_.valid = true;
}

bool History::Revivable(size_t appended) const {
  if (index_.damaged.empty()) return false;
  constexpr size_t kMostRead = 64u << 20;  // past this much damage, taken as revivable
  size_t total = 0;
  for (const auto &part : index_.damaged) total += part.second;
  if (total > kMostRead) return true;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool revivable = false;
  std::string bytes;
  for (const auto &part : index_.damaged) {
    if (part.first >= index_.good_end || revivable) continue;
    bytes.assign(part.second, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, &bytes[got], bytes.size() - got, static_cast<off_t>(part.first + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < bytes.size()) {
      revivable = true;
      break;
    }
    for (size_t at = bytes.find(kRecordMagic); at != std::string::npos; at = bytes.find(kRecordMagic, at + 1)) {
      const size_t o = part.first + at;
      uint64_t length = 0;
      if (at + 8 <= bytes.size()) {
        length = GetU(reinterpret_cast<const unsigned char *>(bytes.data()) + at + 4, 4);
      } else {
        // Its length field runs past the damaged part: read from the file itself.
        unsigned char field[4];
        if (::pread(fd, field, 4, static_cast<off_t>(o + 4)) != 4) {
          revivable = true;
          break;
        }
        length = GetU(field, 4);
      }
      const uint64_t claimed = o + kRecordHeader + length;
      if (length <= kMaxPayload && claimed > index_.good_end && claimed <= index_.good_end + appended) {
        revivable = true;
        break;
      }
    }
  }
  ::close(fd);
  return revivable;
}

Status History::LoadAll(bool listing, std::vector<HistoryBatch> *batches) const {
  batches->clear();
  HistoryScan scan;
  const Status status = ScanFile(path_, store_, listing ? Reading::kListing : Reading::kWhole, false, &scan);
  if (!status.ok()) return status;
  KeepIndexOf(scan);
  // The records and the damaged parts in the order of the file; a batch where its first record is.
  std::map<uint64_t, size_t> where;
  size_t next_damaged = 0;
  const auto damaged_before = [&](size_t offset) {
    for (; next_damaged < scan.damaged.size() && scan.damaged[next_damaged].first < offset; ++next_damaged) {
      HistoryBatch part;
      part.damaged = true;
      part.offset = scan.damaged[next_damaged].first;
      batches->push_back(std::move(part));
    }
  };
  for (HistoryFound &found : scan.records) {
    damaged_before(found.offset);
    auto it = where.find(found.batch.id);
    if (it == where.end()) {
      where[found.batch.id] = batches->size();
      found.batch.newer = !found.understood;
      batches->push_back(std::move(found.batch));
      continue;
    }
    HistoryBatch &b = (*batches)[it->second];
    if (!found.understood) {
      b.newer = true;
      b.changes.clear();
    } else if (b.newer) {
      // A batch a newer version wrote a record of is not read at all.
    } else if (found.batch.changes.empty()) {
      b.finished = true;
      if (found.batch.undoes == kChangedNothing) b.changed_nothing = true;
    } else {
      for (FileChange &c : found.batch.changes) b.changes.push_back(std::move(c));
    }
  }
  damaged_before(~size_t{0});
  for (HistoryBatch &b : *batches)
    if (b.newer) b.changes.clear();
  // An undo counts once finished, when it changed files, and only for an earlier batch.
  std::set<uint64_t> undone;
  for (const HistoryBatch &b : *batches)
    if (!b.damaged && !b.newer && b.op == HistoryOp::kUndo && b.undoes && b.undoes < b.id && b.finished &&
        !b.changed_nothing)
      undone.insert(b.undoes);
  for (HistoryBatch &b : *batches) {
    if (b.damaged || b.newer) continue;
    b.undone = undone.count(b.id) != 0;
    bool any = false;
    for (const FileChange &c : b.changes) any = any || c.kind != ChangeKind::kUnlink;
    b.undoable = !b.undone && any && !b.changed_nothing;
  }
  if (!listing)
    batches->erase(std::remove_if(batches->begin(), batches->end(),
                                  [](const HistoryBatch &b) { return b.damaged || b.newer; }),
                   batches->end());
  return Status::Ok();
}

Status History::Load(std::vector<HistoryBatch> *batches) const {
  return Guarded(kNoMemory, [&] {
    const Status status = LoadAll(false, batches);
    if (!status.ok()) batches->clear();
    return status;
  });
}

Status History::List(std::vector<HistoryBatch> *entries) const {
  return Guarded(kNoMemory, [&] {
    const Status status = LoadAll(true, entries);
    if (!status.ok()) entries->clear();
    return status;
  });
}

Status History::LoadNewest(HistoryBatch *batch) const {
  return Guarded(kNoMemory, [&]() -> Status {
    *batch = HistoryBatch{};
    Status status = Indexed();
    if (!status.ok()) return status;
    uint64_t newest = 0;
    for (const Record &r : index_.records) newest = std::max(newest, r.id);
    if (newest == 0) return Status::Ok();
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot read the history", errno));
    struct FdCloser {
      int fd;
      ~FdCloser() { ::close(fd); }
    } closer{fd};
    Window w(fd, index_.file_size);
    bool first = true;
    for (const Record &r : index_.records) {
      if (r.id != newest) continue;
      uint32_t length = 0;
      const unsigned char *payload = nullptr;
      if (!RecordAt(w, r.offset, &length) || kRecordHeader + length != r.length ||
          !(payload = w.Get(r.offset + kRecordHeader, length)))
        return Status::Fail(StatusCode::kFileFailed, "cannot read the history: it changed while it was read");
      HistoryBatch part;
      if (!ParseWhole(payload, length, &part)) {
        ReadHead(payload, &part);
        part.newer = true;
      }
      if (first) {
        *batch = std::move(part);
        first = false;
      } else if (part.newer) {
        batch->newer = true;
      } else if (part.changes.empty()) {
        batch->finished = true;
        if (part.undoes == kChangedNothing) batch->changed_nothing = true;
      } else {
        for (FileChange &c : part.changes) batch->changes.push_back(std::move(c));
      }
    }
    if (batch->newer) batch->changes.clear();
    return Status::Ok();
  });
}

Status History::Begin(HistoryOp op, HistoryBatch *batch) const {
  return Guarded(kNoMemory, [&]() -> Status {
    const Status status = Indexed();
    if (!status.ok()) return status;
    uint64_t last = 0;
    for (const Record &r : index_.records) last = std::max(last, r.id);
    if (last == kLastNumber)
      return Status::Fail(StatusCode::kFileFailed,
                          "the history has used up its batch numbers: tunevox-cli history --clear starts them again");
    *batch = HistoryBatch{};
    batch->id = last + 1;
    batch->time = static_cast<int64_t>(std::time(nullptr));
    batch->op = op;
    return Status::Ok();
  });
}

Status History::Append(const HistoryBatch &batch) {
  return Guarded("not enough memory to write the history", [&] { return AppendRecord(batch); });
}

Status History::AppendRecord(const HistoryBatch &batch) {
  const std::string record = RecordBytes(batch);
  if (record.size() - kRecordHeader > kMaxPayload)
    return Status::Fail(StatusCode::kFileFailed, "too many files for one entry of the history");
  Status status = Indexed();
  if (!status.ok()) return status;
  const CoreFileCalls &calls = core_file_calls();
  StoreFacts facts;
  const bool know_store = FactsOf(store_, &facts);
  // A journal of an older version is bound to the store now: written again with the facts.
  const bool bind = know_store && !index_.header.empty() && !index_.bound;
  const std::string header = know_store ? HeaderBytes(&facts) : index_.header.empty() ? HeaderBytes(nullptr) : index_.header;
  const size_t body = index_.header.empty() ? 0 : index_.good_end - index_.header.size();
  const bool bounding = header.size() + body + record.size() > limit_ && !index_.records.empty();
  // A damaged part whose record would claim the bytes appended (a hand-made one can be made to
  // read then, and hide the records after it) is left out: the records that read are kept.
  const bool revivable = !bounding && Revivable(record.size());

  if (bounding || bind || revivable) {
    std::vector<Piece> pieces;
    std::vector<Record> records;
    size_t end = header.size();
    if (bounding) {
      // Drop the oldest whole batches: keep the newest ones that fit beside the new record.
      std::map<uint64_t, size_t> sizes;
      std::vector<uint64_t> order;  // batches, newest last
      for (const Record &r : index_.records) {
        if (!sizes.count(r.id)) order.push_back(r.id);
        sizes[r.id] += r.length;
      }
      std::set<uint64_t> kept;
      uint64_t total = header.size() + record.size();
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (*it == batch.id) {  // the batch being added to is never dropped
          kept.insert(*it);
          total += sizes[*it];
          continue;
        }
        if (total + sizes[*it] > limit_) break;
        total += sizes[*it];
        kept.insert(*it);
      }
      for (const Record &r : index_.records)
        if (kept.count(r.id)) {
          pieces.push_back({r.offset, r.length});
          records.push_back({r.id, end, r.length});
          end += r.length;
        }
    } else if (revivable) {
      for (const Record &r : index_.records) {
        pieces.push_back({r.offset, r.length});
        records.push_back({r.id, end, r.length});
        end += r.length;
      }
    } else {
      // Everything up to the end of the last record that reads, damaged parts too, as it is.
      const size_t from = index_.header.size();
      pieces.push_back({from, index_.good_end - from});
      for (const Record &r : index_.records) records.push_back({r.id, r.offset - from + header.size(), r.length});
      end += index_.good_end - from;
    }
    index_.valid = false;
    status = Rewrite(path_, header, pieces);
    if (!status.ok()) return status;
    index_.valid = true;
    index_.exists = true;
    index_.header = header;
    index_.bound = know_store || index_.bound;
    index_.good_end = index_.file_size = end;
    index_.records = std::move(records);
  }

  File file(calls.open(path_.c_str(), O_RDWR | O_CREAT, 0644));
  if (file.get() < 0) return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
  index_.valid = false;  // until the record is in place
  std::string bytes;
  size_t at = index_.good_end;
  const bool fresh = index_.header.empty();
  if (fresh) {
    // A new journal, or one whose header never reached the disk: written from its first byte.
    bytes = header + record;
    at = 0;
  }
  const std::string &out = fresh ? bytes : record;
  if (index_.file_size > at && calls.truncate(file.get(), static_cast<off_t>(at)) != 0)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
  if (!WriteAllAt(file.get(), out.data(), out.size(), static_cast<off_t>(at)) || calls.sync(file.get()) != 0) {
    const int code = errno;
    calls.truncate(file.get(), static_cast<off_t>(at));  // a cut record would be ignored anyway
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", code));
  }
  if (fresh && calls.sync_folder(FolderOfPath(path_).c_str()) != 0)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot write the history", errno));
  if (fresh) {
    index_.header = header;
    index_.bound = know_store;
    at = header.size();
  }
  index_.valid = true;
  index_.exists = true;
  index_.records.push_back({batch.id, at, record.size()});
  index_.good_end = index_.file_size = at + record.size();
  return Status::Ok();
}

Status History::Finish(const HistoryBatch &batch, bool changed_any) {
  HistoryBatch end = batch;
  end.changes.clear();
  if (!changed_any) end.undoes = kChangedNothing;
  return Append(end);
}

Status History::Clear() {
  index_.valid = false;
  if (core_file_calls().unlink(path_.c_str()) != 0 && errno != ENOENT)
    return Status::Fail(StatusCode::kFileFailed, SystemError("cannot clear the history", errno));
  core_file_calls().sync_folder(FolderOfPath(path_).c_str());
  return Status::Ok();
}

Status History::Repair(HistoryRepair *report) {
  *report = HistoryRepair{};
  return Guarded("not enough memory to repair the history", [&]() -> Status {
    index_.valid = false;
    HistoryScan scan;
    const Status status = ScanFile(path_, store_, Reading::kNumbers, true, &scan);
    if (!status.ok()) return status;
    if (!scan.exists) return Status::Ok();
    StoreFacts facts;
    const std::string header = FactsOf(store_, &facts) ? HeaderBytes(&facts)
                               : scan.header.empty()  ? HeaderBytes(nullptr)
                                                      : scan.header;
    std::vector<Piece> pieces;
    for (const HistoryFound &found : scan.records) pieces.push_back({found.offset, found.length});
    report->records = scan.records.size();
    report->damaged = scan.damaged.size() + (scan.tail > 0 ? 1 : 0);
    return Rewrite(path_, header, pieces);
  });
}
