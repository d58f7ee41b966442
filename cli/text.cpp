// The tool's shared helpers: opening the database, paths, and every text for the terminal.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "bytes.h"
#include "cli.h"
#include "paths.h"
#include "track_json.h"
#include "wut.h"

namespace cli {

namespace {

std::string &charset() {
  static std::string name = "ANSI_X3.4-1968";
  return name;
}

bool utf8_terminal() { return charset() == "UTF-8"; }

void hex_escape(unsigned char c, std::string *out) {
  static const char digits[] = "0123456789ABCDEF";
  out->append("\\x");
  out->push_back(digits[c >> 4]);
  out->push_back(digits[c & 15]);
}

// Escapes one ASCII byte if it must be; false when it was not handled (not ASCII).
bool put_ascii(unsigned char c, std::string *out) {
  if (c >= 0x80) return false;
  switch (c) {
    case '\\': out->append("\\\\"); break;
    case '\t': out->append("\\t"); break;
    case '\n': out->append("\\n"); break;
    case '\r': out->append("\\r"); break;
    default:
      if (c < 0x20 || c == 0x7F)
        hex_escape(c, out);
      else
        out->push_back(static_cast<char>(c));
  }
  return true;
}

size_t utf8_sequence(const unsigned char *s, size_t left, uint32_t *code) {
  return bytes_utf8_sequence(s, left, code);
}

// The C1 controls and the marks that change the direction of text are escaped as their bytes.
bool escaped_character(uint32_t code) { return TextEscapedCharacter(code); }

void put_utf8(uint32_t c, std::string *out) {
  unsigned char bytes[4];
  out->append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(c, bytes));
}

// An iconv conversion for the length of one text.
class Converter {
 public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts `in` whole; false when it cannot be (an invalid or unrepresentable character).
  bool convert(const char *in, size_t n, std::string *out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    char *src = const_cast<char *>(in);
    size_t left = n;
    out->clear();
    while (left > 0) {
      char *dst = buffer;
      size_t room = sizeof buffer;
      const size_t r = iconv(cd_, &src, &left, &dst, &room);
      out->append(buffer, static_cast<size_t>(dst - buffer));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    char *dst = buffer;
    size_t room = sizeof buffer;
    if (iconv(cd_, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out->append(buffer, static_cast<size_t>(dst - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

void init_terminal() {
  setlocale(LC_CTYPE, "");
  const char *name = nl_langinfo(CODESET);
  if (name && *name) charset() = name;
}

const std::string &terminal_charset() { return charset(); }

std::string path_text(const std::string &path) {
  std::string out;
  const auto *s = reinterpret_cast<const unsigned char *>(path.data());
  size_t left = path.size();
  while (left > 0) {
    if (put_ascii(*s, &out)) {
      ++s, --left;
      continue;
    }
    uint32_t code = 0;
    const size_t n = utf8_terminal() ? utf8_sequence(s, left, &code) : 0;
    if (n == 0 || escaped_character(code)) {  // not shown as it is, a control or a direction mark
      const size_t raw = n == 0 ? 1 : n;
      for (size_t i = 0; i < raw; ++i) hex_escape(s[i], &out);
      s += raw, left -= raw;
    } else {
      out.append(reinterpret_cast<const char *>(s), n);
      s += n, left -= n;
    }
  }
  return out;
}

int &charset_of_tags() {
  static int charset = ID3DB_CHARSET_ISO_8859_1;
  return charset;
}

int tag_charset() { return charset_of_tags(); }
void set_tag_charset(int charset) { charset_of_tags() = charset; }

namespace {

// One character of a tag, `code`, whose bytes in the tag are [s, s + n), for the terminal.
void put_tag_char(const unsigned char *s, size_t n, uint32_t code, std::string *out) {
  if (code < 0x80) {
    put_ascii(static_cast<unsigned char>(code), out);
  } else if (code <= 0x9F || code == 0xFFFD) {  // a C1 control, or bytes that are no character
    for (size_t i = 0; i < n; ++i) hex_escape(s[i], out);
  } else if (utf8_terminal()) {
    put_utf8(code, out);
  } else {
    static Converter to_terminal(charset().c_str(), "UTF-32LE");  // after init_terminal
    const char utf32[4] = {static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                           static_cast<char>(code >> 24)};
    std::string converted;
    if (to_terminal.ok() && to_terminal.convert(utf32, 4, &converted))
      out->append(converted);
    else
      for (size_t i = 0; i < n; ++i) hex_escape(s[i], out);
  }
}

}  // namespace

std::string tag_text(const char *tag) {
  std::string out;
  if (!tag) return out;
  const auto *s = reinterpret_cast<const unsigned char *>(tag);
  const size_t n = strlen(tag);
  for (size_t i = 0; i < n;) {
    uint32_t code = 0;
    const size_t length = id3db_tag_char(tag_charset(), s + i, n - i, &code);
    put_tag_char(s + i, length, code, &out);
    i += length;
  }
  return out;
}

void put_field(const char *text, FILE *out) { fputs(path_text(text ? text : "").c_str(), out); }
void put_tag(const char *text, FILE *out) { fputs(tag_text(text).c_str(), out); }

TagTextBytes tag_from_terminal(const std::string &text, size_t width) {
  return TagTextFromUtf8(tag_charset(), text_from_terminal(text), width);
}

std::string text_from_terminal(const std::string &text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii || utf8_terminal()) return text;
  Converter to_utf8("UTF-8", charset().c_str());
  std::string utf8;
  if (to_utf8.ok() && to_utf8.convert(text.data(), text.size(), &utf8)) return utf8;
  return text;  // bytes the set does not know: the search takes them as ISO-8859-1
}

std::string json_quoted(const std::string &utf8) { return JsonQuoted(utf8); }

std::string json_path(const std::string &path) { return JsonPath(path); }

std::string track_json(const ID3DB_ITEM &t) { return TrackJson(t, tag_charset()); }

std::string length_text(const ID3DB_ITEM &t) {
  char buffer[32];
  id3db_length_text(&t, buffer, sizeof buffer);
  return buffer;
}

// The stream summary as the window's grid shows it.
std::string info_text(const ID3DB_ITEM &t) {
  char buffer[160];
  id3db_info_text(&t, buffer, sizeof buffer);
  return buffer;
}

// ---- Errors and the database ----

int usage_error(const char *fmt, const std::string &arg) {
  fprintf(stderr, "tunevox-cli: ");
  fprintf(stderr, fmt, path_text(arg).c_str());
  fprintf(stderr, "\nTry 'tunevox-cli --help'.\n");
  return kUsageError;
}

int failure(const std::string &message) {
  fprintf(stderr, "tunevox-cli: %s\n", message.c_str());
  return kFailure;
}

bool exists(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

bool Database::open(const std::string &path, bool create, int flags, Access access) {
  // Only a writer ever creates the file, and only a writer takes the store's lock: a reader
  // finds the file or fails, and never waits for a writer.
  const bool there = exists(path.c_str());
  if (!there && (!create || access != kWriter)) {
    failure("no database at " + path_text(path));
    return false;
  }
  int result = 0, error = 0;
  db_ = id3db_open_status(path.c_str(), flags | (access == kWriter ? 0 : ID3DB_READ_ONLY), &result, &error);
  if (!db_) {
    // The database's own words, which the window shows too, with the path as given.
    char text[1024];
    id3db_open_error_text(path_text(path).c_str(), result, error, text, sizeof text);
    failure(text);
    return false;
  }
  if ((flags & ID3DB_INDEX_FILE) && !db_->index) {
    failure("cannot read the database " + path_text(path));
    id3db_close(db_);
    db_ = nullptr;
    return false;
  }
  id3db_set_tag_charset(db_, tag_charset());
  say_damage();
  return true;
}

void Database::say_damage() const {
  char text[512];
  id3db_damage_text(db_, text, sizeof text);
  if (*text) failure(path_text(text));
}


}  // namespace cli
