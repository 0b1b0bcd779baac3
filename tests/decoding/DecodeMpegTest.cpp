#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "platform/NamedMutex.h"
#include "viewer/decoding/U_AvHandles.h"

#include "tests/decoding/TestMedia.h"
#include "viewer/decoding/U_DecodeMPEG.h"
#include "viewer/render/DrawYUV_New.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ospry {
namespace {

using media::TVideoCodec;
using media::TVideoSettings;
using test::TDelivered;
using test::TRefPicture;

constexpr TWindowHandle kWindow = 42;

TVideoSettings Settings(TVideoCodec codec, int width, int height, int frames, int gop = 50, int bFrames = 0) {
  TVideoSettings settings;
  settings.Codec = codec;
  settings.Width = width;
  settings.Height = height;
  settings.Frames = frames;
  settings.GopSize = gop;
  settings.BFrames = bFrames;
  return settings;
}

TFrameHeader HeaderFor(std::uint8_t kind, const media::TEncodedPacket& packet, int index) {
  TFrameHeader header;
  header.StreamKind = kind;
  header.FrameType = packet.IsKey ? kFrameKey : 0;
  header.DataSize = static_cast<std::int32_t>(packet.Data.size());
  header.Stamp = 46000 + index / 1000.0;
  return header;
}

// Feeds every packet to a decoder and collects what its callback receives,
// with the result of each Decode.
struct TRun {
  std::vector<TDelivered> delivered;
  std::vector<int> results;
};

TRun DecodeAll(TDecodeMPEG& decoder, std::uint8_t kind, const std::vector<media::TEncodedPacket>& packets) {
  TRun run;
  decoder.SetOnFrame([&run](const TFrameInfo& info, const std::uint8_t* payload) {
    run.delivered.push_back({info, std::vector<std::uint8_t>(payload, payload + info.DataSize)});
  });
  for (std::size_t i = 0; i < packets.size(); ++i) {
    run.results.push_back(decoder.Decode(HeaderFor(kind, packets[i], static_cast<int>(i)), packets[i].Data.data()));
  }
  return run;
}

// Largest difference between a delivered plane and a reference plane of
// (width x rows) taken every rowStep rows.
int PlaneDiff(const std::uint8_t* got, const std::vector<std::uint8_t>& want, int wantStride, int width, int rows,
              int rowStep) {
  int worst = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) {
      worst = std::max(worst, std::abs(got[r * width + c] - want[static_cast<std::size_t>(r) * rowStep * wantStride + c]));
    }
  }
  return worst;
}

struct TLayoutCase {
  const char* name;
  TVideoCodec codec;
  std::uint8_t kind;
  const char* codecName;
  int width, height;
  int expectedFormat;
  int chromaRowStep;  // 2: every second row of 4:2:2 chroma
  int tolerance;      // 0: copied; 1: converted by libswscale
};

