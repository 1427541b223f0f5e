/*
 * Keeps one OpenSSL SHA-256 context per lineHash, restarted after every digest; lineDigestWriter
 * feeds it the bytes up to each line feed and hands one digest per line to its callback.
 */
#include "core/base/line_digest.h"

#include <openssl/evp.h>

namespace core {

lineHash::lineHash() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

lineHash::~lineHash() { EVP_MD_CTX_free(ctx_); }

void lineHash::add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

lineDigest lineHash::take() {
  lineDigest out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &size);
  // Restarting here lets the same context digest the next line.
  EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  return out;
}

Status lineDigestWriter::write(std::string_view data) {
  if (isCanceled(cancel_)) return unexpected(canceledError());
  while (!data.empty()) {
    const std::size_t nl = data.find('\n');
    line_.add(data.substr(0, nl));
    pending_ = true;
    if (nl == std::string_view::npos) return {};
    data.remove_prefix(nl + 1);
    if (Status s = endLine(); !s) return s;
  }
  return {};
}

Status lineDigestWriter::finish() { return pending_ ? endLine() : Status{}; }

Status lineDigestWriter::endLine() {
  pending_ = false;
  return take_(line_.take());
}

}  // namespace core
