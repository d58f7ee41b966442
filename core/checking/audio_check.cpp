/*
 * Walks the MPEG frames of a list of files on several threads, can have libmpg123 count the frames
 * it decodes, and keeps the outcomes in a checksummed binary file so that an unchanged file need
 * not be read again. CheckAudio loads the kept results, its workers claim paths through an atomic
 * index, and the fresh results are merged and saved after the threads are joined. The workers
 * share the loaded results without a lock, so nothing may be put into them while the workers run.
 * Load and Save have to agree field by field, and the entries stay sorted by (dev, ino) because
 * lookups are binary searches.
 */
#include "audio_check.h"

#include <fcntl.h>
#include <sched.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "bytes.h"
#include "file_seam.h"

namespace {

constexpr char kMagic[] = "tuneVox checks 1";
// Leaves out the string's closing NUL, which is not written to the file.
constexpr size_t kMagicBytes = sizeof kMagic - 1;
static_assert(kMagicBytes == 16, "the layout's first field");
// These bits are stored in the kept file, so giving one another meaning would misread files
// already written.
constexpr uint8_t kFlagFound = 1, kFlagDecoded = 2, kFlagVariable = 4;

// Each byte is xored in before the multiplication, which wraps modulo 2^64. Save and Load must
// compute the same sum, or Load treats the file as damaged.
uint64_t fnv1a(const unsigned char *p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void put8(std::string &b, uint8_t v) { b.push_back(static_cast<char>(v)); }
void put32(std::string &b, uint32_t v) {
  unsigned char x[4];
  bytes_put_be32(x, v);
  b.append(reinterpret_cast<char *>(x), 4);
}
// The high half goes first, which keeps the whole number big-endian and matches the order in which
// Reader::u64 takes the halves.
void put64(std::string &b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v >> 32));
  put32(b, static_cast<uint32_t>(v));
}

// Reads the bytes of a kept file without trusting them: every read is bounded.
class Reader {
 public:
  // Borrows the bytes: they have to outlive the reader.
  Reader(const unsigned char *p, size_t n) : p_(p), n_(n) {}
  // take has already moved at_ past the byte, so the value lies just behind it. The comma
  // expression makes the result true even when the byte read is 0.
  bool u8(uint8_t *v) { return take(1) && (*v = p_[at_ - 1], true); }
  bool u32(uint32_t *v) { return take(4) && (*v = bytes_get_be32(p_ + at_ - 4), true); }
  bool u64(uint64_t *v) {
    uint32_t hi = 0, lo = 0;
    if (!u32(&hi) || !u32(&lo)) return false;
    *v = uint64_t{hi} << 32 | lo;
    return true;
  }
  // The length comes from the file itself. It is checked against the bytes left before the string
  // is assigned, so a huge length fails without a huge allocation.
  bool text(size_t length, std::string *out) {
    if (!take(length)) return false;
    out->assign(reinterpret_cast<const char *>(p_ + at_ - length), length);
    return true;
  }
  bool done() const { return at_ == n_; }

 private:
  // at_ never passes n_, so the subtraction cannot wrap, while at_ + k could. With n_ = 10 and at_
  // = 8, take(4) finds 2 bytes left, returns false and leaves at_ at 8.
  bool take(size_t k) {
    if (n_ - at_ < k) return false;
    at_ += k;
    return true;
  }
  const unsigned char *p_;
  size_t n_, at_ = 0;
};

// Reads exactly size bytes from the start of the file. The buffer is grown but not shrunk, so a
// reused one may be longer than the file: callers must go by size, not by out->size().
bool read_whole(int fd, size_t size, std::vector<unsigned char> *out) {
  const FileCalls &calls = file_calls();
  if (out->size() < size) out->resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = calls.pread(fd, out->data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the file ended before the size fstat gave, which counts as a failure below.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done == size) return true;
  // Reaching the end early sets no errno, so EIO stands in when there is none to report.
  if (errno == 0) errno = EIO;
  return false;
}

