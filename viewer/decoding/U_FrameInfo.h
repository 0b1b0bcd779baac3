#pragma once
// The description of one decoded picture or sound block, as decoders hand it
// to their callback and as render throttles store it.
//
// Pictures are tightly packed YV12: the luma plane (Width x Height), then the
// Cr plane, then the Cb plane, each ChromaWidth(Width) x ChromaHeight(Height)
// (platform/VideoOutput.h; (Width / 2) x (Height / 2) for even sizes);
// DataSize is PackedYv12Bytes(Width, Height). Colour says how the samples map
// to RGB. Sound is interleaved signed 16-bit little-endian PCM.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/DateTime.h"
#include "platform/VideoOutput.h"
#include "platform/WaveOut.h"
#include "platform/WindowHandle.h"

namespace ospry {

struct TAudioFormat {
  bool Valid = false;
  std::int32_t SampleRate = 0;
  std::int32_t Channels = 0;
  std::int32_t BitsPerSecondPerChannel = 0;  // SampleRate x bits per sample
  bool operator==(const TAudioFormat&) const = default;

  // The 16-bit PCM output format for the wave stream.
  TWaveFormat ToWaveFormat() const {
    TWaveFormat format;
    format.channels = Channels;
    format.sampleRate = SampleRate;
    format.bitsPerSample = SampleRate > 0 ? BitsPerSecondPerChannel / SampleRate : 16;
    return format;
  }
};

// Producers value-initialise it ({}), so fields they do not know are 0.
struct TFrameInfo {
  std::int32_t Width = 0;   // 0 for audio
  std::int32_t Height = 0;  // 0 for audio
  TWindowHandle Window = kNoWindow;  // the view the frame is for
  TDateTime Stamp = 0;
  std::int32_t FrameType = 0;  // header frame type, or the vendor library's (100, 101 audio)
  double FrameRate = 0;        // from the vendor library; 0 from FFmpeg
  std::int32_t DataSize = 0;   // payload bytes
  bool IsAudio = false;
  TAudioFormat AudioFormat;    // meaningful when IsAudio
  TPictureColour Colour;       // pictures: range and matrix of the samples
};

// Whoever packed a picture into an array of its own and lets the one
// receiver that keeps the picture have the array.
class IPayloadOwner {
public:
  // Swaps the array holding the payload with into, once per hand-over: true
  // when into now holds the payload. The owner keeps the array it got back
  // and no longer has the picture.
  virtual bool TakePayload(std::vector<std::uint8_t>& into) = 0;

protected:
  ~IPayloadOwner() = default;
};

// A decoded frame's bytes as handed to a callback: readable during the call
// like a plain pointer (it converts to one). A picture's bytes may also be
// takeable: the receiver that stores the picture swaps arrays with the
// decoder instead of copying it (a 1080p picture is 3 MB, 25 a second for
// every channel). Once taken, the bytes belong to the taker, and nobody
// further down the call may read them.
class TFramePayload {
public:
  TFramePayload(const std::uint8_t* bytes = nullptr, IPayloadOwner* owner = nullptr)
      : bytes_(bytes), owner_(owner) {}
  operator const std::uint8_t*() const { return bytes_; }
  const std::uint8_t* Bytes() const { return bytes_; }
  // See IPayloadOwner::TakePayload; false for bytes that are not takeable.
  bool TakeInto(std::vector<std::uint8_t>& into) const { return owner_ != nullptr && owner_->TakePayload(into); }

private:
  const std::uint8_t* bytes_;
  IPayloadOwner* owner_;
};

// The decoders' callback. The payload is valid only during the call.
using TDecodedFrameEvent = std::function<void(const TFrameInfo& info, TFramePayload payload)>;

}  // namespace ospry
