// ospry-clip snapshot and play on real media: H.264 encoded at test time into
// clip files and a synchronised multi-clip file, a raw H.264 stream, and a raw
// vendor file, run as the user runs them.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../container/ContainerTestUtil.h"
#include "ClipRun.h"
#include "ToolFixtures.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "tools/writer/vendor/VendorMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ospry {
namespace {

using nlohmann::json;
using test::LittleEndian32;
using test::TRun;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// 1.2 s at 25 pictures per second, a key frame every 10: short enough to
// play whole in every direction within a second or two.
constexpr int kFrames = 30;
constexpr int kGop = 10;

TDateTime ClipStart() { return EncodeDateTime({2026, 12, 11, 10, 0, 0, 0}); }

// The stamp of picture index as the tools print it.
std::string StampOf(int index) {
  return FormatDateTime("hh:nn:ss.zzz", ClipStart() + MillisecondsToDays(40.0 * index));
}

const std::vector<media::TEncodedPacket>& H264Packets() {
  static const std::vector<media::TEncodedPacket> packets = [] {
    media::TVideoSettings video;
    video.Width = kWidth;
    video.Height = kHeight;
    video.Frames = kFrames;
    video.GopSize = kGop;
    std::vector<media::TEncodedPacket> encoded;
    std::string error;
    EXPECT_TRUE(media::EncodeVideo(video, encoded, &error)) << error;
    return encoded;
  }();
  return packets;
}

// One clip container of stream kind 3 (H.264) at the output's position,
// starting shiftMs after ClipStart.
void WriteH264Container(writer::TOutput& out, const std::string& channel, double shiftMs = 0) {
  writer::TContainerWriter w(out, false);
  const auto& packets = H264Packets();
  const TDateTime start = ClipStart() + MillisecondsToDays(shiftMs);
  media::AddEncodedClip(w, start, 3, packets);
  TDvrInfo info;
  info.DvrName = "test recorder";
  info.ChannelName = channel;
  w.AddDvrInfo(info);
  EXPECT_TRUE(w.Finish());
}

// What one --trace line of a pull-source play says.
struct TPresented {
  std::int64_t wallMs = 0;
  int channel = 0;
  std::string stamp;  // hh:nn:ss.zzz
  std::string size;
};

std::vector<TPresented> ParsePresented(const std::string& out) {
  std::vector<TPresented> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TPresented p;
    if (fields >> p.wallMs >> p.channel >> p.stamp >> p.size && p.stamp.size() == 12) lines.push_back(p);
  }
  return lines;
}

// The number after "total " in the summary; -1 when missing.
long TotalPresented(const std::string& out) {
  const auto at = out.find("total ");
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 6, nullptr, 10);
}

class MediaCommands : public ::testing::Test {
protected:
  TRun Run(const std::string& arguments) { return test::RunClip(dir_, arguments); }

