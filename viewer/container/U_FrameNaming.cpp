/*
 * Turns the numeric stream kinds and frame types of a clip index into readable names, and places
 * one index entry for reports. LocateFrame copies the entry's fields, counts the non-sound entries
 * before it to get a picture number, and walks the clip table's frame counts in order to find the
 * clip that holds it. DescribeFramePlace renders that place as a single line, using the stamp as
 * stored.
 */
#include "viewer/container/U_FrameNaming.h"

namespace ospry {

std::string StreamKindName(std::uint8_t kind) {
  // Several codes share a name (3, 5 and 6 are all H.264); an unlisted code gets a numbered
  // fallback such as "stream kind 7".
  switch (kind) {
    case 0: return "position reports";
    case 2: return "vendor stream";
    case 3:
    case 5:
    case 6: return "H.264";
    case 13:
    case 15: return "MPEG-4 part 2";
    case 16: return "Motion JPEG";
    case 17: return "G.711 mu-law";
    case 18: return "G.726";
    case 19:
    case 20: return "AAC";
    default: return "stream kind " + std::to_string(kind);
  }
}

std::string FrameTypeName(std::uint8_t type) {
  switch (type) {
    case 0: return "picture";
    case 1: return "key frame";
    case 3: return "sound block";
    case 15: return "stream header";
    case 16: return "sound header";
    case 19: return "predicted MPEG-4 picture";
    default: return "frame type " + std::to_string(type);
  }
}

// The sound-only kinds: the G.711, G.726 and AAC codes.
bool IsSoundKind(std::uint8_t kind) { return kind >= 17 && kind <= 20; }

// Sound blocks and sound headers count as sound whatever their stream kind.
bool IsSoundFrame(std::uint8_t kind, std::uint8_t type) { return type == 3 || type == 16 || IsSoundKind(kind); }

TFramePlace LocateFrame(const TIndexParser& index, std::int32_t frame, bool multiClip, std::int32_t container,
                        std::int32_t channel, const std::string& channelName) {
  TFramePlace place;
  place.MultiClip = multiClip;
  const TFrameEntry& entry = index.Frame(frame);
  place.Container = container;
  place.Channel = channel;
  place.ChannelName = channelName;
  place.Frame = frame;
  place.StreamKind = entry.StreamKind;
  place.FrameType = entry.FrameType;
  place.Stamp = entry.Stamp;
  place.Offset = entry.Offset;
  place.Size = entry.DataSize;
  place.Sound = IsSoundFrame(entry.StreamKind, entry.FrameType);
  // The count is linear in frame: for entries sound, video, video, video, frame 3 is picture 2.
  // Sound frames keep -1.
  if (!place.Sound) {
    place.Picture = 0;
    for (std::int32_t i = 0; i < frame; ++i) {
      const TFrameEntry& before = index.Frame(i);
      if (!IsSoundFrame(before.StreamKind, before.FrameType)) ++place.Picture;
    }
  }
  // The clips' frame counts share the table out in order.
  std::int64_t first = 0;
  // Clips take consecutive runs of the table; counts of zero or less are skipped and do not move
  // the start. With counts 10, 0 and 5, frame 12 falls in clip 2, and frame 15 leaves Clip at -1.
  for (std::int32_t clip = 0; clip < index.ClipCount(); ++clip) {
    const std::int64_t count = index.Clip(clip).FrameCount;
    if (count > 0 && frame >= first && frame < first + count) {
      place.Clip = clip;
      break;
    }
    first += count > 0 ? count : 0;
  }
  return place;
}

std::string DescribeFramePlace(const TFramePlace& place) {
  std::string text = "frame " + std::to_string(place.Frame);
  // Sound frames carry Picture -1, so the picture part is left out for them.
  if (place.Picture >= 0) text += " (picture " + std::to_string(place.Picture) + ")";
  text += place.Clip >= 0 ? " of clip " + std::to_string(place.Clip) : " outside every clip";
  if (place.MultiClip) text += " of container " + std::to_string(place.Container);
  text += ", channel " + std::to_string(place.Channel);
  if (!place.ChannelName.empty()) text += " \"" + place.ChannelName + "\"";
  text += place.Sound ? ", sound, " : ", video, ";
  text += FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", place.Stamp);
  return text;
}

}  // namespace ospry
