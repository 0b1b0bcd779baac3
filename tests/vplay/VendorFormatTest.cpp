// The vendor stream format: header fields, and frames surviving the trip
// through program-stream packets however the bytes are cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/vplay/VPlayLibrary.h"
#include "tools/writer/vendor/VendorWriter.h"
#include "vplay/VendorFormat.h"

namespace ospry {
namespace {

using vendor::TEsFrame;
using vendor::TPsParser;
using vendor::TStreamHeader;

// Byte i is (7 i + seed) mod 256, so for seed 2 byte 3 is 23; neighbouring bytes differ by 7, so
// two zero bytes never sit side by side.
std::string Bytes(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  // Start codes inside the payload must not confuse the parser.
  if (size > 8) std::memcpy(s.data() + 4, "\x00\x00\x01\xBA", 4);
  return s;
}

// The header is 40 bytes with little-endian fields: audio code at 12 and 13, channels at 14, bits
// per sample at 15 and sample rate at 16 to 19.
TEST(VendorFormat, HeaderFieldsSitAtTheirOffsets) {
  TStreamHeader header;
  header.width = 352;
  header.height = 288;
  header.audioCodec = vendor::kAudioMulaw;
  header.channels = 2;
  header.bitsPerSample = 16;
  header.sampleRate = 8000;
  const std::string bytes = header.Encode();
  ASSERT_EQ(bytes.size(), 40u);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(std::memcmp(p, "IMKH", 4), 0);
  EXPECT_EQ(p[12] | (p[13] << 8), vendor::kAudioMulaw);
  EXPECT_EQ(p[14], 2);
  EXPECT_EQ(p[15], 16);
  // 8000 is 0x1F40, so byte 16 holds 0x40, byte 17 holds 0x1F and bytes 18 and 19 are zero.
  EXPECT_EQ(p[16] | (p[17] << 8) | (p[18] << 16) | (p[19] << 24), 8000);
  EXPECT_TRUE(std::all_of(bytes.begin() + 28, bytes.end(), [](char c) { return c == 0; }));

  TStreamHeader back;
  ASSERT_TRUE(TStreamHeader::Decode(p, bytes.size(), back));
  EXPECT_EQ(back.width, 352);
  EXPECT_EQ(back.height, 288);
  // With the mu-law code, PcmChannels and PcmSampleRate give back what the header fields hold.
  EXPECT_EQ(back.PcmChannels(), 2);
  EXPECT_EQ(back.PcmSampleRate(), 8000);
}

// Each buffer here breaks one rule: a length of 39 is one byte short of 40, the data is null, the
// first byte is changed, or byte 4 is set to 9.
TEST(VendorFormat, HeaderDecodeRefusesShortForeignAndUnknownVersions) {
  std::string good = TStreamHeader{}.Encode();
  TStreamHeader out;
  EXPECT_FALSE(TStreamHeader::Decode(reinterpret_cast<const std::uint8_t*>(good.data()), 39, out));
  EXPECT_FALSE(TStreamHeader::Decode(nullptr, 40, out));
  std::string foreign = good;
  foreign[0] = 'X';
  EXPECT_FALSE(TStreamHeader::Decode(reinterpret_cast<const std::uint8_t*>(foreign.data()), 40, out));
  std::string future = good;
  future[4] = 9;
  EXPECT_FALSE(TStreamHeader::Decode(reinterpret_cast<const std::uint8_t*>(future.data()), 40, out));
}

// With the default audio code the PCM format is fixed at one channel and 16000 Hz, whatever the
// channel and rate fields hold.
TEST(VendorFormat, DefaultAudioCodeIgnoresTheHeaderFields) {
  TStreamHeader header;
  header.audioCodec = vendor::kAudioDefault;
  header.channels = 2;
  header.sampleRate = 44100;
  EXPECT_EQ(header.PcmChannels(), 1);
  EXPECT_EQ(header.PcmSampleRate(), 16000);
}

// Frames of several sizes (one spanning three PES packets) cut into pieces of
// various sizes come back whole, in order, with their stamps and key flags.
TEST(VendorFormat, FramesSurviveAnyCutOfTheStream) {
  const std::vector<std::size_t> sizes = {1, 100, 65000, 65001, 140000, 7};
  // The length is given explicitly because of the embedded zeros; the trailing 00 00 01 is a
  // start-code prefix that the parser must not mistake for a pack.
  std::string stream("garbage\x00\x00\x01", 10);  // skipped up to the first pack
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    payloads.push_back(Bytes(sizes[i], static_cast<int>(i)));
    const auto type = i % 2 == 0 ? vendor::TStreamType::Video : vendor::TStreamType::Audio;
    // Even-numbered frames are video and odd ones are audio. Only frame 0 is flagged as a key
    // frame. Stamps rise by 3600 ticks each, which is 40 ms at 90 kHz, so frame 2 has 97200.
    stream += vendor::PackFrame(type, 90000 + static_cast<std::int64_t>(i) * 3600,
                                reinterpret_cast<const std::uint8_t*>(payloads.back().data()), sizes[i], i == 0, i == 0);
  }
  // Pieces of 1 and 5 bytes split every start code and header across Feed calls. The std::min
  // below shortens the final piece when the stream size is not a multiple of the piece size.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    TPsParser parser;
    std::vector<TEsFrame> frames;
    // Frames are drained after every Feed and Flush is never called, so even the last frame must
    // come out from Feed alone.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      parser.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, std::min(piece, stream.size() - at));
      TEsFrame frame;
      while (parser.Next(frame)) frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), sizes.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].data, payloads[i]) << i;
      EXPECT_EQ(frames[i].pts90k, 90000 + static_cast<std::int64_t>(i) * 3600);
      EXPECT_EQ(frames[i].stream, i % 2 == 0 ? vendor::TStreamType::Video : vendor::TStreamType::Audio);
      EXPECT_EQ(frames[i].isKey, i == 0);
    }
  }
}

