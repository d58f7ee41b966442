/*
 * Turns a recorded run into the trees a power cut could leave, and writes one out on request. The
 * constructor splits the operations into events, one for each page of a write and one for a
 * truncation; from then on a moment is an event time, the number of events over all files applied
 * so far. Enumerate builds choices, Apply turns a choice into names, folders and contents, and
 * Hash finds the repeats. Materialise writes a model below the root and puts the new inode numbers
 * into its journal. The recording is held by reference and must outlive the object.
 */
#include "crash_states.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

namespace crash {

namespace {

constexpr uint64_t kPage = 4096;
// Larger than the index of an operation, so std::max keeps it and the test against a cut fails: a
// folder that was never synced leaves its name operation not durable.
constexpr size_t kNever = SIZE_MAX;

// The folders whose entries the operation alters, all of which must be synced before it is
// durable. A link alters just the folder of its new name. A rename within one folder lists that
// folder twice, which changes nothing as the constructor takes the maximum.
std::vector<std::string> ChangedFolders(const Op &op) {
  switch (op.kind) {
    case OpKind::kCreate:
    case OpKind::kUnlink:
    case OpKind::kMkdir: return {ParentOf(op.path)};
    case OpKind::kLink: return {ParentOf(op.to)};
    case OpKind::kRename: return {ParentOf(op.path), ParentOf(op.to)};
    default: return {};
  }
}

// Mixes bytes into a running 64-bit FNV-1a hash. The caller sets the starting value and may call
// again to go on with more data.
void Fnv(uint64_t &h, const void *data, size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
}

// Puts a big-endian number together byte by byte, so neither the host's byte order nor the
// alignment of p matters: 00 00 04 B0 gives 1200.
uint32_t Be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const unsigned char *p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }
// Fills from the last byte back with the low eight bits each time, so the most significant byte
// ends up first, as Be64 reads it.
void Put64(unsigned char *p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
void Put32(unsigned char *p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// The changes of one history record's payload (core/history.h) that name a file by its inode
// (sent to the Trash, brought back, replaced, removed) get `map`'s inode; false when the
// payload does not read as the layout says.
template <typename Map>
bool PatchPayload(unsigned char *p, size_t length, const Map &map) {
  // The fixed part takes 29 bytes, and its last four, from byte 25, hold the number of changes.
  if (length < 29) return false;
  const uint32_t count = Be32(p + 25);
  size_t at = 29;
  for (uint32_t i = 0; i < count; ++i) {
    // A change has 282 fixed bytes and two 2-byte lengths, at least 286 in all. at is never past
    // length here, as the end of the loop checks, so the unsigned subtraction cannot wrap.
    if (length - at < 286) return false;
    const unsigned kind = p[at];
    const bool whole_region = kind == 7 && (p[at + 1] & 4);
    // Every change that names a file's identity (the Trash's, and a write's planned file).
    const uint64_t ino = Be64(p + at + 18);
    // A zero names no file and stays zero; map would give it a nonzero number.
    if (ino) Put64(p + at + 18, map(ino));
    at += 282;
    const size_t first = (size_t(p[at]) << 8) | p[at + 1];
    at += 2 + first;
    // at is compared first, because the bytes just skipped may lead past the end and length - at
    // would then wrap to a huge number.
    if (at > length || length - at < 2) return false;
    const size_t second = (size_t(p[at]) << 8) | p[at + 1];
    at += 2 + second;
    if (kind == 7) {
      // 49 fixed bytes and a 4-byte size come before the old bytes, hence 53.
      if (at > length || length - at < 53) return false;
      at += 49;
      const uint32_t z = Be32(p + at);
      at += 4;
      if (length - at < z) return false;
      at += z;
      if (whole_region) {  // the region's new bytes follow its old ones
        if (length - at < 5) return false;
        // One byte precedes the 4-byte size, so the size is read at at + 1 and the two together
        // take 5 bytes. The blobs of kind 8 below have the same form.
        const uint32_t y = Be32(p + at + 1);
        at += 5;
        if (length - at < y) return false;
        at += y;
      }
    }
    if (kind == 8) {  // a repair of the audio: its places, each with its old and new bytes
      if (at > length || length - at < 20) return false;
      const uint32_t places = Be32(p + at + 16);
      at += 20;
      for (uint32_t k = 0; k < places; ++k) {
        if (length - at < 8) return false;
        at += 8;
        for (int blob = 0; blob < 2; ++blob) {
          if (length - at < 5) return false;
          const uint32_t n = Be32(p + at + 1);
          at += 5;
          if (length - at < n) return false;
          at += n;
        }
      }
    }
    // For the kinds without an extra part this is the first check of the second length. It also
    // keeps at within length for the next round.
    if (at > length) return false;
  }
  return true;
}

}  // namespace

CrashStates::CrashStates(const Recording &recording) : rec_(recording) {
  const size_t n = rec_.ops.size();
  of_file_.resize(rec_.file_names.size());
  barriers_.resize(rec_.file_names.size());
  durable_at_.assign(n, kNever);
  for (size_t i = 0; i < n; ++i) {
    // The number of events before operation i. The difference to the next entry is what operation
    // i itself has: none for a name operation or a sync, one for a truncation, one per page for a
    // write.
    first_.push_back(events_.size());
    const Op &op = rec_.ops[i];
    if (op.kind == OpKind::kWrite) {
      const uint64_t end = op.offset + op.bytes.size();
      // A write is cut at page borders, as each page can reach the disk alone. 200 bytes at offset
      // 4000 give 96 bytes at 4000 in page 0 and 104 bytes at 4096 in page 1.
      for (uint64_t page = op.offset / kPage; page * kPage < end; ++page) {
        const uint64_t from = std::max(op.offset, page * kPage), to = std::min(end, (page + 1) * kPage);
        of_file_[static_cast<size_t>(op.file)].push_back(events_.size());
        events_.push_back({i, op.file, false, page, from, 0, op.bytes.substr(from - op.offset, to - from)});
      }
    } else if (op.kind == OpKind::kTruncate) {
      of_file_[static_cast<size_t>(op.file)].push_back(events_.size());
      events_.push_back({i, op.file, true, 0, 0, op.offset, std::string()});
    } else if (op.kind == OpKind::kSyncFile) {
      barriers_[static_cast<size_t>(op.file)].push_back(i);
    } else if (op.kind == OpKind::kSyncFs) {
      // This also adds the barrier to files created later in the run, which changes nothing: they
      // have no events before it.
      for (size_t f = 0; f < rec_.file_fs.size(); ++f)
        if (rec_.file_fs[f] == op.fs) barriers_[f].push_back(i);
    }
  }
  // One entry more than there are operations, so that a cut after the last one has a time too.
  first_.push_back(events_.size());
  // A name operation is durable after the first sync of each folder it changed.
  for (size_t i = 0; i < n; ++i) {
    if (!IsNameOp(rec_.ops[i].kind)) continue;
    size_t at = 0;
    for (const std::string &folder : ChangedFolders(rec_.ops[i])) {
      size_t found = kNever;
      for (size_t j = i + 1; j < n && found == kNever; ++j) {
        const Op &b = rec_.ops[j];
        if ((b.kind == OpKind::kSyncFolder && b.path == folder) || (b.kind == OpKind::kSyncFs && b.fs == FsOf(folder)))
          found = j;
      }
      // A rename between two folders is durable with the later of their syncs: if operation 4
      // syncs one and operation 7 the other, the result is 7. If one is never synced, kNever wins.
      at = std::max(at, found);
    }
    durable_at_[i] = at;
  }
}

// The file's bytes before the run, empty for a file made during it. The identity is compared as
// well as the path, because a path removed and made again belongs to a new file that must not
// inherit the old bytes.
const std::string &CrashStates::Base(int file) const {
  static const std::string kNone;
  const std::string &name = rec_.file_names[static_cast<size_t>(file)];
  const auto it = rec_.before_names.find(name);
  if (it == rec_.before_names.end() || it->second != file) return kNone;
  return rec_.before.files.at(name);
}

// Replays the file's events before time, which of_file_ holds in rising order. A truncation sets
// the length either way, a write can just raise it: from 5000 bytes, 100 bytes written at 200
// leave 5000, and at 4950 they give 5050.
uint64_t CrashStates::LengthAt(int file, size_t time) const {
  uint64_t length = Base(file).size();
  for (size_t e : of_file_[static_cast<size_t>(file)]) {
    if (e >= time) break;
    const Event &ev = events_[e];
    length = ev.cut ? ev.length : std::max<uint64_t>(length, ev.at + ev.bytes.size());
  }
  return length;
}

// Builds the full 4096 bytes of a page from the base and the file's events before time, in order;
// what lies past the data stays zero.
std::string CrashStates::PageAt(int file, uint64_t page, size_t time) const {
  std::string image(kPage, '\0');
  const std::string &base = Base(file);
  if (page * kPage < base.size()) base.copy(&image[0], kPage, page * kPage);
  for (size_t e : of_file_[static_cast<size_t>(file)]) {
    if (e >= time) break;
    const Event &ev = events_[e];
    if (ev.cut) {
      // Clears what a truncation cuts off, so that a later growth reads as zeros and not as the
      // old bytes. A cut to 5000 clears page 1 from byte 904 and page 2 from byte 0.
      if (ev.length < (page + 1) * kPage)
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(ev.length > page * kPage ? ev.length - page * kPage : 0),
                  image.end(), '\0');
    } else if (ev.page == page) {
      image.replace(ev.at - page * kPage, ev.bytes.size(), ev.bytes);
    }
  }
  return image;
}

// Joins the pages, each at its own time, under a length that may have yet another time. A new
// length over an old page shows zeros where that page had no data; an old length hides newer data
// beyond it. What the choice does not mention is taken at `time`, the newest.
std::string CrashStates::Content(int file, const Choice &choice, size_t time) const {
  const std::vector<size_t> &mine = of_file_[static_cast<size_t>(file)];
  if (mine.empty() || mine.front() >= time) return Base(file);
  const auto lt = choice.length_time.find(file);
  const uint64_t length = LengthAt(file, lt != choice.length_time.end() ? lt->second : time);
  std::string out(length, '\0');
  for (uint64_t page = 0; page * kPage < length; ++page) {
    const auto pt = choice.page_time.find({file, page});
    const std::string image = PageAt(file, page, pt != choice.page_time.end() ? pt->second : time);
    out.replace(page * kPage, std::min(kPage, length - page * kPage), image, 0, std::min(kPage, length - page * kPage));
  }
  return out;
}

// The event time of the last barrier before the cut, or 0, the state before the run, when there is
// none. A barrier at the cut itself has not been made and does not count.
size_t CrashStates::DurableTime(int file, size_t cut) const {
  size_t time = 0;
  for (size_t j : barriers_[static_cast<size_t>(file)])
    if (j < cut) time = first_[j];
  return time;
}

// The comparison is strict because the sync must itself lie before the cut: with the sync at
// operation 7, the name is still open at cut 7 and settled at cut 8.
bool CrashStates::NameDurable(size_t op, size_t cut) const { return durable_at_[op] < cut; }

bool CrashStates::Touches(const Event &e, uint64_t page) const {
  // A truncation touches the page it ends in and those after it. A cut to 4096 leaves page 0
  // alone, as 4096 < 4096 is false, and touches page 1.
  return e.cut ? e.length < (page + 1) * kPage : e.page == page;
}

std::vector<size_t> CrashStates::PageVersions(int file, uint64_t page, size_t cut, size_t time) const {
  const size_t durable = DurableTime(file, cut);
  std::vector<size_t> versions = {durable};
  // The time just after event e is e + 1. The list rises from the durable version to the newest,
  // and Enumerate needs this order to leave out the newest.
  for (size_t e : of_file_[static_cast<size_t>(file)])
    if (e >= durable && e < time && Touches(events_[e], page)) versions.push_back(e + 1);
  return versions;
}

std::vector<size_t> CrashStates::LengthVersions(int file, size_t cut, size_t time) const {
  const size_t durable = DurableTime(file, cut);
  std::vector<size_t> versions = {durable};
  // An event that leaves the length as the last listed version has it adds nothing, so overwriting
  // bytes within a file gives a single version.
  for (size_t e : of_file_[static_cast<size_t>(file)])
    if (e >= durable && e < time && LengthAt(file, e + 1) != LengthAt(file, versions.back())) versions.push_back(e + 1);
  return versions;
}

std::vector<uint64_t> CrashStates::PagesWritten(int file, size_t cut, size_t time) const {
  const size_t durable = DurableTime(file, cut);
  std::set<uint64_t> pages;
  // A truncation touches pages without an upper end, so the walk stops at the furthest byte the
  // base or a write reaches. Writes after `time` count here too; a page past the actual length has
  // no effect in Content.
  uint64_t extent = Base(file).size();
  for (size_t e : of_file_[static_cast<size_t>(file)])
    if (!events_[e].cut) extent = std::max<uint64_t>(extent, events_[e].at + events_[e].bytes.size());
  for (size_t e : of_file_[static_cast<size_t>(file)]) {
    if (e < durable || e >= time) continue;
    for (uint64_t page = 0; page * kPage < extent; ++page)
      if (Touches(events_[e], page)) pages.insert(page);
  }
  return std::vector<uint64_t>(pages.begin(), pages.end());
}

// Replays the name operations in their order, leaving out the skipped ones, and then gives each
// file that still has a name its contents. A later operation can therefore find its source or its
// folder missing, and must cope with that.
Model CrashStates::Apply(const Choice &choice) const {
  Model model;
  model.names = rec_.before_names;
  model.folders = rec_.before.folders;
  const auto folder_there = [&](const std::string &path) {
    const std::string parent = ParentOf(path);
    return parent == Root() || model.folders.count(parent) != 0;
  };
  for (size_t i = 0; i < choice.cut && i < rec_.ops.size(); ++i) {
    const Op &op = rec_.ops[i];
    if (!IsNameOp(op.kind) || choice.skipped.count(i)) continue;
    const auto at = model.names.find(op.path);
    // The path may name another file by now if the operation that gave it this one was skipped.
    // Without the test of the identity, an unlink would remove the wrong file.
    const bool has = at != model.names.end() && at->second == op.file;
    switch (op.kind) {
      case OpKind::kCreate:
        // Into a folder whose own name did not reach the disk: the file is nowhere.
        if (folder_there(op.path)) model.names[op.path] = op.file;
        break;
      case OpKind::kRename:
        if (!has) break;  // what it renames never got its name
        // The old name goes before the new folder is looked at, so a file renamed into a folder
        // that is not on the disk ends with neither name.
        model.names.erase(at);
        if (folder_there(op.to)) model.names[op.to] = op.file;
        break;
      case OpKind::kLink:
        if (has && folder_there(op.to)) model.names[op.to] = op.file;
        break;
      case OpKind::kUnlink:
        if (has) model.names.erase(at);
        break;
      case OpKind::kMkdir:
        if (folder_there(op.path)) model.folders.insert(op.path);
        break;
      default: break;
    }
  }
  // partial counts events past the cut, so the first pages of the write at the cut are included
  // although that operation is not counted as made.
  const size_t time = first_[std::min(choice.cut, rec_.ops.size())] + choice.partial;
  // Contents belong to the file and not to the name, so two hard links share one entry.
  for (const auto &name : model.names)
    if (!model.contents.count(name.second)) model.contents[name.second] = Content(name.second, choice, time);
  return model;
}

Model CrashStates::Final() const {
  Choice all;
  all.cut = rec_.ops.size();
  return Apply(all);
}

uint64_t CrashStates::Hash(const Model &model) const {
  uint64_t h = 14695981039346656037ull;
  // The + 1 takes in the terminating zero, so that folders ab and c do not hash like a and bc.
  // Below, the file's number goes in as well, so two links to one file differ from two files with
  // equal bytes.
  for (const std::string &folder : model.folders) Fnv(h, folder.data(), folder.size() + 1);
  for (const auto &name : model.names) {
    Fnv(h, name.first.data(), name.first.size() + 1);
    Fnv(h, &name.second, sizeof name.second);
    const std::string &bytes = model.contents.at(name.second);
    Fnv(h, bytes.data(), bytes.size());
  }
  return h;
}

// Puts a choice into one line for a reader. At most six skipped operations and six pages are
// spelled out and the rest counted. Each item ends in a comma, and pop_back takes off the last one
// of each list.
std::string CrashStates::Words(const Choice &choice, const char *origin) const {
  const size_t n = rec_.ops.size();
  const auto op = [&](size_t i) {
    return "op " + std::to_string(i) + " (" + Describe(rec_.ops[i], rec_.file_names) + ")";
  };
  const auto version = [&](size_t time) {
    // A version is a number of events, so the last one applied is at time - 1. Times run over all
    // files, so the operation named may be one on another file.
    return time == 0 ? std::string("as before") : "as after op " + std::to_string(events_[time - 1].op);
  };
  std::string words = std::string(origin) + (choice.cut == 0 ? ": none of " + std::to_string(n) + " ops made"
                                                             : ": ops 0-" + std::to_string(choice.cut - 1) + " of " +
                                                                   std::to_string(n) + " made");
  if (choice.partial)
    words += ", then " + std::to_string(choice.partial) + " of " +
             std::to_string(first_[choice.cut + 1] - first_[choice.cut]) + " pages of " + op(choice.cut);
  else if (choice.cut < n)
    words += "; next " + op(choice.cut);
  size_t listed = 0;
  const size_t most = 6;
  if (!choice.skipped.empty()) {
    words += "; not on the disk:";
    for (size_t i : choice.skipped)
      if (listed++ < most) words += " " + op(i) + ",";
    if (listed > most) words += " and " + std::to_string(listed - most) + " more,";
    words.pop_back();
  }
  if (!choice.page_time.empty()) {
    words += "; pages:";
    listed = 0;
    for (const auto &p : choice.page_time)
      if (listed++ < most)
        words += " " + Rel(rec_.file_names[static_cast<size_t>(p.first.first)]) + " p" +
                 std::to_string(p.first.second) + " " + version(p.second) + ",";
    if (listed > most) words += " and " + std::to_string(listed - most) + " more,";
    words.pop_back();
  }
  if (!choice.length_time.empty()) {
    words += "; lengths:";
    for (const auto &l : choice.length_time)
      words += " " + Rel(rec_.file_names[static_cast<size_t>(l.first)]) + " " + version(l.second) + ",";
    words.pop_back();
  }
  return words;
}

// Makes candidates in three passes and keeps one state for each distinct hash. The passes share
// `seen`, so a tree met again is not counted, and the order of the passes decides which origin it
// carries.
Enumeration CrashStates::Enumerate(size_t samples, uint64_t seed) const {
  Enumeration out;
  std::set<uint64_t> seen;
  const size_t n = rec_.ops.size();
  const auto add = [&](const Choice &choice, const char *origin, size_t *count) {
    ++out.candidates;
    const uint64_t h = Hash(Apply(choice));
    if (!seen.insert(h).second) return;
    CrashState state;
    state.origin = origin;
    state.words = Words(choice, origin);
    state.choice = choice;
    state.hash = h;
    out.states.push_back(std::move(state));
    ++*count;
  };
  // Where a power cut can fall: before any operation not joined to the one before it.
  std::vector<size_t> cuts;
  // The syncs that the recorder adds after a change are joined to it, so the cut falls after them.
  // The end is a cut in any case.
  for (size_t cut = 0; cut <= n; ++cut)
    if (cut == n || !rec_.ops[cut].joined) cuts.push_back(cut);
  // Every in-order prefix, and the first pages of a write of several pages cut short.
  for (size_t cut : cuts) {
    Choice choice;
    choice.cut = cut;
    add(choice, "in order", &out.in_order);
    // No operation follows the last cut, and first_[cut + 1] would lie past the end.
    if (cut == n) break;
    const size_t pieces = first_[cut + 1] - first_[cut];
    // A write of three pages gives partial 1 and 2; with all three it is simply made.
    for (size_t partial = 1; partial < pieces; ++partial) {
      choice.partial = partial;
      add(choice, "in order", &out.in_order);
    }
  }
  // Writeback cuts: before each barrier and at the end, each file's unsynced pages written low
  // to high up to a point, the rest as they were last on the disk.
  for (size_t cut : cuts) {
    if (cut == 0 || (cut < n && !IsBarrier(rec_.ops[cut].kind))) continue;
    const size_t time = first_[cut];
    for (size_t f = 0; f < rec_.file_names.size(); ++f) {
      const int file = static_cast<int>(f);
      const std::vector<uint64_t> pages = PagesWritten(file, cut, time);
      const size_t durable = DurableTime(file, cut);
      for (size_t c = 0; c < pages.size(); ++c) {
        Choice choice;
        choice.cut = cut;
        // Pages before c stay at their newest and those from c on go back to the durable version.
        // With pages 0, 1 and 2 and c = 1, page 0 is new and 1 and 2 are old. The length stays the
        // newest.
        for (size_t j = c; j < pages.size(); ++j) choice.page_time[{file, pages[j]}] = durable;
        add(choice, "writeback", &out.writeback);
      }
    }
  }
  // Reorderings: what was not durable at a cut, each part on the disk or not.
  std::mt19937_64 rng(seed);
  for (size_t s = 0; s < samples && cuts.size() > 1; ++s) {
    Choice choice;
    // The first cut is left out of the draw: no operation has been made there, so nothing can be
    // reordered.
    choice.cut = cuts[1 + static_cast<size_t>(rng() % (cuts.size() - 1))];
    const size_t time = first_[choice.cut];
    const double kept[] = {0.25, 0.5, 0.75};
    // The chance that a part not yet durable reached the disk, one value for the whole sample, so
    // that samples range from mostly lost to mostly written. The draws have a fixed order: one
    // added or removed changes what the same seed gives from there on.
    const double keep = kept[rng() % 3];
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    for (size_t i = 0; i < choice.cut; ++i)
      if (IsNameOp(rec_.ops[i].kind) && !NameDurable(i, choice.cut) && coin(rng) >= keep) choice.skipped.insert(i);
    for (size_t f = 0; f < rec_.file_names.size(); ++f) {
      const int file = static_cast<int>(f);
      for (uint64_t page : PagesWritten(file, choice.cut, time)) {
        const std::vector<size_t> versions = PageVersions(file, page, choice.cut, time);
        if (versions.size() < 2 || coin(rng) < keep) continue;
        const size_t pick = versions[rng() % (versions.size() - 1)];  // any but the newest
        choice.page_time[{file, page}] = pick;
      }
      const std::vector<size_t> lengths = LengthVersions(file, choice.cut, time);
      // Drawn apart from the pages, so a new length can meet old data and the other way round.
      if (lengths.size() >= 2 && coin(rng) >= keep) choice.length_time[file] = lengths[rng() % (lengths.size() - 1)];
    }
    add(choice, "reordered", &out.reordered);
  }
  return out;
}

// Replaces everything below the root by the model's tree. The files get new inode numbers on the
// way, so a journal with the recorded ones would no longer match them; its fields are rewritten in
// a second step, once the files exist and can be asked.
void CrashStates::Materialise(const Model &model, const std::string &journal) const {
  WipeRoot();
  Tree tree;
  tree.folders = model.folders;
  std::map<int, std::string> first_name;
  std::map<std::string, std::string> links;
  for (const auto &name : model.names) {
    const auto it = first_name.find(name.second);
    if (it == first_name.end()) {
      first_name[name.second] = name.first;
      tree.files[name.first] = model.contents.at(name.second);
    } else {
      // A further name of a file already placed becomes a hard link. Its empty entry in files is
      // passed over by WriteTree.
      links[name.first] = it->second;
      tree.files[name.first];
    }
  }
  WriteTree(tree, links);
  const auto it = model.names.find(journal);
  if (it == model.names.end()) return;
  // The recorded run's inode numbers -> the new tree's; a file the state lacks gets a number no
  // file has.
  std::map<int, uint64_t> now;
  for (const auto &f : first_name) {
    struct stat st;
    if (::lstat(f.second.c_str(), &st) == 0) now[f.first] = st.st_ino;
  }
  // Goes from the recorded inode to the file's identity and from there to its inode in the new
  // tree. The large offset keeps the numbers of absent files apart from one another.
  const auto map = [&](uint64_t ino) -> uint64_t {
    const auto id = rec_.identity_of_inode.find(ino);
    if (id != rec_.identity_of_inode.end() && now.count(id->second)) return now[id->second];
    return (1ull << 62) + ino;
  };
  std::string bytes = model.contents.at(it->second);
  auto *p = reinterpret_cast<unsigned char *>(&bytes[0]);
  bool changed = false;
  size_t start = 16;
  // The header binds the journal to its store file by the store's inode, birth time and
  // device: those of the store written out now, in a header that reached the disk whole.
  if (bytes.size() >= 28 && std::memcmp(p + 16, "TVHS", 4) == 0) {
    const uint32_t length = Be32(p + 20);
    // The block has a tag at 16, a size at 20, a checksum at 24 and its payload from 28. Three
    // 8-byte fields are replaced in the payload, so it needs at least 24 bytes.
    if (length >= 24 && bytes.size() - 28 >= length) {
      start = 28 + length;
      // Tested before anything is changed: a new checksum over a torn header would turn it into a
      // valid one.
      const bool whole = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p + 28, length)) == Be32(p + 24);
      const std::string ending = ".history";
      const std::string store = journal.size() > ending.size()
                                    ? journal.substr(0, journal.size() - ending.size()) + ".lgo"
                                    : std::string();
      struct statx sx;
      if (whole && ::statx(AT_FDCWD, store.c_str(), 0, STATX_INO | STATX_BTIME, &sx) == 0) {
        Put64(p + 28, sx.stx_ino);
        // The mask says whether the file system gave a birth time; if not, the field is 0. The
        // time is in nanoseconds.
        Put64(p + 36, (sx.stx_mask & STATX_BTIME)
                          ? static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000000ull + sx.stx_btime.tv_nsec
                          : 0);
        Put64(p + 44, makedev(sx.stx_dev_major, sx.stx_dev_minor));
        Put32(p + 24, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p + 28, length)));
        changed = true;
      }
    }
  }
  // A record is 12 bytes of tag, size and checksum and then its payload, so one of size 100 is
  // followed by the next 112 bytes on. The walk ends at a wrong tag or a size past the end, as a
  // torn tail leaves it. The comparison with start keeps the subtraction from wrapping on a short
  // file.
  for (size_t at = start; bytes.size() >= start && bytes.size() - at >= 12;) {
    if (std::memcmp(p + at, "TVHR", 4) != 0) break;
    const uint32_t length = Be32(p + at + 4);
    if (length > bytes.size() - at - 12) break;
    unsigned char *payload = p + at + 12;
    const bool whole = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), payload, length)) == Be32(p + at + 8);
    // PatchPayload may change some inodes and then find that the rest does not read. Working on a
    // copy leaves such a record exactly as it was.
    std::string copy(reinterpret_cast<const char *>(payload), length);
    if (whole && PatchPayload(reinterpret_cast<unsigned char *>(&copy[0]), length, map)) {
      std::memcpy(payload, copy.data(), length);
      Put32(p + at + 8, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), payload, length)));
      changed = true;
    }
    at += 12 + length;
  }
  if (!changed) return;
  Tree patched;
  patched.files[journal] = bytes;
  WriteTree(patched);  // in place: a second name of the journal, if any, sees the same bytes
}

}  // namespace crash
