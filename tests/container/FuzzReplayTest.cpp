// Replays the fuzz corpus (seeds and every crash input the fuzzers found)
// through the fuzz entry functions, so a fixed crash stays fixed.
#include <gtest/gtest.h>

#include <string>

#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "ContainerTestUtil.h"
#include "platform/Files.h"

namespace ospry {
namespace {

using writer::TContainerWriter;
using writer::TMemoryOutput;
using writer::TMultiClipWriter;

// The corpus root from the build, with one subfolder per fuzz target named as in the calls below.
const std::string kCorpus = OSPRY_FUZZ_CORPUS;

TEST(FuzzCorpus, ReplaysWithoutFaults) {
  // Each replay must return more than zero, so the test also fails if ReplayCorpus returns zero,
  // not only when an input faults.
  EXPECT_GT(fuzz::ReplayCorpus(kCorpus, "fuzz_clip_reader", fuzz::FuzzClipReader), 0);
  EXPECT_GT(fuzz::ReplayCorpus(kCorpus, "fuzz_clip_splitter", fuzz::FuzzClipSplitter), 0);
}

// Writes the seed corpus. Run on purpose after a format change:
//   container_tests --gtest_also_run_disabled_tests --gtest_filter=FuzzCorpus.DISABLED_WriteSeeds
TEST(FuzzCorpus, DISABLED_WriteSeeds) {
  // The folder is created before the write. An ASSERT inside the lambda returns only from the
  // lambda, so the later saves still run.
  auto save = [](const std::string& folder, const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(CreateDirectories(kCorpus + "/" + folder));
    ASSERT_TRUE(WriteWholeFile(kCorpus + "/" + folder + "/" + name, bytes.data(), static_cast<std::int64_t>(bytes.size())));
  };
  // shortEntries is passed straight to the writer. frames 0 writes no clip, leaving only what
  // Finish writes. extras adds headers of an unusual kind and a repeated kind, a section and a
  // description. Finish's result is not checked here.
  auto container = [](bool shortEntries, int frames, bool extras) {
    TMemoryOutput out;
    out.Write("prefix");
    TContainerWriter w(out, shortEntries);
    if (frames > 0) test::WriteSampleClip(w, frames, 3);
    if (extras) {
      w.AddHeader(30, "odd kind");
      w.AddHeader(2, "again");
      w.AddSection(2, "VPlay.dll", "lib");
      w.SetDescription("seed");
    }
    w.Finish();
    return out.Bytes();
  };
  // The reader seeds pair both shortEntries values with an empty container and with one holding a
  // clip.
  save("fuzz_clip_reader", "empty_quern", container(false, 0, false));
  save("fuzz_clip_reader", "empty_lumentar", container(true, 0, false));
  save("fuzz_clip_reader", "clip_quern", container(false, 5, true));
  save("fuzz_clip_reader", "clip_lumentar", container(true, 4, false));

  // The clip at index 1 is written with shortEntries true, so files of two clips mix both entry
  // forms. Mode, description and the optional section go to the trailer.
  auto multi = [](int clips, std::uint8_t mode, bool section) {
    TMemoryOutput out;
    TMultiClipWriter m(out);
    for (int i = 0; i < clips; ++i) {
      TContainerWriter w(out, i == 1);
      test::WriteSampleClip(w, 2, 2);
      w.Finish();
      m.AddClip(test::SampleInfo(), out.Position());
    }
    if (section) m.AddSection(2, "VPlay.dll", "lib");
    m.SetMode(mode);
    m.SetDescription("seed");
    m.Finish();
    return out.Bytes();
  };
  save("fuzz_clip_splitter", "zero_clips", multi(0, 0, false));
  save("fuzz_clip_splitter", "two_clips_sync", multi(2, 1, true));
  save("fuzz_clip_splitter", "one_clip_list", multi(1, 0, false));
  // A plain container with no multi-clip trailer, so the splitter is also fed input of the other
  // format.
  save("fuzz_clip_splitter", "single_container", container(false, 3, false));
}

}  // namespace
}  // namespace ospry