// The stream starts halfway through the first frame's packets. The parser must discard that
// partial frame and still return the second frame whole.
TEST(VendorFormat, ParserDropsCutOffFramesAndResumesAtTheNextOne) {
  const std::string a = Bytes(3000, 1);
  const std::string b = Bytes(200, 2);
  const std::string first = vendor::PackFrame(vendor::TStreamType::Video, 1000,
                                              reinterpret_cast<const std::uint8_t*>(a.data()), a.size(), true, true);
  const std::string second = vendor::PackFrame(vendor::TStreamType::Video, 4600,
                                               reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), false, false);
  // The first frame loses its start (as after a reset mid-frame).
  const std::string stream = first.substr(first.size() / 2) + second;
  TPsParser parser;
  parser.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
  // Flush releases any frame still held, so Next yields b and then nothing more.
  parser.Flush();
  TEsFrame frame;
  ASSERT_TRUE(parser.Next(frame));
  EXPECT_EQ(frame.data, b);
  EXPECT_FALSE(parser.Next(frame));
}

// Random bytes sprinkled with start codes: the parser neither crashes nor
// holds on to more than an incomplete packet.
TEST(VendorFormat, RandomBytesAreSkippedWithinBoundedMemory) {
  // This is a linear congruential generator that wraps modulo 2^32 through uint32_t, with the top
  // byte of each state used as noise.
  std::uint32_t seed = 12345;
  std::string noise(200000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    noise[i] = static_cast<char>(seed >> 24);
    // Because 997 is odd, its multiples alternate between even and odd, so video start codes and
    // pack codes take turns. The i += 3 step, together with the loop's ++i, skips the four bytes
    // just written.
    if (i % 997 == 0 && i + 4 < noise.size()) {
      std::memcpy(noise.data() + i, i % 2 == 0 ? "\x00\x00\x01\xE0" : "\x00\x00\x01\xBA", 4);
      i += 3;
    }
  }
  TPsParser parser;
  for (std::size_t at = 0; at < noise.size(); at += 1000) {
    parser.Feed(reinterpret_cast<const std::uint8_t*>(noise.data()) + at, 1000);
    // What the parser holds may never exceed one incomplete packet of 65536 bytes plus the
    // 1000-byte chunk just fed.
    EXPECT_LE(parser.Pending(), 65536u + 1000u);
    TEsFrame frame;
    while (parser.Next(frame)) EXPECT_LE(frame.data.size(), vendor::kMaxFrameBytes);
  }
  parser.Flush();
}

