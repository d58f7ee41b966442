/*
 * Turns the problems found by an MPEG walk into byte edits, applies them to the file and can undo
 * them. PlanAudioRepair works in memory: it plans the cuts, walks the cut stream to correct or add
 * its length header, and walks the outcome before offering it. RepairAudio journals the changes
 * first, then PutAudioChange writes them, in place when no edit alters a length, else through a
 * new file renamed over the old one. AudioChangeState tells by size and CRC whether a file is in
 * its old or new state, and ReverseAudioChange builds the opposite change. The edits hold old and
 * new bytes in ascending order without overlap, which Apply and the reversal rely on.
 */
#include "audio_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bytes.h"
#include "file_batch.h"
#include "file_calls.h"
#include "history_guard.h"
#include "ideal3.h"
#include "mpeg_walk.h"
#include "store_session.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Comes to 116 bytes, which must fit after the 4 byte frame header and the side information.
constexpr size_t kXingFields = 4 + 4 + 4 + 4 + 100;  // "Xing", flags, frames, bytes, table

uint32_t Crc(const unsigned char *p, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    // zlib takes the length as a uInt, which a file over 4 GiB would overflow. Feeding pieces of
    // at most 1 GiB gives the same CRC as a single pass.
    const uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = crc32(crc, p, piece);
    p += piece;
    n -= piece;
  }
  return static_cast<uint32_t>(crc);
}
uint32_t Crc(const Bytes &b) { return Crc(b.data(), b.size()); }

Status Failed(const std::string &what, int error) {
  // An error of 0 would read as success in the message, so EIO takes its place.
  return Status::Fail(StatusCode::kFileFailed, what + ": " + std::strerror(error ? error : EIO));
}
// For refusals made before the file itself has been touched, with a status apart from that of a
// failed read or write.
Status Changed(const std::string &why) { return Status::Fail(StatusCode::kChanged, why + "; left as it is"); }

// The name depends on the path alone, so AudioChangeState can find a new file left behind by an
// interrupted repair.
std::string NewFileOf(const std::string &path) { return path + ".tunevox-new"; }