bool slurp(const std::string &path, std::vector<unsigned char> *out) {
  const FileCalls &calls = file_calls();
  const int fd = calls.open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = calls.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_whole(fd, static_cast<size_t>(st.st_size), out);
  calls.close(fd);
  // read_whole does not shrink the buffer, and Load finds the checksum by counting back from the
  // end of the vector.
  if (ok) out->resize(static_cast<size_t>(st.st_size));
  return ok;
}

// Leaves path, decoded and kept at their defaults; check_one fills in what applies.
AudioCheck result_of(const MpegWalk &walk) {
  AudioCheck c;
  c.found = walk.found;
  c.variable_rate = walk.variable_rate;
  c.frames = walk.frames;
  c.seconds = walk.seconds;
  c.average_kbps = walk.average_kbps;
  c.problems = walk.problems;
  return c;
}

// The cores this process may run on (taskset, cgroups), not all of the machine's: a thread more
// than cores only takes turns.
unsigned CoresAllowed() {
  // May be 0 when the count is unknown; the affinity mask then decides alone. With 16 cores and a
  // mask of 4 the result is 4, and it is at least 1 when neither source gives a number.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    cores = cores ? std::min(cores, static_cast<unsigned>(CPU_COUNT(&allowed))) : static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, cores);
}

// mpg123_init runs once however many workers arrive together. The flag is set inside call_once and
// read after it, so no other lock is needed.
std::once_flag g_mpg123_once;
bool g_mpg123_ready = false;

}  // namespace

bool AudioCheck::clean() const {
  // all_of is true for an empty list, so found has to be tested separately or a file without
  // frames would pass.
  return status.ok() && found && std::all_of(problems.begin(), problems.end(), [](const MpegProblem &p) { return p.note; });
}

std::string AudioCheckPathFor(const std::string &store_path) {
  std::string path = store_path;
  const std::string suffix = ".lgo";
  // The comparison is strict, so a path that is nothing but ".lgo" keeps its name and becomes
  // ".lgo.checks". Otherwise "music.lgo" gives "music.checks" and "music.db" gives
  // "music.db.checks".
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    path.resize(path.size() - suffix.size());
  return path + ".checks";
}

namespace {

// The bytes of a file in memory as the decoder reads them (its reader of a handle): the end
// of the bytes is the end of the file, so the last frame is decoded too.
struct MemorySource {
  const unsigned char *data;
  size_t size;
  // Stays within 0 to size; memory_read subtracts it from size and relies on that.
  size_t at = 0;
};

// Gives what is left when less than n remains: with size 100 and at 90, a request for 64 returns
// 10. The next call returns 0, which the decoder takes as the end of the file.
ssize_t memory_read(void *handle, void *out, size_t n) {
  auto *m = static_cast<MemorySource *>(handle);
  const size_t k = std::min(n, m->size - m->at);
  std::memcpy(out, m->data + m->at, k);
  m->at += k;
  return static_cast<ssize_t>(k);
}

off_t memory_seek(void *handle, off_t offset, int whence) {
  auto *m = static_cast<MemorySource *>(handle);
  const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(m->at) : static_cast<off_t>(m->size);
  const off_t to = base + offset;
  // Seeking to exactly the end is allowed. A refused seek leaves the position unchanged.
  if (to < 0 || to > static_cast<off_t>(m->size)) return -1;
  m->at = static_cast<size_t>(to);
  return to;
}

}  // namespace

