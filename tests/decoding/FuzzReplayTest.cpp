// Replays the MPEG file fuzz corpus (seeds and every crash input the fuzzer
// found) through the fuzz entry function, so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "tests/fuzz/FuzzMedia.h"
#include "tools/writer/media/MediaWriter.h"

namespace ospry {
namespace {

const std::string kCorpus = OSPRY_FUZZ_CORPUS;

TEST(MpegFuzzCorpus, ReplaysWithoutFaults) {
  EXPECT_GT(fuzz::ReplayCorpus(kCorpus, "fuzz_mpeg_file", fuzz::FuzzMpegFile), 0);
}

// Writes the seed corpus. Run on purpose after a writer change:
//   decoding_tests --gtest_also_run_disabled_tests --gtest_filter=MpegFuzzCorpus.DISABLED_WriteSeeds
TEST(MpegFuzzCorpus, DISABLED_WriteSeeds) {
  const std::string folder = kCorpus + "/fuzz_mpeg_file/";
  ASSERT_TRUE(CreateDirectories(folder));
  struct TSeed {
    const char* name;
    const char* format;
    media::TVideoCodec codec;
    bool withSound;
  };
  const TSeed seeds[] = {
      {"annexb.h264", "h264", media::TVideoCodec::H264, false},
      {"part2.m4v", "m4v", media::TVideoCodec::Mpeg4, false},
      {"mulaw.ts", "mpegts", media::TVideoCodec::H264, true},
  };
  for (const TSeed& seed : seeds) {
    media::TVideoSettings video;
    video.Codec = seed.codec;
    video.Width = 32;
    video.Height = 16;
    video.Frames = 4;
    video.GopSize = 2;
    media::TAudioSettings audio;
    audio.Codec = media::TAudioCodec::Mulaw;
    audio.Seconds = 0.16;
    std::string error;
    ASSERT_TRUE(media::WriteMediaFile(folder + seed.name, seed.format, &video, seed.withSound ? &audio : nullptr, &error))
        << error;
  }
}

}  // namespace
}  // namespace ospry