bool ReadAll(int fd, uint64_t size, Bytes *out) {
  const CoreFileCalls &calls = core_file_calls();
  out->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t got = calls.pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // An early end of file sets no errno, and the callers report errno.
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// The whole bytes of a regular file, and its identity.
bool ReadFileBytes(const std::string &path, Bytes *out, struct stat *st) {
  const CoreFileCalls &calls = core_file_calls();
  // O_NOFOLLOW refuses a path whose last part is a symbolic link, so a repair is planned on the
  // file itself.
  const int fd = calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  const bool ok = calls.fstat(fd, st) == 0 && S_ISREG(st->st_mode) && ReadAll(fd, static_cast<uint64_t>(st->st_size), out);
  // Kept across close, which may overwrite it, because the callers build their message from errno.
  const int error = errno;
  calls.close(fd);
  errno = error;
  return ok;
}

// The file after a change: the places' old bytes replaced by their new ones.
Bytes Apply(const Bytes &before, const std::vector<FileChange::AudioEdit> &edits) {
  // Positions refer to the file before the change, so the edits must be ascending and must not
  // overlap. For "ABCDEF" and an edit at 2 of "CD" to "x", it copies "AB", adds "x", moves to 4
  // and copies "EF", giving "ABxEF".
  Bytes after;
  after.reserve(before.size());
  uint64_t at = 0;
  for (const FileChange::AudioEdit &e : edits) {
    after.insert(after.end(), before.begin() + static_cast<std::ptrdiff_t>(at), before.begin() + static_cast<std::ptrdiff_t>(e.pos));
    after.insert(after.end(), e.new_bytes.begin(), e.new_bytes.end());
    at = e.pos + e.old_bytes.size();
  }
  after.insert(after.end(), before.begin() + static_cast<std::ptrdiff_t>(at), before.end());
  return after;
}

// When no edit changes a length, nothing after it moves and the file can be overwritten where it
// stands. A single cut or insertion sends the whole change through a new file.
bool InPlace(const FileChange &c) {
  return std::all_of(c.audio_edits.begin(), c.audio_edits.end(),
                     [](const FileChange::AudioEdit &e) { return e.old_bytes.size() == e.new_bytes.size(); });
}

// One planned replacement, in the file's positions before the repair.
struct Op {
  // A length of 0 inserts bytes, and empty bytes cut the range.
  uint64_t pos, length;
  std::string bytes;
};

// Sorts the operations and joins those that touch, so the edits come out ascending and apart, as
// Apply needs them. The old bytes are copied from the file so that the change can be checked and
// undone later.
std::vector<FileChange::AudioEdit> EditsOf(std::vector<Op> ops, const Bytes &file) {
  std::sort(ops.begin(), ops.end(), [](const Op &a, const Op &b) { return a.pos < b.pos; });
  std::vector<FileChange::AudioEdit> edits;
  for (const Op &op : ops) {
    // The >= also catches operations that merely meet. A cut of bytes 0 to 50 and a frame inserted
    // at 50 become one edit at 0, with 50 old bytes and the frame as the new ones.
    if (!edits.empty() && edits.back().pos + edits.back().old_bytes.size() >= op.pos) {
      // Adjacent (a cut ending where a frame goes in): one place.
      FileChange::AudioEdit &e = edits.back();
      const uint64_t end = std::max<uint64_t>(e.pos + e.old_bytes.size(), op.pos + op.length);
      // Read again from the file over the widened range, as the new end may lie beyond both
      // pieces.
      e.old_bytes.assign(reinterpret_cast<const char *>(file.data() + e.pos), static_cast<size_t>(end - e.pos));
      e.new_bytes += op.bytes;
      continue;
    }
    FileChange::AudioEdit e;
    e.pos = op.pos;
    e.old_bytes.assign(reinterpret_cast<const char *>(file.data() + op.pos), static_cast<size_t>(op.length));
    e.new_bytes = op.bytes;
    edits.push_back(std::move(e));
  }
  return edits;
}

// Overwrites four bytes that must already exist; it does not extend the string.
void Put32(std::string &s, size_t at, uint32_t v) {
  unsigned char b[4];
  bytes_put_be32(b, v);
  std::memcpy(&s[at], b, 4);
}

// A first frame holding a "Xing" header for the walked stream (its first frame's header gives
// the version, layer, sampling rate and channel mode): the lowest bit rate whose frame holds
// the header, no CRC, no padding, silent side information.
std::string XingFrame(const MpegWalk &w, uint32_t first_header, uint64_t stream_bytes_without) {
  // Index 0 means a free bit rate and 15 is not valid in an MPEG header, so 1 to 14 are tried from
  // the smallest frame up.
  for (uint32_t index = 1; index < 15; ++index) {
    // Clears the bit rate and the padding bit and sets the bit that says no CRC follows. A first
    // header of 0xFFFB9064 (MPEG-1 layer III, 44.1 kHz, joint stereo) needs 4 + 32 + 116 = 152
    // bytes: indexes 1 and 2 give frames of 104 and 130, index 3 gives 156, so the header becomes
    // 0xFFFB3064.
    const uint32_t bits = (first_header & ~(0xFu << 12) & ~(1u << 9)) | (1u << 16) | (index << 12);
    const size_t length = mpeg_frame_length(bits);
    const size_t at = 4 + mpeg_side_info_length(bits);
    if (length < at + kXingFields) continue;
    std::string frame(length, '\0');
    Put32(frame, 0, bits);
    std::memcpy(&frame[at], "Xing", 4);
    Put32(frame, at + 4, 7);  // frame count, byte count, table of contents
    // The frame count leaves out this new frame, while the byte count below includes it.
    Put32(frame, at + 8, static_cast<uint32_t>(w.frames));
    Put32(frame, at + 12, static_cast<uint32_t>(stream_bytes_without + length));
    unsigned char toc[100];
    mpeg_walk_toc(w, toc);
    std::memcpy(&frame[at + 16], toc, 100);
    return frame;
  }
  // No frame was long enough; the caller reports the stream as left without a header.
  return std::string();
}

// The length header's bytes from its field on to its frame's end, as the walk `w` of the file
// `file` says they should be; empty when they cannot be had (no room for a frame count).
std::string HeaderFields(const MpegWalk &w, const Bytes &file, bool *changed, std::vector<std::string> *fixes) {
  // A result that is not empty is exactly as long as the bytes it replaces, so correcting a header
  // does not move the audio. An empty one means that the fields do not fit, and *changed tells
  // whether there is anything to write.
  const MpegLengthHeader &lh = w.length_header;
  const uint64_t frame_end = lh.frame_pos + lh.frame_size;
  std::string now(reinterpret_cast<const char *>(file.data() + lh.field_pos), static_cast<size_t>(frame_end - lh.field_pos));
  // Counted from the start of the header's own frame, so that frame is included.
  const uint32_t stream_bytes = static_cast<uint32_t>(w.stream_end - lh.frame_pos);
  const uint32_t frames = static_cast<uint32_t>(w.frames);
  std::string out = now;
  *changed = false;
  if (lh.kind == MpegLengthHeader::kVbri) {
    // The VBRI fields sit at fixed places, the byte count at 10 and the frame count at 14, so 18
    // bytes have to be there.
    if (now.size() < 18) return std::string();
    if (lh.bytes != stream_bytes) Put32(out, 10, stream_bytes);
    if (lh.frames != frames) Put32(out, 14, frames);
    if (lh.bytes != stream_bytes || lh.frames != frames) {
      *changed = true;
      fixes->push_back("VBRI header: frame count " + std::to_string(lh.frames) + " to " + std::to_string(frames) +
                       ", byte count " + std::to_string(lh.bytes) + " to " + std::to_string(stream_bytes));
    }
    return out;
  }
  // The flags follow the four letters of the tag and tell which optional fields come next.
  const uint32_t flags = bytes_get_be32(reinterpret_cast<const unsigned char *>(now.data()) + 4);
  // The fields as they stand, and what follows them in the frame.
  size_t fields_end = 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  // With all four flags set, the fields end at 8 + 4 + 4 + 100 + 4 = 120. A frame too short for
  // what its flags claim is not touched.
  if (fields_end > now.size()) return std::string();
  const std::string rest = now.substr(fields_end);
  // The quality field is the last of the optional ones and is carried over unchanged.
  const std::string quality = flags & 8 ? now.substr(fields_end - 4, 4) : std::string();
  const bool vary = w.variable_rate;
  // A stream of varying rate gains a frame count if it had none, so flags of 6 become 7. The other
  // fields are not added when missing.
  const uint32_t new_flags = flags | (vary ? 1u : 0u) | ((flags & 1) ? 1u : 0u);
  std::string body(vary && lh.kind == MpegLengthHeader::kInfo ? "Xing" : now.substr(0, 4));
  body.resize(8);
  Put32(body, 4, new_flags);
  std::vector<std::string> said;
  if (new_flags & 1) {
    body.resize(body.size() + 4);
    Put32(body, body.size() - 4, frames);
    if (!(flags & 1)) said.push_back("a frame count of " + std::to_string(frames));
    else if (lh.frames != frames) said.push_back("frame count " + std::to_string(lh.frames) + " to " + std::to_string(frames));
  }
  if (new_flags & 2) {
    body.resize(body.size() + 4);
    Put32(body, body.size() - 4, stream_bytes);
    if (lh.bytes != stream_bytes) said.push_back("byte count " + std::to_string(lh.bytes) + " to " + std::to_string(stream_bytes));
  }
  if (new_flags & 4) {
    unsigned char toc[100];
    mpeg_walk_toc(w, toc);
    bool off = false;
    for (int i = 0; i < 100; ++i) off = off || std::abs(int{toc[i]} - int{lh.toc[i]}) > 2;
    // Judged as the walk judges it: within 2/256, on streams long enough to tell.
    if (off && w.frames >= 900) {
      body.append(reinterpret_cast<const char *>(toc), 100);
      said.push_back("table of contents");
    } else {
      body.append(reinterpret_cast<const char *>(lh.toc), 100);
    }
  }
  body += quality;
  // The tag itself was replaced, which is told before the changes to the fields.
  if (body.compare(0, 4, now, 0, 4) != 0) said.insert(said.begin(), "Info becomes Xing (the rate varies)");
  body += rest;
  // A frame count added takes four bytes from the frame's end, which must be zeros.
  while (body.size() > now.size()) {
    // Anything but zero there may be data that belongs to the frame, so the repair of the header
    // is given up instead of cutting it off.
    if (body.back() != '\0') return std::string();
    body.pop_back();
  }
  // Nothing differs: *changed stays false and no fix is reported.
  if (body == now) return body;
  *changed = true;
  std::string text = (lh.kind == MpegLengthHeader::kVbri ? "VBRI" : lh.kind == MpegLengthHeader::kXing ? "Xing" : "Info");
  text += " header:";
  for (size_t i = 0; i < said.size(); ++i) text += (i ? ", " : " ") + said[i];
  fixes->push_back(text);
  return body;
}

}  // namespace