TEST(DecodeMPEG, PacksPicturesAsYv12LikeThePlainCodec) {
  const TLayoutCase cases[] = {
      {"h264 4:2:0", TVideoCodec::H264, 3, "h264", 352, 288, AV_PIX_FMT_YUV420P, 1, 0},
      {"mpeg4 4:2:0", TVideoCodec::Mpeg4, 15, "mpeg4", 352, 288, AV_PIX_FMT_YUV420P, 1, 0},
      {"mjpeg 4:2:0", TVideoCodec::Mjpeg420, 16, "mjpeg", 320, 240, AV_PIX_FMT_YUVJ420P, 1, 0},
      {"mjpeg 4:2:2", TVideoCodec::Mjpeg422, 16, "mjpeg", 640, 480, AV_PIX_FMT_YUVJ422P, 2, 0},
      {"mjpeg odd size", TVideoCodec::Mjpeg420, 16, "mjpeg", 35, 21, AV_PIX_FMT_YUVJ420P, 1, 0},
      {"h264 4:4:4", TVideoCodec::H264_444, 5, "h264", 176, 144, AV_PIX_FMT_YUV444P, 1, 1},
  };
  for (const TLayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& packets = test::VideoPackets(Settings(c.codec, c.width, c.height, 6));
    ASSERT_FALSE(packets.empty());
    const std::vector<TRefPicture> reference = test::ReferenceDecode(c.codecName, packets);
    TDecodeMPEG decoder(kWindow);
    TRun run = DecodeAll(decoder, c.kind, packets);
    // The reference drains the codec at the end; the decoder does not, and the
    // opening frame's picture counts although its result is -1.
    ASSERT_GE(run.delivered.size(), 1u);
    ASSERT_LE(run.delivered.size(), reference.size());
    EXPECT_EQ(run.results[0], -1);
    for (std::size_t i = 0; i < run.delivered.size(); ++i) {
      const TFrameInfo& info = run.delivered[i].Info;
      const TRefPicture& ref = reference[i];
      ASSERT_EQ(ref.Format, c.expectedFormat);
      EXPECT_EQ(info.Width, c.width);
      EXPECT_EQ(info.Height, c.height);
      EXPECT_EQ(info.Window, kWindow);
      EXPECT_FALSE(info.IsAudio);
      EXPECT_FALSE(info.AudioFormat.Valid);
      EXPECT_EQ(info.FrameRate, 0);
      // Chroma planes of odd sizes keep the last column and row.
      const int w = c.width, h = c.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
      ASSERT_EQ(info.DataSize, w * h + 2 * cw * ch);
      const bool fullRange = c.expectedFormat == AV_PIX_FMT_YUVJ420P || c.expectedFormat == AV_PIX_FMT_YUVJ422P;
      EXPECT_EQ(info.Colour.FullRange, fullRange);
      EXPECT_EQ(info.Colour.Matrix, TYuvMatrix::Bt601);
      const std::uint8_t* y = run.delivered[i].Payload.data();
      const std::uint8_t* cr = y + w * h;
      const std::uint8_t* cb = cr + cw * ch;
      const TRefPicture want = c.tolerance > 0 ? test::ToYuv420(ref) : ref;
      EXPECT_LE(PlaneDiff(y, want.Y, want.Width, w, h, 1), c.tolerance) << "luma, picture " << i;
      EXPECT_LE(PlaneDiff(cr, want.V, want.ChromaWidth, cw, ch, c.chromaRowStep), c.tolerance) << "Cr, picture " << i;
      EXPECT_LE(PlaneDiff(cb, want.U, want.ChromaWidth, cw, ch, c.chromaRowStep), c.tolerance) << "Cb, picture " << i;
    }
  }
}

TEST(DecodeMPEG, ReorderedPicturesCarryTheStampOfTheirOwnFrame) {
  // B-frames: packets in decoding order, each stamped with its picture's
  // presentation time as the MPEG file source stamps them. The codec hands
  // pictures out late and reordered; each must keep its own frame's header,
  // and Drain must hand out the ones it still holds at the end.
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::H264, 176, 144, 12, 50, 2));
  TDecodeMPEG decoder(kWindow);
  std::vector<TDelivered> delivered;
  std::vector<int> results;
  decoder.SetOnFrame([&](const TFrameInfo& info, const std::uint8_t*) { delivered.push_back({info, {}}); });
  for (std::size_t i = 0; i < packets.size(); ++i) {
    TFrameHeader header = HeaderFor(3, packets[i], static_cast<int>(packets[i].Pts));
    header.FrameType = static_cast<std::uint8_t>(50 + packets[i].Pts);  // passed through unchanged
    const std::size_t before = delivered.size();
    results.push_back(decoder.Decode(header, packets[i].Data.data()));
    EXPECT_EQ(results.back(), i == 0 ? -1 : (delivered.size() > before ? 1 : 0)) << "packet " << i;
  }
  // The codec holds pictures back at first: some frames returned 0.
  EXPECT_NE(std::find(results.begin(), results.end(), 0), results.end());
  EXPECT_GT(decoder.Drain(), 0);
  ASSERT_EQ(delivered.size(), packets.size());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].Info.Stamp, HeaderFor(3, packets[0], static_cast<int>(i)).Stamp) << "picture " << i;
    EXPECT_EQ(delivered[i].Info.FrameType, 50 + static_cast<int>(i)) << "picture " << i;
  }
  // Drained, the codec takes a new stream.
  EXPECT_EQ(decoder.Drain(), 0);
  decoder.Decode(HeaderFor(3, packets[0], 0), packets[0].Data.data());
  decoder.Drain();
  EXPECT_EQ(delivered.size(), packets.size() + 1);
}

