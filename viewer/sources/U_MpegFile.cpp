#include "viewer/sources/U_MpegFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/Files.h"
#include "viewer/sources/U_MediaStreams.h"

namespace ospry {

namespace {

constexpr int kMaxStreamsExamined = 20;
constexpr std::uint8_t kKindAudio = 20;  // the stream kind of every audio frame

}  // namespace

std::uint8_t ScanPictureType(const std::uint8_t* data, std::int64_t size) {
  std::uint8_t type = 0;
  for (std::int64_t i = 0; i + 5 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
      const int codingType = data[i + 4] >> 6;
      if (codingType == 0) type = kFrameKey;
      if (codingType == 1) type = kFramePredictedMpeg4;
    }
  }
  return type;
}

void TMpegFile::TFormatCloser::operator()(AVFormatContext* context) const noexcept {
  avformat_close_input(&context);
}

void TMpegFile::TPacketFreer::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }

TMpegFile::TMpegFile(std::int32_t sourceId, const std::string& fileName)
    : IQuernVideoSource(sourceId, fileName), packet_(av_packet_alloc()), filtered_(av_packet_alloc()) {
  Description = "Raw mpeg file";
  FrameRate = -1;
  options_.FileName = fileName;
}

TMpegFile::~TMpegFile() { Close(); }

void TMpegFile::SetError(const std::string& text) {
  TLockGuard<TLock> guard(lock_);
  lastError_ = text;
}

std::string TMpegFile::GetLastError() {
  TLockGuard<TLock> guard(lock_);
  return lastError_;
}

bool TMpegFile::OpenMpeg(const std::string& fileName) {
  if (!FileExists(fileName) || DirectoryExists(fileName) || !packet_ || !filtered_) return false;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr) != 0) {
    SetError("unable to open mpeg file");
    return false;
  }
  std::unique_ptr<AVFormatContext, TFormatCloser> context(raw);
  if (avformat_find_stream_info(context.get(), nullptr) < 0) {
    SetError("not a valid mpeg stream");
    return false;
  }
  int video = -1;
  int audio = -1;
  AVCodecID otherVideo = AV_CODEC_ID_NONE;
  const int examined = std::min<int>(context->nb_streams, kMaxStreamsExamined);
  for (int i = 0; i < examined; ++i) {
    const AVStream* candidate = context->streams[i];
    const AVCodecParameters* parameters = candidate->codecpar;
    // Only codecs a decoder exists for: a stream of another codec could not
    // be shown anyway. Cover pictures are no video.
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      if (video < 0 && VideoStreamKind(parameters->codec_id) != 0) video = i;
      if (VideoStreamKind(parameters->codec_id) == 0 && otherVideo == AV_CODEC_ID_NONE) {
        otherVideo = parameters->codec_id;
      }
    }
    if (audio < 0 && parameters->codec_type == AVMEDIA_TYPE_AUDIO && AudioCodecKind(parameters->codec_id) != 0) {
      audio = i;
    }
  }
  if (video < 0) {
    SetError(otherVideo != AV_CODEC_ID_NONE ? "no decoder for video codec " + CodecName(otherVideo)
                                            : "could not find a video stream");
    return false;
  }
  const AVStream* stream = context->streams[video];
  std::string filterError;
  if (!filter_.Open(*stream, filterError)) {
    SetError("not a valid mpeg stream: " + filterError);
    return false;
  }
  videoStream_ = video;
  audioStream_ = audio;
  videoKind_ = VideoStreamKind(stream->codecpar->codec_id);
  frameMs_ = FrameDurationMs(*stream);
  // One clock for every stream: the file's start (the earliest stream's).
  originMs_ = 0;
  if (context->start_time != AV_NOPTS_VALUE) {
    originMs_ = static_cast<double>(context->start_time) * 1000.0 / AV_TIME_BASE;
  } else if (stream->start_time != AV_NOPTS_VALUE) {
    originMs_ = static_cast<double>(stream->start_time) * av_q2d(stream->time_base) * 1000.0;
  }
  if (!std::isfinite(originMs_)) originMs_ = 0;
  ResetReading();
  const TDateTime modified = FileModifiedDateTime(fileName);
  startTime_ = modified == kNoTime ? DateOf(NowDateTime()) : DateOf(modified);
  {
    TLockGuard<TLock> guard(lock_);
    framesRead_ = 0;
    position_ = startTime_;
    width_ = stream->codecpar->width;
    height_ = stream->codecpar->height;
  }
  {
    // GetPictureSize looks at context_ under the lock.
    TLockGuard<TLock> guard(lock_);
    context_ = std::move(context);
  }
  return true;
}

bool TMpegFile::Probe(const TVideoSourceOptions& options) {
  options_ = options;
  Valid = OpenMpeg(options.FileName);
  Close();
  return Valid;
}

bool TMpegFile::Reopen() {
  if (options_.FileName.empty()) return false;
  return Start(options_);
}

bool TMpegFile::Start(const TVideoSourceOptions& options) {
  if (context_) Close();
  if (!OpenMpeg(options.FileName)) return false;
  Active = true;
  options_ = options;
  return true;
}

