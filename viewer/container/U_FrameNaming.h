#pragma once
// Names for what a clip index holds, the way a person looks for it: stream
// kinds and frame types by name rather than number, and a frame by its place
// (number, channel, clip, picture or sound, time) rather than by its byte
// position. The authentication run, the tools and the viewer's dialogs share
// them so that every report says the same.
//
// Pure functions; any thread.
#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "viewer/container/U_IndexParser.h"

namespace ospry {

// "vendor stream", "H.264", "MPEG-4 part 2", "Motion JPEG", "G.711 mu-law",
// "G.726", "AAC", "position reports"; "stream kind N" for the others.
std::string StreamKindName(std::uint8_t kind);
// "key frame", "picture", "sound block", "stream header", "sound header",
// "predicted MPEG-4 picture"; "frame type N" for the others.
std::string FrameTypeName(std::uint8_t type);
// True for sound: audio blocks and headers, and every frame of the sound-only
// stream kinds.
bool IsSoundFrame(std::uint8_t kind, std::uint8_t type);
bool IsSoundKind(std::uint8_t kind);

// Where a frame of a clip index lies, for people.
struct TFramePlace {
  std::int32_t Container = 0;   // clip of a multi-clip file (0 for a lone container)
  bool MultiClip = false;       // the container is one clip of a multi-clip file
  std::int32_t Channel = 0;     // the view that shows it: the clip in sync play, else 0
  std::string ChannelName;      // the recorder's name for the channel
  std::int32_t Clip = -1;       // clip of the container's clip table; -1 when none holds it
  std::int32_t Frame = 0;       // index entry, from 0
  // Pictures before it in its container, from 0 (what "snapshot --frame"
  // counts); -1 for sound.
  std::int32_t Picture = -1;
  bool Sound = false;
  std::uint8_t StreamKind = 0;
  std::uint8_t FrameType = 0;
  TDateTime Stamp = kNoTime;
  std::int64_t Offset = 0;
  std::int32_t Size = 0;
};

// The place of frame (a valid entry of index). container, channel and
// channelName come from the caller, who knows how the container is played.
TFramePlace LocateFrame(const TIndexParser& index, std::int32_t frame, bool multiClip, std::int32_t container,
                        std::int32_t channel, const std::string& channelName);

// One line for a report, after the dialog's own "Frame at N corrupted":
// "frame 57 (picture 40) of clip 2, channel 0 "Gate", video, 2026/03/14 10:00:02.280"
// (the time as stored, in the recorder's local time).
std::string DescribeFramePlace(const TFramePlace& place);

}  // namespace ospry
