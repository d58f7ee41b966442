// IDeal3: the new ID3v2 tag of a write, its set frames rendered by TagLib, the others kept.
#include "id3v2_edit.h"

#include <commentsframe.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <textidentificationframe.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "id3v2_internal.h"

namespace {

constexpr unsigned char kUnsynchronisation = 0x80, kExtendedHeader = 0x40, kFooter = 0x10;
constexpr size_t kFrameHeader = 10;

uint32_t Synchsafe(const unsigned char *p) {
  return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3];
}
void PutSynchsafe(unsigned char *p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 7) p[i] = v & 0x7F;
}
bool IsSynchsafe(const unsigned char *p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }
uint32_t Plain(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool FrameIdByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One frame of the old tag: where its bytes are.
struct Frame {
  std::string id;
  size_t offset, length;  // header included
};

// How the frame sizes of a tag read: plain 32-bit numbers (2.3, and 2.4 tags that some
// programs, iTunes among them, wrote so) or synchsafe ones (2.4).
enum class Sizes { kPlain, kSynchsafe };

// Walks the frames from `begin` with sizes read as `sizes`, up to the first zero byte where a
// frame would begin or `end`: the frames whose id is valid, and how far past `end` the walk
// came (0 when it ended exactly there; negative, as the room left modulo 10, when it stopped
// at padding).
void CountFrames(const unsigned char *tag, size_t begin, size_t end, Sizes sizes, int *valid, int64_t *past) {
  uint64_t at = begin;
  *valid = 0;
  while (at + kFrameHeader < end) {
    if (tag[at] == 0) {
      *past = -int64_t((end - at) % 10);
      return;
    }
    bool id = true;
    for (int i = 0; i < 4; ++i) id = id && FrameIdByte(tag[at + i]);
    if (id) ++*valid;
    const unsigned char *p = tag + at + 4;
    const unsigned char low7[4] = {uint8_t(p[0] & 0x7F), uint8_t(p[1] & 0x7F), uint8_t(p[2] & 0x7F), uint8_t(p[3] & 0x7F)};
    const uint32_t size = sizes == Sizes::kPlain ? Plain(p) : Synchsafe(low7);  // 7 bits a byte
    at += kFrameHeader + uint64_t(size);
  }
  *past = int64_t(at) - int64_t(end);
}

// The sizes of a 2.4 tag's frames: synchsafe, as the format says, unless reading them as plain
// numbers finds more valid frames, or as many while the synchsafe reading runs past the end and
// the plain one does not (the choice an independent reader, mutagen, makes, which also reads
// the low 7 bits of each size byte when it reads them as synchsafe).
Sizes SizesOf(const unsigned char *tag, size_t begin, size_t end) {
  int as_synchsafe = 0, as_plain = 0;
  int64_t synchsafe_past = 0, plain_past = 0;
  CountFrames(tag, begin, end, Sizes::kSynchsafe, &as_synchsafe, &synchsafe_past);
  CountFrames(tag, begin, end, Sizes::kPlain, &as_plain, &plain_past);
  if (as_plain > as_synchsafe || (as_plain == as_synchsafe && synchsafe_past >= 1 && plain_past <= 1))
    return Sizes::kPlain;
  return Sizes::kSynchsafe;
}

// The frames between `begin` and `end`; false when they cannot be taken apart (a frame runs
// past the end, a bad id, or padding that is not all zeros). A frame of size 0 is one frame of
// 10 bytes: the walk goes on after it. `sizes` is how its sizes were read.
bool WalkFrames(const unsigned char *tag, size_t begin, size_t end, int version, std::vector<Frame> *frames,
                Sizes *sizes = nullptr) {
  const Sizes how = version == 4 ? SizesOf(tag, begin, end) : Sizes::kPlain;
  if (sizes) *sizes = how;
  size_t at = begin;
  while (end - at >= kFrameHeader && tag[at] != 0) {
    for (int i = 0; i < 4; ++i)
      if (!FrameIdByte(tag[at + i])) return false;
    if (how == Sizes::kSynchsafe && !IsSynchsafe(tag + at + 4)) return false;
    const uint64_t size = how == Sizes::kSynchsafe ? Synchsafe(tag + at + 4) : Plain(tag + at + 4);
    if (size > end - at - kFrameHeader) return false;
    frames->push_back({std::string(reinterpret_cast<const char *>(tag + at), 4), at, size_t(kFrameHeader + size)});
    at += kFrameHeader + size;
  }
  for (; at < end; ++at)
    if (tag[at] != 0) return false;
  return true;
}

TagLib::String Utf8(const std::string &text) { return TagLib::String(text, TagLib::String::UTF8); }

// The old frame as TagLib reads it (null when it cannot). TagLib reads a 2.4 frame's size as
// synchsafe: a frame of a tag with plain sizes is given to it with its size put so.
std::unique_ptr<TagLib::ID3v2::Frame> Parse(const unsigned char *tag, const Frame &f, const TagLib::ID3v2::Header &h,
                                            Sizes sizes) {
  TagLib::ByteVector data(reinterpret_cast<const char *>(tag + f.offset), static_cast<unsigned>(f.length));
  if (h.majorVersion() == 4 && sizes == Sizes::kPlain)
    PutSynchsafe(reinterpret_cast<unsigned char *>(data.data()) + 4, static_cast<uint32_t>(f.length - kFrameHeader));
  return std::unique_ptr<TagLib::ID3v2::Frame>(TagLib::ID3v2::FrameFactory::instance()->createFrame(data, &h));
}

// The text encoding of an old text or comment frame, from its first byte of data: ISO-8859-1
// when the frame's flags put other bytes there or the byte names no encoding.
TagLib::String::Type EncodingOf(const unsigned char *tag, const Frame &f) {
  if (f.length <= kFrameHeader || tag[f.offset + 8] != 0 || tag[f.offset + 9] != 0) return TagLib::String::Latin1;
  switch (tag[f.offset + kFrameHeader]) {
    case 1: return TagLib::String::UTF16;
    case 2: return TagLib::String::UTF16BE;
    case 3: return TagLib::String::UTF8;
    default: return TagLib::String::Latin1;
  }
}

// What one set field does: the id of its frame and the bytes of the new frame (none: remove).
struct Setting {
  const char *id;
  bool comment;
  std::string text;  // UTF-8; empty removes the frame
};

// True when the tag of `total` bytes at `tag` ends in the footer its header announces: "3DI"
// and the header's version, flags and size.
bool FooterMatches(const unsigned char *tag, size_t total) {
  if (total < 2 * IDEAL3_ID3V2_HEADER) return false;
  const unsigned char *footer = tag + total - IDEAL3_ID3V2_HEADER;
  return std::memcmp(footer, "3DI", 3) == 0 && std::memcmp(footer + 3, tag + 3, IDEAL3_ID3V2_HEADER - 3) == 0;
}

}  // namespace

