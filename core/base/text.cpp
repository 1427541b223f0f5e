/*
 * Decodes, encodes and checks UTF-8 one code point at a time, and builds case-insensitive
 * comparison and white-space trimming on top of that. decodeAt is the core: it rejects overlong
 * forms, surrogates, values above U+10FFFF and truncated sequences, and it always reports length 1
 * for bad input, so every caller's loop moves forward one byte and resyncs. Lower-casing maps
 * ASCII directly and other code points through the C.UTF-8 locale. The locale is built once on
 * first use and shared by all threads.
 */
#include "core/base/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace core::text {

CodePoint decodeAt(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms; leads above
  // 0xF4 would give values beyond U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end of s is invalid with length 1, so the following bytes are
    // decoded on their own.
    if (pos + i >= s.size()) return {0xFFFD, 1, false};
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches overlong forms, such as E0 80 80, which decodes to 0 and is below 0x800, as well as
  // UTF-16 surrogates and values above U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1, false};
  return {cp, need + 1, true};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = decodeAt(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = decodeAt(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.length));
    } else {
      // Each bad byte becomes its own U+FFFD, so two stray bytes give two replacement characters.
      appendUtf8(out, 0xFFFD);
    }
    i += c.length;
  }
  return out;
}

namespace {

// The C.UTF-8 locale carries the Unicode case tables; it is created once and only read.
locale_t unicodeLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Falls back to the C locale when C.UTF-8 cannot be created.
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return loc;
}

char32_t lowerOf(char32_t cp) {
  // ASCII is mapped directly, without a locale lookup.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), unicodeLocale()));
}

}  // namespace

std::string lowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = decodeAt(s, i);
    if (!c.valid) {
      // An invalid byte is copied unchanged, so invalid text still differs where its bytes differ.
      out += s[i];
    } else if (c.value < 0x80) {
      out += static_cast<char>(lowerOf(c.value));
    } else {
      appendUtf8(out, lowerOf(c.value));
    }
    i += c.length;
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Identical texts match without building lower-cased copies.
  if (a.size() == b.size() && a == b) return true;
  return lowerCase(a) == lowerCase(b);
}

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  // Compare code point by code point so that a prefix ending inside a character never matches.
  std::size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= s.size()) return false;
    const CodePoint a = decodeAt(s, i);
    const CodePoint b = decodeAt(prefix, j);
    // A valid character never matches an invalid byte; two invalid bytes match only when they are
    // equal.
    if (a.valid != b.valid) return false;
    if (!a.valid) {
      if (s[i] != prefix[j]) return false;
    } else if (lowerOf(a.value) != lowerOf(b.value)) {
      return false;
    }
    i += a.length;
    j += b.length;
  }
  return true;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const CodePoint c = decodeAt(s, start);
    if (!c.valid || !isSpace(c.value)) break;
    start += c.length;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    const CodePoint c = decodeAt(s, k);
    // Stops unless the bytes from k form exactly one valid space character that ends at end.
    if (!c.valid || k + c.length != end || !isSpace(c.value)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace core::text
