// Sums of sizes that a pack declares. A forged Zip64 size may be anything up to 2^64 - 1, so a
// plain sum could wrap round to a small number and pass a check of free space; these sums stop
// at the largest value instead, which no disk holds.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace core {

// a + b, or the largest value of T when the sum does not fit (a and b not negative).
template <class T>
constexpr T addSizes(T a, T b) {
  static_assert(std::is_integral_v<T>);
  T sum{};
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<T>::max() : sum;
}

// A declared size as a signed count of bytes: the largest int64 for one that does not fit.
constexpr std::int64_t signedSize(std::uint64_t n) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > most ? most : n);
}

}  // namespace core