  std::string WriteClip() {
    const std::string path = dir_.File("camera.clip");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    WriteH264Container(out, "Gate");
    EXPECT_TRUE(out.Close());
    return path;
  }
  // Two clips: side by side at the same time, or a play list whose second
  // clip follows the first after 0.4 s.
  std::string WritePair(std::uint8_t mode) {
    const std::string path = dir_.File("pair.clip");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    writer::TMultiClipWriter multi(out);
    for (const int clip : {0, 1}) {
      WriteH264Container(out, "Gate", mode == kModePlayList ? clip * (40.0 * kFrames + 400) : 0);
      TDvrInfo info;
      info.ChannelName = clip == 0 ? "Gate" : "Yard";
      multi.AddClip(info, out.Position());
    }
    multi.SetMode(mode);
    EXPECT_TRUE(multi.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }
  std::string WriteRawH264() { return test::WriteTestRawH264(dir_, kWidth, kHeight, kFrames); }
  // 2 s of 64 x 48 pictures.
  std::string WriteRawVendor() { return test::WriteTestRawVendor(dir_, 50); }

  test::TTempDir dir_;
};

// Mean absolute difference between the luma of a 24-bit bottom-up bitmap
// and the luma of the synthetic picture index that was encoded.
double LumaDistance(const std::string& bitmap, int index) {
  std::vector<std::uint8_t> y, u, v;
  media::MakeTestPicture(index, kWidth, kHeight, 1, 1, y, u, v);
  const std::size_t rowBytes = (kWidth * 3 + 3) / 4 * 4;
  double sum = 0;
  for (int row = 0; row < kHeight; ++row) {
    const std::size_t line = 54 + static_cast<std::size_t>(kHeight - 1 - row) * rowBytes;
    for (int col = 0; col < kWidth; ++col) {
      const auto* bgr = reinterpret_cast<const std::uint8_t*>(bitmap.data() + line + 3 * static_cast<std::size_t>(col));
      const double luma = 16 + (65.738 * bgr[2] + 129.057 * bgr[1] + 25.064 * bgr[0]) / 256;
      sum += std::fabs(luma - y[static_cast<std::size_t>(row) * kWidth + col]);
    }
  }
  return sum / (kWidth * kHeight);
}

// The picture at a frame number or a time: the bitmap shows that picture
// (closer to it than to its neighbours, upright, in its colours' luma) and
// the printed stamp is its frame's.
TEST_F(MediaCommands, SnapshotOfAnH264ClipShowsTheWantedPicture) {
  const std::string clip = WriteClip();
  struct TCase {
    std::string select;
    int index;
  };
  const TCase cases[] = {
      {"--frame 0", 0},
      {"--frame 17", 17},
      {"--at \"2026/12/11 10:00:00.530\"", 13},  // the last picture at or before
      {"--at \"2026-12-11 10:00:01\"", 25},      // dashes, no milliseconds
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.select);
    const std::string bitmapPath = dir_.File("picture.bmp");
    const TRun run = Run("snapshot " + c.select + " -o " + bitmapPath + " " + clip);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2026/12/11 " + StampOf(c.index) + " 160x120 -> " + bitmapPath + "\n");
    std::string bitmap;
    ASSERT_TRUE(ReadWholeFile(bitmapPath, bitmap));
    ASSERT_EQ(bitmap.size(), 54u + kWidth * 3u * kHeight);
    EXPECT_EQ(LittleEndian32(bitmap, 18), static_cast<std::uint32_t>(kWidth));
    EXPECT_EQ(LittleEndian32(bitmap, 22), static_cast<std::uint32_t>(kHeight));
    const double wanted = LumaDistance(bitmap, c.index);
    EXPECT_LT(wanted, 6.0);
    for (const int other : {c.index - 1, c.index + 1}) {
      if (other >= 0) {
        EXPECT_LT(wanted, LumaDistance(bitmap, other)) << "closer to picture " << other;
      }
    }
    ASSERT_TRUE(DeleteFilePath(bitmapPath));
  }
}

// Forward from the start and backward from the end, the whole clip plays;
// pictures come in the playing direction. Backward play at -1 shows each
// group reversed, down to the first picture; below -1 only key frames.
TEST_F(MediaCommands, PlayPresentsPicturesInThePlayingDirection) {
  const std::string clip = WriteClip();
  struct TCase {
    double speed;
    int minPictures;
    std::string lastStamp;
  };
  const TCase cases[] = {
      {1, kFrames - 2, StampOf(kFrames - 1)},
      {4, kFrames - 2, StampOf(kFrames - 1)},
      {-1, kGop, StampOf(0)},
      {-4, kFrames / kGop, StampOf(0)},
  };
  for (const TCase& c : cases) {
    std::ostringstream speed;
    speed << c.speed;
    SCOPED_TRACE("speed " + speed.str());
    const TRun run = Run("play --trace --seconds 5 --speed " + speed.str() + " " + clip);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto presented = ParsePresented(run.out);
    ASSERT_GE(static_cast<int>(presented.size()), c.minPictures) << run.out;
    EXPECT_EQ(TotalPresented(run.out), static_cast<long>(presented.size()));
    for (std::size_t i = 0; i < presented.size(); ++i) {
      EXPECT_EQ(presented[i].channel, 0);
      EXPECT_EQ(presented[i].size, "160x120");
      if (i == 0) continue;
      if (c.speed > 0) {
        EXPECT_GT(presented[i].stamp, presented[i - 1].stamp) << "picture " << i;
      } else {
        EXPECT_LT(presented[i].stamp, presented[i - 1].stamp) << "picture " << i;
      }
    }
    EXPECT_EQ(presented.back().stamp, c.lastStamp);
    if (c.speed < -1) {
      for (const auto& p : presented) {
        EXPECT_TRUE(p.stamp == StampOf(0) || p.stamp == StampOf(kGop) || p.stamp == StampOf(2 * kGop))
            << p.stamp << " is no key frame";
      }
    }
  }
}

