/*
 * Reads typed arguments out of JSON for the method table and runs named calls, turning every
 * failure into a core::Error. Each Arg specialisation returns nothing on a shape mismatch, which
 * the typed wrapper reports through badArgument; call checks the name and array shape before
 * dispatch.
 */
#include "cmd/ferrylog/methods.h"

#include <fmt/format.h>

#include <exception>

namespace ferrylog {

std::optional<std::string> Arg<std::string>::read(const core::Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get_ref<const std::string&>();
}

std::optional<bool> Arg<bool>::read(const core::Json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get_ref<const bool&>();
}

std::optional<std::int64_t> Arg<std::int64_t>::read(const core::Json& v) {
  // Non-negative JSON numbers may be stored as unsigned; those above INT64_MAX, such as 2^63, are
  // rejected instead of wrapping negative. Floats, even 3.0, fall through to nothing.
  if (v.is_number_integer()) return v.get_ref<const std::int64_t&>();
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get_ref<const std::uint64_t&>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::optional<std::vector<std::string>>> Arg<std::optional<std::vector<std::string>>>::read(
    const core::Json& v) {
  // An outer optional holding an empty inner one means null was given; only an empty outer
  // optional means a bad shape.
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const core::Json& e : v) {
    // One non-text element rejects the whole list.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get_ref<const std::string&>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

core::Error badArgument(const std::string& method, std::size_t index, const char* shape,
                        const core::Json& got) {
  // index is zero-based, so index 0 reads "argument 1".
  return core::Error(
      fmt::format("{}: argument {} must be {}, got {}", method, index + 1, shape, got.type_name()),
      core::ErrorKind::invalid);
}

core::Error badArity(const std::string& method, std::size_t want, std::size_t got) {
  // badArity("X", 1, 3) gives "X takes 1 argument, got 3"; the plural depends only on want.
  return core::Error(fmt::format("{} takes {} argument{}, got {}", method, want, want == 1 ? "" : "s", got),
                     core::ErrorKind::invalid);
}

core::Result<core::Json> Methods::call(const std::string& name, const core::Json& args) const {
  const auto it = table_.find(name);
  if (it == table_.end()) {
    return core::unexpected(
        core::Error(fmt::format("unknown method \"{}\"", name), core::ErrorKind::invalid));
  }
  if (!args.is_array()) {
    return core::unexpected(
        core::Error(fmt::format("{}: the arguments must be a JSON array, got {}", name, args.type_name()),
                    core::ErrorKind::invalid));
  }
  // A fault inside a method must reach the page as a rejected call, not end the program.
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    // No ErrorKind is passed here, unlike the argument errors, which are marked invalid.
    return core::unexpected(core::Error(fmt::format("{} failed: {}", name, e.what())));
  } catch (...) {
    return core::unexpected(core::Error(fmt::format("{} failed", name)));
  }
}

}  // namespace ferrylog