TEST(DecodeMPEG, UnknownKindLeavesTheDecoderClosed) {
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::Mjpeg420, 64, 48, 2));
  TDecodeMPEG decoder(kWindow);
  TFrameHeader header = HeaderFor(4, packets[0], 0);
  int calls = 0;
  decoder.SetOnFrame([&](const TFrameInfo&, const std::uint8_t*) { ++calls; });
  EXPECT_EQ(decoder.Decode(header, packets[0].Data.data()), -1);
  EXPECT_EQ(decoder.Decode(header, packets[0].Data.data()), -1);
  EXPECT_FALSE(decoder.IsOpen());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(decoder.Snapshot().empty());
}

TEST(DecodeMPEG, RejectedFrameIsDroppedAndTheNextOneDecodes) {
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::Mjpeg420, 64, 48, 3));
  TDecodeMPEG decoder(kWindow);
  int calls = 0;
  decoder.SetOnFrame([&](const TFrameInfo&, const std::uint8_t*) { ++calls; });
  EXPECT_EQ(decoder.Decode(HeaderFor(16, packets[0], 0), packets[0].Data.data()), -1);
  EXPECT_EQ(calls, 1);  // the opening frame was decoded at once
  std::vector<std::uint8_t> garbage(200, 0x5a);
  TFrameHeader bad = HeaderFor(16, packets[1], 1);
  bad.DataSize = static_cast<std::int32_t>(garbage.size());
  EXPECT_EQ(decoder.Decode(bad, garbage.data()), -1);
  bad.DataSize = 0;
  EXPECT_EQ(decoder.Decode(bad, garbage.data()), -1);
  EXPECT_EQ(decoder.Decode(HeaderFor(16, packets[2], 2), packets[2].Data.data()), 1);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(decoder.IsOpen());
}

TEST(DecodeMPEG, PictureBufferOnlyGrowsAcrossSizeChanges) {
  const auto& large = test::VideoPackets(Settings(TVideoCodec::Mjpeg420, 640, 480, 1));
  const auto& small = test::VideoPackets(Settings(TVideoCodec::Mjpeg420, 320, 240, 1));
  TDecodeMPEG decoder(kWindow);
  std::vector<TFrameInfo> infos;
  decoder.SetOnFrame([&](const TFrameInfo& info, const std::uint8_t*) { infos.push_back(info); });
  decoder.Decode(HeaderFor(16, small[0], 0), small[0].Data.data());
  decoder.Decode(HeaderFor(16, large[0], 1), large[0].Data.data());
  decoder.Decode(HeaderFor(16, small[0], 2), small[0].Data.data());
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[1].Width, 640);
  EXPECT_EQ(infos[1].DataSize, 460800);
  EXPECT_EQ(infos[2].Width, 320);
  EXPECT_EQ(infos[2].Height, 240);
  EXPECT_EQ(infos[2].DataSize, 115200);
  TPicByte picture = decoder.Picture();
  EXPECT_EQ(picture.Size, 115200);
  EXPECT_GE(picture.Data.size(), 460800u);
}

