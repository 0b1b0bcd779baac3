/*
 * Tests the packing step that joins a launcher executable and a clip container into one package.
 * Clips are written with the writer tools, packed either by calling PackClipFile or by running the
 * pack tool as a process, and read back with the viewer's clip reader and splitter. Each test
 * works in PackTest's private temporary directory, and packs go into its "out dir" folder. The
 * checks cover the launcher's bytes leading unchanged, rebased frame offsets, a file checksum in
 * the last four bytes, and failures leaving the output folder empty. They also cover tool exit
 * codes and the refusal to overwrite inputs or existing files without --force.
 */
#include <gtest/gtest.h>

#include "platform/Process.h"
#include "tests/launcher/TestSupport.h"
#include "tools/pack/Pack.h"
#include "tools/writer/ClipWriter.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_Crc.h"

namespace ospry::pack {
namespace {

using launchertest::ReadFileText;
using launchertest::TPrivateTempTest;
namespace fs = std::filesystem;

constexpr TDateTime kStart = 46000.5;  // mid-2025, noon
// TDateTime counts in days, so one second is 1/86400 of a day, and kStart + 3 * kSecond lies three
// seconds after the start.
constexpr TDateTime kSecond = 1.0 / 86400.0;

// The same recorder record is written into each clip and, for multi-clip files, into the clip
// list. Its EndTime matches the stamp given to AddClipOver in WriteClip.
TDvrInfo Recorder(const std::string& channel) {
  TDvrInfo info;
  info.DvrName = "Yard recorder";
  info.ChannelName = channel;
  info.UserName = "night shift";
  info.HostName = "10.0.0.7";
  info.StartTime = kStart;
  info.EndTime = kStart + 3 * kSecond;
  return info;
}

// A small clip: a stream header, a key frame and two more frames, a recorder
// record and one section, optionally written behind some leading bytes.
void WriteClip(writer::TOutput& out, const std::string& channel, bool shortEntries) {
  writer::TContainerWriter clip(out, shortEntries);
  clip.AddHeader(2, std::string(40, '\x11'));
  clip.AddFrame(2, 1, kStart, "key frame of " + channel);
  clip.AddFrame(2, 0, kStart + kSecond, "second frame");
  clip.AddFrame(2, 3, kStart + 2 * kSecond, std::string(1000, '\x42'));
  clip.AddClipOver(0, 3, kStart + 3 * kSecond);
  clip.AddDvrInfo(Recorder(channel));
  clip.AddSection(2, "libVPlay.so", "vendor library bytes");
  clip.SetDescription("as exported");
  // ASSERT_TRUE inside a void helper returns only from WriteClip. The calling test keeps running,
  // and later checks fail instead.
  ASSERT_TRUE(clip.Finish());
}

std::string WriteContainerFile(const fs::path& path, bool shortEntries = false) {
  writer::TFileOutput out;
  EXPECT_TRUE(out.Create(path.string()));
  // These 333 leading bytes mean the container does not start at offset zero. The packer has to
  // locate it from the file's end and drop or rebase what precedes it.
  out.Write(std::string(333, 'p'));  // an earlier package's launcher, say
  WriteClip(out, "Gate", shortEntries);
  EXPECT_TRUE(out.Close());
  return path.string();
}

// Clips are written back to back into one file, each followed by its end position in the
// multi-clip list. The splitter later hands that position to a TClipReader.
std::string WriteMultiClipFile(const fs::path& path, std::uint8_t mode) {
  writer::TFileOutput out;
  EXPECT_TRUE(out.Create(path.string()));
  writer::TMultiClipWriter multi(out);
  for (const char* channel : {"Gate", "Car park"}) {
    WriteClip(out, channel, false);
    // The position is taken after WriteClip returns, so it marks the end of the clip just written,
    // not its start.
    multi.AddClip(Recorder(channel), out.Position());
  }
  multi.SetMode(mode);
  multi.SetDescription("two cameras");
  EXPECT_TRUE(multi.Finish());
  EXPECT_TRUE(out.Close());
  return path.string();
}

// Every check a viewer does on a package: frames, file checksum, and the
// container still readable from the package's end.
void ExpectAuthentic(const TReadFile& file, const TClipReader& reader) {
  ASSERT_TRUE(reader.Valid()) << reader.Error();
  TFrameCheck failure;
  EXPECT_TRUE(VerifyIndexFrames(file, *reader.Index(), failure)) << "frame at " << failure.FrameOffset;
}

std::uint32_t StoredFileChecksum(const std::string& bytes) {
  std::uint32_t v = 0;
  // The stored value is little-endian: the byte at size - 4 is the lowest. For example, trailing
  // bytes 78 56 34 12 (hex) give 0x12345678.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[bytes.size() - 4 + i])) << (8 * i);
  return v;
}

void ExpectPackageChecksum(const std::string& package) {
  const std::string bytes = ReadFileText(package);
  ASSERT_GT(bytes.size(), 4u);
  // The CRC covers every byte except the four that store it.
  EXPECT_EQ(TCrc::CalcBuffer(bytes.data(), bytes.size() - 4), StoredFileChecksum(bytes));
}

// This runs only when the build defines OSPRY_CLIP_TOOL. Otherwise the external verify step is
// skipped and the package argument is unused.
void ExpectClipVerifies(const std::string& package) {
#ifdef OSPRY_CLIP_TOOL
  TProcess verify;
  ASSERT_TRUE(verify.Start(OSPRY_CLIP_TOOL, {"verify", package}, ""));
  EXPECT_EQ(verify.WaitForExit(), 0) << "ospry-clip verify " << package;
#else
  (void)package;
#endif
}

class PackTest : public TPrivateTempTest {
protected:
  std::string Launcher() const { return OSPRY_TEST_PACKAGE; }
  // The output path contains spaces, so every pack in these tests has to handle them.
  std::string Output() const { return (work_ / "out dir" / "Gate package").string(); }
  void SetUp() override {
    TPrivateTempTest::SetUp();
    // The error test relies on this folder existing and starting empty, since it checks that
    // failures leave it that way.
    fs::create_directories(work_ / "out dir");
  }
};

TEST_F(PackTest, ContainerIsRebasedBehindTheLauncher) {
  for (bool shortEntries : {false, true}) {
    // The two trace labels tell apart the long and short index entry layouts that the loop packs
    // in turn.
    SCOPED_TRACE(shortEntries ? "LUMENTAR" : "QUERN678");
    const std::string input = WriteContainerFile(work_ / "gate.clip", shortEntries);
    TReadFile inputFile(input);
    TClipReader original(inputFile, inputFile.Size(), false);
    ASSERT_TRUE(original.Valid());

    std::string error;
    ASSERT_TRUE(PackClipFile({Launcher(), input, Output(), "Gate, night of the 4th", {}}, error)) << error;

    const std::string launcher = ReadFileText(Launcher());
    const std::string package = ReadFileText(Output());
    ASSERT_GT(package.size(), launcher.size());
    EXPECT_EQ(package.compare(0, launcher.size(), launcher), 0) << "the launcher's image comes first, unchanged";
    // Besides existing, the package must carry the owner execute bit so it can be run directly.
    EXPECT_TRUE(fs::status(Output()).permissions() != fs::perms::none &&
                (fs::status(Output()).permissions() & fs::perms::owner_exec) != fs::perms::none);

    TReadFile file(Output());
    TClipReader packed(file, file.Size(), false);
    ExpectAuthentic(file, packed);
    ExpectPackageChecksum(Output());
    ExpectClipVerifies(Output());
    EXPECT_EQ(packed.ShortEntries(), shortEntries);
    EXPECT_EQ(packed.Description(), "Gate, night of the 4th");
    const TIndexParser& index = *packed.Index();
    ASSERT_EQ(index.FrameCount(), 3);
    // The first frame's data starts right after the launcher. The input's 333 leading bytes are
    // therefore not carried over, and every offset is shifted to the new layout.
    EXPECT_EQ(index.Frame(0).Offset, static_cast<std::int64_t>(launcher.size()));
    const std::string inputBytes = ReadFileText(input);
    for (std::int32_t i = 0; i < 3; ++i) {
      const TFrameEntry& a = original.Index()->Frame(i);
      const TFrameEntry& b = index.Frame(i);
      // Each frame is located through its own file's index, so equal bytes show that both the data
      // and the rewritten offsets are right.
      EXPECT_EQ(package.substr(b.Offset, b.DataSize), inputBytes.substr(a.Offset, a.DataSize));
      EXPECT_EQ(b.Stamp, a.Stamp);
      EXPECT_EQ(b.FrameType, a.FrameType);
    }
    EXPECT_EQ(index.ClipCount(), 1);
    ASSERT_EQ(index.DvrInfoCount(), 1);
    EXPECT_EQ(index.DvrInfo(0).ChannelName, "Gate");
    std::string header;
    EXPECT_TRUE(index.GetHeaderData(2, header));
    EXPECT_EQ(header, std::string(40, '\x11'));
    ASSERT_EQ(packed.Sections().size(), 1u);
    EXPECT_EQ(packed.Sections()[0].Name, "libVPlay.so");
    EXPECT_EQ(packed.SectionData()[0], "vendor library bytes");
  }
}

TEST_F(PackTest, MultiClipFileKeepsItsClipsInEitherMode) {
  struct TCase {
    const char* what;
    std::uint8_t storedMode;
    std::optional<std::uint8_t> modeOption;
    std::uint8_t expectedMode;
  };
  // A modeOption of nullopt keeps the mode stored in the input. A value overrides it, as in the
  // last case, where a play list becomes sync play.
  const TCase cases[] = {
      {"play list kept", kModePlayList, std::nullopt, kModePlayList},
      {"sync kept", kModeSyncPlay, std::nullopt, kModeSyncPlay},
      {"play list made sync", kModePlayList, kModeSyncPlay, kModeSyncPlay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = WriteMultiClipFile(work_ / "two.clips", c.storedMode);
    std::string error;
    ASSERT_TRUE(PackClipFile({Launcher(), input, Output(), "Both cameras", c.modeOption}, error)) << error;

    TClipSplitter splitter(Output(), false);
    ASSERT_TRUE(splitter.Valid()) << splitter.Error();
    EXPECT_EQ(splitter.Mode(), c.expectedMode);
    EXPECT_EQ(splitter.Description(), "Both cameras");
    ASSERT_EQ(splitter.ClipCount(), 2);
    EXPECT_EQ(splitter.Clips()[1].Info.ChannelName, "Car park");
    for (const TMultiClipEntry& entry : splitter.Clips()) {
      TClipReader reader(splitter.File(), entry.EndPosition, false);
      ExpectAuthentic(splitter.File(), reader);
      // Since no frame of any clip may lie inside the launcher image, each clip's first frame must
      // be at or past the launcher's size.
      EXPECT_GE(reader.Index()->Frame(0).Offset, FileSize(Launcher()));
    }
    ExpectPackageChecksum(Output());
    ExpectClipVerifies(Output());
  }
}

// Failures leave nothing behind: no output, no temporary file beside it.
TEST_F(PackTest, ErrorsLeaveNoOutputBehind) {
  const std::string good = WriteContainerFile(work_ / "good.clip");
  const fs::path notAClip = work_ / "notes.txt";
  // The text is long enough that a rejection must come from its content, not from the file being
  // too short to hold a trailer.
  std::ofstream(notAClip) << "just some text, long enough to hold a trailer's worth of bytes";
  // One flipped byte in the last frame's data.
  const fs::path corrupt = work_ / "corrupt.clip";
  {
    std::string bytes = ReadFileText(good);
    TReadFile file(good);
    TClipReader reader(file, file.Size(), false);
    // Frame 2 holds 1000 bytes, so offset + 10 is inside its data. XOR with 0x01 flips one bit,
    // which should break only that frame's checksum.
    bytes[static_cast<std::size_t>(reader.Index()->Frame(2).Offset + 10)] ^= 0x01;
    std::ofstream(corrupt, std::ios::binary) << bytes;
  }
  struct TCase {
    const char* what;
    TPackOptions options;
    const char* messagePart;
  };
  // Each case must fail with a message containing messagePart and leave "out dir" empty. The
  // output-folder case instead points at a folder that was never created, and a sync mode given
  // for a single-clip input is refused.
  const TCase cases[] = {
      {"missing input", {Launcher(), (work_ / "nope.clip").string(), Output(), {}, {}}, "cannot open"},
      {"not a clip", {Launcher(), notAClip.string(), Output(), {}, {}}, "neither"},
      {"corrupt frame", {Launcher(), corrupt.string(), Output(), {}, {}}, "checksum"},
      {"missing launcher", {(work_ / "no-launcher").string(), good, Output(), {}, {}}, "launcher"},
      {"mode for one clip", {Launcher(), good, Output(), {}, kModeSyncPlay}, "--mode"},
      {"output folder missing", {Launcher(), good, (work_ / "no dir" / "p").string(), {}, {}}, "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(PackClipFile(c.options, error));
    EXPECT_NE(error.find(c.messagePart), std::string::npos) << error;
    // is_empty on the folder catches both a finished output and any temporary file left beside it.
    EXPECT_TRUE(fs::is_empty(work_ / "out dir"));
  }
}

TEST_F(PackTest, ToolExitsNonZeroOnErrorsAndWritesAPackageThatRuns) {
  const std::string input = WriteContainerFile(work_ / "gate.clip");
  {
    TProcess failing;
    // A missing input must give a non-zero exit and create no output file.
    ASSERT_TRUE(failing.Start(OSPRY_PACK_TOOL, {(work_ / "nope.clip").string(), "-o", Output()}, ""));
    EXPECT_NE(failing.WaitForExit(), 0);
    EXPECT_FALSE(fs::exists(Output()));
  }
  TProcess pack;
  ASSERT_TRUE(pack.Start(OSPRY_PACK_TOOL,
                         {input, "-o", Output(), "--launcher", Launcher(), "--description", "Gate camera"}, ""));
  ASSERT_EQ(pack.WaitForExit(), 0);

  // The package is a launcher: run, it starts the viewer with its own path.
  TProcess package;
  // The package itself is started. Record() supplies the arguments that run passed on, expected to
  // be exactly the package path.
  ASSERT_TRUE(package.Start(Output(), {}, ""));
  EXPECT_EQ(package.WaitForExit(), 0);
  EXPECT_EQ(Record().args, std::vector<std::string>{Output()});
}

// Evidence is never overwritten: an output that is one of the files read
// (by any path or link) is refused, and an existing file is replaced only
// with --force.
TEST_F(PackTest, ToolRefusesToOverwriteItsInputsAndExistingFiles) {
  const std::string input = WriteContainerFile(work_ / "gate.clip");
  const std::string launcherCopy = (work_ / "launcher").string();
  fs::copy_file(Launcher(), launcherCopy);
  fs::create_hard_link(input, work_ / "hard link.clip");
  fs::create_symlink(input, work_ / "soft link.clip");
  fs::create_directories(work_ / "sub");
  const std::string inputBytes = ReadFileText(input);
  const auto inputTime = fs::last_write_time(input);
  struct TCase {
    const char* what;
    std::string output;
    bool force;
  };
  // Every case passes --force, so each refusal has to come from the output being one of the files
  // read, not from the existing-file rule.
  const TCase cases[] = {
      {"the input itself", input, true},
      {"the input by another path", (work_ / "sub" / ".." / "gate.clip").string(), true},
      {"a hard link to the input", (work_ / "hard link.clip").string(), true},
      {"a symbolic link to the input", (work_ / "soft link.clip").string(), true},
      {"the launcher", launcherCopy, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments{input, "-o", c.output, "--launcher", launcherCopy};
    if (c.force) arguments.push_back("--force");
    TProcess pack;
    ASSERT_TRUE(pack.Start(OSPRY_PACK_TOOL, arguments, ""));
    EXPECT_NE(pack.WaitForExit(), 0);
    EXPECT_EQ(ReadFileText(input), inputBytes);
    // Both the input's bytes and its modification time must stay unchanged, so even rewriting
    // identical bytes would fail.
    EXPECT_EQ(fs::last_write_time(input), inputTime);
    // The launcher copy is also an input and must be untouched, including in the case that targets
    // it as the output.
    EXPECT_EQ(ReadFileText(launcherCopy), ReadFileText(Launcher()));
  }

  const std::string other = (work_ / "older package").string();
  std::ofstream(other) << "an older package";
  // Without --force the tool must exit non-zero and keep the old file. With --force it must exit 0
  // and replace the file.
  for (bool force : {false, true}) {
    std::vector<std::string> arguments{input, "-o", other, "--launcher", launcherCopy};
    if (force) arguments.push_back("--force");
    TProcess pack;
    ASSERT_TRUE(pack.Start(OSPRY_PACK_TOOL, arguments, ""));
    EXPECT_EQ(pack.WaitForExit() == 0, force);
    EXPECT_EQ(ReadFileText(other) == "an older package", !force);
  }
}

}  // namespace
}  // namespace ospry::pack