// A frame whose pieces lie further apart than the largest frame needs is
// dropped, in both modes: the file index would otherwise send a reader off to
// read one "frame" as large as the whole file.
TEST(VendorFormat, FramesSpreadWiderThanTheLimitAreDropped) {
  // A frame of exactly kMaxFrameBytes, once packed, must fit within kMaxFrameSpanBytes, or the
  // span limit would drop the largest frames the format allows.
  const std::string largest = Bytes(vendor::kMaxFrameBytes, 3);
  const std::string packedLargest = vendor::PackFrame(
      vendor::TStreamType::Video, 0, reinterpret_cast<const std::uint8_t*>(largest.data()), largest.size(), true, true);
  EXPECT_LE(packedLargest.size(), vendor::kMaxFrameSpanBytes);

  const std::string split = Bytes(100000, 4);  // two PES packets
  const std::string packedSplit = vendor::PackFrame(
      vendor::TStreamType::Video, 9000, reinterpret_cast<const std::uint8_t*>(split.data()), split.size(), true, true);
  const std::string videoPacket("\x00\x00\x01\xE0", 4);
  // The search can only match real packet starts, because payload bytes step by 7 and so never
  // contain 00 00.
  const std::size_t secondPacket = packedSplit.find(videoPacket, packedSplit.find(videoPacket) + 4);
  ASSERT_NE(secondPacket, std::string::npos);
  const std::string sound = Bytes(60000, 5);
  std::string between;
  // Audio packets are added until the filler is longer than kMaxFrameSpanBytes. This places the
  // two halves of the split frame further apart than the limit allows.
  for (std::int64_t pts = 9000; between.size() <= vendor::kMaxFrameSpanBytes; pts += 10)
    between += vendor::PackFrame(vendor::TStreamType::Audio, pts, reinterpret_cast<const std::uint8_t*>(sound.data()),
                                 sound.size(), false, false);
  const std::string last = Bytes(500, 6);
  // The stream holds, in order: the largest frame (pts 0), the first packet of the split frame
  // (pts 9000), the filler, the rest of the split frame, and a small frame (pts 18000).
  const std::string stream = packedLargest + packedSplit.substr(0, secondPacket) + between +
                             packedSplit.substr(secondPacket) +
                             vendor::PackFrame(vendor::TStreamType::Video, 18000,
                                               reinterpret_cast<const std::uint8_t*>(last.data()), last.size(), false,
                                               false);
  for (bool keepData : {true, false}) {
    SCOPED_TRACE(keepData ? "frames" : "offsets only");
    // Both settings must drop the same frames and keep the same offsets; the bytes are compared
    // only when keepData is true.
    TPsParser parser(keepData);
    std::vector<TEsFrame> video;
    for (std::size_t at = 0; at < stream.size(); at += 1 << 20) {
      parser.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()) + at, std::min<std::size_t>(1 << 20, stream.size() - at));
      TEsFrame frame;
      while (parser.Next(frame)) {
        // The span limit holds for frames of every stream, not just video.
        EXPECT_LE(frame.endOffset - frame.beginOffset, static_cast<std::int64_t>(vendor::kMaxFrameSpanBytes));
        if (frame.stream == vendor::TStreamType::Video) video.push_back(std::move(frame));
      }
    }
    parser.Flush();
    ASSERT_EQ(video.size(), 2u) << "the spread frame is dropped, the largest and the last are kept";
    EXPECT_EQ(video[0].pts90k, 0);
    EXPECT_EQ(video[1].pts90k, 18000);
    if (keepData) {
      EXPECT_EQ(video[1].data, last);
    }
  }
}

TEST(VendorFormat, OversizedFramesAreRefusedByTheWriter) {
  // A frame one byte over the limit comes back with empty bytes.
  EXPECT_TRUE(writer::TVendorMuxer::VideoFrame(nullptr, vendor::kMaxFrameBytes + 1, 0, true).bytes.empty());
}

TEST(VendorFormat, MulawDecodesToTheG711Values) {
  struct TCase {
    std::uint8_t code;
    std::int16_t linear;
  };
  // Codes that differ only in the top bit decode to opposite signs: 0x80 and 0x00 give plus and
  // minus 32124, and 0xF0 and 0x70 give plus and minus 120. Both 0xFF and 0x7F give zero.
  for (const TCase& c : {TCase{0xFF, 0}, TCase{0x7F, 0}, TCase{0x80, 32124}, TCase{0x00, -32124},
                         TCase{0xF0, 120}, TCase{0x70, -120}}) {
    EXPECT_EQ(vendor::MulawToLinear(c.code), c.linear) << int(c.code);
  }
}

TEST(VendorFormat, PtsDifferencesWrapAt33Bits) {
  const std::int64_t wrap = std::int64_t{1} << 33;
  // PtsDelta(a, b) is a minus b taken modulo 2^33 and mapped to the nearest signed value: 100
  // minus (2^33 minus 100) gives 200 minus 2^33, which maps to 200.
  EXPECT_EQ(vendor::PtsDelta(100, wrap - 100), 200);
  EXPECT_EQ(vendor::PtsDelta(wrap - 100, 100), -200);
}

TEST(VPlayLibrary, ExportsEveryEntryPointByName) {
  test::TVPlay& vplay = test::Library();
  // Each name in kVPlayEntryNames must resolve; the two setter entries are checked separately.
  for (const char* name : kVPlayEntryNames) EXPECT_NE(vplay.Symbol(name), nullptr) << name;
  EXPECT_NE(vplay.Symbol("VPlay_SetOutputFactories"), nullptr);
  EXPECT_NE(vplay.Symbol("VPlay_SetClock"), nullptr);
  // The library's own modules stay private.
  EXPECT_EQ(vplay.Symbol("_ZN5ospry11SystemClockEv"), nullptr);
}

}  // namespace
}  // namespace ospry
