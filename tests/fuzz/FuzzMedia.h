#pragma once
// Entry functions of the fuzz targets for the vendor format and the media
// sources, shared by the libFuzzer executables and by the module tests that
// replay the committed corpora (tests/fuzz-corpus/fuzz_<name>/) in every
// ordinary run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzInput.h"

namespace ospry::fuzz {

// The bytes as a vendor stream: the 40-byte header, then the program stream
// fed to the parser in pieces whose sizes the input chooses, keeping the
// frames' bytes and, again, only their offsets (as the file index does).
int FuzzVendorStream(const std::uint8_t* data, std::size_t size);

// The bytes as a raw vendor file opened by the vendor library (its header
// check and file index) through the raw vendor file source: probe, start,
// a seek that makes the library decode up to it, stop. libraryPath is the
// library to load.
int FuzzVendorFile(const std::uint8_t* data, std::size_t size, const std::string& libraryPath);

// The bytes as an MPEG file through the MPEG file source: probe, start, read
// every packet (at most a few thousand), seek to the middle and the end.
int FuzzMpegFile(const std::uint8_t* data, std::size_t size);

}  // namespace ospry::fuzz