// An MP4 export with B-frames, opened directly: every picture comes out in
// display order with its own presentation time (40 ms apart, each stamp the
// end of its frame), the last ones drained from the codec at the end.
TEST_F(MediaCommands, PlayOfAnMp4WithBFramesShowsEachPictureAtItsPresentationTime) {
  const std::string path = dir_.File("camera.mp4");
  media::TVideoSettings video;
  video.Width = kWidth;
  video.Height = kHeight;
  video.Frames = kFrames;
  video.GopSize = 12;
  video.BFrames = 2;
  std::string error;
  ASSERT_TRUE(media::WriteMediaFile(path, "mp4", &video, nullptr, &error)) << error;
  const TRun run = Run("play --trace --seconds 5 " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto presented = ParsePresented(run.out);
  // A loaded machine may pass over a late picture or two; none may come out
  // of order or at a time no picture has.
  ASSERT_GE(static_cast<int>(presented.size()), kFrames - 2) << run.out;
  auto stampOf = [](long ms) {
    char text[16];
    std::snprintf(text, sizeof text, "00:00:%02ld.%03ld", ms / 1000, ms % 1000);
    return std::string(text);
  };
  std::size_t next = 0;  // index of the next picture that may come
  for (const TPresented& p : presented) {
    while (next < static_cast<std::size_t>(kFrames) && stampOf(40 * static_cast<long>(next + 1)) != p.stamp) ++next;
    ASSERT_LT(next, static_cast<std::size_t>(kFrames)) << p.stamp << " is no picture's time, or out of order";
    ++next;
  }
  EXPECT_EQ(presented.back().stamp, stampOf(40L * kFrames));  // the last picture, drained at the end
}

// An MPEG-TS file with sound, opened directly, is paced by each stream's own
// stamps: the pictures come at a steady frame interval (40 ms), not bunched
// around the sound blocks the stream interleaves with them.
TEST_F(MediaCommands, PlayOfATransportStreamWithSoundIsPacedByItsStamps) {
  const std::string path = dir_.File("camera.ts");
  media::TVideoSettings video;
  video.Width = kWidth;
  video.Height = kHeight;
  video.Frames = 50;
  video.GopSize = 12;
  media::TAudioSettings sound;
  sound.Codec = media::TAudioCodec::Aac;
  sound.SampleRate = 16000;
  sound.Seconds = 2.0;
  std::string error;
  ASSERT_TRUE(media::WriteMediaFile(path, "mpegts", &video, &sound, &error)) << error;
  const TRun run = Run("play --trace --seconds 5 " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto presented = ParsePresented(run.out);
  ASSERT_GE(presented.size(), 45u) << run.out;
  std::vector<std::int64_t> intervals;
  for (std::size_t i = 1; i < presented.size(); ++i) intervals.push_back(presented[i].wallMs - presented[i - 1].wallMs);
  std::vector<std::int64_t> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  // A loaded machine delays a picture now and then; the pace stays.
  EXPECT_NEAR(static_cast<double>(sorted[sorted.size() / 2]), 40.0, 3.0) << run.out;
  const auto steady = std::count_if(intervals.begin(), intervals.end(), [](std::int64_t ms) { return ms >= 25 && ms <= 55; });
  EXPECT_GE(steady * 10, static_cast<std::int64_t>(intervals.size()) * 8) << run.out;
}

// --pause-at stops on the picture at the time asked; --step then shows one
// picture per command, forward or back, across a group boundary.
TEST_F(MediaCommands, PlayPausesAtATimeAndStepsOnePicturePerCommand) {
  const std::string clip = WriteClip();
  struct TCase {
    int pauseAt;
    int step;
    std::vector<int> last;  // the pictures presented last, in order
  };
  // A key frame every kGop (10) pictures.
  for (const TCase& c : {TCase{8, 3, {8, 9, 10, 11}}, TCase{11, -3, {11, 10, 9, 8}}}) {
    SCOPED_TRACE(c.step);
    const TRun run = Run("play --trace --seconds 5 --pause-at \"2026/12/11 " + StampOf(c.pauseAt) + "\" --step " +
                         std::to_string(c.step) + " " + clip);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto presented = ParsePresented(run.out);
    ASSERT_GE(presented.size(), c.last.size()) << run.out;
    for (std::size_t i = 0; i < c.last.size(); ++i)
      EXPECT_EQ(presented[presented.size() - c.last.size() + i].stamp, StampOf(c.last[i])) << run.out;
  }
}

// Paused from the start shows the picture it stands on, and stays there.
TEST_F(MediaCommands, PlayPausedShowsTheStartingPicture) {
  const std::string clip = WriteClip();
  struct TCase {
    std::string at;  // --at, in either form the tools take; empty: none
    int picture;
  };
  for (const TCase& c : {TCase{"", 0}, TCase{"--at \"2026-12-11 10:00:00.400\"", 10},
                         TCase{"--at \"2026/12/11 10:00:01\"", 25}}) {
    SCOPED_TRACE(c.at);
    const TRun run = Run("play --trace --seconds 0.5 --speed 0 " + c.at + " " + clip);
    ASSERT_EQ(run.status, 0) << run.err;
    // The run-up of a seek from its key frame may show on the way; the
    // picture that stays is the wanted one.
    const auto presented = ParsePresented(run.out);
    ASSERT_FALSE(presented.empty()) << run.out;
    EXPECT_EQ(presented.back().stamp, StampOf(c.picture)) << run.out;
    if (c.at.empty()) EXPECT_EQ(presented.size(), 1u) << run.out;
  }
}

TEST_F(MediaCommands, PlayOfASynchronisedPairPresentsOnBothChannels) {
  const TRun run = Run("play --trace --seconds 5 " + WritePair(kModeSyncPlay));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string last[2];
  int count[2] = {0, 0};
  for (const auto& p : ParsePresented(run.out)) {
    ASSERT_TRUE(p.channel == 0 || p.channel == 1) << p.channel;
    EXPECT_GT(p.stamp, last[p.channel]) << "channel " << p.channel;
    last[p.channel] = p.stamp;
    ++count[p.channel];
  }
  EXPECT_GE(count[0], kFrames - 2);
  EXPECT_GE(count[1], kFrames - 2);
  EXPECT_EQ(last[1], StampOf(kFrames - 1));
}

// A play list plays its clips one after the other in one view, in the
// playing direction.
TEST_F(MediaCommands, PlayOfAPlayListCrossesItsClips) {
  const std::string path = WritePair(kModePlayList);
  const std::string secondStart = FormatDateTime("hh:nn:ss.zzz", ClipStart() + MillisecondsToDays(40.0 * kFrames + 400));
  for (const char* speed : {"1", "-1"}) {
    SCOPED_TRACE(speed);
    const TRun run = Run(std::string("play --trace --seconds 6 --speed ") + speed + " " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto presented = ParsePresented(run.out);
    ASSERT_FALSE(presented.empty()) << run.out;
    bool first = false, second = false;
    for (std::size_t i = 0; i < presented.size(); ++i) {
      EXPECT_EQ(presented[i].channel, 0);
      (presented[i].stamp < secondStart ? first : second) = true;
      if (i == 0) continue;
      if (speed[0] == '-') {
        EXPECT_LT(presented[i].stamp, presented[i - 1].stamp) << "picture " << i;
      } else {
        EXPECT_GT(presented[i].stamp, presented[i - 1].stamp) << "picture " << i;
      }
    }
    EXPECT_TRUE(first) << run.out;
    EXPECT_TRUE(second) << run.out;
  }
}

// The library plays the file by itself; the command reports the positions
// the source reports every 250 ms and counts the pictures the library drew.
TEST_F(MediaCommands, PlayOfARawVendorFileReportsPositions) {
  const TRun run = Run("play --trace --seconds 1 " + WriteRawVendor());
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream in(run.out);
  std::string line;
  int traced = 0;
  long reports = -1, pictures = -1;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::int64_t ms = 0;
    std::string stamp, rest;
    if (fields >> ms >> stamp && !(fields >> rest) && stamp.size() == 12 && stamp[2] == ':') {
      ++traced;
    } else if (line.rfind("reports ", 0) == 0) {
      reports = std::strtol(line.c_str() + 8, nullptr, 10);
    } else if (line.rfind("pictures drawn by the library: ", 0) == 0) {
      pictures = std::strtol(line.c_str() + 31, nullptr, 10);
      EXPECT_NE(line.find("(64x48)"), std::string::npos) << line;
    }
  }
  EXPECT_GE(reports, 2) << run.out;
  EXPECT_EQ(traced, reports);
  EXPECT_GT(pictures, 5) << run.out;
}

// A clip whose frames decode to nothing (H.264 kind, bytes that are no
// H.264) is a failure of play and snapshot, said as such: not a silent
// exit 0 with no pictures.
TEST_F(MediaCommands, NothingDecodedExitsNonZeroAndSaysWhy) {
  const std::string path = dir_.File("noise.clip");
  {
    std::vector<media::TEncodedPacket> noise(kFrames);
    for (std::size_t i = 0; i < noise.size(); ++i) {
      noise[i].Data.assign(300, static_cast<std::uint8_t>(0x5A + i));
      noise[i].IsKey = i % kGop == 0;
      noise[i].Pts = noise[i].Dts = static_cast<std::int64_t>(i);
    }
    writer::TFileOutput out;
    ASSERT_TRUE(out.Create(path));
    writer::TContainerWriter w(out, false);
    media::AddEncodedClip(w, ClipStart(), 3, noise);
    ASSERT_TRUE(w.Finish());
    ASSERT_TRUE(out.Close());
  }
  for (const std::string arguments : {"play --seconds 1 " + path,
                                      "snapshot --frame 3 -o " + dir_.File("x.bmp") + " " + path}) {
    SCOPED_TRACE(arguments);
    const TRun run = Run(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nothing could be decoded"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(FileExists(dir_.File("x.bmp")));
}

TEST_F(MediaCommands, RefusalsExitNonZeroWithAMessage) {
  const std::string clip = WriteClip();
  const std::string vendor = WriteRawVendor();
  const std::string mpeg = WriteRawH264();
  // One byte appended to a clip: its end mark is no longer at the end.
  const std::string damaged = dir_.File("damaged.clip");
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(clip, bytes));
  bytes += '\0';
  ASSERT_TRUE(WriteWholeFile(damaged, bytes.data(), static_cast<std::int64_t>(bytes.size())));
  const std::string notAClip = dir_.File("notes.txt");
  ASSERT_TRUE(WriteWholeFile(notAClip, "not a clip\n", 11));
  struct TCase {
    std::string arguments;
    int status;
    std::string message;
  };
  const TCase cases[] = {
      {"play --speed -1 " + vendor, 1, "a raw vendor file cannot play backward"},
      {"play --speed -2 " + mpeg, 1, "cannot play backward"},
      {"play --speed 17 " + clip, 2, "--speed must lie in -16..16"},
      {"play --at yesterday " + clip, 2, "--at must look like"},
      {"play " + dir_.File("missing.clip"), 2, "File not found: No such file or directory"},
      {"play " + damaged, 1, "a damaged clip file: a clip container ends at byte"},
      {"play " + notAClip, 2, "Unknown file type: no end mark of a clip container"},
      {"play --select 1 " + clip, 2, "--select 1: the file has channel 0 only"},
      {"play --at \"2026-12-11 10:00:02\" " + clip, 2,
       "2026/12/11 10:00:02.000 lies outside every clip; the clips cover 2026/12/11 10:00:00.000 to 2026/12/11 "
       "10:00:01.200"},
      {"play --seconds 0 " + clip, 2, "--seconds"},
      {"snapshot --frame 0 -o " + dir_.File("x.bmp") + " " + vendor, 2, "snapshot needs a clip file"},
      {"snapshot --frame 99 -o " + dir_.File("x.bmp") + " " + clip, 2, "channel 0 has pictures 0 to 29"},
      {"snapshot --channel 1 --frame 0 -o " + dir_.File("x.bmp") + " " + clip, 2, "the file has channel 0 only"},
      {"snapshot --at \"2026-12-11 10:00:02\" -o " + dir_.File("x.bmp") + " " + clip, 2,
       "2026/12/11 10:00:02.000 lies outside every clip; the clips cover 2026/12/11 10:00:00.000 to 2026/12/11 "
       "10:00:01.200"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// ---- info ----

// info names what the streams hold: codec, picture size, rate, duration and
// frame counts by name; times in JSON also in ISO 8601 with the local offset.
TEST_F(MediaCommands, InfoDescribesTheStreams) {
  TRun run = Run("info --json " + WriteClip());
  ASSERT_EQ(run.status, 0) << run.err;
  json d = json::parse(run.out);
  const json& container = d["containers"][0];
  EXPECT_EQ(container["clips"][0]["startIso"], "2026-12-11T10:00:00.000+01:00");
  EXPECT_EQ(container["clips"][0]["start"], "2026/12/11 10:00:00.000");
  json video = container["streams"][0];
  EXPECT_EQ(video["name"], "H.264");
  EXPECT_EQ(video["media"], "video");
  EXPECT_EQ(video["width"], kWidth);
  EXPECT_EQ(video["height"], kHeight);
  EXPECT_EQ(video["frameRate"], 25.0);
  EXPECT_EQ(video["durationSeconds"], 1.2);
  EXPECT_EQ(video["frameTypes"][0]["name"], "picture");
  EXPECT_EQ(video["frameTypes"][1], json({{"type", 1}, {"name", "key frame"}, {"count", 3}}));

  run = Run("info " + WriteClip());
  EXPECT_NE(run.out.find("H.264 video, 160x120, 25.00 pictures/s, 1.200 s: 30 frames (27 picture, 3 key frame)"),
            std::string::npos)
      << run.out;

  // The other files play accepts.
  run = Run("info --json " + WriteRawH264());
  ASSERT_EQ(run.status, 0) << run.err;
  d = json::parse(run.out);
  EXPECT_EQ(d["type"], "MPEG file");
  video = d["streams"][0];
  EXPECT_EQ(video["name"], "H.264");
  EXPECT_EQ(video["width"], kWidth);
  EXPECT_EQ(video["pictures"], kFrames);

  run = Run("info --json " + WriteRawVendor());
  ASSERT_EQ(run.status, 0) << run.err;
  d = json::parse(run.out);
  EXPECT_EQ(d["type"], "Raw vendor file");
  video = d["streams"][0];
  EXPECT_EQ(video["name"], "vendor stream");
  EXPECT_EQ(video["pictures"], 50);
  EXPECT_EQ(video["width"], 64);
  EXPECT_EQ(video["height"], 48);
  EXPECT_EQ(video["durationSeconds"], 2.0);
}

// ---- export ----

// Luma planes of decoded pictures, rows packed.
using TPictures = std::vector<std::vector<std::uint8_t>>;

void KeepLuma(const AVFrame& frame, TPictures& pictures) {
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(frame.width * frame.height));
  for (int row = 0; row < frame.height; ++row)
    std::copy_n(frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0], frame.width,
                luma.begin() + static_cast<std::ptrdiff_t>(row) * frame.width);
  pictures.push_back(std::move(luma));
}

// What FFmpeg makes of an exported file: the pictures, their presentation
// times in milliseconds, and the file's tags.
struct TExported {
  bool opened = false;
  TPictures pictures;
  std::vector<std::int64_t> ptsMs;
  std::map<std::string, std::string> tags;
  std::string codec;
  std::string soundCodec;  // empty without sound
};

TExported ReadExported(const std::string& path) {
  TExported out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
  out.opened = avformat_find_stream_info(format, nullptr) >= 0;
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) out.tags[tag->key] = tag->value;
  const int sound = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (sound >= 0) out.soundCodec = avcodec_get_name(format->streams[sound]->codecpar->codec_id);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    avformat_close_input(&format);
    return out;
  }
  AVStream* stream = format->streams[video];
  out.codec = avcodec_get_name(stream->codecpar->codec_id);
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  EXPECT_GE(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(context, frame) >= 0) {
      KeepLuma(*frame, out.pictures);
      out.ptsMs.push_back(av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, 1000}));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      avcodec_send_packet(context, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return out;
}

// The clip's pictures decoded straight from the encoder's packets.
const TPictures& ClipPictures() {
  static const TPictures pictures = [] {
    TPictures decoded;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    EXPECT_GE(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) >= 0) KeepLuma(*frame, decoded);
    };
    for (const media::TEncodedPacket& encoded : H264Packets()) {
      av_new_packet(packet, static_cast<int>(encoded.Data.size()));
      std::copy(encoded.Data.begin(), encoded.Data.end(), packet->data);
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return decoded;
  }();
  return pictures;
}

// Every exported file reads in FFmpeg, its pictures equal the clip's, and
// its times are the clip's stamps; a cut starts at the key frame at or before
// --from (key frames every 10 pictures, 40 ms apart).
TEST_F(MediaCommands, ExportWritesTheClipsPicturesToMp4) {
  const std::string clip = WriteClip();
  ASSERT_EQ(ClipPictures().size(), static_cast<std::size_t>(kFrames));
  struct TCase {
    std::string range;
    int first, last;
  };
  const TCase cases[] = {
      {"", 0, kFrames - 1},
      {"--from \"2026/12/11 10:00:00.520\" --to \"2026-12-11 10:00:00.900\"", 10, 22},
      {"--from \"2026-12-11 10:00:00.400\"", 10, kFrames - 1},  // exactly on a key frame
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string output = dir_.File("export.mp4");
    const TRun run = Run("export " + clip + " -o " + output + " " + c.range);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << "no progress and no FFmpeg lines outside a terminal: " << run.err;
    EXPECT_NE(run.out.find(std::to_string(c.last - c.first + 1) + " pictures (H.264), 2026/12/11 " + StampOf(c.first) +
                           " to 2026/12/11 " + StampOf(c.last)),
              std::string::npos)
        << run.out;
    TExported exported = ReadExported(output);
    ASSERT_TRUE(exported.opened);
    EXPECT_EQ(exported.codec, "h264");
    ASSERT_EQ(exported.pictures.size(), static_cast<std::size_t>(c.last - c.first + 1));
    for (std::size_t i = 0; i < exported.pictures.size(); ++i) {
      EXPECT_EQ(exported.pictures[i], ClipPictures()[static_cast<std::size_t>(c.first) + i]) << "picture " << i;
      EXPECT_EQ(exported.ptsMs[i] - exported.ptsMs[0], static_cast<std::int64_t>(40 * i));
    }
    // 10:00 in Berlin in December is 09:00 UTC.
    EXPECT_EQ(exported.tags["creation_time"].substr(0, 19), "2026-12-11T09:00:00");
    EXPECT_EQ(exported.tags["channel"], "Gate");
    EXPECT_EQ(exported.tags["recorder"], "test recorder");
    ASSERT_TRUE(DeleteFilePath(output));
  }
}

// MP4 carries AAC as it is stored; µ-law it cannot carry, so the export
// leaves it out and says so.
TEST_F(MediaCommands, ExportKeepsTheSoundMp4CanCarry) {
  struct TCase {
    media::TAudioCodec codec;
    std::uint8_t kind, headerKind;
    int rate;
    std::string soundCodec, notice;
  };
  const TCase cases[] = {
      {media::TAudioCodec::Aac, 20, 19, 48000, "aac", ""},
      {media::TAudioCodec::Mulaw, 17, 17, 8000, "", "the sound (G.711 mu-law) is left out"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.soundCodec);
    media::TAudioSettings settings;
    settings.Codec = c.codec;
    settings.SampleRate = c.rate;
    settings.Seconds = 1.0;
    std::vector<media::TEncodedPacket> sound;
    std::string error;
    ASSERT_TRUE(media::EncodeAudio(settings, sound, &error)) << error;
    const std::string path = dir_.File("sound.clip");
    writer::TFileOutput out;
    ASSERT_TRUE(out.Create(path));
    writer::TContainerWriter w(out, false);
    media::AddEncodedClip(w, ClipStart(), 3, H264Packets(), c.kind, sound);
    // The 13-byte audio header: codec kind, channels, bit rate, sample rate.
    std::string header(13, '\0');
    header[0] = static_cast<char>(c.headerKind);
    for (int i = 0; i < 4; ++i) {
      header[static_cast<std::size_t>(1 + i)] = static_cast<char>((1 >> (8 * i)) & 0xFF);
      header[static_cast<std::size_t>(5 + i)] = static_cast<char>((64000 >> (8 * i)) & 0xFF);
      header[static_cast<std::size_t>(9 + i)] = static_cast<char>((c.rate >> (8 * i)) & 0xFF);
    }
    w.AddHeader(c.kind, header);
    ASSERT_TRUE(w.Finish());
    ASSERT_TRUE(out.Close());
    const std::string output = dir_.File("sound.mp4");
    const TRun run = Run("export " + path + " -o " + output);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.empty(), c.notice.empty()) << run.err;
    if (!c.notice.empty()) EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
    const TExported exported = ReadExported(output);
    EXPECT_EQ(exported.soundCodec, c.soundCodec);
    EXPECT_EQ(exported.pictures.size(), static_cast<std::size_t>(kFrames));
  }
}