// Decodes frame by frame and throws the sound away. When an error ends the decoding, the count so
// far is returned, so a damaged stream shows up as fewer frames than the walk found; -1 is kept
// for a decoder that did not start or open.
long DecodedFrames(const unsigned char *data, size_t size) {
  std::call_once(g_mpg123_once, [] { g_mpg123_ready = mpg123_init() == MPG123_OK; });
  if (!g_mpg123_ready) return -1;
  int error = 0;
  mpg123_handle *mh = mpg123_new(nullptr, &error);
  if (!mh) return -1;
  // Closes and frees the handle on every return below.
  struct Closer {
    mpg123_handle *h;
    ~Closer() {
      mpg123_close(h);
      mpg123_delete(h);
    }
  } closer{mh};
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Every frame counts: no frame is left out for the encoder's delay and padding.
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  MemorySource source{data, size};
  // No cleanup callback is given, because the source lives on this function's stack and owns
  // nothing.
  if (mpg123_replace_reader_handle(mh, memory_read, memory_seek, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, &source) != MPG123_OK)
    return -1;
  long frames = 0;
  for (;;) {
    off_t num = 0;
    unsigned char *audio = nullptr;
    size_t bytes = 0;
    // MPG123_NEW_FORMAT announces the output format and brings no frame, so the loop goes on
    // without counting it.
    const int r = mpg123_decode_frame(mh, &num, &audio, &bytes);
    if (r == MPG123_OK)
      ++frames;
    else if (r != MPG123_NEW_FORMAT)
      break;  // MPG123_DONE at the end; an error ends the decoding too
  }
  return frames;
}

// Uses the change time rather than the modification time: programs can set the latter back after a
// write, but not the former.
KeptAudioChecks::Key KeptAudioChecks::KeyOf(const struct stat &st) {
  Key k;
  k.dev = static_cast<uint64_t>(st.st_dev);
  k.ino = static_cast<uint64_t>(st.st_ino);
  k.size = static_cast<uint64_t>(st.st_size);
  k.ctime = st.st_ctim.tv_sec;
  k.ctime_ns = static_cast<int32_t>(st.st_ctim.tv_nsec);
  return k;
}

// Entries are built in a local vector and moved in at the very end, so a failure at any point
// leaves the object empty rather than half filled.
bool KeptAudioChecks::Load(const std::string &kept_path) {
  entries_.clear();
  std::vector<unsigned char> bytes;
  // The smallest valid file has 16 bytes of magic, 4 of count and 8 of checksum, 28 in all. This
  // test also keeps the subtractions below from wrapping.
  if (!slurp(kept_path, &bytes) || bytes.size() < kMagicBytes + 12) return false;
  const size_t body = bytes.size() - 8;
  uint64_t sum = 0;
  for (size_t i = 0; i < 8; ++i) sum = sum << 8 | bytes[body + i];
  if (std::memcmp(bytes.data(), kMagic, kMagicBytes) != 0 || sum != fnv1a(bytes.data(), body)) return false;
  Reader r(bytes.data() + kMagicBytes, body - kMagicBytes);
  uint32_t count = 0;
  if (!r.u32(&count)) return false;
  // Nothing is reserved from count: a false count then fails at the first missing field instead of
  // asking for a vast amount of memory.
  std::vector<Entry> entries;
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    uint64_t ctime = 0, micros = 0;
    uint32_t ns = 0, kbps = 0, problems = 0;
    uint8_t flags = 0;
    if (!r.u64(&e.key.dev) || !r.u64(&e.key.ino) || !r.u64(&e.key.size) || !r.u64(&ctime) || !r.u32(&ns) ||
        !r.u8(&flags) || !r.u64(&e.check.frames) || !r.u64(&micros) || !r.u32(&kbps) || !r.u32(&problems))
      return false;
    // Save casts the signed time to unsigned, and the cast back restores it, so times before 1970
    // survive.
    e.key.ctime = static_cast<int64_t>(ctime);
    e.key.ctime_ns = static_cast<int32_t>(ns);
    e.check.found = flags & kFlagFound;
    e.check.decoded = flags & kFlagDecoded;
    e.check.variable_rate = flags & kFlagVariable;
    e.check.seconds = static_cast<double>(micros) / 1e6;
    e.check.average_kbps = kbps;
    for (uint32_t j = 0; j < problems; ++j) {
      uint8_t kind = 0, note = 0;
      MpegProblem p{MpegProblemKind::kJunk, 0, 0, std::string(), false};
      uint32_t length = 0;
      // The kind is tested before it is cast to the enum. kDecode is the upper bound, so a kind
      // added after it would be refused until this test is moved.
      if (!r.u8(&kind) || !r.u8(&note) || !r.u64(&p.begin) || !r.u64(&p.end) || !r.u32(&length) ||
          !r.text(length, &p.detail) || kind > static_cast<uint8_t>(MpegProblemKind::kDecode))
        return false;
      p.kind = static_cast<MpegProblemKind>(kind);
      p.note = note != 0;
      e.check.problems.push_back(std::move(p));
    }
    entries.push_back(std::move(e));
  }
  // Bytes left over mean that the count and the contents disagree, so the whole file is refused.
  if (!r.done()) return false;
  // Find and Put search by this order, so it is established here instead of being taken from the
  // file.
  std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
    return a.key.dev != b.key.dev ? a.key.dev < b.key.dev : a.key.ino < b.key.ino;
  });
  entries_ = std::move(entries);
  return true;
}

