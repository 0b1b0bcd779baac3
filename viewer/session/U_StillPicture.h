#pragma once
// Still pictures of a clip, decoded apart from playback (the snapshot
// command): the picture at a time, or the time of a picture number.
//
// DecodeStillPicture takes the exact seek that playback takes (for clips
// whose index has the pictures in stamp order; others, B-frames among them,
// are decoded from their start): a file player
// of its own over the clip seeks to the key frame at or before the time (a
// clip container finds it through its index, so the cost does not grow with
// the clip's length), delivers the run-up to the last frame stamped at or
// before the time and no further, and the decoders made for the call decode
// it. When the clip has an index, the target frame is known beforehand and
// the pictures of the run-up are decoded without being converted, copied or
// handed out. Decoders that still hold the target picture (decoder threads)
// are drained; a few frames past the target follow while it has not come
// out, then the decoders are drained again; a decoder that delivers on
// threads of its own (the vendor library) is waited for a few seconds at
// most.
//
// Threading: the caller's thread only, while nothing else reads the clip
// (it moves the clip's read position). The decoders may call back on their
// own threads; the call waits for them and ends them before returning.
//
// Error policy: a result, never an exception; error says what failed.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "viewer/decoding/U_FrameInfo.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry {

// Whether a frame of this kind and type is a picture (what picture numbers
// count): the video kinds, other than stream headers and sound blocks.
bool IsPictureFrame(std::uint8_t streamKind, std::uint8_t frameType);

struct TStillPicture {
  TDateTime Stamp = kNoTime;           // the frame the picture was coded in
  TFrameInfo Info{};                   // size, colour
  std::vector<std::uint8_t> Picture;   // packed YV12, Info.DataSize bytes
};

// The stamp of picture number (from 0, in the order pictures are shown) of
// clip. A clip container answers from its index; other clips are read from
// their start. False when the clip has no such picture; pictures then gets
// how many it has.
bool PictureStamp(IQuernVideoSource& clip, std::int64_t number, TDateTime& stamp, std::int64_t& pictures);

// The picture of the last frame of clip stamped at or before time (the first
// frame when time lies before it), decoded through decoders made by factory
// (empty: the standard ones, with the decoder's own threads). False, with
// error set, when no picture could be decoded.
bool DecodeStillPicture(IQuernVideoSource& clip, TDateTime time, const TDecoderFactory& factory, TStillPicture& still,
                        std::string& error);

}  // namespace ospry