int IDeal3_ID3v2_header(const unsigned char header[IDEAL3_ID3V2_HEADER], uint64_t *total, int *version) {
  if (std::memcmp(header, "ID3", 3) != 0 || !IsSynchsafe(header + 6)) return 1;
  const uint32_t size = Synchsafe(header + 6);
  if (size == 0 || header[3] < 2 || header[3] > 4) return 1;
  if (total) *total = IDEAL3_ID3V2_HEADER + uint64_t(size) + (header[3] == 4 && (header[5] & kFooter) ? 10 : 0);
  if (version) *version = header[3];
  return 0;
}

int IDeal3_update_ID3v2(const unsigned char *old, size_t size, const IDEAL3_ID3V2_SET &set,
                        IDEAL3_ID3V2_UPDATE *out, std::string *why) {
  static const unsigned char kNewHeader[IDEAL3_ID3V2_HEADER] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const bool fresh = !old || size == 0;
  const unsigned char *head = fresh ? kNewHeader : old;
  int version = 3;
  uint64_t total = IDEAL3_ID3V2_HEADER;
  if (!fresh) {
    if (size < IDEAL3_ID3V2_HEADER || IDeal3_ID3v2_header(old, &total, &version) != 0 || total > size) {
      *why = "the ID3v2 tag cannot be read";
      return 1;
    }
    if (version == 2) {
      *why = "the ID3v2.2 tag is only read, never written";
      return 1;
    }
    if (old[5] & kUnsynchronisation) {
      *why = "the ID3v2 tag is unsynchronised, which is only read, never written";
      return 1;
    }
    if (old[5] & kExtendedHeader) {
      *why = "the ID3v2 tag has an extended header, which is only read, never written";
      return 1;
    }
  }
  bool footer = !fresh && version == 4 && (old[5] & kFooter);
  if (footer && !FooterMatches(old, static_cast<size_t>(total))) {
    // The bytes the header takes for its footer are most likely audio: an update would put a
    // footer over them.
    *why = "the ID3v2 tag's header announces a footer that is not there";
    return 1;
  }
  const size_t frames_end = static_cast<size_t>(total) - (footer ? IDEAL3_ID3V2_HEADER : 0);
  std::vector<Frame> frames;
  Sizes sizes = version == 4 ? Sizes::kSynchsafe : Sizes::kPlain;
  if (!fresh && !WalkFrames(old, IDEAL3_ID3V2_HEADER, frames_end, version, &frames, &sizes)) {
    *why = "the ID3v2 tag's frames cannot be taken apart";
    return 1;
  }

  const auto numeral = [](int n) { return n > 0 ? std::to_string(n) : std::string(); };
  std::vector<Setting> settings;
  if (set.fields & IDEAL3_ID3V2_TITLE) settings.push_back({"TIT2", false, set.title});
  if (set.fields & IDEAL3_ID3V2_ARTIST) settings.push_back({"TPE1", false, set.artist});
  if (set.fields & IDEAL3_ID3V2_ALBUM) settings.push_back({"TALB", false, set.album});
  if (set.fields & IDEAL3_ID3V2_TRACK) settings.push_back({"TRCK", false, numeral(set.track)});
  if (set.fields & IDEAL3_ID3V2_YEAR) {
    // The year goes into every year frame the tag holds, TYER (2.3's) and TDRC (2.4's) alike,
    // so that no reader sees a stale one; a tag with neither gets its version's frame.
    bool tyer = false, tdrc = false;
    for (const Frame &f : frames) {
      tyer = tyer || f.id == "TYER";
      tdrc = tdrc || f.id == "TDRC";
    }
    if (!tyer && !tdrc) (version == 4 ? tdrc : tyer) = true;
    if (tyer) settings.push_back({"TYER", false, numeral(set.year)});
    if (tdrc) settings.push_back({"TDRC", false, numeral(set.year)});
  }
  if (set.fields & IDEAL3_ID3V2_COMMENT) settings.push_back({"COMM", true, set.comment});

  try {
    TagLib::ID3v2::Header header;
    header.setMajorVersion(static_cast<unsigned>(version));
    // For each old frame: kept (empty), or the index of the setting whose frame replaces it
    // (its bytes go there), or dropped.
    constexpr int kKeep = -1, kDrop = -2;
    std::vector<int> fate(frames.size(), kKeep);
    std::vector<std::string> rendered(settings.size());
    std::vector<bool> placed(settings.size(), false);
    for (size_t s = 0; s < settings.size(); ++s) {
      const Setting &setting = settings[s];
      TagLib::String::Type encoding = TagLib::String::Latin1;
      TagLib::ByteVector language("eng", 3);
      int first = -1;
      for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].id != setting.id || fate[i] != kKeep) continue;
        const std::unique_ptr<TagLib::ID3v2::Frame> parsed = Parse(old, frames[i], header, sizes);
        if (setting.comment) {
          const auto *comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(parsed.get());
          if (!comment || !comment->description().isEmpty()) continue;  // another comment: kept
          encoding = EncodingOf(old, frames[i]);
          language = comment->language();
          if (language.size() != 3) language = TagLib::ByteVector("eng", 3);
        } else if (first < 0) {
          const auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(parsed.get());
          if (text) encoding = EncodingOf(old, frames[i]);
          if (text && setting.id == std::string("TRCK") && !setting.text.empty()) {
            const std::string old_text = text->toString().to8Bit(true);
            const size_t slash = old_text.find('/');
            if (slash != std::string::npos) settings[s].text += old_text.substr(slash);
          }
        }
        if (first < 0) {
          first = static_cast<int>(i);
          fate[i] = static_cast<int>(s);
          if (setting.comment) break;
        } else {
          fate[i] = kDrop;
        }
      }
      if (settings[s].text.empty()) {
        if (first >= 0) fate[static_cast<size_t>(first)] = kDrop;
        placed[s] = true;  // nothing to add
        continue;
      }
      // The encoding TagLib would choose for a 2.4 frame is chosen here for 2.3 too, since a
      // new frame renders as 2.4: 2.3 knows neither UTF-8 nor UTF-16BE, and UTF-16 stands in.
      const TagLib::String value = Utf8(settings[s].text);
      if (encoding == TagLib::String::Latin1 && !value.isLatin1())
        encoding = version == 4 ? TagLib::String::UTF8 : TagLib::String::UTF16;
      if (version == 3 && (encoding == TagLib::String::UTF8 || encoding == TagLib::String::UTF16BE))
        encoding = TagLib::String::UTF16;
      std::unique_ptr<TagLib::ID3v2::Frame> frame;
      if (setting.comment) {
        auto *comment = new TagLib::ID3v2::CommentsFrame(encoding);
        frame.reset(comment);
        comment->setLanguage(language);
        comment->setDescription(TagLib::String());
        comment->setText(value);
      } else {
        auto *text = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(setting.id, 4), encoding);
        frame.reset(text);
        text->setText(value);
      }
      const TagLib::ByteVector bytes = frame->render();  // a 2.4 frame: its size synchsafe
      if (bytes.size() < kFrameHeader) return -3;
      rendered[s].assign(bytes.data(), bytes.size());
      if (sizes == Sizes::kPlain) {  // 2.3, or a 2.4 tag whose frames all have plain sizes
        const uint32_t length = static_cast<uint32_t>(bytes.size() - kFrameHeader);
        for (int i = 0; i < 4; ++i) rendered[s][4 + static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
      }
      placed[s] = first >= 0;
    }

    std::vector<unsigned char> tag(head, head + IDEAL3_ID3V2_HEADER);
    for (size_t i = 0; i < frames.size(); ++i) {
      if (fate[i] == kDrop) continue;
      if (fate[i] >= 0) {
        const std::string &bytes = rendered[static_cast<size_t>(fate[i])];
        tag.insert(tag.end(), bytes.begin(), bytes.end());
      } else {
        tag.insert(tag.end(), old + frames[i].offset, old + frames[i].offset + frames[i].length);
      }
    }
    for (size_t s = 0; s < settings.size(); ++s)
      if (!placed[s]) tag.insert(tag.end(), rendered[s].begin(), rendered[s].end());

    // A tag left with no frames keeps its length as padding, without its footer (which the
    // format allows no padding beside): a header and a footer alone, of size 0, are no tag.
    if (footer && tag.size() == IDEAL3_ID3V2_HEADER) {
      footer = false;
      tag[5] &= static_cast<unsigned char>(~kFooter);
    }
    const size_t content = tag.size() + (footer ? IDEAL3_ID3V2_HEADER : 0);
    out->version = version;
    out->in_place = !fresh && (footer ? content == total : content <= total);
    if (!footer) tag.resize(out->in_place ? static_cast<size_t>(total) : tag.size() + IDEAL3_ID3V2_GROWTH_PADDING, 0);
    const size_t body = tag.size() - IDEAL3_ID3V2_HEADER;
    if (body >= (1u << 28)) {
      *why = "the new ID3v2 tag would be too large";
      return 1;
    }
    PutSynchsafe(tag.data() + 6, static_cast<uint32_t>(body));
    if (footer) {
      tag.insert(tag.end(), tag.begin(), tag.begin() + IDEAL3_ID3V2_HEADER);
      std::memcpy(tag.data() + tag.size() - IDEAL3_ID3V2_HEADER, "3DI", 3);
    }
    out->tag = std::move(tag);
  } catch (...) {
    return -3;  // no exception leaves the module
  }
  return 0;
}