// PlanAudioRepair uses this both to choose what to fix and to judge the outcome. A kind added here
// without code that fixes it would make the final walk refuse the plan.
bool IsRepairable(MpegProblemKind k) {
  return k == MpegProblemKind::kJunk || k == MpegProblemKind::kTruncated || k == MpegProblemKind::kVbrHeader ||
         k == MpegProblemKind::kNoVbrHeader;
}

// Works on a check already made, so the file is not read to decide whether a repair is worth
// planning.
bool HasRepairableProblem(const AudioCheck &check) {
  for (const MpegProblem &p : check.problems)
    if (!p.note && IsRepairable(p.kind)) return true;
  return false;
}

// Writes nothing to disk: the file is read whole, and cuts and header are tried on copies. What
// cannot be repaired goes to plan.left, which does not stop the rest of the repair.
AudioRepairPlan PlanAudioRepair(const std::string &path) {
  AudioRepairPlan plan;
  plan.path = path;
  Bytes file;
  struct stat st {};
  if (!ReadFileBytes(path, &file, &st)) {
    plan.status = Failed("cannot read the file", errno);
    return plan;
  }
  MpegWalk walk;
  mpeg_walk_bytes(file.data(), file.size(), &walk);
  if (!walk.found) {
    plan.status = Status::Fail(StatusCode::kFileFailed, "no MPEG audio frame in the file");
    return plan;
  }
  std::vector<Op> cuts;
  for (const MpegProblem &p : walk.problems) {
    if (p.note) continue;
    if (!IsRepairable(p.kind)) {
      plan.left.push_back(std::string(mpeg_problem_name(p.kind)) + ": " + p.detail);
      continue;
    }
    if (p.kind == MpegProblemKind::kJunk || p.kind == MpegProblemKind::kTruncated) {
      // The end is exclusive, so a problem from 300 to 320 cuts 20 bytes.
      cuts.push_back(Op{p.begin, p.end - p.begin, std::string()});
      plan.fixes.push_back(p.kind == MpegProblemKind::kJunk ? "cut " + p.detail
                                                            : "cut the last frame, cut short (" + std::to_string(p.end - p.begin) + " bytes)");
    }
  }
  // The header is planned on the file as the cuts leave it: its counts are of that stream.
  std::vector<FileChange::AudioEdit> cut_edits = EditsOf(cuts, file);
  // Cutting moves the header and changes the stream's length, so fields worked out on the uncut
  // file would be wrong.
  const Bytes cut = Apply(file, cut_edits);
  MpegWalk after_cuts;
  mpeg_walk_bytes(cut.data(), cut.size(), &after_cuts);
  // A position of the cut file in the file as it is (before the first cut past it).
  auto old_position = [&](uint64_t pos) {
    // Adds back the length of the cuts at or before the position. With cuts of 50 bytes at 0 and
    // 20 at 300, position 100 becomes 150: the first cut adds 50, and the second lies at 250 in
    // the cut file, past 100. A position right at a cut maps to the byte after it.
    uint64_t shift = 0;
    for (const FileChange::AudioEdit &e : cut_edits) {
      if (e.pos - shift > pos) break;
      shift += e.old_bytes.size();
    }
    return pos + shift;
  };
  // The header joins the original cuts, so the final edits are made in one step from the file as
  // it is on disk.
  std::vector<Op> ops = cuts;
  const MpegLengthHeader &lh = after_cuts.length_header;
  if (lh.kind != MpegLengthHeader::kNone) {
    bool changed = false;
    const std::string fields = HeaderFields(after_cuts, cut, &changed, &plan.fixes);
    if (fields.empty()) {
      plan.left.push_back("vbr-header: no room in the header's frame for a frame count");
    } else if (changed) {
      ops.push_back(Op{old_position(lh.field_pos), fields.size(), fields});
    }
  } else if (after_cuts.variable_rate) {
    const uint32_t first = bytes_get_be32(cut.data() + after_cuts.stream_begin);
    const std::string frame = XingFrame(after_cuts, first, after_cuts.stream_end - after_cuts.stream_begin);
    if (frame.empty()) {
      plan.left.push_back("no-vbr-header: no frame can hold a Xing header for this stream");
    } else {
      // The length of 0 makes this an insertion in front of the first frame, which moves the rest
      // and so rules out writing in place.
      ops.push_back(Op{old_position(after_cuts.stream_begin), 0, frame});
      plan.fixes.push_back("a Xing header in a new first frame (" + std::to_string(after_cuts.frames) + " frames)");
    }
  }
  FileChange &c = plan.change;
  c.kind = ChangeKind::kAudio;
  c.path = path;
  // Device and inode, with the size and CRC below, let PutAudioChange recognise the very file the
  // plan was made from.
  c.dev = static_cast<uint64_t>(st.st_dev);
  c.ino = static_cast<uint64_t>(st.st_ino);
  c.audio_old_size = file.size();
  c.audio_old_crc = Crc(file);
  c.audio_edits = EditsOf(ops, file);
  // With nothing to edit, the state after the change equals the state before it.
  if (c.audio_edits.empty()) {
    c.size_after = file.size();
    c.audio_new_crc = c.audio_old_crc;
    return plan;
  }
  const Bytes repaired = Apply(file, c.audio_edits);
  c.size_after = repaired.size();
  c.audio_new_crc = Crc(repaired);
  // The repair must leave none of what it takes on.
  MpegWalk check;
  // Walks the outcome itself, because a cut can bring other bytes together and show a problem the
  // first walk did not report.
  mpeg_walk_bytes(repaired.data(), repaired.size(), &check);
  for (const MpegProblem &p : check.problems) {
    if (!p.note && IsRepairable(p.kind)) {
      plan.status = Status::Fail(StatusCode::kFileFailed, std::string("a repair would leave ") + mpeg_problem_name(p.kind) +
                                                              ": " + p.detail + "; nothing is repaired");
      // Without edits the plan holds nothing that could be written.
      plan.change.audio_edits.clear();
      return plan;
    }
  }
  return plan;
}