TEST(DecodeMPEG, SnapshotIsABitmapOfTheLatestPicture) {
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::Mpeg4, 352, 288, 3));
  TDecodeMPEG decoder(kWindow);
  EXPECT_TRUE(decoder.Snapshot().empty());
  DecodeAll(decoder, 13, packets);
  const std::vector<std::uint8_t> bitmap = decoder.Snapshot();
  ASSERT_EQ(bitmap.size(), 304182u);
  int width = 0, height = 0;
  ASSERT_TRUE(TDrawYUV::GetBitmapSize(bitmap, width, height));
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);
  TPicByte picture = decoder.Picture();
  EXPECT_EQ(bitmap, TDrawYUV::MakeBitmap(picture.Data.data(), 352, 288, true));
}

// A receiver that keeps pictures takes each one's array instead of copying
// it, and gives back an array it held before (a frame ring's oldest node):
// the decoder writes the next picture there, never into one it handed over,
// and lets each picture be taken once.
TEST(DecodeMPEG, ReceiversTakePicturesWholeAndTheDecoderWritesOnlyWhatItGotBack) {
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::H264, 176, 144, 12, 4));
  TDecodeMPEG copying(kWindow);
  const TRun copied = DecodeAll(copying, 3, packets);

  TDecodeMPEG decoder(kWindow);
  std::vector<TFrameInfo> infos;
  std::vector<std::vector<std::uint8_t>> kept;  // the arrays taken, one a picture
  std::vector<std::vector<std::uint8_t>> ring(3);  // arrays to give back, in turn
  std::size_t next = 0;
  decoder.SetOnFrame([&](const TFrameInfo& info, TFramePayload payload) {
    std::vector<std::uint8_t>& given = ring[next % ring.size()];
    if (next >= ring.size()) {
      const std::vector<std::uint8_t>& held = kept[next - ring.size()];
      EXPECT_TRUE(std::equal(held.begin(), held.end(), given.begin()))
          << "picture " << next - ring.size() << " changed after it was handed over";
    }
    ++next;
    const std::uint8_t* bytes = payload;
    ASSERT_TRUE(payload.TakeInto(given));
    EXPECT_EQ(given.data(), bytes) << "the bytes handed over are the array taken, not a copy";
    std::vector<std::uint8_t> scratch;
    EXPECT_FALSE(payload.TakeInto(scratch)) << "a picture is taken once";
    EXPECT_EQ(decoder.Picture().Size, 0) << "the picture is the receiver's now";
    infos.push_back(info);
    kept.emplace_back(given.begin(), given.begin() + info.DataSize);
  });
  for (std::size_t i = 0; i < packets.size(); ++i)
    decoder.Decode(HeaderFor(3, packets[i], static_cast<int>(i)), packets[i].Data.data());

  ASSERT_EQ(kept.size(), copied.delivered.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(infos[i].Stamp, copied.delivered[i].Info.Stamp) << "picture " << i;
    EXPECT_EQ(kept[i], copied.delivered[i].Payload) << "picture " << i;
  }
  // A receiver that only reads leaves the decoder its picture.
  EXPECT_GT(copying.Picture().Size, 0);
}

// Records DrawFrame calls of a decoder without a callback.
class TRecordingRenderer final : public IYuvRenderer {
public:
  explicit TRecordingRenderer(std::vector<std::pair<int, int>>& draws) : draws_(draws) {}
  void DrawFrame(const std::uint8_t*, int width, int height, int, TWindowHandle window) override {
    EXPECT_EQ(window, kWindow);
    draws_.emplace_back(width, height);
  }
  void Repaint() override {}

private:
  std::vector<std::pair<int, int>>& draws_;
};

TEST(DecodeMPEG, DrawsItselfOnlyWithoutCallback) {
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::Mjpeg422, 64, 48, 2));
  std::vector<std::pair<int, int>> draws;
  TDecodeMPEG decoder(kWindow, [&draws] { return std::make_unique<TRecordingRenderer>(draws); });
  decoder.Decode(HeaderFor(16, packets[0], 0), packets[0].Data.data());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0], std::make_pair(64, 48));
  int calls = 0;
  decoder.SetOnFrame([&](const TFrameInfo&, const std::uint8_t*) { ++calls; });
  decoder.Decode(HeaderFor(16, packets[1], 1), packets[1].Data.data());
  EXPECT_EQ(draws.size(), 1u);
  EXPECT_EQ(calls, 1);
}

