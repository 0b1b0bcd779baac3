/*
 * Computes SHA-256 through OpenSSL's EVP interface, with the context hidden in TState, which owns
 * and frees it. Finish reads the digest and re-initialises the context, so one object can hash
 * several inputs in turn.
 */
#include "viewer/container/U_Sha256.h"

#include <openssl/evp.h>

namespace ospry {

struct TSha256::TState {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~TState() { EVP_MD_CTX_free(context); }
};

TSha256::TSha256() : state_(std::make_unique<TState>()) {
  // The context is initialised here, so Update may be called at once.
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* buffer, std::size_t length) {
  if (length > 0) EVP_DigestUpdate(state_->context, buffer, length);
}

TSha256Digest TSha256::Finish() {
  TSha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  // Re-initialising after the final step makes the next Update start a new digest.
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
  return digest;
}

TSha256Digest TSha256::Of(const void* buffer, std::size_t length) {
  TSha256 sha;
  sha.Update(buffer, length);
  return sha.Finish();
}

std::string Sha256Hex(const TSha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    // The high nibble comes first, so the byte 0x3a becomes "3a".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace ospry
