// The character set of ID3v1 tag texts: one place where tag bytes become text and text becomes
// tag bytes, for the window, the tool, the searches and the fill.
//
// The standard says ISO-8859-1, but many tags hold Windows-1251, Windows-1250 or Shift-JIS
// bytes, written by programs that used the system's code page. The database keeps the bytes as
// the file holds them; the set chosen by the user (the TagCharset setting) says how they read.
// Conversions go through glibc's iconv: every set is read into tables at its first use (each
// byte of a single-byte set; each byte and each pair of bytes of the multibyte sets Shift-JIS,
// GBK and Big5), and text is converted into a multibyte set a character at a time. Every set
// holds ASCII at its own byte values, so the ASCII bytes of a tag are always the same characters
// (though in a multibyte set a trail byte may look like one).
//
// Shift-JIS is taken as Windows writes it (glibc's CP932): 0x5C is the backslash and 0x7E the
// tilde, as in ASCII, and the NEC and IBM extensions are characters.
//
// Plain functions, no allocation visible to the caller, nothing thrown.
#pragma once

#include <cstddef>
#include <cstdint>

// The sets, in the order the window lists them. ISO-8859-1 is 0, the default.
enum {
  ID3DB_CHARSET_ISO_8859_1 = 0,
  ID3DB_CHARSET_WINDOWS_1250,
  ID3DB_CHARSET_WINDOWS_1251,
  ID3DB_CHARSET_WINDOWS_1252,
  ID3DB_CHARSET_KOI8_R,
  ID3DB_CHARSET_ISO_8859_2,
  ID3DB_CHARSET_ISO_8859_7,
  ID3DB_CHARSET_SHIFT_JIS,
  ID3DB_CHARSET_GBK,
  ID3DB_CHARSET_BIG5,
  ID3DB_CHARSET_COUNT
};

// The set a name stands for: its own name ("Windows-1251") or a usual alias ("cp1251",
// "latin1", "sjis", "cp932", "koi8r"...), letter case, '-' and '_' not counting. -1 when unknown
// (also for null).
int id3db_charset_find(const char *name);
// The set's name as the settings, the window and the messages spell it ("Windows-1251"); null
// for a number that is no set.
const char *id3db_charset_name(int charset);
// Every set's name, ", " between them: "ISO-8859-1, Windows-1250, ..., Big5".
const char *id3db_charset_names(void);
// -1 when a character of the set may take more than one byte (Shift-JIS, GBK, Big5), else 0.
int id3db_charset_multibyte(int charset);

// ---- Tag bytes to text ----

// The character at `s` (`left` bytes remain, at least one; `s[0]` nonzero) in the set: its
// code point in *code and its length in bytes (1 or 2). A byte that begins no character of the
// set (a byte the set leaves undefined, a lead byte without its trail byte) is one byte long
// and gives U+FFFD. An unknown set reads as ISO-8859-1.
size_t id3db_tag_char(int charset, const unsigned char *s, size_t left, uint32_t *code);

// The room a tag text of 30 bytes takes in UTF-8 with its zero, in any set (at most three bytes
// a byte).
enum { ID3DB_TAG_UTF8_SIZE = 3 * 30 + 1 };
// The tag text `bytes` (zero-terminated, at most 30 bytes read) as UTF-8 at `out` (`size`
// bytes, zero-terminated, cut at a character). Bytes that are no character become U+FFFD.
// -1 when every byte was part of a character, 0 otherwise (and for a null argument).
int id3db_tag_to_utf8(int charset, const char *bytes, char *out, size_t size);

// ---- Text to tag bytes ----

// The bytes of the character `code` in the set at `out` (room for 4): their number (1 or 2),
// or 0 when the set lacks the character (and for U+0000).
size_t id3db_tag_put_char(int charset, uint32_t code, char *out);

// Result bits of the conversions below.
enum {
  ID3DB_TEXT_CUT = 0x1,       // the text was longer than the field
  ID3DB_TEXT_REPLACED = 0x2,  // characters the set lacks were replaced or dropped
};

// Converts the UTF-8 text `utf8` (null counts as "") into at most `width` bytes of the set at
// `out` (`out` holds width + 1 bytes), zero-terminated and never cut inside a character. A
// character the set holds is kept. Any other becomes its close form where one exists, the
// rules of the fill (db/id3db_fill.h): a letter with marks keeps its base letter and the marks
// the set has ("ł" "l", "é" "e" where the set lacks "é"), a few letters and signs are spelled
// out ("œ" "oe", "…" "...", "€" "EUR"), curly quotes become straight ones; a combining mark
// joins the letter before it when the set has the pair and is dropped otherwise, as are
// invisible format characters. Everything else becomes "?", one for each character, and so
// does each byte that is not UTF-8. The C1 controls U+0080..U+009F a set lacks are taken as the
// Windows-1252 characters they nearly always are. Returns ID3DB_TEXT_* bits. An unknown set
// converts as ISO-8859-1.
int id3db_tag_from_utf8(int charset, const char *utf8, char *out, size_t width);
// The same as the fill converts: control characters become blanks (a CR LF pair one blank), the
// C1 controls are always read as Windows-1252, and blanks at both ends are removed before the
// text is cut, and at its end after.
int id3db_fill_text(int charset, const char *utf8, char *out, size_t width);

// The length of the longest start of the tag text `bytes` (`length` bytes) that ends between
// two characters of the set and is at most `width` bytes.
size_t id3db_tag_cut(int charset, const char *bytes, size_t length, size_t width);

// ---- Letter case ----

// The small letter of a capital among the letters of the sets: ASCII, Latin-1 and Latin
// Extended-A, Greek, Cyrillic, the full-width Latin letters; every other code point as it is.
uint32_t id3db_lower(uint32_t code);
// The capital of a small letter among the same letters (id3db_lower's pairs; "ÿ" gives "Ÿ", the
// final "ς" gives "Σ"); every other code point as it is ("ß" among them).
uint32_t id3db_upper(uint32_t code);
