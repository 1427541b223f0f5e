/*
 * Reads JSON through the library's event interface with a builder that counts open containers, so
 * over-deep input fails early. A lenient read retries after turning invalid UTF-8 and unpaired
 * surrogate escapes into U+FFFD. write walks a value recursively, appendJsonString escapes strings
 * code point by code point, and appendNumber formats numbers with std::to_chars. The member
 * accessors return null or nothing on a missing member or a wrong type.
 */
#include "core/base/json.h"

#include <charconv>
#include <cmath>

#include "core/base/limits.h"
#include "core/base/text.h"

namespace core {

namespace {

// The library's own builder of values, stopped at once when a value nests deeper than
// kJsonDepthLimit: a text of a million "[" is refused after the first few hundred bytes.
template <class J>
class depthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
  using base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  // The false turns off exceptions: a syntax error then marks the builder errored and makes the
  // parse return false instead of throwing.
  explicit depthLimitedBuilder(J& result) : base(result, false) {}

  // deeper is counted before the base handler runs; a false return stops sax_parse at once, so
  // nothing past the offending bracket is read.
  bool start_object(std::size_t n) { return deeper() && base::start_object(n); }
  bool start_array(std::size_t n) { return deeper() && base::start_array(n); }
  bool end_object() {
    --depth_;
    return base::end_object();
  }
  bool end_array() {
    --depth_;
    return base::end_array();
  }

 private:
  // depth_ counts the containers open at this point; with a limit of 512, the 512th nested bracket
  // is accepted and the 513th refused.
  bool deeper() { return ++depth_ <= kJsonDepthLimit; }
  std::size_t depth_ = 0;
};

template <class J>
std::optional<J> parseLimited(std::string_view text) {
  J v;
  depthLimitedBuilder<J> builder(v);
  // Both the parse result and the builder's error flag are checked, so a failure from either the
  // depth limit or the syntax yields nothing.
  if (!J::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Json> parseJson(std::string_view text) {
  return parseLimited<Json>(text);
}

std::optional<OrderedJson> parseOrderedJson(std::string_view text) {
  return parseLimited<OrderedJson>(text);
}

namespace {

// Reads exactly four hex digits, in either case, starting at pos: "d83d" gives 0xD83D; nothing
// when fewer than four bytes remain or one is not a hex digit.
std::optional<char32_t> hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

bool highSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool lowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Every \u escape of a surrogate that is not half of a high-low pair becomes \ufffd. Outside a
// string a backslash is no JSON anyway, so escapes are found without following the strings.
std::string replaceLoneSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    const std::optional<char32_t> unit = s[i + 1] == 'u' ? hex4(s, i + 2) : std::nullopt;
    if (!unit || !(highSurrogate(*unit) || lowSurrogate(*unit))) {
      out.append(s.substr(i, 2));  // any other escape, the backslash of "\\" included
      // Consuming both bytes keeps the second backslash of an escaped backslash from starting an
      // escape of its own, so a literal backslash followed by "ud800" is left alone.
      i += 2;
      continue;
    }
    if (highSurrogate(*unit) && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      const std::optional<char32_t> low = hex4(s, i + 8);
      if (low && lowSurrogate(*low)) {
        out.append(s.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

}  // namespace

std::optional<Json> parseJsonLenient(std::string_view text) {
  if (auto v = parseJson(text)) return v;
  // Most lines parse at once; only a failed one pays for the repair.
  const std::string valid = text::isValidUtf8(text) ? std::string(text) : text::toValidUtf8(text);
  const std::string repaired = replaceLoneSurrogates(valid);
  // An unchanged text would fail the second parse exactly as the first, so that parse is skipped.
  if (repaired == text) return std::nullopt;
  return parseJson(repaired);
}

void appendJsonString(std::string& out, std::string_view s, JsonEscaping how) {
  static const char hex[] = "0123456789abcdef";
  const bool html = how == JsonEscaping::htmlSafe;
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const text::CodePoint c = text::decodeAt(s, i);
    const char32_t cp = c.value;
    if (!c.valid) {
      out += "\\ufffd";
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp == '\f') {
      out += "\\f";
    } else if (cp < 0x20 || (html && (cp == '<' || cp == '>' || cp == '&'))) {
      out += "\\u00";
      out += hex[cp >> 4];
      out += hex[cp & 0xF];
    } else if (html && (cp == 0x2028 || cp == 0x2029)) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, c.length));
    }
    i += c.length;
  }
  out += '"';
}

std::string jsonEscape(std::string_view s, JsonEscaping how) {
  std::string out;
  appendJsonString(out, s, how);
  // appendJsonString writes a quote at each end, so dropping the first and last byte leaves just
  // the body.
  return out.substr(1, out.size() - 2);
}

namespace {

template <class J>
void appendNumber(std::string& out, const J& v) {
  char buf[64];
  std::to_chars_result r{};
  // The library counts unsigned numbers as integers too, hence the extra test that sends them to
  // the uint64 branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
  } else if (v.is_number_unsigned()) {
    r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
  } else {
    const double d = v.template get<double>();
    if (!std::isfinite(d)) {
      out += "null";
      return;
    }
    // Without a format, to_chars writes the shortest text that reads back to the same double: 0.1
    // gives "0.1" and 3.0 gives "3".
    r = std::to_chars(buf, buf + sizeof buf, d);
  }
  out.append(buf, r.ptr);
}

template <class J>
void write(std::string& out, const J& v, int indent, int depth) {
  // A negative indent means compact output: no line breaks and a colon without a space. Otherwise
  // each line feed is followed by depth times indent spaces, so at indent 2 the element 1 of
  // {"a":[1]} sits four spaces in and its closing bracket two.
  const auto newline = [&](int d) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case J::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        appendJsonString(out, it.key());
        out += indent < 0 ? ":" : ": ";
        write(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case J::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write(out, e, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case J::value_t::string:
      appendJsonString(out, v.template get_ref<const typename J::string_t&>());
      return;
    case J::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      appendNumber(out, v);
      return;
    // Null and every other kind of value, such as binary data, are written as null.
    default:
      out += "null";
      return;
  }
}

}  // namespace

std::string writeJson(const Json& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string writeJson(const OrderedJson& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string writeJsonIndented(const OrderedJson& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

namespace {

// The pointer refers into obj and stays valid only as long as obj does; a non-object yields null
// for every key.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

const std::string* jsonString(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> jsonBool(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// Integers are widened to double, so values beyond 2^53 may come back rounded.
std::optional<double> jsonNumber(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::optional<std::int64_t> jsonInt(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m) return std::nullopt;
  if (m->is_number_integer()) return m->get<std::int64_t>();
  if (m->is_number_float()) {
    const double d = m->get<double>();
    // A float is taken only when whole and below 9.2e18 in size, inside the int64 range: 3.0 gives
    // 3, while 3.5 or 1e19 give nothing.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

const Json* jsonObject(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  return m && m->is_object() ? m : nullptr;
}

const Json* jsonArray(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  return m && m->is_array() ? m : nullptr;
}

bool jsonAbsentOr(const Json& obj, std::string_view key, Json::value_t type) {
  const Json* m = member(obj, key);
  // A null decodes into any field as "no value", as the transcripts' own writers expect.
  if (!m || m->is_null()) return true;
  // Asking for number_float accepts any number; any other type must equal the value's own type.
  if (type == Json::value_t::number_float) return m->is_number();
  return m->type() == type;
}

}  // namespace core
