#pragma once
// The FFmpeg video decoder: H.264 (stream kinds 3, 5, 6), MPEG-4 part 2 (13,
// 15), Motion JPEG (16), and for MPEG files only MPEG-1 video (10), MPEG-2
// video (11) and HEVC (12). It opens one libavcodec decoder on the first
// frame it is given (the kind of that frame fixes the codec for good),
// converts every decoded picture into one tightly packed YV12 buffer (Y, then
// Cr, then Cb) and hands it with a TFrameInfo to the callback.
//
// Results of Decode: -1 nothing decoded (the decoder is closed, the frame
// opened it, or the codec rejected the frame); 0 the frame was consumed and
// no picture is ready yet; 1 a picture was handed to the callback. The frame
// that opens the decoder is decoded at once, but Decode still returns -1 for
// it. A picture is delivered with the Stamp and FrameType of the frame it was
// coded in, also when the codec delays or reorders its output (B-frames,
// frame threads): the frame's header travels through the codec with it.
// Drain hands out the pictures the codec still holds at the end of a stream.
//
// Pictures: W x H luma, then the Cr plane at W*H and the Cb plane one chroma
// plane later, each ChromaWidth(W) x ChromaHeight(H) bytes (the last column
// and row of odd sizes included); DataSize is PackedYv12Bytes(W, H). Planar
// 4:2:0 pictures are copied; of planar 4:2:2 pictures every second chroma row
// (0, 2, 4, ...) is taken; every other pixel format is converted to 4:2:0
// with libswscale, keeping its range. Each picture carries the range and
// matrix its stream tags it with (TFrameInfo::Colour; untagged: limited
// BT.601), and the renderer, Snapshot and the bitmap writer use them.
//
// Without a callback the picture is drawn through the renderer made by the
// factory given at construction (nothing is drawn without one).
//
// ResetBuffers keeps the base's default: a seek does not flush the codec.
//
// Threading: Open, Decode, Stop and Close run on one thread at a time (the
// router's frame lock or destruction); Snapshot and SetOnFrame may run on any
// thread. The callback runs on the thread calling Decode, under the callback
// lock and outside the picture lock and the named mutex; the payload points
// into the decoder's own picture and must be copied before returning. Locks:
// named mutex (opening and closing the codec only), picture lock (guards the picture),
// callback lock (guards the callback); none is held while taking another.
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Locks.h"
#include "platform/NamedMutex.h"
#include "platform/VideoOutput.h"
#include "viewer/decoding/U_AvHandles.h"
#include "viewer/decoding/U_DecodeBase.h"

namespace ospry {

// How libavcodec may share a decoder's work among its threads: frames in
// parallel (the output comes up to threadCount - 1 frames late, handed out by
// Drain), or only the slices of one picture (each picture comes out with its
// own frame, as the players' seeks and steps need; streams coded in one slice
// per picture then decode on one thread).
enum class TMpegThreading { kFramesAndSlices, kSlicesOnly };

class TDecodeMPEG final : public TDecodeBase, private IPayloadOwner {
public:
  // threadCount is handed to libavcodec: 1 decodes on the calling thread
  // only, 0 lets FFmpeg choose, n > 1 uses n threads as threading allows.
  explicit TDecodeMPEG(TWindowHandle window, TRendererFactory rendererFactory = {}, int threadCount = 1,
                       TMpegThreading threading = TMpegThreading::kFramesAndSlices);
  ~TDecodeMPEG() override;

  void Open(const TFrameHeader& header, const std::uint8_t* payload) override;
  int Decode(const TFrameHeader& header, const std::uint8_t* payload) override;
  void Stop() override;
  void Close() override;
  std::vector<std::uint8_t> Snapshot() override;
  void SetOnFrame(TDecodedFrameEvent callback) override;
  // Hands the pictures the codec still holds to the callback (each with its
  // own frame's header) and leaves the codec ready for a new stream. Returns
  // how many pictures were delivered. Same thread as Decode.
  int Drain() override;

  bool IsOpen() const { return context_ != nullptr; }
  // A copy of the latest picture and its colour. Size is 0 when there is
  // none yet, or when the callback's receiver took the latest one whole
  // (TFramePayload): it is then the receiver's, not the decoder's.
  TPicByte Picture() const;
  TPictureColour PictureColour() const;

private:
  // Headers of frames given to the codec whose pictures have not come out:
  // more than a codec's reorder depth or thread count ever holds back.
  static constexpr std::size_t kMaxPendingHeaders = 64;

  int DecodePacket(const TFrameHeader& header, const std::uint8_t* payload);
  // Stores and delivers the picture in frame_ with the header of the frame
  // it was coded in (current when that is no longer known).
  bool TakeDecodedPicture(const TFrameHeader& current);
  bool StorePicture(const AVFrame* frame);
  void DeliverPicture(const TFrameHeader& header);
  // The receiver takes picture_'s array during the callback.
  bool TakePayload(std::vector<std::uint8_t>& into) override;

  TAvCodecContextPtr context_;  // decoding thread only
  TAvFramePtr frame_;           // decoding thread only; reused for every picture
  TAvFramePtr converted_;       // decoding thread only; 4:2:0 copy of other formats
  TSwsContextPtr scaler_;       // decoding thread only
  std::unique_ptr<IYuvRenderer> renderer_;  // decoding thread only
  int threadCount_;
  TMpegThreading threading_;
  mutable TLock pictureLock_;
  TPicByte picture_;  // guarded by pictureLock_; written by the decoding thread only
  TPictureColour colour_;  // guarded by pictureLock_; the colour of picture_
  bool takeable_ = false;  // guarded by pictureLock_; picture_ is being handed over and not yet taken
  TNamedMutex apiMutex_;
  TLock callbackLock_;
  TDecodedFrameEvent onFrame_;  // guarded by callbackLock_
  TFrameHeader lastHeader_;     // decoding thread only
  std::int64_t nextTag_ = 0;    // decoding thread only
  std::deque<std::pair<std::int64_t, TFrameHeader>> pendingHeaders_;  // decoding thread only
};

}  // namespace ospry
