/*
 * Computes CRC-32 over memory buffers, over byte ranges of files and over every frame that a clip
 * index lists. TCrc holds the register in its uninverted form and hands blocks to isa-l's
 * crc32_gzip_refl, which takes and returns the inverted form, so each call inverts on the way in
 * and on the way out. Append uses zlib's crc32_combine to extend a checksum without feeding the
 * bytes again. The file and frame passes read by position in blocks of at most 1 MiB, so memory
 * stays bounded whatever sizes they are given.
 */
#include "viewer/container/U_Crc.h"

#include <zlib.h>

#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/Files.h"
#include "viewer/container/U_IndexParser.h"
#include "viewer/container/U_LittleEndian.h"

namespace ospry {

namespace {

// Each entry is the register after byte i has been shifted through eight rounds of the reflected
// polynomial; entry 0 stays 0 because no bit is ever set.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

// Large blocks keep the file pass near memory speed; the checksum does not
// depend on how the bytes are split.
constexpr std::int64_t kFileBlockBytes = 1 << 20;

}  // namespace

std::uint32_t CrcBytewiseUpdate(std::uint32_t state, const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  // The low byte of the register, XORed with the input byte, selects a table entry, and the
  // register moves right by 8 bits; the state passed in is not inverted (CrcBytewise does that).
  for (std::size_t i = 0; i < length; ++i) state = kTable[(p[i] ^ state) & 0xFFu] ^ (state >> 8);
  return state;
}

void TCrc::Update(const void* buffer, std::size_t length) {
  // An empty update leaves the register as it was without calling the library.
  if (length == 0) return;
  // The library takes and returns the inverted register (the gzip form).
  State = ~crc32_gzip_refl(~State, static_cast<const unsigned char*>(buffer), length);
}

void TCrc::Append(std::uint32_t crc, std::int64_t length) {
  if (length <= 0) return;
  // crc32_combine works on finished checksums, so the current Value() is combined with crc over
  // length bytes, and the result is inverted back into register form.
  State = ~static_cast<std::uint32_t>(crc32_combine(Value(), crc, static_cast<z_off_t>(length)));
}

std::uint32_t TCrc::CalcBuffer(const void* buffer, std::size_t length) {
  // A fresh object starts at 0xFFFFFFFF, so an empty buffer gives 0.
  TCrc crc;
  crc.Update(buffer, length);
  return crc.Value();
}

std::uint32_t TCrc::CalcString(std::string_view bytes) { return CalcBuffer(bytes.data(), bytes.size()); }

bool TCrc::CalcFile(const std::string& fileName, std::int64_t skipEnd, std::int64_t start,
                    std::uint32_t& crc, const TCrcProgress& progress) {
  TReadFile file;
  if (!file.Open(fileName)) return false;
  return CalcOpenFile(file, skipEnd, start, crc, progress);
}

bool TCrc::CalcOpenFile(const TReadFile& file, std::int64_t skipEnd, std::int64_t start,
                        std::uint32_t& crc, const TCrcProgress& progress, const std::atomic<bool>* cancel) {
  // Bad arguments and a closed file are rejected before anything is read, and crc stays untouched.
  if (!file.IsOpen() || skipEnd < 0 || start < 0) return false;
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  // When skipEnd exceeds the size, end is negative; the start >= end test below also catches this
  // and reports the checksum of nothing.
  const std::int64_t end = size - skipEnd;
  TCrc running;
  if (start >= end) {
    crc = running.Value();
    return true;
  }
  // The buffer is only as large as the range needs: a 100-byte range allocates 100 bytes, and a 5
  // MiB range allocates 1 MiB.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(kFileBlockBytes, end - start)));
  const std::int64_t total = end - start;
  for (std::int64_t position = start; position < end;) {
    // Cancel is checked before each block, so at most one more block is read after it is set.
    if (cancel && cancel->load()) return false;
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), end - position);
    // A short read means the file shrank under us: a read failure, not a
    // checksum over fewer bytes.
    if (!file.PositionalReadExact(position, block.data(), want)) return false;
    running.Update(block.data(), static_cast<std::size_t>(want));
    position += want;
    // The bytes done are counted from start: with start 10 and a 3 MiB range, the first call is
    // progress(1048576, 3145728).
    if (progress) progress(position - start, total);
  }
  crc = running.Value();
  return true;
}

bool VerifyIndexFrames(const TReadFile& file, const TIndexParser& index, TFrameCheck& failure,
                       const TCrcProgress& progress, const std::atomic<bool>* cancel) {
  const std::int64_t fileSize = file.Size();
  const std::int64_t total = index.FrameCount();
  // The buffer is reused across frames; it grows to the largest frame that fits in one block, or
  // to one block.
  std::vector<std::uint8_t> block;
  auto frameMatches = [&](const TFrameEntry& frame) {
    const std::int64_t size = frame.DataSize;
    // The bound is written as Offset > fileSize - 4 - size rather than as a sum, so that large
    // claimed offsets cannot overflow. With fileSize 1000 and size 96, offsets up to 900 pass,
    // because the data and its 4 checksum bytes must lie within the file.
    if (fileSize < 0 || size < 0 || frame.Offset < 0 || frame.Offset > fileSize - 4 - size) return false;
    // Small frames (nearly all) are read with their checksum in one call.
    const std::int64_t whole = size + 4;
    // A frame whose data and stored checksum together fit in a block is read in one call, and the
    // checksum is taken from the 4 bytes after the data.
    if (whole <= kFileBlockBytes) {
      if (block.size() < static_cast<std::size_t>(whole)) block.resize(static_cast<std::size_t>(whole));
      if (!file.PositionalReadExact(frame.Offset, block.data(), whole)) return false;
      return TCrc::CalcBuffer(block.data(), static_cast<std::size_t>(size)) == le::U32(block.data() + size);
    }
    // Larger frames are streamed block by block, and their stored checksum is read separately
    // afterwards.
    block.resize(static_cast<std::size_t>(kFileBlockBytes));
    TCrc crc;
    for (std::int64_t done = 0; done < size;) {
      const std::int64_t want = std::min(kFileBlockBytes, size - done);
      if (!file.PositionalReadExact(frame.Offset + done, block.data(), want)) return false;
      crc.Update(block.data(), static_cast<std::size_t>(want));
      done += want;
    }
    std::uint8_t stored[4];
    if (!file.PositionalReadExact(frame.Offset + size, stored, 4)) return false;
    return crc.Value() == le::U32(stored);
  };
  for (std::int64_t i = 0; i < total; ++i) {
    if (cancel && cancel->load()) return false;
    const TFrameEntry& frame = index.Frame(static_cast<std::int32_t>(i));
    // failure is filled only here, so a cancelled run returns false with Corrupt still false.
    if (!frameMatches(frame)) {
      failure.Corrupt = true;
      failure.FrameOffset = frame.Offset;
      failure.FrameSize = frame.DataSize;
      failure.FrameIndex = static_cast<std::int32_t>(i);
      return false;
    }
    // Progress is reported every 4096 frames and after the last one: for 10000 frames, at 4096,
    // 8192 and 10000.
    if (progress && ((i + 1) % 4096 == 0 || i + 1 == total)) progress(i + 1, total);
  }
  return true;
}

}  // namespace ospry
