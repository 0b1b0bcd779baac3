#include <dlfcn.h>

#include "FuzzSession.h"

// The session's vendor decoders load the instrumented vendor library built
// beside this program. One reference is held for the whole run: the fuzzer
// keeps pointers to the library's coverage counters, which an unload would
// free.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static void* const pinned = ::dlopen(OSPRY_FUZZ_VPLAY_LIBRARY, RTLD_NOW | RTLD_NODELETE);
  (void)pinned;
  return ospry::fuzz::FuzzSession(data, size);
}
