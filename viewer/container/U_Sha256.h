#pragma once
// SHA-256 of a whole file, for chains of custody: the CRC-32 the clips carry
// finds accidental damage but anyone who re-packs a file can recompute it; a
// digest noted when the evidence is received shows later that the file is
// still the same one.
//
// Error policy: failures are reported by result; nothing throws.
// Threading: TSha256 is not thread-safe; separate objects may be used on
// separate threads.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ospry {

inline constexpr int kSha256Bytes = 32;
using TSha256Digest = std::array<std::uint8_t, kSha256Bytes>;

class TSha256 {
public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Update(const void* buffer, std::size_t length);
  // The digest of everything fed so far; the object then starts over.
  TSha256Digest Finish();

  static TSha256Digest Of(const void* buffer, std::size_t length);

private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const TSha256Digest& digest);

}  // namespace ospry