// Makes sure that the file still has the size and CRC recorded in the change before writing, so
// the edits cannot land on other contents.
Status PutAudioChange(const FileChange &c) {
  const CoreFileCalls &calls = core_file_calls();
  const bool in_place = InPlace(c);
  // The file is opened for writing only when it is edited in place; otherwise it is just read and
  // later replaced by name.
  const int fd = calls.open(c.path.c_str(), (in_place ? O_RDWR : O_RDONLY) | O_NOFOLLOW, 0);
  if (fd < 0) return Failed("cannot open the file", errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { core_file_calls().close(fd); }
  } closer{fd};
  struct stat st {};
  Bytes before;
  if (calls.fstat(fd, &st) != 0) return Failed("cannot read the file", errno);
  // An inode of 0 skips the identity test and leaves size and CRC to decide. A repair by rename
  // gives the path another inode, so a change that reverses it cannot rely on the recorded one.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != c.audio_old_size ||
      (c.ino && (static_cast<uint64_t>(st.st_dev) != c.dev || static_cast<uint64_t>(st.st_ino) != c.ino)))
    return Changed("the file changed since it was checked");
  if (!ReadAll(fd, c.audio_old_size, &before)) return Failed("cannot read the file", errno);
  if (Crc(before) != c.audio_old_crc) return Changed("the file changed since it was checked");
  if (in_place) {
    for (size_t i = 0; i < c.audio_edits.size(); ++i) {
      const FileChange::AudioEdit &e = c.audio_edits[i];
      if (!WriteAllAt(fd, e.new_bytes.data(), e.new_bytes.size(), e.pos)) {
        const int why = errno;
        // Goes up to and including edit i, since the failed write may have stored part of its
        // bytes. Putting back an edit is simple here because old and new have the same length.
        for (size_t j = 0; j <= i; ++j)
          (void)WriteAllAt(fd, c.audio_edits[j].old_bytes.data(), c.audio_edits[j].old_bytes.size(), c.audio_edits[j].pos);
        calls.sync(fd);
        return Failed("cannot write the file", why);
      }
    }
    // After a failed sync it is unknown what reached the disk, so every place is written back, not
    // just the last one.
    if (calls.sync(fd) != 0) {
      const int why = errno;
      for (const FileChange::AudioEdit &e : c.audio_edits) (void)WriteAllAt(fd, e.old_bytes.data(), e.old_bytes.size(), e.pos);
      calls.sync(fd);
      return Failed("cannot write the file", why);
    }
    return Status::Ok();
  }
  // Written anew beside it, synced, then renamed over it once it is still the file read.
  const Bytes after = Apply(before, c.audio_edits);
  const std::string temp = NewFileOf(c.path);
  // O_EXCL fails if the name is already there, so neither a foreign file nor the remains of an
  // earlier run are overwritten. The new file is asked for with the old one's permission bits.
  const int out = calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<int>(st.st_mode & 07777));
  if (out < 0) return Failed("cannot write the repaired file beside it", errno);
  // The data must be on disk before the rename, or a crash could leave the name leading to an
  // incomplete file.
  bool ok = WriteAllAt(out, after.data(), after.size(), 0) && calls.sync(out) == 0;
  int why = errno;
  calls.close(out);
  struct stat now {};
  // Looks at the name again rather than the open descriptor, which would still show the old inode
  // if another program had replaced the file. Size and modification time catch a write into the
  // same inode.
  if (ok && (::lstat(c.path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
             now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)) {
    calls.unlink(temp.c_str());
    return Changed("the file changed while it was repaired");
  }
  if (ok && calls.rename(temp.c_str(), c.path.c_str(), true) != 0) {
    ok = false;
    why = errno;
  }
  if (!ok) {
    calls.unlink(temp.c_str());
    return Failed("cannot write the repaired file", why);
  }
  // Makes the rename itself last through a crash. The new contents are already under the name by
  // now, so a failure here does not mean that the old file is back.
  if (calls.sync_folder(FolderOfPath(c.path).c_str()) != 0) return Failed("cannot sync the file's folder", errno);
  return Status::Ok();
}

