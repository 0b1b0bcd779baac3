#include "viewer/render/U_SnapshotName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"

namespace ospry {

namespace {

constexpr std::size_t kMaxNamePartBytes = 200;

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes bytes into a file created exclusively at path; removes it when the
// write or the close fails. EEXIST in *exists when the name was taken.
bool WriteNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool* exists) {
  *exists = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return false;
  }
  const bool written = WriteAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (written && closed) return true;
  ::unlink(path.c_str());
  return false;
}

}  // namespace

std::string SafeFileNamePart(const std::string& text) {
  std::string safe = text.substr(0, kMaxNamePartBytes);
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  for (char& c : safe) {
    if (c != '.') break;
    c = '_';
  }
  return safe;
}

std::string SnapshotFileName(const std::string& channelName, TDateTime stamp) {
  return SafeFileNamePart(channelName) + FormatDateTime(kSnapshotStampPattern, stamp) + ".bmp";
}

std::string WriteUniqueFile(const std::string& folder, const std::string& name,
                            const std::vector<std::uint8_t>& bytes) {
  const std::string first = IncludeTrailingDelimiter(folder) + name;
  const std::string ext = ExtractFileExt(first);
  const std::string stem = first.substr(0, first.size() - ext.size());
  std::string candidate = first;
  // Bounded: a folder holding this many copies of one name is not worth more.
  for (long n = 0; n <= 100000; ++n) {
    bool exists = false;
    if (WriteNewFile(candidate, bytes, &exists)) return candidate;
    if (!exists) return {};
    candidate = stem + "(" + std::to_string(n) + ")" + ext;
  }
  return {};
}

bool WriteReplacingFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // A private name beside the target, renamed over it once complete, so a
  // failed write never destroys the file the user chose to replace.
  const std::string folder = ExtractFilePath(path);
  std::string temporary = (folder.empty() ? std::string("./") : folder) + ".ospry-snapshot-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace ospry
