#pragma once
// The fuzz entry function for the viewer's whole playback path, shared by
// the libFuzzer executable and by the session tests, which replay the
// committed corpus (tests/fuzz-corpus/fuzz_session/) in every ordinary run.
#include <cstddef>
#include <cstdint>

namespace ospry::fuzz {

// The bytes as a file the user opened: the playback session opens it as
// the viewer does (multi-clip file, clip container or package, then raw
// vendor and MPEG files) with the real decoders, plays it on a manual clock
// with every player and render tick run by hand, seeks to the middle,
// plays backward, steps, toggles synchronised play and closes.
int FuzzSession(const std::uint8_t* data, std::size_t size);

}  // namespace ospry::fuzz
