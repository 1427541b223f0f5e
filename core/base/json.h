// JSON reading without exceptions and the one JSON writer of the program.
//
// The writer never throws: output is compact, members of generic objects come in sorted
// order (nlohmann::json keeps them sorted; ordered_json keeps a fixed order), "<", ">", "&",
// U+2028 and U+2029 are escaped and invalid UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The parsed value, or nothing when the text is not one valid JSON document or nests deeper
// than kJsonDepthLimit (limits.h).
std::optional<Json> parseJson(std::string_view text);
std::optional<OrderedJson> parseOrderedJson(std::string_view text);
// The same for a line of a transcript, read as the assistants' own readers read it: bytes that
// are not UTF-8 and \u escapes of a surrogate without its partner become U+FFFD, so that one
// cut character does not hide the whole line. Nothing when the text is no JSON even then.
std::optional<Json> parseJsonLenient(std::string_view text);

std::string writeJson(const Json& value);
std::string writeJson(const OrderedJson& value);
// Indented by two spaces per level, one member or element per line, no final line feed.
std::string writeJsonIndented(const OrderedJson& value);

// How a JSON string is escaped: as this program's writer does ("<", ">", "&", U+2028 and
// U+2029 escaped), or as most other writers do (only the quote, the backslash and control
// characters).
enum class JsonEscaping { htmlSafe, plain };

// Appends s as a JSON string, quotes included, escaped as the writer does.
void appendJsonString(std::string& out, std::string_view s, JsonEscaping how = JsonEscaping::htmlSafe);
// s as the body of a JSON string: escaped as the writer does, without the quotes.
std::string jsonEscape(std::string_view s, JsonEscaping how = JsonEscaping::htmlSafe);

// Typed member access that never throws: the member when it has the asked type.
const std::string* jsonString(const Json& obj, std::string_view key);
std::optional<bool> jsonBool(const Json& obj, std::string_view key);
std::optional<double> jsonNumber(const Json& obj, std::string_view key);
std::optional<std::int64_t> jsonInt(const Json& obj, std::string_view key);
const Json* jsonObject(const Json& obj, std::string_view key);
const Json* jsonArray(const Json& obj, std::string_view key);
// True when the member is absent or has the given type (for "wrong type skips the record").
bool jsonAbsentOr(const Json& obj, std::string_view key, Json::value_t type);

}  // namespace core