TEST(DecodeMPEG, FrameThreadsGiveTheSamePictures) {
#if defined(__SANITIZE_THREAD__)
  // libavcodec's frame threads hand pictures over with atomics that the
  // uninstrumented library hides from ThreadSanitizer, which then reports
  // races that are not there.
  GTEST_SKIP() << "libavcodec's own threads are invisible to ThreadSanitizer";
#endif
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::H264, 176, 144, 10));
  TDecodeMPEG single(kWindow, {}, 1);
  TDecodeMPEG threaded(kWindow, {}, 2);
  TRun one = DecodeAll(single, 3, packets);
  TRun two = DecodeAll(threaded, 3, packets);
  ASSERT_FALSE(two.delivered.empty());
  // Threads delay the output; what comes out is the same pictures in order.
  for (std::size_t i = 0; i < two.delivered.size(); ++i) {
    EXPECT_EQ(two.delivered[i].Payload, one.delivered[i].Payload) << "picture " << i;
  }
}

// Slice threads (what playback gives decoders on idle cores) hand each
// picture out with its own frame, as seeks and frame steps need, and the
// pictures are the single thread's; MPEG-2 codes every row as a slice, so
// the threads share each picture's work.
TEST(DecodeMPEG, SliceThreadsGiveEachPictureWithItsOwnFrame) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libavcodec's own threads are invisible to ThreadSanitizer";
#endif
  struct TCase {
    TVideoCodec codec;
    std::uint8_t kind;
  };
  for (const TCase& c : {TCase{TVideoCodec::Mpeg2, kStreamKindMpeg2}, TCase{TVideoCodec::H264, 3}}) {
    const auto& packets = test::VideoPackets(Settings(c.codec, 352, 288, 8));
    TDecodeMPEG single(kWindow, {}, 1);
    TDecodeMPEG sliced(kWindow, {}, 2, TMpegThreading::kSlicesOnly);
    TRun one = DecodeAll(single, c.kind, packets);
    TRun two = DecodeAll(sliced, c.kind, packets);
    EXPECT_EQ(two.results, one.results) << "kind " << int(c.kind);
    ASSERT_EQ(two.delivered.size(), one.delivered.size()) << "kind " << int(c.kind);
    for (std::size_t i = 0; i < two.delivered.size(); ++i)
      EXPECT_EQ(two.delivered[i].Payload, one.delivered[i].Payload) << "kind " << int(c.kind) << " picture " << i;
  }
}

// The user-wide named mutex guards opening and closing codecs only: a decoder
// whose codec is open decodes while another thread (or viewer) holds it, so
// decoders of different channels and viewers run side by side.
TEST(DecodeMPEG, DecodesWhileAnotherThreadHoldsTheLibraryMutex) {
  const auto& packets = test::VideoPackets(Settings(TVideoCodec::H264, 176, 144, 6));
  TDecodeMPEG decoder(kWindow, {}, 1);
  int pictures = 0;
  decoder.SetOnFrame([&pictures](const TFrameInfo&, const std::uint8_t*) { ++pictures; });
  decoder.Decode(HeaderFor(3, packets[0], 0), packets[0].Data.data());  // opens the codec
  ASSERT_EQ(pictures, 1);

  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    TNamedMutex mutex(kFfmpegMutexName);
    TNamedMutexGuard guard(mutex);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto decoding = std::async(std::launch::async, [&] {
    for (std::size_t i = 1; i < packets.size(); ++i)
      decoder.Decode(HeaderFor(3, packets[i], static_cast<int>(i)), packets[i].Data.data());
  });
  const bool finished = decoding.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  holder.join();
  decoding.wait();
  EXPECT_TRUE(finished) << "decoding waited for the named mutex";
  EXPECT_EQ(pictures, static_cast<int>(packets.size()));
}

}  // namespace
}  // namespace ospry