// Tells by size and CRC which side of the change the file is on. With make_whole it also clears
// away a left-over new file and puts back a file torn by an interrupted write in place; without
// it, nothing is written.
FileState AudioChangeState(const FileChange &c, bool make_whole) {
  const CoreFileCalls &calls = core_file_calls();
  // A new file left beside it under the recorded name, made by this change (a plain file of one
  // link), goes: the rename it was for never happened, or happened and it is gone.
  const std::string temp = NewFileOf(c.path);
  struct stat ts {};
  if (make_whole && !InPlace(c) && ::lstat(temp.c_str(), &ts) == 0 && S_ISREG(ts.st_mode) && ts.st_nlink == 1 &&
      calls.unlink(temp.c_str()) == 0)
    calls.sync_folder(FolderOfPath(c.path).c_str());
  Bytes now;
  struct stat st {};
  if (!ReadFileBytes(c.path, &now, &st)) return FileState::kOther;
  // For a change that alters nothing, both tests would match, and the new state is the one
  // reported.
  if (now.size() == c.size_after && Crc(now) == c.audio_new_crc) return FileState::kNew;
  if (now.size() == c.audio_old_size && Crc(now) == c.audio_old_crc) return FileState::kOld;
  // A change by rename shows the old contents or the new, not a mixture, so anything else was done
  // by someone else.
  if (!InPlace(c) || now.size() != c.audio_old_size) return FileState::kOther;
  // Torn in place: every byte of every place old or new, and the rest as before.
  Bytes old = now;
  // Builds the contents as they were before the change, by laying the old bytes over each place.
  for (const FileChange::AudioEdit &e : c.audio_edits) {
    for (size_t i = 0; i < e.old_bytes.size(); ++i) {
      const unsigned char b = now[e.pos + i];
      // Compared byte by byte, as a write may stop anywhere. With "AAAA" to "BBBB", a file holding
      // "BBAA" passes, while "BCAA" does not come from this change.
      if (b != static_cast<unsigned char>(e.old_bytes[i]) && b != static_cast<unsigned char>(e.new_bytes[i]))
        return FileState::kOther;
    }
    std::memcpy(old.data() + e.pos, e.old_bytes.data(), e.old_bytes.size());
  }
  // Shows that the bytes outside the edits are untouched as well; without this, putting back could
  // mix the old bytes into a file changed elsewhere.
  if (Crc(old) != c.audio_old_crc) return FileState::kOther;
  if (!make_whole) return FileState::kOther;
  const int fd = calls.open(c.path.c_str(), O_WRONLY | O_NOFOLLOW, 0);
  if (fd < 0) return FileState::kOther;
  bool ok = true;
  for (const FileChange::AudioEdit &e : c.audio_edits) ok = ok && WriteAllAt(fd, e.old_bytes.data(), e.old_bytes.size(), e.pos);
  ok = ok && calls.sync(fd) == 0;
  calls.close(fd);
  // Reported as put back only once the old bytes are written and synced.
  return ok ? FileState::kPutBack : FileState::kOther;
}

