#pragma once
// OpenVideoFile: which reader takes a file, tried in the viewer's order: a
// multi-clip file (a package, or a clip file of several clips), a clip
// container, then, unless the file is a clip file whose end is damaged, a raw
// vendor recording and an MPEG file. The session builds its channels from
// the result; the headless commands read the same sources, so a file opens
// the same way everywhere.
//
// A damaged clip file is not tried as a raw stream: FFmpeg would find
// pictures in the clip's frames and play them without their stamps, as if
// nothing were wrong.
//
// Threading: none of its own; call from one thread. The sources returned are
// not yet started.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/container/U_ClipSplitter.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry {

// "Unknown file type": no reader takes the file.
inline constexpr const char* kUnknownFileType = "Unknown file type";
// Follows kUnknownFileType and ": " when the file is a clip file whose end is
// damaged, and is followed by what is wrong with it.
inline constexpr const char* kDamagedClipFile = "a damaged clip file: ";

struct TFileOpenOptions {
  // The viewer unpacks a container's sections into ExtractFolder (empty: a
  // private folder of the container's own); the commands read them in place.
  bool ExtractSections = true;
  std::string ExtractFolder;
  std::string VendorLibraryPath;  // empty: the library beside the program
  // Probing loads the vendor library; quiet: a missing library only means
  // the file is not a vendor recording here.
  bool QuietVendorLoad = false;
};

enum class TOpenedKind { kNothing, kMultiClip, kClipFile, kRawVendor, kMpegFile };

struct TOpenedFile {
  // Declared first so that it outlives the sources that read through it.
  std::unique_ptr<TClipSplitter> Splitter;
  // Not started. A multi-clip file's readable clips in file order: in
  // synchronised play source i is channel i, in a play list every source is
  // 0. A raw vendor recording's source is a seekable stream, the others are
  // video sources.
  std::vector<std::unique_ptr<IQuernBasicSource>> Sources;
  TOpenedKind Kind = TOpenedKind::kNothing;
  bool SyncPlay = false;                      // a multi-clip file's clips play side by side
  std::vector<std::int32_t> UnreadableClips;  // of a multi-clip file: left out of Sources
  bool Missing = false;                       // no such file, or a folder
  bool Damaged = false;                       // a clip file whose end is damaged
  std::string DamageText;                     // what is wrong with it
  // Why nothing opened: "File not found", "Unknown file type", or "Unknown
  // file type: a damaged clip file: " and what is wrong with it.
  std::string Error;
};

TOpenedFile OpenVideoFile(const std::string& path, const TFileOpenOptions& options);

}  // namespace ospry
