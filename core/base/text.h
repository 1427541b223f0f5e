// UTF-8 helpers shared by every unit that handles names, titles and paths as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core::text {

// One decoded code point. An invalid byte decodes as U+FFFD of length 1.
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};

CodePoint decodeAt(std::string_view s, std::size_t pos);
void appendUtf8(std::string& out, char32_t cp);

bool isValidUtf8(std::string_view s);
// Every invalid byte becomes U+FFFD.
std::string toValidUtf8(std::string_view s);

// Unicode simple lower-case mapping; invalid bytes pass through unchanged.
std::string lowerCase(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);
bool hasPrefixFold(std::string_view s, std::string_view prefix);

bool isSpace(char32_t cp);
// Leading and trailing Unicode white space removed.
std::string_view trimSpace(std::string_view s);

bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);

}  // namespace core::text
