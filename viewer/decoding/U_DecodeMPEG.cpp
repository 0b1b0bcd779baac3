#include "viewer/decoding/U_DecodeMPEG.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "viewer/render/DrawYUV_New.h"

namespace ospry {

namespace {

AVCodecID CodecForKind(std::uint8_t kind) {
  switch (kind) {
    case 3:
    case 5:
    case 6:
      return AV_CODEC_ID_H264;
    case 13:
    case 15:
      return AV_CODEC_ID_MPEG4;
    case 16:
      return AV_CODEC_ID_MJPEG;
    case kStreamKindMpeg1:
      return AV_CODEC_ID_MPEG1VIDEO;
    case kStreamKindMpeg2:
      return AV_CODEC_ID_MPEG2VIDEO;
    case kStreamKindHevc:
      return AV_CODEC_ID_HEVC;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// The range and matrix the stream tags the picture with; untagged pictures
// are limited-range BT.601, as FFmpeg itself takes them.
TPictureColour ColourOf(const AVFrame& frame) {
  TPictureColour colour;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  colour.FullRange = frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                     format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                     format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
  colour.Matrix = frame.colorspace == AVCOL_SPC_BT709 ? TYuvMatrix::Bt709 : TYuvMatrix::Bt601;
  return colour;
}

// Copies rows of width bytes from a plane with a (possibly negative) line
// size; rowStep 2 takes every second source row.
void CopyPlane(std::uint8_t* dest, int width, int rows, const std::uint8_t* source, int lineSize, int rowStep) {
  for (int row = 0; row < rows; ++row) {
    std::memcpy(dest + static_cast<std::size_t>(row) * width,
                source + static_cast<std::ptrdiff_t>(row) * rowStep * lineSize, width);
  }
}

}  // namespace

TDecodeMPEG::TDecodeMPEG(TWindowHandle window, TRendererFactory rendererFactory, int threadCount,
                         TMpegThreading threading)
    : TDecodeBase(window),
      frame_(av_frame_alloc()),
      threadCount_(std::max(0, threadCount)),
      threading_(threading),
      apiMutex_(kFfmpegMutexName) {
  if (rendererFactory) renderer_ = rendererFactory();
}

TDecodeMPEG::~TDecodeMPEG() { Close(); }

void TDecodeMPEG::Open(const TFrameHeader& header, const std::uint8_t* payload) {
  if (!context_) {
    const AVCodecID id = CodecForKind(header.StreamKind);
    if (id == AV_CODEC_ID_NONE || !frame_) return;
    TNamedMutexGuard api(apiMutex_);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) return;
    TAvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return;
    context->thread_count = threadCount_;
    if (threading_ == TMpegThreading::kSlicesOnly) context->thread_type = FF_THREAD_SLICE;
    // A decoder that cannot be opened is freed and the decoder stays closed;
    // the next frame tries again.
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return;
    context_ = std::move(context);
  }
  DecodePacket(header, payload);
}

int TDecodeMPEG::Decode(const TFrameHeader& header, const std::uint8_t* payload) {
  if (!context_) {
    Open(header, payload);
    return -1;
  }
  return DecodePacket(header, payload);
}

int TDecodeMPEG::DecodePacket(const TFrameHeader& header, const std::uint8_t* payload) {
  if (header.DataSize <= 0 || payload == nullptr) return -1;
  // libavcodec reads past the end of its input, so the payload goes into a
  // padded packet buffer first.
  TAvPacketPtr packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), header.DataSize) < 0) return -1;
  std::memcpy(packet->data, payload, header.DataSize);
  if (header.FrameType == kFrameKey) packet->flags |= AV_PKT_FLAG_KEY;
  // The tag travels with the picture through the codec's reordering, so each
  // picture gets the header of the frame it was coded in.
  packet->pts = nextTag_;
  pendingHeaders_.emplace_back(nextTag_++, header);
  if (pendingHeaders_.size() > kMaxPendingHeaders) pendingHeaders_.pop_front();

  int result = 0;
  bool sent = false;
  while (true) {
    // Decoding calls on a context of our own are safe alongside other
    // threads' calls, so they take no named mutex: only opening and closing
    // a codec do.
    int sendStatus = 0;
    if (!sent) {
      sendStatus = avcodec_send_packet(context_.get(), packet.get());
      if (sendStatus != AVERROR(EAGAIN)) sent = true;
    }
    const int receiveStatus = avcodec_receive_frame(context_.get(), frame_.get());
    if (sendStatus < 0 && sendStatus != AVERROR(EAGAIN)) return result == 1 ? 1 : -1;
    // No picture: the packet is in (or, against the codec's contract, refused
    // although its output is empty; it is then dropped).
    if (receiveStatus < 0) break;
    if (TakeDecodedPicture(header)) result = 1;
  }
  if (result == 0) lastHeader_ = header;
  return result;
}

bool TDecodeMPEG::TakeDecodedPicture(const TFrameHeader& current) {
  TFrameHeader header = current;
  const std::int64_t tag = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
  for (auto it = pendingHeaders_.begin(); it != pendingHeaders_.end(); ++it) {
    if (it->first == tag) {
      header = it->second;
      pendingHeaders_.erase(it);
      break;
    }
  }
  // A picture of the run-up to a seek's target is never shown: no conversion,
  // no copy.
  const bool stored = !IsHidden(header.Stamp) && StorePicture(frame_.get());
  av_frame_unref(frame_.get());
  if (!stored) return false;
  DeliverPicture(header);
  return true;
}

