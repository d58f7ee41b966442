// bytes: the small byte-level rules every module shares, written once.
//
//   - numbers on disk are big-endian: the most significant byte first;
//   - letter case is folded for the ASCII letters A to Z only, whatever the locale, so that
//     paths, tags and keys compare the same in the window, the tool and the store;
//   - numbers typed by people are read as C's atoi reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>

// The 32 or 16 bits stored at `p`, most significant byte first.
inline uint32_t bytes_get_be32(const unsigned char *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint16_t bytes_get_be16(const unsigned char *p) {
  return static_cast<uint16_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]});
}
inline void bytes_put_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline void bytes_put_be16(unsigned char *p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// `c` with A to Z mapped to a to z; every other byte unchanged.
inline int bytes_ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Compares two byte strings of the given lengths as unsigned bytes after bytes_ascii_lower;
// a string that is a prefix of the other sorts first. Negative, zero or positive.
inline int bytes_ascii_casecmp(const char *a, size_t na, const char *b, size_t nb) {
  const size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    const int x = bytes_ascii_lower(static_cast<unsigned char>(a[i]));
    const int y = bytes_ascii_lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// White space as the C locale's isspace knows it: blank, tab, newline, vertical tab, form feed,
// carriage return.
inline bool bytes_is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The number at the start of [begin, end) as atoi reads it: leading white space, an optional
// sign, then decimal digits up to the first other byte; 0 when there is no digit. A value
// beyond the range of long long is held at LLONG_MIN or LLONG_MAX (as strtoll holds it).
inline long long bytes_parse_integer(const char *begin, const char *end) {
  const char *p = begin;
  while (p < end && bytes_is_space(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  unsigned long long value = 0;
  const unsigned long long limit = negative ? 0ULL + LLONG_MAX + 1 : LLONG_MAX;
  bool clamped = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (clamped || value > (limit - digit) / 10) {
      clamped = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (clamped) return negative ? LLONG_MIN : LLONG_MAX;
  if (negative) return value == 0ULL + LLONG_MAX + 1 ? LLONG_MIN : -static_cast<long long>(value);
  return static_cast<long long>(value);
}

// The length of the valid UTF-8 sequence at `s` (`left` bytes remain, at least one) and its
// code point in *code; 0 when the bytes there are not one (a stray or overlong sequence, a
// surrogate, a value beyond U+10FFFF, or one cut short).
inline size_t bytes_utf8_sequence(const unsigned char *s, size_t left, uint32_t *code) {
  const unsigned char b = s[0];
  size_t length;
  uint32_t value, minimum;
  if (b < 0x80) {
    *code = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, value = b & 0x1F, minimum = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, value = b & 0x0F, minimum = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, value = b & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Whether the NUL-terminated `s` is well-formed UTF-8 throughout (see bytes_utf8_sequence).
inline bool bytes_is_utf8(const char *s) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  for (size_t left = std::strlen(s); left > 0;) {
    uint32_t code = 0;
    const size_t n = bytes_utf8_sequence(p, left, &code);
    if (n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Writes the UTF-8 form of the code point `c` (at most U+10FFFF) at `out`; returns its length
// (1 to 4). `out` needs room for 4 bytes.
inline size_t bytes_put_utf8(uint32_t c, unsigned char *out) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}
