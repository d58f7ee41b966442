// Conversions between the database's byte strings and the toolkit's strings.
#include "text.h"

#include "bytes.h"

namespace {

// Bytes that are not part of valid UTF-8 travel as the private-use characters U+F700 to
// U+F7FF. A valid sequence that itself encodes one of those characters is carried the same way,
// byte by byte, so that no two byte strings ever give the same text.
constexpr wchar_t kByteBase = 0xF700;

bool IsByteChar(wxUniChar c) { return c.GetValue() >= 0xF700 && c.GetValue() <= 0xF7FF; }

size_t DecodeUtf8(const unsigned char *s, size_t left, wxUint32 *code) {
  uint32_t value = 0;
  const size_t length = bytes_utf8_sequence(s, left, &value);
  *code = value;
  return length;
}

void EncodeUtf8(wxUint32 c, std::string *out) {
  unsigned char bytes[4];
  out->append(reinterpret_cast<const char *>(bytes), bytes_put_utf8(c, bytes));
}

}  // namespace

wxString PathToWx(const char *bytes) {
  wxString text;
  if (!bytes) return text;
  const auto *s = reinterpret_cast<const unsigned char *>(bytes);
  size_t left = std::char_traits<char>::length(bytes);
  while (left > 0) {
    wxUint32 code = 0;
    size_t length = DecodeUtf8(s, left, &code);
    if (length == 0 || (code >= 0xF700 && code <= 0xF7FF)) {
      // Not UTF-8, or a character that stands for a raw byte: carry each byte on its own.
      size_t raw = length == 0 ? 1 : length;
      for (size_t i = 0; i < raw; ++i) text += wxUniChar(kByteBase + s[i]);
      length = raw;
    } else {
      text += wxUniChar(code);
    }
    s += length;
    left -= length;
  }
  return text;
}

std::string PathFromWx(const wxString &text) {
  std::string bytes;
  bytes.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUniChar c = *it;
    if (IsByteChar(c)) {
      bytes.push_back(static_cast<char>(c.GetValue() - kByteBase));
    } else {
      const wxUint32 code = c.GetValue();
      // A path cannot carry NUL, a surrogate or a value beyond Unicode; those become '?'.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        bytes.push_back('?');
      else
        EncodeUtf8(code, &bytes);
    }
  }
  return bytes;
}

wxString TagToWx(const char *bytes) {
  wxString text;
  if (!bytes) return text;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes); *s; ++s)
    text += wxUniChar(static_cast<wxUint32>(*s));
  return text;
}

std::string TagFromWx(const wxString &text) {
  bool replaced = false;
  return TagFromWx(text, &replaced);
}

std::string TagFromWx(const wxString &text, bool *replaced) {
  std::string bytes;
  bytes.reserve(text.length());
  *replaced = false;
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const wxUint32 code = (*it).GetValue();
    const bool fits = code != 0 && code <= 0xFF;
    if (!fits) *replaced = true;
    bytes.push_back(fits ? static_cast<char>(code) : '?');
  }
  return bytes;
}

wxString TagToWx(const char *bytes, int charset) {
  if (charset == ID3DB_CHARSET_ISO_8859_1) return TagToWx(bytes);
  return wxString::FromUTF8(TagTextToUtf8(charset, bytes).c_str());
}

TagTextBytes TagFromWx(const wxString &text, int charset, size_t width) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return TagTextFromUtf8(charset, std::string(utf8.data(), utf8.length()), width);
}
