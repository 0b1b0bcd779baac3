#pragma once
// Snapshot file names and writing: the name proposed for a snapshot of a
// channel's picture, made safe and unique, and the exclusive write of the
// bitmap into its folder. Shared by the viewer and the tools. No Qt, no state;
// safe to call from any thread.
//
// Error policy: failures are results; nothing throws.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace ospry {

// The stamp part of a snapshot name: "[yyyy-mm-dd][hh.nn.ss.zzz]" (minutes in
// the middle, "-" and "." literal).
inline constexpr const char* kSnapshotStampPattern = "[yyyy-mm-dd][hh.nn.ss.zzz]";

// A text from a file made fit to be part of a file name in any folder: path
// separators ('/', '\\') and control characters become '_', leading dots
// become '_' (so the name cannot climb to a parent folder or hide itself), and
// the result is cut to 200 bytes.
std::string SafeFileNamePart(const std::string& text);

// The proposed name: the safe channel name, the picture's stamp formatted with
// kSnapshotStampPattern, then ".bmp". A channel named "Cam 1" and a picture at
// 14:05:09.250 on 2 March 2009 give "Cam 1[2009-03-02][14.05.09.250].bmp".
std::string SnapshotFileName(const std::string& channelName, TDateTime stamp);

// Writes bytes as a new file named name in folder, never replacing anything:
// when folder/name exists, the first free "name(0).ext", "name(1).ext", ...
// is taken (created exclusively, so two writers cannot take the same name).
// Returns the path written, or an empty text when nothing could be written
// (an incomplete file is removed).
std::string WriteUniqueFile(const std::string& folder, const std::string& name,
                            const std::vector<std::uint8_t>& bytes);

// Writes bytes to path, replacing a file there (the user chose the path and
// agreed to replace it). False when the file could not be written in full; a
// file that was already there stays as it was.
bool WriteReplacingFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace ospry
