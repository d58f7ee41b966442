// Previews of the batch changes to tags, and storing them.
#include "retag.h"

#include <cstring>
#include <unordered_set>

#include "bytes.h"
#include "fill.h"

namespace {

// Builds previews of batch changes to tags and stores them. The previews go through the tracks,
// work out new values in the form the record holds and pass them to Offer, which lists each change
// and puts it into the track's edit; Count then adds up the totals. ApplyRetag later hands those
// edits to EditTrack, so storing uses what the preview recorded and works nothing out again. A
// value out of range is listed with its mark but stays out of the edit.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

constexpr int kTextFields[] = {ID3DB_FILL_TITLE, ID3DB_FILL_ARTIST, ID3DB_FILL_ALBUM, ID3DB_FILL_COMMENT};

// Widths are in bytes, not characters. A comment has 28, because ID3v1.1 uses the last two of its
// 30 bytes for a zero and the track number.
size_t WidthOf(int field) { return field == ID3DB_FILL_COMMENT ? 28 : ID3DB_TEXT_SIZE - 1; }

// std::stoll throws on text that does not begin with a number, so year and track must arrive as
// digits, which is how NumberOf delivers them.
void SetEdit(TrackEdit *edit, int field, const std::string &value) {
  switch (field) {
    case ID3DB_FILL_TITLE: edit->title = value; break;
    case ID3DB_FILL_ARTIST: edit->artist = value; break;
    case ID3DB_FILL_ALBUM: edit->album = value; break;
    case ID3DB_FILL_COMMENT: edit->comment = value; break;
    case ID3DB_FILL_YEAR: edit->year = std::stoll(value); break;
    case ID3DB_FILL_TRACK: edit->track = std::stoll(value); break;
    default: break;
  }
}

// Adds a field's new value to the track when it changes or is marked; the edit takes it unless
// it is out of range.
void Offer(RetagTrack *track, int field, const std::string &before, const std::string &after, int marks) {
  if (before == after && !marks) return;
  track->changes.push_back({field, before, after, marks});
  if (!(marks & RETAG_RANGE) && before != after) SetEdit(&track->edit, field, after);
}

void Count(RetagPreview *preview) {
  // Starts from zero, so it can run again after marks were added, as PreviewReplace does. One
  // field can count both as changed and as marked.
  preview->changed = preview->fields = preview->marked = preview->unmatched = 0;
  for (const RetagTrack &t : preview->tracks) {
    if (!t.matched) ++preview->unmatched;
    if (t.changed()) ++preview->changed;
    for (const RetagChange &c : t.changes) {
      if (c.changes()) ++preview->fields;
      if (c.marks) ++preview->marked;
    }
  }
}

// A number read out of a name (digits only): its value, or RETAG_RANGE beyond `most`.
int NumberOf(const std::string &digits, long most, std::string *value) {
  // `digits` must hold at least one digit, as a matched %n, %N or %y does. Leading zeros go but
  // the last digit stays: "003" becomes "3" and "000" becomes "0". This is the form FieldValue
  // gives, so "03" in a name is no change to track 3.
  size_t first = 0;
  while (first + 1 < digits.size() && digits[first] == '0') ++first;
  const std::string plain = digits.substr(first);
  // The length is tested first, so a long run of digits cannot make std::stol throw. With `most`
  // at 255, "256" is out by its value and "1234567" by its length.
  if (plain.size() > 6 || std::stol(plain) > most) {
    *value = plain;
    return RETAG_RANGE;
  }
  *value = plain;
  return 0;
}

std::string Plural(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each text field of `fields` of every track through `change`, which gives the field's new
// value as tag bytes of `charset` (at most `width` bytes, else they are cut between two
// characters) and its RETAG_* marks.
template <typename Change>
RetagPreview PreviewTexts(const std::vector<ID3DB_ITEM> &tracks, int fields, int charset, const Change &change) {
  RetagPreview preview;
  preview.charset = charset;
  preview.tracks.reserve(tracks.size());
  for (const ID3DB_ITEM &item : tracks) {
    RetagTrack track;
    track.path = FieldText(item.file);
    for (const int field : kTextFields) {
      if (!(fields & field)) continue;
      const std::string before = FieldValue(item, field);
      std::string after;
      int marks = change(before, WidthOf(field), &after);
      // A `change` that kept to the width itself, like the UTF-8 one of PreviewReplace, passes by
      // here; the others may return longer text and leave the cut to this step.
      if (after.size() > WidthOf(field)) {
        after.resize(id3db_tag_cut(charset, after.data(), after.size(), WidthOf(field)));
        marks |= RETAG_CUT;
      }
      Offer(&track, field, before, after, marks);
    }
    preview.tracks.push_back(std::move(track));
  }
  Count(&preview);
  return preview;
}

}  // namespace

namespace {

// The one conversion of UTF-8 into the tag's character set, at most `width` bytes, cut between
// two characters, as the fill converts (blanks at the ends removed, controls made blanks). With
// `keepBlanks` the text is converted as it is (in ISO-8859-1 the converter is given the text
// between two letters, which are then taken off).
int ToTagCharset(int charset, const std::string &utf8, size_t width, bool keepBlanks, std::string *tag) {
  int flags = 0;
  if (charset != ID3DB_CHARSET_ISO_8859_1) {
    std::vector<char> out(width + 1, '\0');
    flags = keepBlanks ? id3db_tag_from_utf8(charset, utf8.c_str(), out.data(), width)
                       : id3db_fill_text(charset, utf8.c_str(), out.data(), width);
    *tag = out.data();
    return (flags & ID3DB_TEXT_CUT ? RETAG_CUT : 0) | (flags & ID3DB_TEXT_REPLACED ? RETAG_CHARSET : 0);
  }
  // The letters shield the blanks at the ends: " - " goes in as "x - x" and keeps its blanks,
  // which the converter would otherwise remove. The room grows by two bytes to hold the letters.
  const std::string given = keepBlanks ? "x" + utf8 + "x" : utf8;
  const size_t room = keepBlanks ? width + 2 : width;
  std::vector<char> out(room + 1, '\0');
  flags = id3db_latin1_text(given.c_str(), out.data(), room);
  *tag = out.data();
  if (keepBlanks) {
    // After a cut the closing letter may be gone, so the first one is taken off and the rest
    // brought down to `width`. With a width of 28 and a text of 29 letters, "x" and the text fill
    // the room of 30, and 28 letters remain.
    if (flags & ID3DB_TEXT_CUT) {
      tag->erase(0, 1);
      if (tag->size() > width) tag->resize(width);
    } else {
      *tag = tag->size() >= 2 ? tag->substr(1, tag->size() - 2) : std::string();
    }
  }
  return (flags & ID3DB_TEXT_CUT ? RETAG_CUT : 0) | (flags & ID3DB_TEXT_REPLACED ? RETAG_CHARSET : 0);
}

}  // namespace

int TagTextOf(const std::string &utf8, int field, std::string *tag, int charset) {
  return ToTagCharset(charset, utf8, WidthOf(field), false, tag);
}

void LoadTracks(ID3DB *db, const std::vector<std::string> &paths, std::vector<ID3DB_ITEM> *tracks,
                std::vector<RetagError> *missing) {
  std::unordered_set<std::string> seen;
  tracks->reserve(tracks->size() + paths.size());
  for (const std::string &path : paths) {
    // A repeated path is passed over without an error. `seen` covers the paths of this call;
    // tracks already in the vector are not looked at.
    if (!seen.insert(path).second) continue;
    ID3DB_ITEM item{};
    // Setting the path in the record tests its length, so a path that does not fit gets an error
    // of its own instead of passing for one that is not stored.
    if (!(id3db_set_file(&item, path.c_str()) & 0xFF)) {
      if (missing) missing->push_back({path, Status::Fail(StatusCode::kTooLong, "the path is longer than 260 bytes")});
    } else if (!(id3db_find(db, path.c_str(), &item) & 0xFF)) {
      if (missing) missing->push_back({path, Status::Fail(StatusCode::kNotFound, "not in the database")});
    } else {
      tracks->push_back(item);
    }
  }
}

RetagPreview PreviewTagsFromNames(const std::vector<ID3DB_ITEM> &tracks, const NamePattern &pattern, int charset) {
  RetagPreview preview;
  preview.charset = charset;
  preview.tracks.reserve(tracks.size());
  for (const ID3DB_ITEM &item : tracks) {
    RetagTrack track;
    track.path = FieldText(item.file);
    NameFields read;
    // A track that does not match stays in the preview without changes, so that Count can report
    // it.
    track.matched = MatchNamePattern(pattern, track.path, &read);
    if (track.matched) {
      const struct {
        int field;
        const std::string &value;
      } texts[] = {{ID3DB_FILL_TITLE, read.title}, {ID3DB_FILL_ARTIST, read.artist},
                   {ID3DB_FILL_ALBUM, read.album}, {ID3DB_FILL_YEAR, read.year},
                   {ID3DB_FILL_TRACK, read.track}, {ID3DB_FILL_COMMENT, read.comment}};
      for (const auto &t : texts) {
        if (!(read.has & t.field)) continue;
        std::string after;
        int marks = 0;
        if (t.field == ID3DB_FILL_YEAR)
          marks = NumberOf(t.value, 9999, &after);
        else if (t.field == ID3DB_FILL_TRACK)
          marks = NumberOf(t.value, 255, &after);
        else
          marks = TagTextOf(t.value, t.field, &after, charset);
        Offer(&track, t.field, FieldValue(item, t.field), after, marks);
      }
    }
    preview.tracks.push_back(std::move(track));
  }
  Count(&preview);
  return preview;
}

Status PreviewReplace(const std::vector<ID3DB_ITEM> &tracks, const ReplaceOptions &options, RetagPreview *preview,
                      int charset) {
  std::unique_ptr<TextReplacer> replacer;
  if (charset != ID3DB_CHARSET_ISO_8859_1) {
    // The texts are read into UTF-8, replaced there (a match never takes part of a character)
    // and converted back; a text the replacement leaves alone keeps its bytes.
    const Status made = TextReplacer::Make(options.from, options.to, options.regex, options.ignoreCase, &replacer, true);
    if (!made.ok()) return made;
    *preview = PreviewTexts(tracks, options.fields & RETAG_TEXT_FIELDS, charset,
                            [&](const std::string &text, size_t width, std::string *after) {
                              char utf8[ID3DB_TAG_UTF8_SIZE];
                              id3db_tag_to_utf8(charset, text.c_str(), utf8, sizeof utf8);
                              const std::string replaced = replacer->Replace(utf8);
                              if (replaced == utf8) {
                                *after = text;
                                return 0;
                              }
                              return ToTagCharset(charset, replaced, width, true, after);
                            });
    return Status::Ok();
  }
  // What was typed, in ISO-8859-1; a replacement the set cannot hold is marked on every field
  // it goes into.
  std::string from, to;
  ToTagCharset(charset, options.from, 4 * options.from.size(), true, &from);
  // The marks of `to` are taken before any track is seen: the replacer works on converted bytes,
  // which no longer show that a character was lost.
  const int toMarks = ToTagCharset(charset, options.to, 4 * options.to.size(), true, &to) & RETAG_CHARSET;
  const Status made = TextReplacer::Make(from, to, options.regex, options.ignoreCase, &replacer);
  if (!made.ok()) return made;
  *preview = PreviewTexts(tracks, options.fields & RETAG_TEXT_FIELDS, charset,
                          [&](const std::string &text, size_t, std::string *after) {
                            *after = replacer->Replace(text);
                            return 0;
                          });
  if (toMarks)
    for (RetagTrack &track : preview->tracks)
      for (RetagChange &change : track.changes) change.marks |= toMarks;
  Count(preview);
  return Status::Ok();
}

RetagPreview PreviewCase(const std::vector<ID3DB_ITEM> &tracks, CaseMode mode, int fields, int charset) {
  return PreviewTexts(tracks, fields & RETAG_TEXT_FIELDS, charset, [&](const std::string &text, size_t, std::string *after) {
    *after = ChangeCase(charset, text, mode);
    return 0;
  });
}

RetagApplied ApplyRetag(ID3DB *db, const RetagPreview &preview, std::vector<ID3DB_ITEM> *before) {
  RetagApplied applied;
  // One track's failure neither stops the others nor undoes those stored before it. `before`
  // receives the old records of the stored tracks alone, in preview order.
  for (const RetagTrack &track : preview.tracks) {
    if (!track.changed()) continue;
    ID3DB_ITEM item{}, was{};
    const Status stored = EditTrack(db, track.path, track.edit, &item, &was);
    if (!stored.ok()) {
      applied.errors.push_back({track.path, stored});
      continue;
    }
    ++applied.stored;
    if (before) before->push_back(was);
  }
  return applied;
}

// Gives, for instance, "2 tracks changed (3 fields), 1 field marked, 1 path not matched"; the last
// two parts are left out when their counts are 0.
std::string RetagSummaryText(const RetagPreview &p) {
  std::string text = Plural(p.changed, "track", "tracks") + " changed (" + Plural(p.fields, "field", "fields") + ")";
  if (p.marked) text += ", " + Plural(p.marked, "field", "fields") + " marked";
  if (p.unmatched) text += ", " + Plural(p.unmatched, "path", "paths") + " not matched";
  return text;
}

// A comment with RETAG_CUT and RETAG_CHARSET reads "cut to 28 bytes, characters replaced"; no
// marks give an empty text.
std::string RetagMarksText(int field, int marks) {
  std::string text;
  const auto add = [&text](const std::string &what) { text += (text.empty() ? "" : ", ") + what; };
  if (marks & RETAG_CUT) add("cut to " + std::to_string(WidthOf(field)) + " bytes");
  if (marks & RETAG_CHARSET) add("characters replaced");
  // The limits in these words repeat those passed to NumberOf and tested in PreviewNumbering, so
  // they have to change together.
  if (marks & RETAG_RANGE) add(field == ID3DB_FILL_YEAR ? "no year from 0 to 9999" : "no track number from 0 to 255");
  return text;
}
