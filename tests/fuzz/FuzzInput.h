#pragma once
// What every fuzz entry function shares: the input as a file, and the replay
// of a committed corpus by the module tests.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Files.h"

namespace ospry::fuzz {

// The input as an anonymous in-memory file reached by path, so readers,
// sources and the vendor library open it as they open any file; nothing is
// written to the disk. One per entry function, reused from input to input.
class TFuzzInputFile {
public:
  TFuzzInputFile() : fd_(::memfd_create("ospry-fuzz-input", 0)) {}
  ~TFuzzInputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFuzzInputFile(const TFuzzInputFile&) = delete;
  TFuzzInputFile& operator=(const TFuzzInputFile&) = delete;

  bool Store(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
  int fd_;
};

// Replays every file of <corpusRoot>/<folder> (seeds and crash inputs)
// through entry; returns the number of files, -1 when the folder or a file
// cannot be read.
inline int ReplayCorpus(const std::string& corpusRoot, const std::string& folder,
                        int (*entry)(const std::uint8_t*, std::size_t)) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator it(corpusRoot + "/" + folder, error);
  if (error) return -1;
  int count = 0;
  for (const auto& item : it) {
    if (!item.is_regular_file()) continue;
    std::string bytes;
    if (!ReadWholeFile(item.path().string(), bytes)) return -1;
    entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

}  // namespace ospry::fuzz