// Writes the fields in the order Load reads them. Neither path nor status is written: a result is
// found by its key, and CheckAudio hands over successful ones.
bool KeptAudioChecks::Save(const std::string &kept_path) const {
  std::string bytes(kMagic, kMagicBytes);
  put32(bytes, static_cast<uint32_t>(entries_.size()));
  for (const Entry &e : entries_) {
    put64(bytes, e.key.dev);
    put64(bytes, e.key.ino);
    put64(bytes, e.key.size);
    put64(bytes, static_cast<uint64_t>(e.key.ctime));
    put32(bytes, static_cast<uint32_t>(e.key.ctime_ns));
    put8(bytes, static_cast<uint8_t>((e.check.found ? kFlagFound : 0) | (e.check.decoded ? kFlagDecoded : 0) |
                                     (e.check.variable_rate ? kFlagVariable : 0)));
    put64(bytes, e.check.frames);
    // Stored in whole microseconds, rounded: 1.5 seconds becomes 1500000.
    put64(bytes, static_cast<uint64_t>(std::llround(e.check.seconds * 1e6)));
    put32(bytes, e.check.average_kbps);
    put32(bytes, static_cast<uint32_t>(e.check.problems.size()));
    for (const MpegProblem &p : e.check.problems) {
      put8(bytes, static_cast<uint8_t>(p.kind));
      put8(bytes, p.note ? 1 : 0);
      put64(bytes, p.begin);
      put64(bytes, p.end);
      put32(bytes, static_cast<uint32_t>(p.detail.size()));
      bytes += p.detail;
    }
  }
  // The sum is computed before put64 appends to the string, so it covers everything up to but not
  // including itself.
  put64(bytes, fnv1a(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
  // A new file, synced, renamed over the old one: a reader sees the old results or the new.
  if (!ReplaceFileWhole(kept_path.c_str(), bytes.data(), bytes.size())) return false;
  return true;
}

// Looks up the inode first, then compares size and change time, so a changed file or a reused
// inode number gives null. The pointer goes into entries_ and holds only until the next Load, Put
// or PutAll.
const AudioCheck *KeptAudioChecks::Find(const struct stat &st) const {
  const Key k = KeyOf(st);
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), k, [](const Entry &e, const Key &key) {
    return e.key.dev != key.dev ? e.key.dev < key.dev : e.key.ino < key.ino;
  });
  if (at == entries_.end() || at->key.dev != k.dev || at->key.ino != k.ino) return nullptr;
  if (at->key.size != k.size || at->key.ctime != k.ctime || at->key.ctime_ns != k.ctime_ns) return nullptr;
  return &at->check;
}

const AudioCheck *KeptAudioChecks::FindPath(const std::string &path) const {
  struct stat st {};
  // stat follows symbolic links, so a link finds the result of the file it leads to, as in
  // check_one.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return Find(st);
}

