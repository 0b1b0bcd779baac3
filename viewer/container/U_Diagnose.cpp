/*
 * Explains why a path does not open as a clip. It checks stat and opening first, then reads at
 * most the last 1 MiB of the file and looks for end marks in it. If the tail ends exactly where a
 * multi-clip trailer or a container ends, the real reader (TClipSplitter or TClipReader) decides
 * between Readable and Damaged. Otherwise the mark nearest the end shows whether the file was cut
 * (its end lies past the file's size) or has bytes appended after it, and for a container a reader
 * bounded at that end confirms that a container really ends there.
 */
#include "viewer/container/U_Diagnose.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/container/U_ClipSplitter.h"

namespace ospry {

namespace {

constexpr int kChecksumBytes = 4;
// A container ends 4 checksum bytes after its 8-byte magic.
constexpr std::int64_t kContainerEndAfterMagic = kMagicBytes + kChecksumBytes;
// The multi-clip magic field holds its length byte and "QUERN" and ends
// 275 - 261 bytes before the trailer's end.
constexpr std::int64_t kMultiClipEndAfterMagic = kMultiClipTrailerBytes - kMultiClipMagicAt;

// Chooses the singular only for exactly 1: "1 byte", "0 bytes".
std::string Bytes(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

TFileDiagnosis Make(TDiagnosisKind kind, std::string text) { return {kind, std::move(text)}; }

// The last place of either container magic in bytes, or npos.
std::size_t LastContainerMagic(std::string_view bytes) {
  const std::size_t quern = bytes.rfind(kQuernMagic);
  const std::size_t lumentar = bytes.rfind(kLumentarMagic);
  // npos must be handled before std::max, because npos is the largest size_t and would always win.
  if (quern == std::string_view::npos) return lumentar;
  if (lumentar == std::string_view::npos) return quern;
  return std::max(quern, lumentar);
}

}  // namespace

TFileDiagnosis DiagnoseFile(const std::string& path) {
  struct stat status {};
  // The system's reason for a failed stat is taken from errno.
  if (::stat(path.c_str(), &status) != 0) return Make(TDiagnosisKind::Unopenable, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return Make(TDiagnosisKind::Unopenable, "a folder, not a file");
  TReadFile file;
  // errno is cleared so that a reason left over from an earlier call is not reported when Open
  // fails without setting it.
  errno = 0;
  if (!file.Open(path))
    return Make(TDiagnosisKind::Unopenable, errno != 0 ? std::strerror(errno) : "cannot be opened");
  const std::int64_t size = file.Size();
  if (size < 0) return Make(TDiagnosisKind::Unopenable, "its size cannot be read");
  if (size == 0) return Make(TDiagnosisKind::Empty, "the file is empty");

  // A 300-byte file is searched whole from position 0; a larger file contributes only its last 1
  // MiB.
  const std::int64_t searched = std::min(size, kDiagnoseSearchBytes);
  std::string tail(static_cast<std::size_t>(searched), '\0');
  if (!file.PositionalReadExact(size - searched, tail.data(), searched))
    return Make(TDiagnosisKind::Unopenable, "its last bytes cannot be read");
  const std::string_view bytes(tail);
  // The field as stored is a length byte followed by the magic, and both are matched together.
  const std::string multiMagic = std::string(1, static_cast<char>(kMultiClipMagic.size())) + std::string(kMultiClipMagic);

  // The marks where a clip's end belongs: the readers' own verdict.
  if (searched >= kMultiClipTrailerBytes &&
      bytes.substr(static_cast<std::size_t>(searched - kMultiClipEndAfterMagic), multiMagic.size()) == multiMagic) {
    TClipSplitter splitter(path, false);
    if (splitter.Valid())
      return Make(TDiagnosisKind::Readable, "a multi-clip file of " + std::to_string(splitter.ClipCount()) + " clips");
    return Make(TDiagnosisKind::Damaged,
                "it ends in a multi-clip trailer whose lengths do not fit the file (" + splitter.Error() + ")");
  }
  // Within the last 12 bytes, a magic found at offset 0 means a container magic sits exactly 4
  // checksum bytes before the end.
  if (searched >= kContainerEndAfterMagic &&
      LastContainerMagic(bytes.substr(static_cast<std::size_t>(searched - kContainerEndAfterMagic))) == 0) {
    TClipReader reader(file, size, false);
    if (reader.Valid()) return Make(TDiagnosisKind::Readable, "a clip container");
    return Make(TDiagnosisKind::Damaged, "it ends in a clip container's end mark, but " + reader.Error());
  }

  // Otherwise the nearest mark to the end tells how the end moved.
  const std::size_t container = LastContainerMagic(bytes);
  const std::size_t multi = bytes.rfind(multiMagic);
  const std::int64_t base = size - searched;
  if (container == std::string_view::npos && multi == std::string_view::npos)
    return Make(TDiagnosisKind::NotAClip, "no end mark of a clip container or multi-clip file in its last " +
                                              Bytes(searched) + ": not a clip file");
  const bool isMulti =
      multi != std::string_view::npos && (container == std::string_view::npos || multi > container);
  // Positions in the tail are made absolute by adding the offset where the tail was read from.
  const std::int64_t markAt = base + static_cast<std::int64_t>(isMulti ? multi : container);
  const std::int64_t end = markAt + (isMulti ? kMultiClipEndAfterMagic : kContainerEndAfterMagic);
  const std::string what = isMulti ? "a multi-clip trailer" : "a clip container";
  // A cut file: a container mark 10 bytes before the end gives end = size + 2, reported as 2 bytes
  // missing.
  if (end > size)
    return Make(TDiagnosisKind::Damaged,
                "the end mark of " + what + " lies at byte " + std::to_string(markAt) + ", but the file ends " +
                    Bytes(end - size) + " short of where it ends: the file is cut and its last " + Bytes(end - size) +
                    " (part of the file checksum) are missing");
  const std::int64_t extra = size - end;
  if (!isMulti) {
    // The reader is limited to the candidate end, so only a container that really ends there
    // counts; multi-clip marks are not checked this way.
    TClipReader reader(file, end, false);
    if (!reader.Valid())
      return Make(TDiagnosisKind::Damaged, "the end mark of a clip container lies " + Bytes(extra) +
                                               " before the end of the file, but no readable container ends there (" +
                                               reader.Error() + ")");
  }
  return Make(TDiagnosisKind::Damaged, what + " ends at byte " + std::to_string(end) + ", " + Bytes(extra) +
                                           " before the end of the file: " + Bytes(extra) +
                                           " were appended after it, and the readers look for the clip at the "
                                           "very end");
}

}  // namespace ospry
