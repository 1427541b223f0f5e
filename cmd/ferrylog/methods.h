// The table of methods the page may call: name -> handler taking the call's JSON arguments
// (positional, always an array) and giving a JSON result, or a message that rejects the call.
//
// Handlers are usually added with their C++ parameter types; the table checks the number and
// JSON type of the arguments before the method runs:
//   methods.add("PickFolder", [&app](std::string current) { return app.PickFolder(current); });
// Parameter types: std::string, bool, std::int64_t, std::optional<std::vector<std::string>>
// (a list of texts or null). Result types: void (null), std::string, core::Json, or any type
// with a `core::Json toJson(const T&)` found by argument-dependent lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"

namespace ferrylog {

using Handler = std::function<core::Result<core::Json>(const core::Json& args)>;

// Reading one argument; nothing when the JSON value has another shape.
template <class T>
struct Arg;

template <>
struct Arg<std::string> {
  static constexpr const char* kShape = "a text";
  static std::optional<std::string> read(const core::Json& v);
};
template <>
struct Arg<bool> {
  static constexpr const char* kShape = "true or false";
  static std::optional<bool> read(const core::Json& v);
};
template <>
struct Arg<std::int64_t> {
  static constexpr const char* kShape = "a whole number";
  static std::optional<std::int64_t> read(const core::Json& v);
};
template <>
struct Arg<std::optional<std::vector<std::string>>> {
  static constexpr const char* kShape = "a list of texts or null";
  static std::optional<std::optional<std::vector<std::string>>> read(const core::Json& v);
};

inline core::Json toJson(const core::Json& v) {
  return v;
}
inline core::Json toJson(const std::string& v) {
  return v;
}

// "<method>: argument <n> must be <shape>, got <JSON type>"
core::Error badArgument(const std::string& method, std::size_t index, const char* shape,
                        const core::Json& got);
// "<method> takes <n> argument(s), got <m>"
core::Error badArity(const std::string& method, std::size_t want, std::size_t got);

class Methods {
 public:
  // A handler that reads its arguments itself (args is always an array).
  void addRaw(const std::string& name, Handler handler) { table_[name] = std::move(handler); }

  template <class F>
  void add(const std::string& name, F f) {
    addTyped(name, std::function(std::move(f)));
  }

  // Runs the named method; unknown names, arguments that are not an array, a wrong number
  // or shape of arguments and exceptions out of the method become errors. Never throws.
  core::Result<core::Json> call(const std::string& name, const core::Json& args) const;

  bool has(const std::string& name) const { return table_.count(name) != 0; }

 private:
  template <class R, class... A>
  void addTyped(const std::string& name, std::function<R(A...)> f) {
    addRaw(name, [name, f = std::move(f)](const core::Json& args) -> core::Result<core::Json> {
      if (args.size() != sizeof...(A)) return core::unexpected(badArity(name, sizeof...(A), args.size()));
      return invoke<R, std::decay_t<A>...>(name, f, args, std::index_sequence_for<A...>{});
    });
  }

  template <class R, class... A, class F, std::size_t... I>
  static core::Result<core::Json> invoke(const std::string& name, const F& f, const core::Json& args,
                                         std::index_sequence<I...>) {
    std::tuple<std::optional<A>...> read{Arg<A>::read(args[I])...};
    std::optional<core::Error> bad;
    ((!bad && !std::get<I>(read) ? (bad = badArgument(name, I, Arg<A>::kShape, args[I]), 0) : 0), ...);
    if (bad) return core::unexpected(*bad);
    if constexpr (std::is_void_v<R>) {
      f(std::move(*std::get<I>(read))...);
      return core::Json(nullptr);
    } else {
      return core::Json(toJson(f(std::move(*std::get<I>(read))...)));
    }
  }

  std::map<std::string, Handler, std::less<>> table_;
};

}  // namespace ferrylog