// Runs ospry-clip with its standard error on a pseudo-terminal (standard
// output to a file) and returns what the terminal showed; -1 status when it
// could not be run.
TRun RunOnTerminal(const test::TTempDir& dir, const std::vector<std::string>& arguments) {
  TRun run;
  const std::string outPath = dir.File("terminal-out.txt");
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(OSPRY_CLIP_EXE)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(OSPRY_CLIP_EXE, argv.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ReadWholeFile(outPath, run.out);
  return run;
}

// Progress is for a person watching: shown when standard error is a
// terminal, never when it goes to a file or pipe, and never in a --json run.
TEST_F(MediaCommands, ProgressShowsOnlyOnATerminalAndNeverWithJson) {
  const std::string clip = WriteClip();
  const std::string output = dir_.File("out.mp4");
  TRun run = RunOnTerminal(dir_, {"export", clip, "-o", output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Exporting: 100%"), std::string::npos) << run.err;

  ASSERT_TRUE(DeleteFilePath(output));
  run = RunOnTerminal(dir_, {"export", "--json", clip, "-o", output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("Exporting"), std::string::npos) << run.err;
  EXPECT_NO_THROW((void)json::parse(run.out)) << run.out;

  ASSERT_TRUE(DeleteFilePath(output));
  run = Run("export " + clip + " -o " + output);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("Exporting"), std::string::npos) << run.err;
}

TEST_F(MediaCommands, ExportRefusals) {
  const std::string clip = WriteClip();
  struct TCase {
    std::string arguments;
    std::string message;
  };
  const TCase cases[] = {
      {"export " + clip + " -o " + clip, "is the input file"},
      {"export " + clip + " -o " + dir_.File("x.mp4") + " --channel 2", "the file has channel 0 only"},
      {"export " + clip + " -o " + dir_.File("x.mp4") + " --from \"2026/12/11 11:00:00\"", "lies outside every clip"},
      {"export " + WriteRawVendor() + " -o " + dir_.File("x.mp4"), "cannot be exported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  std::string content;
  ASSERT_TRUE(ReadWholeFile(clip, content));
  EXPECT_EQ(content.substr(content.size() - 12, 8), "QUERN678") << "the input is untouched";
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir_.Path(), names));
  for (const std::string& name : names) EXPECT_EQ(name.find("x.mp4"), std::string::npos) << name;
}

}  // namespace
}  // namespace ospry
