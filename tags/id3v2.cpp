// IDeal3: the texts of the ID3v2 tag, read by TagLib through a read-only stream of our own.
#include "id3v2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <commentsframe.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <tiostream.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "file_seam.h"
#include "id3v2_edit.h"
#include "id3v2_internal.h"
#include "ideal3_io.h"

namespace {

using ideal3::io_ops;

// A regular file opened read-only, seen by TagLib as a stream. Every call that would change
// the file does nothing and reports itself read-only, so TagLib cannot write through it. Reads
// go through the module's replaceable file calls; a failed read is remembered, so that the
// caller does not take a tag TagLib saw cut short for the whole tag.
class ReadOnlyStream : public TagLib::IOStream {
 public:
  ReadOnlyStream() = default;
  ReadOnlyStream(const ReadOnlyStream &) = delete;
  ReadOnlyStream &operator=(const ReadOnlyStream &) = delete;
  ~ReadOnlyStream() override {
    if (fd_ >= 0) file_calls().close(fd_);
  }

  // Anything but a regular file is refused: a folder named like a track, and a pipe or a
  // device that could block the caller.
  bool open(const char *path) {
    if (!path) return false;
    path_ = path;
    fd_ = io_ops().open(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat st;
    if (io_ops().fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    size_ = static_cast<long>(st.st_size);
    return true;
  }

  bool failed() const { return failed_; }

  TagLib::FileName name() const override { return path_.c_str(); }

  // At most the bytes left before the end: a length taken from a damaged tag never allocates
  // more than the file holds.
  TagLib::ByteVector readBlock(unsigned long length) override {
    if (fd_ < 0 || pos_ >= size_ || length == 0) return TagLib::ByteVector();
    const unsigned long left = static_cast<unsigned long>(size_ - pos_);
    if (length > left) length = left;
    if (length > 0xFFFFFFFFul) length = 0xFFFFFFFFul;  // a ByteVector counts in 32 bits
    TagLib::ByteVector block(static_cast<unsigned int>(length), '\0');
    unsigned long done = 0;
    while (done < length) {
      const ssize_t r = io_ops().pread(fd_, block.data() + done, length - done,
                                       static_cast<off_t>(pos_) + static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed_ = true;
      if (r <= 0) break;
      done += static_cast<unsigned long>(r);
    }
    block.resize(static_cast<unsigned int>(done));
    pos_ += static_cast<long>(done);
    return block;
  }

  void writeBlock(const TagLib::ByteVector &) override {}
  void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  void truncate(long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }

  // A position before the start or one that does not fit a long leaves the position alone.
  void seek(long offset, Position p) override {
    const long base = p == Beginning ? 0 : p == Current ? pos_ : size_;
    long to;
    if (__builtin_add_overflow(base, offset, &to) || to < 0) return;
    pos_ = to;
  }
  long tell() const override { return pos_; }
  long length() override { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  long size_ = 0;
  long pos_ = 0;
  bool failed_ = false;
};

}  // namespace

void ideal3::PutText(char (&field)[IDEAL3_ID3V2_TEXT_SIZE], const std::string &text, unsigned bit, unsigned &cut) {
  size_t n = strnlen(text.c_str(), text.size());
  if (n > IDEAL3_ID3V2_TEXT_SIZE - 1) {
    n = IDEAL3_ID3V2_TEXT_SIZE - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    cut |= bit;
  }
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

namespace {

void put_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// TagLib keeps UTF-16 code units; its own conversion gives nothing at all for a text with one
// unpaired surrogate, so the units are converted here.
std::string ideal3::Utf8Of(const TagLib::String &s) {
  constexpr uint32_t kReplacement = 0xFFFD;
  const TagLib::wstring units = s.toWString();
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(units[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      const uint32_t low = static_cast<uint32_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    put_utf8(out, c);
  }
  return out;
}

namespace {

using ideal3::PutText;
using ideal3::Utf8Of;

// The text of the first frame named `id`: the values of a text frame joined by " / ".
std::string frame_text(const TagLib::ID3v2::Tag &tag, const char *id) {
  const TagLib::ID3v2::FrameList &frames = tag.frameList(id);
  if (frames.isEmpty()) return std::string();
  const TagLib::ID3v2::Frame *frame = frames.front();
  const auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(frame);
  if (!text) return Utf8Of(frame->toString());
  return Utf8Of(text->fieldList().toString(" / "));
}

// The comment a person wrote: the first COMM frame with an empty description, else the first
// whose description does not begin with "iTun".
std::string comment_text(const TagLib::ID3v2::Tag &tag) {
  const TagLib::ID3v2::CommentsFrame *chosen = nullptr;
  for (const TagLib::ID3v2::Frame *frame : tag.frameList("COMM")) {
    const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame);
    if (!comment) continue;
    if (comment->description().isEmpty()) return Utf8Of(comment->text());
    if (!chosen && !comment->description().startsWith("iTun")) chosen = comment;
  }
  return chosen ? Utf8Of(chosen->text()) : std::string();
}

// 0 with the texts in `out`, or 1 when the file has no ID3v2 tag TagLib could take apart.
int take_texts(TagLib::MPEG::File &file, IDEAL3_ID3V2_TEXT &out) {
  if (!file.isValid() || !file.hasID3v2Tag()) return 1;
  const TagLib::ID3v2::Tag *tag = file.ID3v2Tag(false);
  if (!tag) return 1;
  const TagLib::ID3v2::Header *header = tag->header();
  const unsigned version = header->majorVersion();
  if (header->tagSize() == 0 || version < 2 || version > 4) return 1;
  // TagLib reads ID3v2.2 and 2.3 frames under their 2.4 names (TT2 and TIT2 as TIT2, TYER
  // and TYE as TDRC); a TYER left in a 2.4 tag is taken when there is no TDRC.
  out.version = static_cast<int>(version);
  PutText(out.title, frame_text(*tag, "TIT2"), IDEAL3_ID3V2_TITLE, out.cut);
  PutText(out.artist, frame_text(*tag, "TPE1"), IDEAL3_ID3V2_ARTIST, out.cut);
  PutText(out.album, frame_text(*tag, "TALB"), IDEAL3_ID3V2_ALBUM, out.cut);
  std::string year = frame_text(*tag, "TDRC");
  if (year.empty()) year = frame_text(*tag, "TYER");
  PutText(out.year, year, IDEAL3_ID3V2_YEAR, out.cut);
  PutText(out.track, frame_text(*tag, "TRCK"), IDEAL3_ID3V2_TRACK, out.cut);
  PutText(out.comment, comment_text(*tag), IDEAL3_ID3V2_COMMENT, out.cut);
  return 0;
}

}  // namespace

int IDeal3_read_ID3v2_text(const char *path, IDEAL3_ID3V2_TEXT *out) {
  ReadOnlyStream stream;
  if (!stream.open(path)) return -1;
  IDEAL3_ID3V2_TEXT texts;
  std::memset(&texts, 0, sizeof texts);
  int result = 1;
  try {
    // A tag of 2.3 or 2.4 is taken apart by the walker the writes use, so that the texts shown
    // are those a write keeps (TagLib sees none after a frame of size 0, and refuses the plain
    // frame sizes some 2.4 tags have); 2.2, and a tag the walker cannot take apart, by TagLib.
    const TagLib::ByteVector head = stream.readBlock(IDEAL3_ID3V2_HEADER);
    uint64_t total = 0;
    int version = 0;
    if (head.size() == IDEAL3_ID3V2_HEADER &&
        IDeal3_ID3v2_header(reinterpret_cast<const unsigned char *>(head.data()), &total, &version) == 0 &&
        version != 2 && total <= static_cast<uint64_t>(stream.length())) {
      stream.seek(0, TagLib::IOStream::Beginning);
      const TagLib::ByteVector tag = stream.readBlock(static_cast<unsigned long>(total));
      if (tag.size() == total)
        result = IDeal3_ID3v2_texts(reinterpret_cast<const unsigned char *>(tag.data()), tag.size(), &texts);
    }
    if (result == -3 || stream.failed()) return -3;
    if (result != 0) {
      stream.seek(0, TagLib::IOStream::Beginning);
      // No audio properties: only the tags are read.
      TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
      result = take_texts(file, texts);
    }
  } catch (...) {
    return -3;  // no exception leaves the module
  }
  if (stream.failed()) return -3;
  if (out) {
    if (result != 0) std::memset(&texts, 0, sizeof texts);
    *out = texts;
  }
  return result;
}
