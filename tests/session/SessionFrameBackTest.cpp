// Frame back with real decoding: H.264 encoded at test time into multi-clip
// files, decoded by the standard decoders on a manual clock. After every
// step each channel must show the picture playing would have shown there,
// by stamp and by every sample of plain libavcodec's decode.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/decoding/TestMedia.h"
#include "tests/session/SessionFixtures.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"

namespace ospry {
namespace {

using namespace testing;

struct TEncodedClip {
  std::string channelName;
  TDateTime start = kClipStart;
  media::TVideoSettings video;
};

media::TVideoSettings Video(int width, int height, int frames, int gop) {
  media::TVideoSettings video;
  video.Width = width;
  video.Height = height;
  video.Frames = frames;
  video.GopSize = gop;
  return video;
}

class SessionFrameBack : public ::testing::Test {
protected:
  SessionFrameBack() : session_(Options()) {}

  TSessionOptions Options() {
    TSessionOptions options;
    options.Clock = &clock_;
    options.ManualTicks = true;  // the standard decoders, one thread each
    options.ExtractFolder = folder_.File("");
    return options;
  }

  std::string WriteMultiClip(const std::vector<TEncodedClip>& clips, std::uint8_t mode) {
    const std::string path = folder_.File(mode == kModeSyncPlay ? "sync.clip" : "list.clip");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    writer::TMultiClipWriter multi(out);
    for (const TEncodedClip& clip : clips) {
      writer::TContainerWriter container(out, false);
      media::AddEncodedClip(container, clip.start, 3, test::VideoPackets(clip.video));
      TDvrInfo info;
      info.DvrName = "Recorder";
      info.ChannelName = clip.channelName;
      info.StartTime = clip.start;
      info.EndTime = FrameStamp(clip.start, clip.video.Frames - 1);
      container.AddDvrInfo(info);
      EXPECT_TRUE(container.Finish());
      multi.AddClip(info, out.Position());
    }
    multi.SetMode(mode);
    EXPECT_TRUE(multi.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }

  // One clip container holding clips one after the other.
  std::string WriteContainer(const std::vector<TEncodedClip>& clips) {
    const std::string path = folder_.File("camera.clip");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    writer::TContainerWriter container(out, false);
    for (const TEncodedClip& clip : clips) media::AddEncodedClip(container, clip.start, 3, test::VideoPackets(clip.video));
    EXPECT_TRUE(container.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }

  void Tick(int ticks = 4) {
    for (int i = 0; i < ticks; ++i) session_.FilePlayer(session_.SelectedChannel())->PlayerTick();
  }

  // The channel shows picture number of clip: its stamp and its samples.
  void ExpectShown(int channel, const TEncodedClip& clip, int number) {
    SCOPED_TRACE("channel " + std::to_string(channel) + ", picture " + std::to_string(number));
    const media::TVideoSettings& v = clip.video;
    auto& reference = references_[{v.Width, v.Height, v.Frames, v.GopSize}];
    if (reference.empty()) reference = test::ReferenceDecode("h264", test::VideoPackets(clip.video));
    ASSERT_LT(number, static_cast<int>(reference.size()));
    TFrameInfo info;
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(session_.Throttle(channel)->SnapshotPicture(info, picture));
    EXPECT_EQ(info.Stamp, FrameStamp(clip.start, number));
    const test::TRefPicture& want = reference[static_cast<std::size_t>(number)];
    ASSERT_EQ(info.Width, want.Width);
    ASSERT_EQ(info.Height, want.Height);
    const std::size_t luma = want.Y.size();
    const std::size_t chroma = want.U.size();
    ASSERT_EQ(picture.size(), luma + 2 * chroma);
    // Packed YV12: luma, then Cr (V), then Cb (U).
    EXPECT_EQ(std::memcmp(picture.data(), want.Y.data(), luma), 0) << "luma";
    EXPECT_EQ(std::memcmp(picture.data() + luma, want.V.data(), chroma), 0) << "Cr";
    EXPECT_EQ(std::memcmp(picture.data() + luma + chroma, want.U.data(), chroma), 0) << "Cb";
  }

  TManualClock clock_;
  TSessionFolder folder_;
  std::map<std::array<int, 4>, std::vector<test::TRefPicture>> references_;  // by size, frames, group
  TPlaySession session_;
};

// Synchronised play of three cameras whose groups start at different
// pictures: stepping back from the target of a paused seek down to the
// first picture shows, on every channel, the picture of the selected
// channel's time, whether a channel still keeps it or must decode its group
// again (also when the selected channel keeps it and another does not);
// stepping forward from there keeps them together.
TEST_F(SessionFrameBack, SynchronisedChannelsStepBackTogetherPastTheirGroups) {
  const std::vector<TEncodedClip> clips = {
      {"Gate", kClipStart, Video(96, 64, 20, 5)},
      {"Yard", kClipStart, Video(80, 48, 20, 7)},
      {"Door", kClipStart, Video(64, 48, 20, 4)},
  };
  ASSERT_TRUE(session_.OpenFile(WriteMultiClip(clips, kModeSyncPlay), false));
  ASSERT_EQ(session_.ChannelCount(), 3);
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  ASSERT_TRUE(session_.SyncPlay());
  session_.Seek(FrameStamp(kClipStart, 13));
  Tick();
  for (int c = 0; c < 3; ++c) ExpectShown(c, clips[static_cast<std::size_t>(c)], 13);
  for (int picture = 12; picture >= 0; --picture) {
    session_.PressButton(TPlayButton::kRewind);
    Tick();
    for (int c = 0; c < 3; ++c) ExpectShown(c, clips[static_cast<std::size_t>(c)], picture);
    if (HasFatalFailure()) return;
  }
  // At the first picture frame back has nowhere to go.
  session_.PressButton(TPlayButton::kRewind);
  Tick();
  for (int c = 0; c < 3; ++c) ExpectShown(c, clips[static_cast<std::size_t>(c)], 0);
  // Frame forward from there moves every channel together again, through
  // what the steps back kept and past it.
  for (int picture = 1; picture <= 15; ++picture) {
    session_.PressButton(TPlayButton::kFaster);
    Tick();
    for (int c = 0; c < 3; ++c) ExpectShown(c, clips[static_cast<std::size_t>(c)], picture);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(session_.Channel(0).State, "Paused");
}

// A play list of two clips: frame back from the first picture of the second
// clip shows the last picture of the first (decoding its last group), and
// goes on back through it; at the list's first picture it stays there.
TEST_F(SessionFrameBack, StepsBackFromAPlayListClipIntoTheClipBefore) {
  const TDateTime second = kClipStart + 2.0 / kSecondsPerDay;
  const std::vector<TEncodedClip> clips = {
      {"Gate", kClipStart, Video(96, 64, 12, 5)},
      {"Gate", second, Video(96, 64, 8, 5)},
  };
  ASSERT_TRUE(session_.OpenFile(WriteMultiClip(clips, kModePlayList), false));
  ASSERT_EQ(session_.ChannelCount(), 1);
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  const TPlaylistManager lists = session_.Playlists();
  ASSERT_EQ(lists.Lists().size(), 1u);
  ASSERT_EQ(lists.Lists()[0].Items.size(), 2u);
  IQuernBasicSource* first = lists.Lists()[0].Items[0].Item;
  IQuernBasicSource* last = lists.Lists()[0].Items[1].Item;
  session_.PlaylistDoubleClick(last);
  Tick();
  ExpectShown(0, clips[1], 0);
  session_.PressButton(TPlayButton::kFaster);
  Tick();
  ExpectShown(0, clips[1], 1);
  session_.PressButton(TPlayButton::kRewind);
  Tick();
  ExpectShown(0, clips[1], 0);
  for (int picture = 11; picture >= 0; --picture) {
    session_.PressButton(TPlayButton::kRewind);
    Tick();
    ExpectShown(0, clips[0], picture);
    if (HasFatalFailure()) return;
    EXPECT_EQ(session_.Channel(0).Source, first);
  }
  session_.PressButton(TPlayButton::kRewind);
  Tick();
  ExpectShown(0, clips[0], 0);
  // Frame forward goes on from there.
  for (int picture = 1; picture < 12; ++picture) {
    session_.PressButton(TPlayButton::kFaster);
    Tick();
  }
  ExpectShown(0, clips[0], 11);
  EXPECT_EQ(session_.Channel(0).State, "Paused");
}

// One container of two clips a second apart: frame back from the later
// clip's first picture lands on the earlier clip's last, not on a time in
// the gap between them (which the container's seek gives to the later clip).
TEST_F(SessionFrameBack, StepsBackAcrossTheGapBetweenTheClipsOfOneContainer) {
  const TDateTime second = kClipStart + 1.5 / kSecondsPerDay;
  const std::vector<TEncodedClip> clips = {
      {"Gate", kClipStart, Video(96, 64, 12, 5)},
      {"Gate", second, Video(96, 64, 8, 5)},
  };
  ASSERT_TRUE(session_.OpenFile(WriteContainer(clips), false));
  ASSERT_TRUE(session_.StartPlayback(0, kNoTime));
  session_.Seek(second);
  Tick();
  ExpectShown(0, clips[1], 0);
  for (int picture = 11; picture >= 9; --picture) {
    session_.PressButton(TPlayButton::kRewind);
    Tick();
    ExpectShown(0, clips[0], picture);
  }
}

}  // namespace
}  // namespace ospry
