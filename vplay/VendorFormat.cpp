/*
 * Writes and reads the vendor stream: a fixed header encoded field by field in little-endian, and
 * frames wrapped into MPEG-2 program-stream packs by PackFrame and rebuilt by TPsParser. The
 * parser keeps a byte buffer, a read position and the stream offset of the buffer's first byte, so
 * each frame can report absolute offsets. Feed appends bytes and parses every whole packet
 * present, Next hands out completed frames oldest first, Flush completes half-built frames at end
 * of stream, and Reset starts over at a given offset. Video and audio each have one frame in
 * assembly, begun by a PES packet with a PTS.
 */
#include "vplay/VendorFormat.h"

#include <algorithm>
#include <cstring>

namespace ospry::vendor {
namespace {

// The PES length field is 16 bits and counts 3 header bytes, the header data and the payload: 3 +
// 22 + 65000 = 65025 stays below 65536.
constexpr std::size_t kMaxPesPayload = 65000;
// Layout written by PackFrame and read by OnPes: bytes 0..3 hold the frame size big-endian, bit 0
// of byte 4 is the key flag, and the rest stay zero.
constexpr std::size_t kPrivateDataBytes = 16;
constexpr std::uint32_t kMuxRate = 0x3FFFFF;  // 50 bytes/s units; "as fast as needed"

// Writes into bytes that already exist rather than appending, so at + 1 must be below s.size().
void PutLe16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void PutLe32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void AppendPackHeader(std::string& out, std::int64_t scr) {
  const std::uint64_t v = static_cast<std::uint64_t>(scr) & 0x1FFFFFFFFull;
  const std::uint8_t b[14] = {
      0x00, 0x00, 0x01, 0xBA,
      static_cast<std::uint8_t>(0x44 | ((v >> 27) & 0x38) | ((v >> 28) & 0x03)),
      static_cast<std::uint8_t>((v >> 20) & 0xFF),
      static_cast<std::uint8_t>(((v >> 12) & 0xF8) | 0x04 | ((v >> 13) & 0x03)),
      static_cast<std::uint8_t>((v >> 5) & 0xFF),
      static_cast<std::uint8_t>(((v << 3) & 0xF8) | 0x04),  // SCR extension 0
      0x01,
      static_cast<std::uint8_t>(kMuxRate >> 14),
      static_cast<std::uint8_t>((kMuxRate >> 6) & 0xFF),
      static_cast<std::uint8_t>(((kMuxRate << 2) & 0xFC) | 0x03),
      0xF8,  // no stuffing
  };
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

// The length field 12 counts the bytes after it, so the header is 18 bytes in all, with one bound
// entry for each of the two stream ids.
void AppendSystemHeader(std::string& out) {
  const std::uint8_t b[] = {
      0x00, 0x00, 0x01, 0xBB, 0x00, 12,
      static_cast<std::uint8_t>(0x80 | (kMuxRate >> 15)),
      static_cast<std::uint8_t>((kMuxRate >> 7) & 0xFF),
      static_cast<std::uint8_t>(((kMuxRate << 1) & 0xFE) | 0x01),
      0x04,        // audio bound 1, variable rate, not constrained
      0xE1,        // locks off, marker, video bound 1
      0x7F,        // no packet rate restriction
      kVideoStreamId, 0xE0, 0xE8,  // buffer bound 232 x 1024 bytes
      kAudioStreamId, 0xC0, 0x20,  // buffer bound 32 x 128 bytes
  };
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

// Splits the 33-bit value into 3, 15 and 15 bits, each group followed by a marker bit; the leading
// 0x2 nibble marks a PTS with no DTS.
void AppendPts(std::string& out, std::int64_t pts) {
  const std::uint64_t v = static_cast<std::uint64_t>(pts) & 0x1FFFFFFFFull;
  const std::uint8_t b[5] = {
      static_cast<std::uint8_t>(0x21 | ((v >> 29) & 0x0E)),
      static_cast<std::uint8_t>((v >> 22) & 0xFF),
      static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 0x01),
      static_cast<std::uint8_t>((v >> 7) & 0xFF),
      static_cast<std::uint8_t>(((v << 1) & 0xFE) | 0x01),
  };
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

// Inverse of AppendPts, skipping the marker bits; needs 5 readable bytes and returns a value in
// 0..2^33-1.
std::int64_t ReadPts(const std::uint8_t* p) {
  return (static_cast<std::int64_t>((p[0] >> 1) & 0x07) << 30) |
         (static_cast<std::int64_t>(p[1]) << 22) | (static_cast<std::int64_t>(p[2] >> 1) << 15) |
         (static_cast<std::int64_t>(p[3]) << 7) | static_cast<std::int64_t>(p[4] >> 1);
}

}  // namespace

// Only bytes 0..27 are written; the string starts zero-filled, so the rest of the 40 bytes stay
// zero.
std::string TStreamHeader::Encode() const {
  std::string s(kStreamHeaderSize, '\0');
  std::memcpy(s.data(), "IMKH", 4);
  PutLe16(s, 4, version);
  PutLe16(s, 6, videoCodec);
  PutLe16(s, 8, width);
  PutLe16(s, 10, height);
  PutLe16(s, 12, audioCodec);
  s[14] = static_cast<char>(channels);
  s[15] = static_cast<char>(bitsPerSample);
  PutLe32(s, 16, sampleRate);
  PutLe32(s, 20, frameRateNum);
  PutLe32(s, 24, frameRateDen);
  return s;
}

// Fills a local copy and assigns out only on success, so out is untouched when false is returned;
// bytes 28..39 are not read.
bool TStreamHeader::Decode(const std::uint8_t* data, std::size_t size, TStreamHeader& out) {
  if (data == nullptr || size < kStreamHeaderSize || std::memcmp(data, "IMKH", 4) != 0) return false;
  TStreamHeader h;
  h.version = GetLe16(data + 4);
  if (h.version != kFormatVersion) return false;
  h.videoCodec = GetLe16(data + 6);
  h.width = GetLe16(data + 8);
  h.height = GetLe16(data + 10);
  h.audioCodec = GetLe16(data + 12);
  h.channels = data[14];
  h.bitsPerSample = data[15];
  h.sampleRate = GetLe32(data + 16);
  h.frameRateNum = GetLe32(data + 20);
  h.frameRateDen = GetLe32(data + 24);
  out = h;
  return true;
}

// The default codec is fixed at mono; PCM and mu-law clamp the header's count to 1..8, so a 0 in
// the header gives 1; any other codec, including none, gives 0.
int TStreamHeader::PcmChannels() const {
  if (audioCodec == kAudioDefault) return 1;
  if (audioCodec == kAudioPcm16 || audioCodec == kAudioMulaw) return std::clamp<int>(channels, 1, 8);
  return 0;
}

// As in PcmChannels: the default codec is fixed at 16000, and for PCM and mu-law the header's rate
// is clamped to 1000..192000.
int TStreamHeader::PcmSampleRate() const {
  if (audioCodec == kAudioDefault) return 16000;
  if (audioCodec == kAudioPcm16 || audioCodec == kAudioMulaw)
    return static_cast<int>(std::clamp<std::uint32_t>(sampleRate, 1000, 192000));
  return 0;
}

int TStreamHeader::RoundedFrameRate() const {
  if (frameRateNum == 0 || frameRateDen == 0) return 25;
  // Adding half the denominator rounds to nearest: 30000/1001 gives (30000 + 500) / 1001 = 30.
  const std::uint64_t rate = (static_cast<std::uint64_t>(frameRateNum) + frameRateDen / 2) / frameRateDen;
  return static_cast<int>(std::clamp<std::uint64_t>(rate, 1, 1000));
}

// Example: size 150000 gives payloads of 65000, 65000 and 20000; only the first packet carries the
// 22 header-data bytes, so its length field is 3 + 22 + 65000 = 65025.
std::string PackFrame(TStreamType stream, std::int64_t pts90k, const std::uint8_t* data,
                      std::size_t size, bool withSystemHeader, bool isKey) {
  if (size > kMaxFrameBytes || (data == nullptr && size > 0)) return {};
  const std::uint8_t streamId = stream == TStreamType::Video ? kVideoStreamId : kAudioStreamId;
  std::string out;
  // The 64 extra bytes cover the pack header, the system header and the first packet's extras (14
  // + 18 + 22 = 54), plus 9 header bytes for each packet.
  out.reserve(size + 64 + (size / kMaxPesPayload + 1) * 9);
  // The SCR is set 900 ticks (10 ms at 90 kHz) before the PTS and floored at 0.
  AppendPackHeader(out, std::max<std::int64_t>(0, pts90k - 900));
  if (withSystemHeader) AppendSystemHeader(out);
  std::size_t done = 0;
  bool first = true;
  // A do-while, so an empty frame still yields one packet carrying its PTS and a declared size of
  // 0.
  do {
    const std::size_t chunk = std::min(kMaxPesPayload, size - done);
    // First packet: PTS (5) + extension flags (1) + private data (16).
    const std::size_t headerData = first ? 5 + 1 + kPrivateDataBytes : 0;
    const std::size_t packetLength = 3 + headerData + chunk;
    // Byte 6 keeps the MPEG-2 '10' prefix that OnPes requires; on the first packet byte 7 sets the
    // PTS flag (0x80) and the extension flag (0x01) that OnPes tests.
    const std::uint8_t head[9] = {
        0x00, 0x00, 0x01, streamId,
        static_cast<std::uint8_t>(packetLength >> 8), static_cast<std::uint8_t>(packetLength & 0xFF),
        static_cast<std::uint8_t>(first ? 0x84 : 0x80),  // data alignment on the first packet
        static_cast<std::uint8_t>(first ? 0x81 : 0x00),  // PTS and PES extension
        static_cast<std::uint8_t>(headerData),
    };
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    if (first) {
      AppendPts(out, pts90k);
      out.push_back(static_cast<char>(0x8E));  // private data present, reserved bits set
      std::uint8_t priv[kPrivateDataBytes] = {};
      // Fits in 4 bytes because size is at most kMaxFrameBytes, which is below 2^32.
      priv[0] = static_cast<std::uint8_t>(size >> 24);
      priv[1] = static_cast<std::uint8_t>(size >> 16);
      priv[2] = static_cast<std::uint8_t>(size >> 8);
      priv[3] = static_cast<std::uint8_t>(size);
      priv[4] = isKey ? 0x01 : 0x00;
      out.append(reinterpret_cast<const char*>(priv), sizeof priv);
    }
    out.append(reinterpret_cast<const char*>(data) + done, chunk);
    done += chunk;
    first = false;
  } while (done < size);
  return out;
}

void TPsParser::Feed(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  // Drop what is parsed before growing, so the buffer holds at most one
  // incomplete packet plus the new bytes.
  if (readPos_ > 0) {
    // Erasing the consumed bytes moves their count into bufferBase_, so the offsets given to
    // frames stay absolute.
    buffer_.erase(0, readPos_);
    bufferBase_ += static_cast<std::int64_t>(readPos_);
    readPos_ = 0;
  }
  buffer_.append(reinterpret_cast<const char*>(data), size);
  // ParseOne returns true whenever it consumed bytes, so this loop runs until only an incomplete
  // packet or prefix is left.
  while (ParseOne()) {
  }
}

bool TPsParser::Next(TEsFrame& out) {
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void TPsParser::Flush() {
  // Parse what is left as far as it goes; an incomplete tail is dropped.
  while (ParseOne()) {
  }
  // Complete drops an assembly with no payload bytes, so only frames with data reach ready_.
  if (video_.active) Complete(video_);
  if (audio_.active) Complete(audio_);
  // The unparsed tail is dropped but still counted, so offsets from a later Feed continue after
  // it.
  bufferBase_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  readPos_ = 0;
}

void TPsParser::Reset(std::int64_t base) {
  buffer_.clear();
  readPos_ = 0;
  bufferBase_ = base;
  video_ = {};
  audio_ = {};
  ready_.clear();
}

// False means more bytes are needed; readPos_ is then left on the packet's start code so the next
// call retries it.
bool TPsParser::ParseOne() {
  const auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data());
  const std::size_t end = buffer_.size();
  // Find the next start code prefix.
  std::size_t i = readPos_;
  while (i + 3 < end && !(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) ++i;
  if (i + 3 >= end) {
    // Keep the last bytes, which may begin a start code.
    readPos_ = end >= 3 ? std::max(readPos_, end - 3) : readPos_;
    return false;
  }
  readPos_ = i;
  const std::uint8_t code = p[i + 3];
  const std::int64_t offset = bufferBase_ + static_cast<std::int64_t>(i);
  if (code == 0xBA) {
    if (i + 5 > end) return false;
    std::size_t length;
    // An MPEG-2 pack header begins with bits 01 and has 14 bytes plus the stuffing count in the
    // low 3 bits of byte 13; an MPEG-1 one begins with 0010 and has 12 bytes.
    if ((p[i + 4] & 0xC0) == 0x40) {
      if (i + 14 > end) return false;
      length = 14 + (p[i + 13] & 0x07);
    } else if ((p[i + 4] & 0xF0) == 0x20) {
      length = 12;
    } else {
      readPos_ = i + 4;  // not a pack header after all
      return true;
    }
    if (i + length > end) return false;
    readPos_ = i + length;
    return true;
  }
  if (code == 0xB9) {  // end code
    readPos_ = i + 4;
    return true;
  }
  // Skipping only the 3 prefix bytes lets the next scan start at the code byte, so a start code
  // overlapping it is still found.
  if (code < 0xBB) {  // not a system start code: resynchronise
    readPos_ = i + 3;
    return true;
  }
  // Every code from 0xBB up is read as having a 16-bit length at bytes 4 and 5; only the two
  // stream ids go to OnPes, and the others are skipped whole.
  if (i + 6 > end) return false;
  const std::size_t length = 6 + ((static_cast<std::size_t>(p[i + 4]) << 8) | p[i + 5]);
  if (i + length > end) return false;
  if (code == kVideoStreamId || code == kAudioStreamId) OnPes(code, p + i, length, offset);
  readPos_ = i + length;
  return true;
}

void TPsParser::OnPes(std::uint8_t streamId, const std::uint8_t* packet, std::size_t size,
                      std::int64_t offset) {
  if (size < 9 || (packet[6] & 0xC0) != 0x80) return;  // only MPEG-2 PES packets
  // The payload begins after the 9 fixed bytes and the header-data length given in byte 8.
  const std::size_t payloadStart = 9 + packet[8];
  if (payloadStart > size) return;
  // Requiring 5 header-data bytes keeps ReadPts at packet + 9 inside the header.
  const bool hasPts = (packet[7] & 0x80) != 0 && packet[8] >= 5;
  TAssembly& a = streamId == kVideoStreamId ? video_ : audio_;
  const std::uint8_t* payload = packet + payloadStart;
  const std::size_t payloadSize = size - payloadStart;
  if (hasPts) {
    // A frame still in progress, with no declared size or with its size not yet reached, is
    // completed before the new one starts.
    if (a.active) Complete(a);
    a = {};
    a.active = true;
    a.frame.stream = streamId == kVideoStreamId ? TStreamType::Video : TStreamType::Audio;
    a.frame.pts90k = ReadPts(packet + 9);
    a.frame.beginOffset = offset;
    // Private data of the extension: the frame's declared size and key flag.
    std::size_t at = 9 + 5;
    if ((packet[7] & 0x01) != 0 && at < payloadStart) {
      const std::uint8_t flags = packet[at++];
      if ((flags & 0x80) != 0 && at + kPrivateDataBytes <= payloadStart) {
        const std::uint8_t* priv = packet + at;
        a.expected = (static_cast<std::int64_t>(priv[0]) << 24) | (priv[1] << 16) | (priv[2] << 8) | priv[3];
        a.frame.isKey = (priv[4] & 0x01) != 0;
        // A declared size above the limit counts as unknown, so the frame ends at its stream's
        // next PTS, at Flush, or when the size check below drops it.
        if (a.expected > static_cast<std::int64_t>(kMaxFrameBytes)) a.expected = -1;
      }
    }
  } else if (!a.active) {
    return;  // the rest of a frame whose start was lost
  }
  // Checked before appending: the bytes received so far, and the span from the frame's first
  // packet to the end of this one.
  if (a.received + payloadSize > kMaxFrameBytes ||
      offset + static_cast<std::int64_t>(size) - a.frame.beginOffset > static_cast<std::int64_t>(kMaxFrameSpanBytes)) {
    a = {};  // oversized, or spread over too much of the stream: drop the frame
    return;
  }
  // Without kept data, received and the offsets are still tracked, so frames complete just as they
  // would with data.
  if (keepData_) a.frame.data.append(reinterpret_cast<const char*>(payload), payloadSize);
  a.received += payloadSize;
  a.frame.endOffset = offset + static_cast<std::int64_t>(size);
  // Any bytes past the declared size in this packet stay in the frame.
  if (a.expected >= 0 && a.received >= static_cast<std::size_t>(a.expected)) Complete(a);
}

// A frame with no payload bytes is discarded, as a size-0 frame from PackFrame is; in both cases
// the assembly is reset to inactive.
void TPsParser::Complete(TAssembly& assembly) {
  if (assembly.received > 0) ready_.push_back(std::move(assembly.frame));
  assembly = {};
}

// The inverted byte holds the sign in bit 7, three exponent bits and four mantissa bits. Example:
// 0x00 inverts to 0xFF, so e = 7 and m = 15, and ((15*8 + 132) << 7) - 132 = 32124, returned
// negated as -32124; 0xFF gives 0.
std::int16_t MulawToLinear(std::uint8_t value) {
  const std::uint8_t u = static_cast<std::uint8_t>(~value);
  const int exponent = (u >> 4) & 0x07;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<std::int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

// Reduces a - b modulo 2^33 into [0, 2^33), then maps the upper half to negative values, so the
// result lies in [-2^32, 2^32). Example: a = 10, b = 2^33 - 10 gives 20.
std::int64_t PtsDelta(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 33;
  std::int64_t d = (a - b) % kWrap;
  if (d < 0) d += kWrap;
  if (d >= kWrap / 2) d -= kWrap;
  return d;
}

}  // namespace ospry::vendor