void TMpegFile::ResetReading() {
  if (packet_) av_packet_unref(packet_.get());
  if (filtered_) av_packet_unref(filtered_.get());
  filter_.Flush();
  queue_.clear();
  queuedBytes_ = 0;
  endOfFile_ = false;
  seenStream_[0] = seenStream_[1] = false;
  lastOrderMs_[0] = lastOrderMs_[1] = 0;
  lastVideoStampMs_ = 0;
  audioHeaderSent_ = false;
}

void TMpegFile::Close() {
  ResetReading();
  context_.reset();
  Active = false;
}

void TMpegFile::GetPictureSize(int& width, int& height) const {
  TLockGuard<TLock> guard(lock_);
  width = context_ ? width_ : 0;
  height = context_ ? height_ : 0;
}

std::string TMpegFile::GetDisplayName() const {
  const std::string name = GetFileName();
  return FileExists(name) ? ExtractFileName(name) : name;
}

void TMpegFile::GetSegments(TTimeSegments& segments) {
  segments.assign(1, TTimeSegment{startTime_, startTime_ + 1});
}

void TMpegFile::GetInfo(TDvrInfo& info) {
  IQuernVideoSource::GetInfo(info);
  info.StartTime = startTime_;
  info.EndTime = startTime_ + 1;
}

bool TMpegFile::GetClipInfo(std::string&, std::string&, TDateTime& startTime, TDateTime& endTime) {
  startTime = startTime_;
  endTime = startTime_ + 1;
  return false;
}

TDateTime TMpegFile::GetPosition() {
  TLockGuard<TLock> guard(lock_);
  return position_;
}

bool TMpegFile::VerifyFrames(TFrameError&) { return true; }

bool TMpegFile::SetKeyFramesOnly(bool value) {
  keyFramesOnly_ = value;
  return true;
}

bool TMpegFile::SetSpeed(double speed) {
  speed_ = speed;
  return true;
}

bool TMpegFile::StreamMs(int streamIndex, std::int64_t ts, double& ms) const {
  if (ts == AV_NOPTS_VALUE || streamIndex < 0) return false;
  const AVStream* stream = context_->streams[streamIndex];
  ms = static_cast<double>(ts) * av_q2d(stream->time_base) * 1000.0 - originMs_;
  return std::isfinite(ms);
}

void TMpegFile::Enqueue(TQueuedFrame frame) {
  const int stream = frame.isAudio ? 1 : 0;
  seenStream_[stream] = true;
  lastOrderMs_[stream] = std::max(lastOrderMs_[stream], frame.orderMs);
  // Each stream arrives in decoding order; a frame goes behind every frame
  // that is not later, so equal times keep the file's order.
  auto at = queue_.end();
  while (at != queue_.begin() && std::prev(at)->orderMs > frame.orderMs) --at;
  queuedBytes_ += frame.data.size();
  queue_.insert(at, std::move(frame));
}

void TMpegFile::QueueVideo(const AVPacket& packet) {
  std::uint8_t type = 0;
  if (videoKind_ == kStreamKindMjpeg) {
    type = kFrameKey;
  } else if (videoKind_ == kStreamKindMpeg4) {
    type = ScanPictureType(packet.data, packet.size);
  } else if (packet.flags & AV_PKT_FLAG_KEY) {
    // The other codecs carry no MPEG-4 picture start codes; the demuxer's
    // key flag marks where decoding can start.
    type = kFrameKey;
  }
  std::int64_t counted = 0;
  {
    TLockGuard<TLock> guard(lock_);
    counted = ++framesRead_;
  }
  double orderMs = 0;
  if (!StreamMs(videoStream_, packet.dts, orderMs) && !StreamMs(videoStream_, packet.pts, orderMs)) {
    orderMs = lastOrderMs_[0];
  }
  double stampMs = 0;
  // The user's frame-rate choice wins: raw streams get time stamps that the
  // demuxer made up from an assumed rate, which the choice is there to fix.
  const std::int32_t userRate = GetFrameRate();
  if (userRate > 0) {
    stampMs = static_cast<double>(counted + 1) * 1000.0 / userRate;
  } else if ((StreamMs(videoStream_, packet.pts, stampMs) || StreamMs(videoStream_, packet.dts, stampMs)) &&
             stampMs + frameMs_ >= 0) {
    stampMs += frameMs_;  // the end of the frame, as the frame counter below gives it
  } else {
    stampMs = static_cast<double>(counted + 1) * frameMs_;
  }
  lastVideoStampMs_ = stampMs;
  if (keyFramesOnly_ && type != kFrameKey) {
    // Skipped, but the stream has moved on: earlier frames cannot follow.
    seenStream_[0] = true;
    lastOrderMs_[0] = std::max(lastOrderMs_[0], orderMs);
    return;
  }
  TQueuedFrame frame;
  frame.orderMs = orderMs;
  frame.header.StreamKind = videoKind_;
  frame.header.FrameType = type;
  frame.header.DataSize = packet.size;
  frame.header.Stamp = startTime_ + MillisecondsToDays(std::nearbyint(stampMs));
  frame.data.assign(packet.data, packet.data + packet.size);
  Enqueue(std::move(frame));
}