// Sorts once for the whole batch, where calling Put in a loop would shift the vector for every new
// inode.
void KeptAudioChecks::PutAll(const std::vector<std::pair<struct stat, const AudioCheck *>> &checks) {
  if (checks.empty()) return;
  std::vector<Entry> added;
  added.reserve(checks.size());
  for (const auto &c : checks) {
    Entry e;
    e.key = KeyOf(c.first);
    e.check = *c.second;
    // The path and the kept mark belong to one lookup, not to the inode, and check_one sets them
    // anew.
    e.check.path.clear();
    e.check.kept = false;
    added.push_back(std::move(e));
  }
  auto before = [](const Entry &a, const Entry &b) {
    return a.key.dev != b.key.dev ? a.key.dev < b.key.dev : a.key.ino < b.key.ino;
  };
  // One result per inode: what was added comes first among equals and is kept.
  for (Entry &e : entries_) added.push_back(std::move(e));
  // The sort must be stable, since the order among equal keys decides which result wins. Two paths
  // to the same inode in one batch leave the first one given.
  std::stable_sort(added.begin(), added.end(), before);
  entries_.clear();
  // Equal inodes are now neighbours, and before is false for them, so the later ones are dropped.
  for (Entry &e : added)
    if (entries_.empty() || before(entries_.back(), e)) entries_.push_back(std::move(e));
}

void KeptAudioChecks::Put(const struct stat &st, const AudioCheck &check) {
  Entry e;
  e.key = KeyOf(st);
  e.check = check;
  e.check.path.clear();
  e.check.kept = false;
  e.check.status = Status::Ok();
  // Inserting at the lower bound keeps entries_ sorted without sorting again.
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), e.key, [](const Entry &x, const Key &key) {
    return x.key.dev != key.dev ? x.key.dev < key.dev : x.key.ino < key.ino;
  });
  if (at != entries_.end() && at->key.dev == e.key.dev && at->key.ino == e.key.ino)
    *at = std::move(e);
  else
    entries_.insert(at, std::move(e));
}

namespace {

// Checks one file: its kept result when its identity matches, else a walk (and a decoding).
AudioCheck check_one(const std::string &path, bool decode, const KeptAudioChecks &kept, struct stat *identity) {
  AudioCheck out;
  out.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A kept result from a walk alone does not answer a request to decode, so such a file is read
    // again.
    if (const AudioCheck *k = kept.Find(st); k && (k->decoded || !decode)) {
      out = *k;
      out.path = path;
      out.kept = true;
      *identity = st;
      return out;
    }
  }
  const FileCalls &calls = file_calls();
  const int fd = calls.open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    out.status = Status::Fail(StatusCode::kFileFailed, std::string("cannot open the file: ") + std::strerror(errno));
    return out;
  }
  // Each thread reads into its own buffer, kept from file to file (up to a size: a larger
  // file's buffer goes with it).
  constexpr size_t kKeptBuffer = 16 << 20;
  // Saves an allocation for each file of up to 16 MiB. What is left in it from a longer file lies
  // beyond size and must not be looked at.
  thread_local std::vector<unsigned char> kept_buffer;
  std::vector<unsigned char> own;
  // Replaces the identity from the earlier stat with that of the file actually opened, so the
  // result is filed under the file whose bytes were read.
  const bool regular = calls.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<unsigned char> &bytes = regular && static_cast<size_t>(st.st_size) <= kKeptBuffer ? kept_buffer : own;
  const bool read = regular && read_whole(fd, static_cast<size_t>(st.st_size), &bytes);
  // Saved because close may overwrite errno.
  const int error = errno;
  calls.close(fd);
  if (!read) {
    out.status = Status::Fail(StatusCode::kFileFailed, S_ISREG(st.st_mode) ? std::string("cannot read the file: ") + std::strerror(error)
                                                                          : std::string("not a regular file"));
    return out;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  MpegWalk walk;
  mpeg_walk_bytes(bytes.data(), size, &walk, false);
  out = result_of(walk);
  out.path = path;
  if (decode && walk.found) {
    const long decoded = DecodedFrames(bytes.data(), size);
    // When the decoder could not start, decoded stays false, so a later check that asks for
    // decoding tries again instead of taking the kept result.
    if (decoded >= 0) {
      out.decoded = true;
      // With 1000 frames walked and 997 decoded, the problem reads "3 of 1000 frames could not be
      // decoded". Its range is the whole stream, as the count does not tell which frames were
      // lost.
      if (static_cast<uint64_t>(decoded) < walk.frames) {
        const uint64_t lost = walk.frames - static_cast<uint64_t>(decoded);
        out.problems.push_back(MpegProblem{MpegProblemKind::kDecode, walk.stream_begin, walk.stream_end,
                                           std::to_string(lost) + " of " + std::to_string(walk.frames) +
                                               " frames could not be decoded",
                                           false});
      }
    }
  }
  *identity = st;
  return out;
}

}  // namespace

