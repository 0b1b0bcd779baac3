// ospry-clip info, verify and snapshot, run as the user runs them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "../container/ContainerTestUtil.h"
#include "ClipRun.h"
#include "ToolFixtures.h"
#include "platform/Files.h"
#include "viewer/container/U_Sha256.h"

namespace ospry {
namespace {

using nlohmann::json;

using test::LittleEndian32;
using test::TRun;

// Each test gets its own temporary folder; the writers put their files in it, and Run points the
// tool's TMPDIR and XDG_RUNTIME_DIR at it as well.
class ClipCommands : public ::testing::Test {
protected:
  // The status is the tool's exit code, or -1 when it did not exit normally. What it printed to
  // standard output and standard error comes back separately.
  TRun Run(const std::string& arguments) { return test::RunClip(dir_, arguments); }
  // The writer also fills frameOffsets_ with each frame's byte position, so tests that index
  // frameOffsets_ must call this first.
  std::string WritePackage(bool shortEntries = false) {
    return test::WriteTestPackage(dir_, shortEntries, &frameOffsets_);
  }
  std::string WriteMulti() { return test::WriteTestMultiClip(dir_); }
  std::string WriteVendorClip() { return test::WriteTestVendorClip(dir_); }
  // An ASSERT that fails inside this void helper returns only from the helper; the calling test
  // carries on with whatever the file holds.
  void Rewrite(const std::string& path, const std::string& content) {
    ASSERT_TRUE(WriteWholeFile(path, content.data(), static_cast<std::int64_t>(content.size())));
  }
  test::TTempDir dir_;
  // Empty until WritePackage runs.
  std::vector<std::int64_t> frameOffsets_;
};

TEST_F(ClipCommands, InfoDescribesAContainer) {
  const std::string path = WritePackage(true);
  TRun run = Run("info " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  // Each line is looked for anywhere in the output, so their order is not checked.
  for (const char* line : {"Clip container file", ": LUMENTAR", "Description: \"Gate camera\"",
                           "[0] kind 2, \"VPlay.dll\", 7 bytes", "Clips: 2",
                           "[0] 2026/03/14 10:00:00.000 - 2026/03/14 10:00:00.200, 6 frames",
                           "channel \"Gate\"", "[0] kind 2, 40 bytes", "Frames: 10",
                           "kind 2 (vendor stream), type 1 (key frame): 3",
                           "kind 2 (vendor stream), type 3 (sound block): 7"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

  run = Run("info --json " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  const json d = json::parse(run.out);
  const json& c = d["containers"][0];
  EXPECT_EQ(c["variant"], "LUMENTAR");
  EXPECT_EQ(c["frameCount"], 10);
  // Clip 1 holds 4 frames; with the 6 frames of clip 0 in the text check, that makes the
  // container's 10.
  EXPECT_EQ(c["clips"][1]["frameCount"], 4);
  EXPECT_EQ(c["recorders"][0]["user"], "operator");
  EXPECT_EQ(c["sections"][0]["name"], "VPlay.dll");
  // The key appears only for a multi-clip file, as the next test shows.
  EXPECT_FALSE(d.contains("multiClip"));
}

TEST_F(ClipCommands, InfoDescribesAMultiClipFile) {
  const TRun run = Run("info --json " + WriteMulti());
  ASSERT_EQ(run.status, 0) << run.err;
  const json d = json::parse(run.out);
  EXPECT_EQ(d["multiClip"]["clipCount"], 2);
  EXPECT_EQ(d["multiClip"]["modeName"], "Sync play");
  EXPECT_EQ(d["multiClip"]["description"], "Both gates");
  EXPECT_EQ(d["multiClip"]["clips"][1]["recorder"]["channel"], "Camera 1");
  // Besides the multiClip summary, each clip of the file is also described as a container of its
  // own.
  ASSERT_EQ(d["containers"].size(), 2u);
  EXPECT_EQ(d["containers"][1]["valid"], true);
}

// Damaged is not unknown: each says what it found, and a path that cannot be
// opened gives the system's reason. Damage fails (1); input that is no clip
// at all is a usage error (2).
TEST_F(ClipCommands, InfoAndVerifySayWhyAFileIsNoClip) {
  const std::string package = WritePackage();
  std::string content;
  ASSERT_TRUE(ReadWholeFile(package, content));
  const std::string cut = dir_.File("cut.bin"), grown = dir_.File("grown.bin"), other = dir_.File("other.bin");
  // One byte cut off, one byte appended, and bytes that have no end mark at all.
  Rewrite(cut, content.substr(0, content.size() - 1));
  Rewrite(grown, content + "\n");
  Rewrite(other, "not a clip at all");
  struct TCase {
    std::string path;
    int infoStatus, verifyStatus;
    std::string says;
  };
  // info and verify differ on a file that is no clip: info calls it a usage error (2), verify a
  // failure (1). A missing path is 2 for both.
  const TCase cases[] = {
      {cut, 1, 1, "the file ends 1 byte short"},
      {grown, 1, 1, "1 byte were appended"},
      {other, 2, 1, "no end mark of a clip container or multi-clip file"},
      {dir_.File("missing.bin"), 2, 2, "missing.bin: No such file or directory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    TRun run = Run("info " + c.path);
    EXPECT_EQ(run.status, c.infoStatus);
    // On failure, info writes nothing to standard output; the reason goes to standard error.
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    run = Run("verify " + c.path);
    EXPECT_EQ(run.status, c.verifyStatus);
    // verify may give the reason on either stream, so both are searched.
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
  }
  // Even a cut file is recognised by its end mark, and verify says it has nothing to authenticate.
  const TRun run = Run("verify " + cut);
  EXPECT_NE(run.out.find("No files to authenticate\nFound: the end mark of a clip container"), std::string::npos)
      << run.out;
}

// ospry-clip and ospry-pack share one scheme of exit codes, written in --help.
TEST_F(ClipCommands, ParserErrorsAreUsageErrors) {
  const std::string package = WritePackage();
  // An unknown option, a missing path and a --frame that is no number must all give the usage
  // status.
  for (const std::string& arguments : {std::string("verify --no-such-option ") + package, std::string("verify"),
                                       std::string("snapshot --frame x -o out.bmp ") + package}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(Run(arguments).status, 2);
  }
  const TRun help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit codes: 0 success; 1 failed"), std::string::npos) << help.out;
}

// The dialog's line names the byte position; the report adds where that is.
TEST_F(ClipCommands, VerifyNamesTheCorruptFrame) {
  const std::string path = WritePackage();
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, content));
  // Flips the lowest bit of the byte just after the frame's offset, so only that frame's check
  // fails.
  content[static_cast<std::size_t>(frameOffsets_[8] + 1)] ^= 0x01;  // frame 8: a key frame of clip 1
  Rewrite(path, content);
  const std::string position = std::to_string(frameOffsets_[8]);
  TRun run = Run("verify " + path);
  EXPECT_EQ(run.status, 1);
  // The report must hold these lines as one block, in this order.
  EXPECT_NE(run.out.find("Frame at " + position + " corrupted\n  frame 8 (picture 2) of clip 1, channel 0 \"Gate\", "
                         "video, 2026/03/14 10:00:00.320\nFile corrupted\n"),
            std::string::npos)
      << run.out;

  run = Run("verify --json " + path);
  EXPECT_EQ(run.status, 1);
  // "\\r" is the two characters backslash and r, which is how JSON escapes a carriage return.
  EXPECT_EQ(run.out.find("\\r"), std::string::npos) << "no CR LF inside JSON strings";
  const json d = json::parse(run.out);
  // In JSON, the dialog's lines are joined with "; ".
  EXPECT_EQ(d["result"], "Frame at " + position + " corrupted; File corrupted");
  const json& frame = d["corruptFrameDetails"][0];
  EXPECT_EQ(frame["offset"], frameOffsets_[8]);
  EXPECT_EQ(frame["frame"], 8);
  EXPECT_EQ(frame["picture"], 2);
  EXPECT_EQ(frame["clip"], 1);
  EXPECT_EQ(frame["channel"], 0);
  EXPECT_EQ(frame["channelName"], "Gate");
  EXPECT_EQ(frame["stream"], "video");
  EXPECT_EQ(frame["frameTypeName"], "key frame");
  EXPECT_EQ(frame["time"], "2026/03/14 10:00:00.320");
  // RunClip sets only TMPDIR and XDG_RUNTIME_DIR, so this offset depends on the time zone the test
  // itself runs in.
  EXPECT_EQ(frame["timeIso"], "2026-03-14T10:00:00.320+01:00");  // TZ=Europe/Berlin
}

TEST_F(ClipCommands, VerifyPrintsTheSha256) {
  const std::string path = WritePackage();
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, content));
  // The digest covers every byte of the file as written.
  const std::string digest = Sha256Hex(TSha256::Of(content.data(), content.size()));
  TRun run = Run("verify " + path);
  // The newlines on both sides make the digest match a whole line, not part of one.
  EXPECT_NE(run.out.find("\nSHA-256: " + digest + "\n"), std::string::npos) << run.out;
  run = Run("verify --json " + path);
  EXPECT_EQ(json::parse(run.out)["sha256"], digest);
  // In JSON mode standard error stays empty, so the output can be parsed on its own.
  EXPECT_TRUE(run.err.empty()) << "no progress beside JSON: " << run.err;
}

TEST_F(ClipCommands, VerifyReportsTheDialogTexts) {
  const std::string path = WritePackage();
  TRun run = Run("verify " + path);
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind from position 0 is a starts-with check: the output must begin with these three lines.
  EXPECT_EQ(run.out.rfind("Frames: Frames authenticated\nFile: File authenticated\nAuthentication successful\n", 0), 0u)
      << run.out;

  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, content));
  // The frames still authenticate, but the file check fails.
  content[3] ^= 0x40;  // inside the launcher image
  ASSERT_TRUE(WriteWholeFile(path, content.data(), static_cast<std::int64_t>(content.size())));
  run = Run("verify --json " + path);
  EXPECT_EQ(run.status, 1);
  const json d = json::parse(run.out);
  EXPECT_EQ(d["frames"], "Frames authenticated");
  EXPECT_EQ(d["fileStatus"], "File error");
  EXPECT_EQ(d["messages"], json::array({"File corrupted"}));
  EXPECT_EQ(d["successful"], false);
}

TEST_F(ClipCommands, VerifyOfAFileWithoutChecksums) {
  const std::string path = dir_.File("other.bin");
  // 16 is the length of "raw stream bytes". The file is not damaged, yet having nothing to
  // authenticate still fails with 1.
  ASSERT_TRUE(WriteWholeFile(path, "raw stream bytes", 16));
  const TRun run = Run("verify " + path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("Frames: No frame authentication\nFile: No file authentication\nNo files to authenticate\n", 0),
            0u)
      << run.out;
}

// The vendor decoder returns pictures on the library's threads, after the
// frames were fed: the command must wait for them.
TEST_F(ClipCommands, SnapshotOfAVendorStreamClip) {
  const std::string path = WriteVendorClip();
  for (const int frame : {0, 7}) {
    SCOPED_TRACE(frame);
    const std::string bitmapPath = dir_.File("picture.bmp");
    // The same bitmap path is used for every frame and deleted at the end of each pass, so a
    // bitmap left from frame 0 cannot pass the check for frame 7.
    const TRun run = Run("snapshot --json --frame " + std::to_string(frame) + " -o " + bitmapPath + " " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    const json d = json::parse(run.out);
    EXPECT_EQ(d["width"], 64);
    EXPECT_EQ(d["height"], 48);
    std::string bitmap;
    ASSERT_TRUE(ReadWholeFile(bitmapPath, bitmap));
    // A 54-byte header plus 48 rows of 64 × 3 = 192 bytes, which is 9,270 in all. 192 is a
    // multiple of 4, so the rows carry no padding.
    ASSERT_EQ(bitmap.size(), 54u + 64u * 3u * 48u);
    EXPECT_EQ(bitmap.substr(0, 2), "BM");
    // Width is read from byte 18 and height from byte 22 of the header, both little-endian.
    EXPECT_EQ(LittleEndian32(bitmap, 18), 64u);
    EXPECT_EQ(LittleEndian32(bitmap, 22), 48u);
    ASSERT_TRUE(DeleteFilePath(bitmapPath));
  }
}

}  // namespace
}  // namespace ospry