void TMpegFile::QueueAudio(const AVPacket& packet) {
  double ms = 0;
  if (!StreamMs(audioStream_, packet.pts, ms) && !StreamMs(audioStream_, packet.dts, ms)) ms = lastOrderMs_[1];
  TQueuedFrame frame;
  frame.isAudio = true;
  frame.orderMs = ms;
  frame.header.StreamKind = kKindAudio;
  frame.header.FrameType = kFrameAudio;
  frame.header.DataSize = packet.size;
  // On the video's clock, which marks the end of each frame.
  frame.header.Stamp = startTime_ + MillisecondsToDays(std::nearbyint(std::max(0.0, ms + frameMs_)));
  frame.data.assign(packet.data, packet.data + packet.size);
  Enqueue(std::move(frame));
}

bool TMpegFile::ReadPacket() {
  av_packet_unref(packet_.get());
  // End of file and read errors both end reading: libavformat keeps failing
  // once it has.
  if (av_read_frame(context_.get(), packet_.get()) < 0) {
    filter_.Send(nullptr);
    while (filter_.Receive(filtered_.get()) == 0) {
      if (filtered_->size > 0) QueueVideo(*filtered_);
    }
    av_packet_unref(filtered_.get());
    return false;
  }
  const AVPacket& packet = *packet_;
  if (packet.size <= 0) return true;
  if (packet.stream_index == videoStream_) {
    // A packet the filter refuses is dropped; the decoder then waits for the
    // next key frame as it would after a damaged packet.
    if (filter_.Send(packet_.get()) >= 0) {
      while (filter_.Receive(filtered_.get()) == 0) {
        if (filtered_->size > 0) QueueVideo(*filtered_);
      }
      av_packet_unref(filtered_.get());
    }
  } else if (packet.stream_index == audioStream_) {
    QueueAudio(packet);
  }
  av_packet_unref(packet_.get());
  return true;
}

bool TMpegFile::HeadIsDue() const {
  if (endOfFile_ || queue_.size() >= kMaxQueuedFrames || queuedBytes_ >= kMaxQueuedBytes) return true;
  const double head = queue_.front().orderMs;
  // A stream that has shown nothing yet may still bring earlier frames; one
  // that stays silent only costs the bounded look-ahead.
  if (!seenStream_[0] || lastOrderMs_[0] < head) return false;
  if (audioStream_ >= 0 && (!seenStream_[1] || lastOrderMs_[1] < head)) return false;
  return true;
}

TReadResult TMpegFile::ReadFrame(std::int32_t& sourceId, std::vector<std::uint8_t>& data, TFrameHeader& header,
                                 TDateTime& time) {
  sourceId = GetSourceId();
  if (!context_ || !packet_ || !filtered_) return kReadPastEnd;
  while (queue_.empty() || !HeadIsDue()) {
    if (endOfFile_) return kReadPastEnd;
    if (!ReadPacket()) endOfFile_ = true;
  }
  TQueuedFrame& next = queue_.front();
  if (next.isAudio && !audioHeaderSent_) {
    // The audio decoder opens from this header; the block itself follows
    // with the next read.
    const AVCodecParameters* parameters = context_->streams[audioStream_]->codecpar;
    data = MakeAudioHeader(*parameters);
    header.StreamKind = kKindAudio;
    header.FrameType = kFrameAudioHeader;
    header.DataSize = kAudioHeaderBytes;
    header.Stamp = next.header.Stamp;
    time = header.Stamp;
    audioHeaderSent_ = true;
    return kReadFrame;
  }
  data.swap(next.data);
  header = next.header;
  time = header.Stamp;
  queuedBytes_ -= std::min(queuedBytes_, data.size());
  queue_.pop_front();
  {
    TLockGuard<TLock> guard(lock_);
    position_ = header.Stamp;
  }
  return kReadFrame;
}

TDateTime TMpegFile::Seek(TDateTime time) {
  const double fraction = time - startTime_;
  if (fraction < 0 || fraction > 1) return startTime_;
  if (!context_) {
    SetError("seek failed");
    return time;
  }
  std::int64_t fileSize = context_->pb ? avio_size(context_->pb) : -1;
  if (fileSize < 0) fileSize = FileSize(options_.FileName);
  const auto target = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(std::max<std::int64_t>(fileSize, 0)) * fraction));
  ResetReading();
  // The audio header goes out again before the next block: the player may
  // have reset the decoders.
  // The start is reached by opening the file afresh: a byte seek to 0
  // leaves some demuxers (AVI, Matroska) counting their stamps on from where
  // they were, so the first pictures would carry the times of later ones,
  // and a seek by time lands past the first group in a program stream.
  if (target == 0 && OpenMpeg(options_.FileName)) return time;
  if (av_seek_frame(context_.get(), videoStream_, target, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY) < 0) {
    SetError("seek failed");
  }
  return time;
}

TDateTime TMpegFile::GoToStart() { return Seek(startTime_); }

TDateTime TMpegFile::GoToEnd() { return Seek(startTime_ + 0.99); }

}  // namespace ospry
