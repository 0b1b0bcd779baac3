#pragma once
// Headless authentication of one file: the frames of every clip container in
// it and the file checksum, with the result texts the authentication dialog
// shows. Reads only; never writes to the file or extracts sections.
//
// One pass over the file in large reads gives the file's CRC-32, its SHA-256
// and every frame's CRC-32 from the same bytes, so the whole run costs about
// one CRC of the file (the SHA-256, when asked for, is slower than the CRC).
// Only an index whose frames overlap one another (damage) makes the frames
// be read once more, one by one, before the pass.
//
// Error policy: every failure is part of the report; nothing throws. A file
// that cannot be read for its checksum is a file error, whatever the stored
// checksum says.
// Threading: runs entirely on the caller's thread; progress is called there.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/container/U_Diagnose.h"
#include "viewer/container/U_FrameNaming.h"

namespace ospry {

// Texts of the result.
inline constexpr const char* kFramesAuthenticated = "Frames authenticated";
inline constexpr const char* kFrameError = "Frame error";
inline constexpr const char* kNoFrameAuthentication = "No frame authentication";
inline constexpr const char* kFileAuthenticated = "File authenticated";
inline constexpr const char* kFileError = "File error";
inline constexpr const char* kNoFileAuthentication = "No file authentication";
inline constexpr const char* kFileCorrupted = "File corrupted";
inline constexpr const char* kNoFilesToAuthenticate = "No files to authenticate";
inline constexpr const char* kAuthenticationSuccessful = "Authentication successful";

// Which stored checksum the file was compared with.
enum class TFileChecksumKind {
  None,            // nothing to compare
  MultiClip,       // the multi-clip trailer's
  Container,       // the trailer of the container that ends the file
  TrailingMagic,   // "LUMENTAR" and a checksum at the end of a file of another type
};

struct TAuthenticationReport {
  std::int32_t CheckedSources = 0;  // clip containers whose frames were checked
  std::vector<std::int64_t> CorruptFrames;  // position of the first corrupt frame of each failing container
  // The same frames by their place: number, channel, clip, video or sound, time.
  std::vector<TFramePlace> CorruptPlaces;
  // Clips of a multi-clip file whose containers cannot be read (so their
  // frames were not checked), with the reason: "clip 1: no container magic".
  std::vector<std::string> UnreadableContainers;
  std::string FrameStatus;          // kFramesAuthenticated, kFrameError or kNoFrameAuthentication
  std::string FileStatus;           // kFileAuthenticated, kFileError or kNoFileAuthentication
  TFileChecksumKind ChecksumKind = TFileChecksumKind::None;
  bool FileReadable = true;         // false when the checksum pass could not read the file
  std::uint32_t StoredChecksum = 0;
  std::uint32_t ComputedChecksum = 0;
  // SHA-256 of every byte of the file, in hexadecimal; empty when the file
  // could not be read in full or the digest was not asked for.
  std::string Sha256;
  std::int64_t FileSize = -1;
  // What the file's end holds: a readable clip, damage, or why it cannot be
  // opened (Diagnosis.Openable() false: nothing else was checked).
  TFileDiagnosis Diagnosis;
  // "Frame at <position> corrupted", "Clip <n> cannot be read: <reason>",
  // "File corrupted", or only "No files to authenticate".
  std::vector<std::string> Messages;
  // kAuthenticationSuccessful when there are no messages, else the messages
  // joined by CR LF.
  std::string Result;
  bool Successful() const { return Messages.empty(); }
};

// stage is "file" (bytes of the one pass), or "frames" (frames) for an
// index whose frames overlap.
using TAuthenticationProgress =
    std::function<void(const std::string& stage, std::int64_t done, std::int64_t total)>;

struct TAuthenticationOptions {
  bool Sha256 = true;  // false: no digest (Sha256 stays empty), the pass runs at the CRC's speed
};

TAuthenticationReport AuthenticateFile(const std::string& fileName, const TAuthenticationProgress& progress = {},
                                       const TAuthenticationOptions& options = {});

}  // namespace ospry
