// Still pictures (the snapshot command's core): H.264 encoded at test time,
// written as a clip container with sound between the pictures and as an MP4
// file; every picture asked for must equal plain libavcodec's decode of the
// whole stream from its start, and a clip container is read only from the
// key frame before the picture on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tests/decoding/TestMedia.h"
#include "tests/session/SessionFixtures.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "viewer/session/U_StillPicture.h"
#include "viewer/sources/U_FileSource.h"
#include "viewer/sources/U_MpegFile.h"

namespace ospry {
namespace {

using namespace testing;

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 150;
constexpr int kGopSize = 25;

media::TVideoSettings Video() {
  media::TVideoSettings video;
  video.Width = kWidth;
  video.Height = kHeight;
  video.Frames = kFrames;
  video.GopSize = kGopSize;
  return video;
}

// A clip container that counts the frame bytes it hands out.
class TCountingFileSource final : public TFileSource {
public:
  using TFileSource::TFileSource;
  TReadResult ReadFrame(std::int32_t& sourceId, std::vector<std::uint8_t>& data, TFrameHeader& header,
                        TDateTime& time) override {
    const TReadResult result = TFileSource::ReadFrame(sourceId, data, header, time);
    if (result == kReadFrame) bytes += header.DataSize;
    return result;
  }
  TReadResult ReadGopFrame(std::int32_t& sourceId, std::vector<std::uint8_t>& data, TFrameHeader& header,
                           TDateTime& time) override {
    const TReadResult result = TFileSource::ReadGopFrame(sourceId, data, header, time);
    if (result == kReadFrame) bytes += header.DataSize;
    return result;
  }
  std::atomic<std::int64_t> bytes{0};
};

class SessionStill : public ::testing::Test {
protected:
  std::string WriteClip() {
    const std::string path = folder_.File("camera.clip");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    writer::TContainerWriter container(out, false);
    media::TAudioSettings audio;
    audio.Seconds = kFrames * 0.04;
    media::AddEncodedClip(container, kClipStart, 3, test::VideoPackets(Video()), 17, test::AudioPackets(audio));
    EXPECT_TRUE(container.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }

  // Compares still with the reference picture number: every plane, every
  // sample (H.264 decodes bit-exactly whatever the threads).
  void ExpectPicture(const TStillPicture& still, int number) {
    static const std::vector<test::TRefPicture> reference = test::ReferenceDecode("h264", test::VideoPackets(Video()));
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(kFrames));
    const test::TRefPicture& want = reference[static_cast<std::size_t>(number)];
    ASSERT_EQ(still.Info.Width, want.Width);
    ASSERT_EQ(still.Info.Height, want.Height);
    const std::size_t luma = want.Y.size();
    const std::size_t chroma = want.U.size();
    ASSERT_EQ(still.Picture.size(), luma + 2 * chroma);
    // Packed YV12: luma, then Cr (V), then Cb (U).
    EXPECT_EQ(std::memcmp(still.Picture.data(), want.Y.data(), luma), 0) << "luma of picture " << number;
    EXPECT_EQ(std::memcmp(still.Picture.data() + luma, want.V.data(), chroma), 0) << "Cr of picture " << number;
    EXPECT_EQ(std::memcmp(still.Picture.data() + luma + chroma, want.U.data(), chroma), 0)
        << "Cb of picture " << number;
  }

  TSessionFolder folder_;
};

// The picture asked for by number or time equals the reference; a clip
// container hands out only the frames from the key frame at or before the
// picture to a few past it, wherever the picture lies.
TEST_F(SessionStill, ClipContainerPictureEqualsTheReferenceAndIsReadFromItsKeyFrame) {
  TCountingFileSource clip(0, WriteClip(), folder_.File(""));
  ASSERT_TRUE(clip.IsValid());
  const TIndexParser& index = *clip.Index();
  // Frame bytes between two stamps, the sound between the pictures included.
  const auto bytesBetween = [&](TDateTime from, TDateTime to) {
    std::int64_t bytes = 0;
    for (const TFrameEntry& frame : index.Frames())
      if (frame.Stamp >= from && frame.Stamp <= to) bytes += frame.DataSize;
    return bytes;
  };
  struct TCase {
    int picture;
    double msAfter;  // asked for by this time after the picture's stamp; < 0: by number
  };
  const TCase cases[] = {
      {0, -1}, {kGopSize - 1, -1}, {kGopSize, -1}, {137, -1}, {kFrames - 1, -1},
      {61, 25},  // between two pictures: the earlier one
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("picture " + std::to_string(c.picture));
    TDateTime stamp = kNoTime;
    std::int64_t pictures = 0;
    ASSERT_TRUE(PictureStamp(clip, c.picture, stamp, pictures));
    EXPECT_EQ(stamp, FrameStamp(kClipStart, c.picture));
    const TDateTime time = c.msAfter < 0 ? stamp : stamp + MillisecondsToDays(c.msAfter);
    clip.bytes = 0;
    TStillPicture still;
    std::string error;
    ASSERT_TRUE(DecodeStillPicture(clip, time, {}, still, error)) << error;
    EXPECT_EQ(still.Stamp, stamp);
    ExpectPicture(still, c.picture);
    const TDateTime key = FrameStamp(kClipStart, c.picture / kGopSize * kGopSize);
    EXPECT_LE(clip.bytes.load(), bytesBetween(key, FrameStamp(kClipStart, c.picture + 4)));
  }
  TDateTime stamp = kNoTime;
  std::int64_t pictures = 0;
  EXPECT_FALSE(PictureStamp(clip, kFrames, stamp, pictures));
  EXPECT_EQ(pictures, kFrames);
}

// Files without an index (MPEG files through libavformat, a transport stream
// and an MP4, which cannot seek by byte): the pictures are counted from the
// start, each time again, and the picture is still the reference's.
TEST_F(SessionStill, MpegFilePictureEqualsTheReference) {
  for (const std::string format : {"mpegts", "mp4"}) {
    SCOPED_TRACE(format);
    const std::string path = folder_.File("camera." + format);
    media::TVideoSettings video = Video();
    std::string why;
    ASSERT_TRUE(media::WriteMediaFile(path, format, &video, nullptr, &why)) << why;
    TMpegFile clip(0, path);
    TVideoSourceOptions options;
    options.FileName = path;
    ASSERT_TRUE(clip.Probe(options) && clip.Reopen());
    for (const int picture : {0, 40, kFrames - 1}) {
      SCOPED_TRACE("picture " + std::to_string(picture));
      TDateTime stamp = kNoTime;
      std::int64_t pictures = 0;
      ASSERT_TRUE(PictureStamp(clip, picture, stamp, pictures)) << pictures << " pictures";
      TStillPicture still;
      std::string error;
      ASSERT_TRUE(DecodeStillPicture(clip, stamp, {}, still, error)) << error;
      EXPECT_EQ(still.Stamp, stamp);
      ExpectPicture(still, picture);
    }
  }
}

}  // namespace
}  // namespace ospry
