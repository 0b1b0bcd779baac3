/*
 * libFuzzer executable passing each input to the vendor stream target.
 */
#include "FuzzMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ospry::fuzz::FuzzVendorStream(data, size);
}