std::vector<AudioCheck> CheckAudio(const std::vector<std::string> &paths, const AudioCheckOptions &options,
                                   const std::string &kept_path, Status *kept_status) {
  KeptAudioChecks kept;
  if (!kept_path.empty()) kept.Load(kept_path);
  std::vector<AudioCheck> results(paths.size());
  std::vector<struct stat> identities(paths.size());
  // Holds char and not bool: vector<bool> packs neighbours into one word, and threads marking
  // different files would then race.
  std::vector<char> checked(paths.size(), 0);
  std::atomic<size_t> next{0}, done{0};
  // Relaxed order is enough, as the flag guards no other data. It is looked at between files, so a
  // file already begun is finished.
  auto stopped = [&] { return options.stop && options.stop->load(std::memory_order_relaxed); };
  auto work = [&] {
    for (;;) {
      if (stopped()) return;
      // Gives each index to one worker, which is why the slots of results, identities and checked
      // can be written without a lock.
      const size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      results[i] = check_one(paths[i], options.decode, kept, &identities[i]);
      checked[i] = 1;
      done.fetch_add(1);
    }
  };
  unsigned threads = options.threads ? options.threads : CoresAllowed();
  // No more threads than files, but at least one for an empty list: 8 cores and 3 paths give 3.
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, paths.size())));
  // Starts at the full count before any thread exists, so the progress loop cannot end while some
  // are still to be started.
  std::atomic<unsigned> running{threads};
  auto worker = [&] {
    work();
    running.fetch_sub(1);
  };
  std::vector<std::thread> pool;
  // With progress to tell, the calling thread tells it while the others check.
  for (unsigned t = options.progress ? 0 : 1; t < threads; ++t) pool.emplace_back(worker);
  if (options.progress) {
    while (running.load() > 0) {
      options.progress(done.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else {
    worker();
  }
  // Joining also makes what the workers wrote visible here, so the plain vectors can be read from
  // now on.
  for (std::thread &t : pool) t.join();
  if (options.progress) options.progress(done.load());
  // Points into results, which must not be resized until PutAll has copied from it.
  std::vector<std::pair<struct stat, const AudioCheck *>> fresh;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (checked[i]) {
      // Failures are not kept, so those files are tried again next time; results that came from
      // the kept file are already there.
      if (results[i].status.ok() && !results[i].kept) fresh.emplace_back(identities[i], &results[i]);
    } else {
      results[i].path = paths[i];
      results[i].status = Status::Fail(StatusCode::kNotFound, "not checked");
    }
  }
  kept.PutAll(fresh);
  // Nothing new: the file stays as it is.
  if (!kept_path.empty() && !fresh.empty()) {
    // Reached only with something new to write; otherwise *kept_status is left as the caller set
    // it.
    const bool saved = kept.Save(kept_path);
    if (kept_status)
      *kept_status = saved ? Status::Ok()
                           : Status::Fail(StatusCode::kFileFailed, "cannot keep the results in " + kept_path + ": " +
                                                                       std::strerror(errno));
  }
  return results;
}