int IDeal3_ID3v2_texts(const unsigned char *tag, size_t size, IDEAL3_ID3V2_TEXT *out) {
  std::memset(out, 0, sizeof *out);
  uint64_t total = 0;
  int version = 0;
  if (size < IDEAL3_ID3V2_HEADER || IDeal3_ID3v2_header(tag, &total, &version) != 0 || total > size ||
      version == 2 || (tag[5] & (kUnsynchronisation | kExtendedHeader)))
    return 1;
  const size_t frames_end = static_cast<size_t>(total) - (version == 4 && (tag[5] & kFooter) ? 10 : 0);
  std::vector<Frame> frames;
  Sizes sizes = Sizes::kPlain;
  if (!WalkFrames(tag, IDEAL3_ID3V2_HEADER, frames_end, version, &frames, &sizes)) return 1;
  try {
    TagLib::ID3v2::Header header;
    header.setMajorVersion(static_cast<unsigned>(version));
    out->version = version;
    // The first frame of each kind counts; a TYER is the year of a 2.4 tag without TDRC.
    std::string title, artist, album, track, year, tyer, comment, other_comment;
    bool has_title = false, has_artist = false, has_album = false, has_track = false, has_year = false,
         has_comment = false, has_other = false;
    const auto first = [](bool *has, std::string *field, const std::string &value) {
      if (*has) return;
      *has = true;
      *field = value;
    };
    for (const Frame &f : frames) {
      static const char *const kWanted[] = {"TIT2", "TPE1", "TALB", "TRCK", "TYER", "TDRC", "COMM"};
      bool wanted = false;
      for (const char *id : kWanted) wanted = wanted || f.id == id;
      if (!wanted) continue;
      const std::unique_ptr<TagLib::ID3v2::Frame> parsed = Parse(tag, f, header, sizes);
      if (!parsed) continue;
      if (const auto *c = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(parsed.get())) {
        if (c->description().isEmpty()) first(&has_comment, &comment, ideal3::Utf8Of(c->text()));
        else if (!c->description().startsWith("iTun")) first(&has_other, &other_comment, ideal3::Utf8Of(c->text()));
        continue;
      }
      const auto *text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame *>(parsed.get());
      if (!text) continue;
      const std::string value = ideal3::Utf8Of(text->fieldList().toString(" / "));
      if (f.id == "TIT2") first(&has_title, &title, value);
      if (f.id == "TPE1") first(&has_artist, &artist, value);
      if (f.id == "TALB") first(&has_album, &album, value);
      if (f.id == "TRCK") first(&has_track, &track, value);
      if (f.id == "TDRC" || (f.id == "TYER" && version == 3)) first(&has_year, &year, value);
      if (f.id == "TYER" && version == 4 && tyer.empty()) tyer = value;
    }
    if (year.empty()) year = tyer;
    ideal3::PutText(out->title, title, IDEAL3_ID3V2_TITLE, out->cut);
    ideal3::PutText(out->artist, artist, IDEAL3_ID3V2_ARTIST, out->cut);
    ideal3::PutText(out->album, album, IDEAL3_ID3V2_ALBUM, out->cut);
    ideal3::PutText(out->year, year, IDEAL3_ID3V2_YEAR, out->cut);
    ideal3::PutText(out->track, track, IDEAL3_ID3V2_TRACK, out->cut);
    ideal3::PutText(out->comment, has_comment ? comment : other_comment, IDEAL3_ID3V2_COMMENT, out->cut);
  } catch (...) {
    return -3;
  }
  return 0;
}
