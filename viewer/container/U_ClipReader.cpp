/*
 * Reads one clip container backwards from a given end position. The 16-byte tail gives the
 * description length, the magic (which picks the index entry width) and the stored file checksum.
 * Below that come the description, then the section header and descriptors, and the index is
 * loaded from the bytes below the lowest section. Section data is loaded only after the index
 * loads: it is either read into memory or written out through ExtractTo. The constructor runs Read
 * once; on failure it drops the index, sections and description, so an invalid reader offers only
 * Error().
 */
#include "viewer/container/U_ClipReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>

#include "platform/Files.h"
#include "platform/PrivateFolder.h"
#include "viewer/container/U_LittleEndian.h"

namespace ospry {

namespace {

// The copy buffer holds at most 1 MiB and shrinks to the section size, but never below one byte,
// so an empty section still gets a valid buffer.
constexpr std::int64_t kCopyBlockBytes = 1 << 20;

// Fills the reason only when the caller passed somewhere to put it, and always returns false so
// callers can write return Fail(...).
bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// Writes size bytes at position of file to path through a new private name in
// the same folder, so an older copy is replaced whole or not at all and a
// process that has the older copy open or mapped keeps its content. The new
// name is created exclusively and never through a link.
bool ExtractTo(const TReadFile& file, std::int64_t position, std::int64_t size, const std::string& folder,
               const std::string& name) {
  // Together with the process id, this counter gives each call its own partial name across threads
  // and processes.
  static std::atomic<unsigned> counter{0};
  const std::string path = folder + name;
  const std::string partial = folder + "." + name + "." + std::to_string(::getpid()) + "." +
                              std::to_string(counter.fetch_add(1)) + ".partial";
  // O_EXCL makes the open fail rather than reuse an existing file, and O_NOFOLLOW refuses a link
  // at that name. The copy is readable only by its owner.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(kCopyBlockBytes, std::max<std::int64_t>(size, 1))));
  bool ok = true;
  for (std::int64_t done = 0; ok && done < size;) {
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - done);
    ok = file.PositionalReadExact(position + done, block.data(), want);
    // Short writes continue from where they stopped, and EINTR retries. A zero or failed write
    // stops the copy.
    for (std::int64_t written = 0; ok && written < want;) {
      const ssize_t n = ::write(fd, block.data() + written, static_cast<std::size_t>(want - written));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      written += n > 0 ? n : 0;
    }
    done += want;
  }
  // A failed close counts as a failed copy, so the partial file is deleted instead of renamed over
  // the target.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = RenameFile(partial, path);
  if (!ok) DeleteFilePath(partial);
  return ok;
}

}  // namespace

// The layout is the kind byte at 0, a 51-byte name field at 1 and the size at 52, which fills the
// 56 bytes.
TSectionDescriptor DecodeSectionDescriptor(const std::uint8_t* p) {
  TSectionDescriptor d;
  d.Kind = le::U8(p);
  d.Name = le::Text(p + 1, kSectionNameWidth);
  d.Size = le::I32(p + 52);
  return d;
}