// Swaps sizes, CRCs and bytes, so undoing goes through PutAudioChange with the same tests as the
// repair.
FileChange ReverseAudioChange(const FileChange &c) {
  FileChange r;
  r.kind = ChangeKind::kAudio;
  r.path = c.path;
  r.audio_old_size = c.size_after;
  r.size_after = c.audio_old_size;
  r.audio_old_crc = c.audio_new_crc;
  r.audio_new_crc = c.audio_old_crc;
  int64_t shift = 0;
  for (const FileChange::AudioEdit &e : c.audio_edits) {
    FileChange::AudioEdit back;
    // Positions must be those of the repaired file. If the first edit at 100 removes 10 bytes, a
    // second one at 200 is found at 190; shift is signed because an inserted frame moves later
    // places the other way.
    back.pos = static_cast<uint64_t>(static_cast<int64_t>(e.pos) + shift);
    back.old_bytes = e.new_bytes;
    back.new_bytes = e.old_bytes;
    shift += static_cast<int64_t>(e.new_bytes.size()) - static_cast<int64_t>(e.old_bytes.size());
    r.audio_edits.push_back(std::move(back));
  }
  return r;
}

// Brings the database's record of a file in line with its new bytes; false when the path has no
// record or storing fails.
bool StoreStreamFacts(ID3DB *db, const std::string &path) {
  ID3DB_ITEM item{};
  if (!(id3db_find(db, path.c_str(), &item) & 0xFF)) return false;
  IDEAL3_MPEG_INFO info{};
  // A failed read may leave some fields set, so they are all zeroed instead of storing a mixture.
  if (IDeal3_read_MPEG_info(path.c_str(), &info, 0) != 0) info = IDEAL3_MPEG_INFO{};
  struct stat st {};
  // The record's size has 32 bits, so a larger file is stored as 4294967295. If stat fails, the
  // size found in the record stays.
  if (::stat(path.c_str(), &st) == 0)
    item.size = static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  item.vbr = info.vbr;
  item.length = info.length;
  item.bitrate = info.bitrate;
  item.header = info.header;
  return id3db_synchronize(db, ID3DB_STORE, &item) & 0xFF;
}

