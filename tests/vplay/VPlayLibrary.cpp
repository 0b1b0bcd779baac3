/*
 * Loads the library at VPLAY_LIBRARY_PATH once per process and resolves each entry
 * VPLAY_TEST_ENTRIES names, throwing if loading fails. It also polls conditions against a deadline
 * and names files inside one private folder.
 */
#include "tests/vplay/VPlayLibrary.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/Files.h"
#include "platform/PrivateFolder.h"

namespace ospry::test {

void* TVPlay::Symbol(const char* name) const { return library.Symbol(name); }

TVPlay& Library() {
  // Function-local statics load the library only on the first call; if the lambda throws, the
  // static stays uninitialised and the next call tries again.
  static TVPlay& library = [] () -> TVPlay& {
    static TVPlay lib;
    if (!lib.library.Load(VPLAY_LIBRARY_PATH)) throw std::runtime_error(lib.library.LastError());
#define VPLAY_RESOLVE_ENTRY(name) lib.name = reinterpret_cast<decltype(lib.name)>(lib.library.Symbol(#name));
    VPLAY_TEST_ENTRIES(VPLAY_RESOLVE_ENTRY)
#undef VPLAY_RESOLVE_ENTRY
    return lib;
  }();
  return library;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the deadline, so one that is already true succeeds even with
    // a zero limit.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string TempPath(const std::string& name) {
  // Removed with everything in it when the test program ends.
  static const TPrivateFolder folder("ospry-vplay-tests-");
  return folder.Path() + name;
}

}  // namespace ospry::test
