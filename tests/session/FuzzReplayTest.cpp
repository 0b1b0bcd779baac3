// Replays the session fuzz corpus (seeds and every crash input the fuzzer
// found) through the fuzz entry function, so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzSession.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaClip.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorClip.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/decoding/U_DecodeMPEG_Audio.h"

namespace ospry {
namespace {

// The corpus root comes from a build-time macro; the seeds live under its fuzz_session folder, the
// same name the replay below reads from.
const std::string kCorpus = OSPRY_FUZZ_CORPUS;
constexpr TDateTime kStart = 46000.5;

TEST(SessionFuzzCorpus, ReplaysWithoutFaults) {
  // Asking for a result above zero makes an empty or misplaced corpus fail rather than pass with
  // nothing replayed.
  EXPECT_GT(fuzz::ReplayCorpus(kCorpus, "fuzz_session", fuzz::FuzzSession), 0);
}

// Six 32 x 16 pictures with a group size of 3, so the clip holds two groups; a failed encode marks
// the test failed but still returns what was made.
std::vector<media::TEncodedPacket> Pictures(media::TVideoCodec codec) {
  media::TVideoSettings video;
  video.Codec = codec;
  video.Width = 32;
  video.Height = 16;
  video.Frames = 6;
  video.GopSize = 3;
  std::vector<media::TEncodedPacket> packets;
  EXPECT_TRUE(media::EncodeVideo(video, packets));
  return packets;
}

// One clip of small pictures (and µ-law sound when soundKind is not 0), as
// a recorder exports it.
void AddMediaClip(writer::TContainerWriter& w, media::TVideoCodec codec, std::uint8_t videoKind,
                  std::uint8_t soundKind, const std::string& channelName) {
  std::vector<media::TEncodedPacket> sound;
  // The sound header goes into the writer before the clip, so the sound kind is declared ahead of
  // its packets.
  if (soundKind != 0) {
    media::TAudioSettings audio;
    audio.Seconds = 0.24;
    EXPECT_TRUE(media::EncodeAudio(audio, sound));
    const auto header = EncodeAudioHeader({soundKind, 1, audio.BitRate, audio.SampleRate});
    w.AddHeader(soundKind, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  }
  // The end time returned for the encoded clip becomes the recorder info's end time, which is why
  // the info is added last.
  const TDateTime end = media::AddEncodedClip(w, kStart, videoKind, Pictures(codec), soundKind, sound);
  TDvrInfo info;
  info.DvrName = "Recorder";
  info.ChannelName = channelName;
  info.StartTime = kStart;
  info.EndTime = end;
  w.AddDvrInfo(info);
}

// Writes the seed corpus. Run on purpose after a format or writer change:
//   session_tests --gtest_also_run_disabled_tests --gtest_filter=SessionFuzzCorpus.DISABLED_WriteSeeds
TEST(SessionFuzzCorpus, DISABLED_WriteSeeds) {
  const std::string folder = kCorpus + "/fuzz_session/";
  ASSERT_TRUE(CreateDirectories(folder));
  auto save = [&](const std::string& name, const writer::TMemoryOutput& out) {
    const std::string& bytes = out.Bytes();
    ASSERT_TRUE(WriteWholeFile(folder + name, bytes.data(), static_cast<std::int64_t>(bytes.size())));
  };
  {
    writer::TMemoryOutput out;
    // Bytes written ahead of the container, so the package starts at a nonzero offset in the file.
    out.Write("launcher image bytes");
    writer::TContainerWriter w(out, false);
    AddMediaClip(w, media::TVideoCodec::H264, 3, 17, "Gate");
    ASSERT_TRUE(w.Finish());
    save("h264_mulaw_package", out);
  }
  {
    writer::TVendorMediaOptions options;
    options.width = 32;
    options.height = 16;
    options.frameCount = 6;
    options.keyInterval = 3;
    writer::TMemoryOutput out;
    writer::TContainerWriter w(out, true);
    ASSERT_TRUE(writer::AddVendorClips(w, writer::MakeVendorStream(options), kStart, {3, 3}));
    ASSERT_TRUE(w.Finish());
    save("vendor_two_clips", out);
  }
  // The same two-clip layout is saved once per mode, as a play list and as synchronised play.
  for (const std::uint8_t mode : {kModePlayList, kModeSyncPlay}) {
    writer::TMemoryOutput out;
    writer::TMultiClipWriter multi(out);
    int i = 0;
    for (const auto codec : {media::TVideoCodec::Mpeg4, media::TVideoCodec::H264}) {
      // Each clip's writer appends to the shared output; the output's position after its Finish is
      // what AddClip records for that clip.
      writer::TContainerWriter w(out, false);
      AddMediaClip(w, codec, codec == media::TVideoCodec::H264 ? 3 : 13, 0, "Camera " + std::to_string(i));
      ASSERT_TRUE(w.Finish());
      TDvrInfo info;
      // The increment here keeps both names for one clip on the same number.
      info.ChannelName = "Camera " + std::to_string(i++);
      multi.AddClip(info, out.Position());
    }
    multi.SetMode(mode);
    ASSERT_TRUE(multi.Finish());
    save(mode == kModeSyncPlay ? "multi_sync" : "multi_playlist", out);
  }
}

}  // namespace
}  // namespace ospry