// The order matters: begin the batch, journal, write the files, update the database, finish. One
// file's failure is reported and the others go on, but a failed begin or journal stops before any
// file is touched.
AudioRepairReport RepairAudio(ID3DB *db, const std::vector<AudioRepairPlan> &plans) {
  AudioRepairReport report;
  // Points into plans, so the caller's vector has to stay as it is during the call.
  std::vector<const AudioRepairPlan *> todo;
  std::vector<FileChange> changes;
  for (const AudioRepairPlan &p : plans) {
    if (!p.needed()) continue;
    todo.push_back(&p);
    changes.push_back(p.change);
  }
  // Returns before a batch is begun, so a call with nothing to repair leaves no entry behind.
  if (todo.empty()) return report;
  FileBatch batch(db, HistoryOp::kRepair);
  report.status = batch.Begin();
  if (!report.status.ok()) return report;
  // Journalled before the first write, so a run that is cut off leaves a record from which each
  // file's state can be worked out.
  report.status = batch.Journal(changes);
  if (!report.status.ok()) return report;
  report.batch = batch.batch().id;
  std::vector<const AudioRepairPlan *> done;
  for (const AudioRepairPlan *p : todo) {
    const Status put = PutAudioChange(p->change);
    if (put.ok())
      done.push_back(p);
    else
      report.failed.push_back({p->path, put});
  }
  {
    // The block ends the session before the batch is finished.
    StoreSession session(db);
    for (const AudioRepairPlan *p : done) {
      // The result is not needed: a repaired file counts as repaired even when the database has no
      // record of it.
      StoreStreamFacts(db, p->path);
      ++report.repaired;
    }
    if (!session.End())
      report.failed.push_back({"", Status::Fail(StatusCode::kStoreFailed, "the files were repaired, but the database could not follow")});
  }
  // Tells the batch whether at least one file was really changed.
  const Status finished = batch.Finish(!done.empty());
  if (!finished.ok()) report.failed.push_back({"", finished});
  return report;
}