void EncodeSectionDescriptor(const TSectionDescriptor& d, std::uint8_t* p) {
  // Zeroing first leaves the unused name bytes and the rest of the 56 bytes at zero.
  std::memset(p, 0, kSectionDescriptorBytes);
  le::PutU8(p, d.Kind);
  le::PutText(p + 1, kSectionNameWidth, d.Name);
  le::PutI32(p + 52, d.Size);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool ReadSectionDescriptors(const TReadFile& file, std::int64_t top, TSectionTable& table, std::int64_t& bottom,
                            std::string* error) {
  table.Sections.clear();
  table.Data.clear();
  if (top < kSectionHeaderBytes) return Fail(error, "section header outside the file");
  std::int64_t position = top - kSectionHeaderBytes;
  if (!file.PositionalReadExact(position, table.Header.data(), kSectionHeaderBytes))
    return Fail(error, "section header cannot be read");
  // The count is one byte, so a table holds at most 255 sections.
  const int count = table.Header[0];
  for (int i = 0; i < count; ++i) {
    // Each step goes down 56 bytes for a descriptor, then down by its data size. With top 1000 and
    // one 100-byte section, the header starts at 988, the descriptor at 932, and the data and
    // bottom at 832.
    if (position < kSectionDescriptorBytes) return Fail(error, "section descriptor outside the file");
    position -= kSectionDescriptorBytes;
    std::uint8_t bytes[kSectionDescriptorBytes];
    if (!file.PositionalReadExact(position, bytes, kSectionDescriptorBytes))
      return Fail(error, "section descriptor cannot be read");
    TSectionDescriptor d = DecodeSectionDescriptor(bytes);
    // Checking the size against position keeps position from ever going below zero.
    if (d.Size < 0 || d.Size > position) return Fail(error, "section size does not fit in the file");
    position -= d.Size;
    d.DataPosition = position;
    table.Sections.push_back(std::move(d));
  }
  bottom = position;
  return true;
}

bool LoadSectionData(const TReadFile& file, TSectionTable& table, bool extract, const std::string& folder) {
  table.Data.clear();
  if (extract) {
    const TPrivateFolder* own = folder.empty() ? ProcessFolder() : nullptr;
    // Returns true with no files written and Data left empty.
    if (folder.empty() && own == nullptr) return true;  // nowhere safe to write: sections are skipped
    const std::string target = own != nullptr ? own->Path() : IncludeTrailingDelimiter(folder);
    // The result of ExtractTo is not checked, so a section that fails to write is simply missing.
    for (const auto& d : table.Sections)
      if (IsPlainFileName(d.Name)) ExtractTo(file, d.DataPosition, d.Size, target, d.Name);
    return true;
  }
  table.Data.reserve(table.Sections.size());
  for (const auto& d : table.Sections) {
    std::string data(static_cast<std::size_t>(d.Size), '\0');
    if (!file.PositionalReadExact(d.DataPosition, data.data(), d.Size)) return false;
    table.Data.push_back(std::move(data));
  }
  return true;
}

TClipReader::TClipReader(const TReadFile& file, std::int64_t endPosition, bool extractSections,
                         const std::string& extractFolder)
    : endPosition_(endPosition) {
  valid_ = Read(file, extractSections, extractFolder);
  // Clearing here means an invalid reader never exposes a partly read index, sections or
  // description.
  if (!valid_) {
    index_.reset();
    sections_ = TSectionTable{};
    description_.clear();
  }
}

bool TClipReader::Read(const TReadFile& file, bool extractSections, const std::string& extractFolder) {
  const std::int64_t fileSize = file.Size();
  const std::int64_t end = endPosition_;
  if (fileSize < 0) return Fail(&error_, "file cannot be read");
  if (end < kContainerTailBytes || end > fileSize) return Fail(&error_, "no container trailer");
  std::uint8_t tail[kContainerTailBytes];
  if (!file.PositionalReadExact(end - kContainerTailBytes, tail, kContainerTailBytes))
    return Fail(&error_, "container trailer cannot be read");
  // The tail layout is the description length at 0, the magic at 4 and the file checksum at 12.
  fileChecksum_ = le::U32(tail + 12);
  const std::string_view magic(reinterpret_cast<const char*>(tail + 4), kMagicBytes);
  if (magic == kLumentarMagic)
    shortEntries_ = true;
  else if (magic == kQuernMagic)
    shortEntries_ = false;
  else
    return Fail(&error_, "no container magic");

  // The description, the section header and the index below it must all fit
  // between the start of the file and the trailer.
  const std::int64_t descriptionLength = le::I32(tail);
  // The description must also leave room for the 12-byte section header below it;
  // ReadSectionDescriptors then checks everything further down.
  if (descriptionLength < 0 || descriptionLength > end - kContainerTailBytes - kSectionHeaderBytes)
    return Fail(&error_, "description length does not fit in the file");
  const std::int64_t descriptionAt = end - kContainerTailBytes - descriptionLength;
  description_.assign(static_cast<std::size_t>(descriptionLength), '\0');
  if (!file.PositionalReadExact(descriptionAt, description_.data(), descriptionLength))
    return Fail(&error_, "description cannot be read");

  std::int64_t indexEnd = 0;
  if (!ReadSectionDescriptors(file, descriptionAt, sections_, indexEnd, &error_)) return false;
  // The index is measured from the file's end, as the parser's callers do.
  index_ = TIndexParser::Load(file, fileSize - indexEnd, fileSize, shortEntries_, &error_);
  if (!index_) return false;
  // Sections are written out only for a container that is valid as a whole.
  if (!LoadSectionData(file, sections_, extractSections, extractFolder))
    return Fail(&error_, "section data cannot be read");
  error_.clear();
  return true;
}

}  // namespace ospry
