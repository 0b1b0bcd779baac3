// Replays the vendor fuzz corpora (seeds and every crash input the fuzzers
// found) through the fuzz entry functions, so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "tests/fuzz/FuzzMedia.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "tools/writer/vendor/VendorWriter.h"

namespace ospry {
namespace {

const std::string kCorpus = OSPRY_FUZZ_CORPUS;

int VendorFileWithTheBuiltLibrary(const std::uint8_t* data, std::size_t size) {
  return fuzz::FuzzVendorFile(data, size, VPLAY_LIBRARY_PATH);
}

TEST(VendorFuzzCorpus, ReplaysWithoutFaults) {
  EXPECT_GT(fuzz::ReplayCorpus(kCorpus, "fuzz_vendor_stream", fuzz::FuzzVendorStream), 0);
  EXPECT_GT(fuzz::ReplayCorpus(kCorpus, "fuzz_vendor_file", VendorFileWithTheBuiltLibrary), 0);
}

// Writes the seed corpora. Run on purpose after a format change:
//   vplay_tests --gtest_also_run_disabled_tests --gtest_filter=VendorFuzzCorpus.DISABLED_WriteSeeds
TEST(VendorFuzzCorpus, DISABLED_WriteSeeds) {
  struct TSeed {
    const char* name;
    writer::TVendorMediaOptions options;
  };
  writer::TVendorMediaOptions pictures;
  pictures.width = 32;
  pictures.height = 16;
  pictures.frameCount = 6;
  pictures.keyInterval = 3;
  writer::TVendorMediaOptions withSound = pictures;
  withSound.audioCodec = vendor::kAudioMulaw;
  writer::TVendorMediaOptions defaultSound = pictures;
  defaultSound.frameCount = 3;
  defaultSound.audioCodec = vendor::kAudioDefault;
  for (const TSeed& seed : {TSeed{"pictures", pictures}, TSeed{"mulaw", withSound}, TSeed{"default_sound", defaultSound}}) {
    for (const char* folder : {"fuzz_vendor_stream", "fuzz_vendor_file"}) {
      ASSERT_TRUE(CreateDirectories(kCorpus + "/" + folder));
      ASSERT_TRUE(writer::WriteRawVendorFile(kCorpus + "/" + folder + "/" + seed.name,
                                             writer::MakeVendorStream(seed.options)));
    }
  }
}

}  // namespace
}  // namespace ospry