int TDecodeMPEG::Drain() {
  if (!context_) return 0;
  int delivered = 0;
  if (avcodec_send_packet(context_.get(), nullptr) < 0) return 0;
  while (true) {
    if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) break;
    if (TakeDecodedPicture(lastHeader_)) ++delivered;
  }
  // A drained codec takes no more input until it is reset.
  avcodec_flush_buffers(context_.get());
  pendingHeaders_.clear();
  return delivered;
}

bool TDecodeMPEG::StorePicture(const AVFrame* frame) {
  const int width = frame->width;
  const int height = frame->height;
  if (width <= 0 || height <= 0) return false;

  const AVFrame* source = frame;
  const TPictureColour colour = ColourOf(*frame);
  int chromaRowStep = 1;
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      chromaRowStep = 2;
      break;
    default: {
      // Any other layout goes through libswscale to planar 4:2:0, so no plane
      // the format lacks is ever read. The range stays as it is (the full-range
      // target keeps full-range samples), so colour describes the result.
      const auto format = static_cast<AVPixelFormat>(frame->format);
      const AVPixelFormat target = colour.FullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
      scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, format, width, height, target,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr));
      if (!scaler_) return false;
      if (!converted_ || converted_->width != width || converted_->height != height ||
          converted_->format != target) {
        converted_.reset(av_frame_alloc());
        if (!converted_) return false;
        converted_->format = target;
        converted_->width = width;
        converted_->height = height;
        if (av_frame_get_buffer(converted_.get(), 0) < 0) {
          converted_.reset();
          return false;
        }
      }
      if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, height, converted_->data,
                    converted_->linesize) != height) {
        return false;
      }
      source = converted_.get();
      break;
    }
  }

  const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
  const std::size_t size = PackedYv12Bytes(width, height);
  if (size > 0x7fffffff) return false;
  // Planar 4:2:0 and 4:2:2 chroma planes are ChromaWidth wide; 4:2:0 ones
  // are ChromaHeight high, so the last column and row of odd sizes are kept.
  const int chromaWidth = ChromaWidth(width);
  const int chromaRows = ChromaHeight(height);
  TLockGuard<TLock> guard(pictureLock_);
  if (picture_.Data.size() < size) picture_.Data.resize(size);
  std::uint8_t* out = picture_.Data.data();
  CopyPlane(out, width, height, source->data[0], source->linesize[0], 1);
  std::uint8_t* cr = out + lumaBytes;
  std::uint8_t* cb = cr + ChromaPlaneBytes(width, height);
  CopyPlane(cr, chromaWidth, chromaRows, source->data[2], source->linesize[2], chromaRowStep);
  CopyPlane(cb, chromaWidth, chromaRows, source->data[1], source->linesize[1], chromaRowStep);
  picture_.Size = static_cast<std::int32_t>(size);
  picture_.Width = width;
  picture_.Height = height;
  colour_ = colour;
  return true;
}

void TDecodeMPEG::DeliverPicture(const TFrameHeader& header) {
  // Only this thread writes the picture, so it can be read here without the
  // picture lock (which the callback must not be called under).
  TLockGuard<TLock> guard(callbackLock_);
  if (!onFrame_) {
    if (renderer_) {
      renderer_->DrawPicture(picture_.Data.data(), picture_.Width, picture_.Height, header.FrameType, colour_,
                             Window);
    }
    return;
  }
  lastHeader_ = header;
  TFrameInfo info{};
  info.Width = picture_.Width;
  info.Height = picture_.Height;
  info.Window = Window;
  info.Stamp = lastHeader_.Stamp;
  info.FrameType = lastHeader_.FrameType;
  info.DataSize = picture_.Size;
  info.IsAudio = false;
  info.Colour = colour_;
  {
    TLockGuard<TLock> picture(pictureLock_);
    takeable_ = true;
  }
  try {
    onFrame_(info, TFramePayload(picture_.Data.data(), this));
  } catch (...) {
    // A failing receiver loses this picture only.
  }
  TLockGuard<TLock> picture(pictureLock_);
  takeable_ = false;
}

bool TDecodeMPEG::TakePayload(std::vector<std::uint8_t>& into) {
  TLockGuard<TLock> guard(pictureLock_);
  if (!takeable_) return false;
  takeable_ = false;
  // The array that comes back is written with the next picture; the one
  // handed over is never touched again.
  into.swap(picture_.Data);
  picture_.Size = 0;
  return true;
}

void TDecodeMPEG::Stop() {
  if (context_) avcodec_flush_buffers(context_.get());
  pendingHeaders_.clear();
}

void TDecodeMPEG::Close() {
  Stop();
  if (context_) {
    TNamedMutexGuard api(apiMutex_);
    context_.reset();
  }
}

std::vector<std::uint8_t> TDecodeMPEG::Snapshot() {
  TLockGuard<TLock> guard(pictureLock_);
  if (picture_.Size <= 0) return {};
  return TDrawYUV::MakeBitmap(picture_.Data.data(), picture_.Width, picture_.Height, true, colour_);
}

void TDecodeMPEG::SetOnFrame(TDecodedFrameEvent callback) {
  TLockGuard<TLock> guard(callbackLock_);
  onFrame_ = std::move(callback);
}

TPicByte TDecodeMPEG::Picture() const {
  TLockGuard<TLock> guard(pictureLock_);
  return picture_;
}

TPictureColour TDecodeMPEG::PictureColour() const {
  TLockGuard<TLock> guard(pictureLock_);
  return colour_;
}

}  // namespace ospry
