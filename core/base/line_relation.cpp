#include "core/base/line_relation.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

namespace core {

namespace {

using lineDigest = std::array<unsigned char, 32>;

// Splits what is written into lines and hands each line's digest to take.
class digestWriter final : public Writer {
 public:
  digestWriter(std::function<void(const lineDigest&)> take, const CancelToken* cancel)
      : take_(std::move(take)), cancel_(cancel), ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
  }

  Status write(std::string_view data) override {
    if (isCanceled(cancel_)) return unexpected(canceledError());
    while (!data.empty()) {
      const std::size_t nl = data.find('\n');
      const std::size_t len = nl == std::string_view::npos ? data.size() : nl;
      EVP_DigestUpdate(ctx_.get(), data.data(), len);
      pending_ = true;
      if (nl == std::string_view::npos) return {};
      data.remove_prefix(nl + 1);
      endLine();
    }
    return {};
  }

  // Takes a last line without its line feed.
  void finish() {
    if (pending_) endLine();
  }

 private:
  void endLine() {
    lineDigest d{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), d.data(), &size);
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    pending_ = false;
    take_(d);
  }

  std::function<void(const lineDigest&)> take_;
  const CancelToken* cancel_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool pending_ = false;
};

}  // namespace

Result<lineRelation> relateLines(const copyFeed& first, const copyFeed& second, const CancelToken* cancel) {
  std::vector<lineDigest> held;
  digestWriter hold([&](const lineDigest& d) { held.push_back(d); }, cancel);
  if (Status s = first(hold); !s) return unexpected(s.error());
  hold.finish();
  // One pass over the second: matched counts the first's lines met in order; at is where the
  // second's next line is looked for in the first (greedy matching finds a subsequence
  // whenever there is one).
  std::size_t matched = 0, at = 0;
  bool secondInFirst = true;
  digestWriter walk(
      [&](const lineDigest& d) {
        if (matched < held.size() && held[matched] == d) ++matched;
        if (!secondInFirst) return;
        while (at < held.size() && held[at] != d) ++at;
        if (at == held.size()) {
          secondInFirst = false;
          return;
        }
        ++at;
      },
      cancel);
  if (Status s = second(walk); !s) return unexpected(s.error());
  walk.finish();
  return lineRelation{matched == held.size(), secondInFirst};
}

}  // namespace core
