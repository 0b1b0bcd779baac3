#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ContainerTestUtil.h"
#include "viewer/container/U_Authenticate.h"
#include "viewer/container/U_Crc.h"
#include "viewer/container/U_LittleEndian.h"
#include "viewer/container/U_Sha256.h"

namespace ospry {
namespace {

using writer::TContainerWriter;
using writer::TFileOutput;
using writer::TMultiClipWriter;

class Authenticate : public ::testing::Test {
protected:
  // A small package: a launcher image, then a container with one section.
  void WritePackage() {
    TFileOutput out;
    ASSERT_TRUE(out.Create(path_));
    out.Write(test::FrameBytes(99, 300));
    TContainerWriter w(out, false);
    test::WriteSampleClip(w, 6, 3);
    for (const auto& f : w.Frames()) frameOffsets_.push_back(f.Offset);
    w.AddSection(2, "VPlay.dll", "library");
    w.SetDescription("Gate camera");
    ASSERT_TRUE(w.Finish());
    ASSERT_TRUE(out.Close());
    ASSERT_TRUE(ReadWholeFile(path_, content_));
  }
  void WriteMulti(int clips) {
    TFileOutput out;
    ASSERT_TRUE(out.Create(path_));
    TMultiClipWriter multi(out);
    for (int i = 0; i < clips; ++i) {
      TContainerWriter w(out, false);
      test::WriteSampleClip(w, 4, 4);
      frameOffsets_.push_back(w.Frames().back().Offset);
      ASSERT_TRUE(w.Finish());
      multi.AddClip(test::SampleInfo(), out.Position());
    }
    multi.SetMode(kModeSyncPlay);
    ASSERT_TRUE(multi.Finish());
    ASSERT_TRUE(out.Close());
    ASSERT_TRUE(ReadWholeFile(path_, content_));
  }
  // Sets the byte at position to its original value with one bit changed,
  // in place (rewriting whole files would make the every-byte test slow).
  void Flip(std::int64_t position) { Put(position, static_cast<char>(content_[static_cast<std::size_t>(position)] ^ 0x01)); }
  void Restore(std::int64_t position) { Put(position, content_[static_cast<std::size_t>(position)]); }
  void Put(std::int64_t position, char byte) {
    std::FILE* f = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::fseeko(f, position, SEEK_SET), 0);
    ASSERT_EQ(std::fputc(byte, f), static_cast<unsigned char>(byte));
    ASSERT_EQ(std::fclose(f), 0);
  }
  test::TTempDir dir_;
  std::string path_ = dir_.File("package.bin");
  std::string content_;
  std::vector<std::int64_t> frameOffsets_;
};

TEST_F(Authenticate, IntactPackageIsAuthenticated) {
  WritePackage();
  const auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.FrameStatus, kFramesAuthenticated);
  EXPECT_EQ(report.FileStatus, kFileAuthenticated);
  EXPECT_EQ(report.Result, kAuthenticationSuccessful);
  EXPECT_EQ(report.ChecksumKind, TFileChecksumKind::Container);
  EXPECT_EQ(report.CheckedSources, 1);
  EXPECT_TRUE(report.Successful());
}

TEST_F(Authenticate, AnySingleChangedByteFails) {
  WritePackage();
  for (std::size_t i = 0; i < content_.size(); ++i) {
    Flip(static_cast<std::int64_t>(i));
    const auto report = AuthenticateFile(path_);
    ASSERT_FALSE(report.Successful()) << "byte " << i << " of " << content_.size();
    Restore(static_cast<std::int64_t>(i));
  }
}

TEST_F(Authenticate, ChangedFrameOrLauncherByte) {
  WritePackage();
  Flip(frameOffsets_[4] + 2);
  auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.FrameStatus, kFrameError);
  EXPECT_EQ(report.FileStatus, kFileError);
  EXPECT_EQ(report.Result, "Frame at " + std::to_string(frameOffsets_[4]) + " corrupted\r\nFile corrupted");

  Restore(frameOffsets_[4] + 2);
  Flip(10);
  report = AuthenticateFile(path_);
  EXPECT_EQ(report.FrameStatus, kFramesAuthenticated);
  EXPECT_EQ(report.FileStatus, kFileError);
  EXPECT_EQ(report.Result, kFileCorrupted);
}

TEST_F(Authenticate, OtherFilesWithAndWithoutTrailingChecksum) {
  std::string other = test::FrameBytes(5, 1000);
  ASSERT_TRUE(WriteWholeFile(path_, other.data(), static_cast<std::int64_t>(other.size())));
  auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.FrameStatus, kNoFrameAuthentication);
  EXPECT_EQ(report.FileStatus, kNoFileAuthentication);
  EXPECT_EQ(report.Result, kNoFilesToAuthenticate);

  other += "LUMENTAR";
  std::uint8_t crc[4];
  le::PutU32(crc, TCrc::CalcString(other));
  other.append(reinterpret_cast<const char*>(crc), 4);
  ASSERT_TRUE(WriteWholeFile(path_, other.data(), static_cast<std::int64_t>(other.size())));
  report = AuthenticateFile(path_);
  EXPECT_EQ(report.FrameStatus, kNoFrameAuthentication);
  EXPECT_EQ(report.FileStatus, kFileAuthenticated);
  EXPECT_EQ(report.ChecksumKind, TFileChecksumKind::TrailingMagic);
  EXPECT_EQ(report.Result, kAuthenticationSuccessful);

  report = AuthenticateFile(dir_.File("missing"));
  EXPECT_EQ(report.Result, kNoFilesToAuthenticate);
}

TEST_F(Authenticate, MultiClipFileChecksEveryClip) {
  WriteMulti(2);
  auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.CheckedSources, 2);
  EXPECT_EQ(report.ChecksumKind, TFileChecksumKind::MultiClip);
  EXPECT_EQ(report.Result, kAuthenticationSuccessful);

  Flip(frameOffsets_[1]);
  report = AuthenticateFile(path_);
  EXPECT_EQ(report.CorruptFrames, std::vector<std::int64_t>{frameOffsets_[1]});
  EXPECT_EQ(report.Messages,
            (std::vector<std::string>{"Frame at " + std::to_string(frameOffsets_[1]) + " corrupted", "File corrupted"}));
}

// The dialog's line gives a byte position; the report also says where that
// frame is for a person: its number, channel, clip, stream and time.
TEST_F(Authenticate, CorruptFrameIsNamedByItsPlace) {
  WriteMulti(2);
  Flip(frameOffsets_[1]);
  const auto report = AuthenticateFile(path_);
  ASSERT_EQ(report.CorruptPlaces.size(), 1u);
  const TFramePlace& place = report.CorruptPlaces[0];
  EXPECT_TRUE(place.MultiClip);
  EXPECT_EQ(place.Container, 1);
  EXPECT_EQ(place.Channel, 1);  // sync play: one view per clip
  EXPECT_EQ(place.ChannelName, "Gate");
  EXPECT_EQ(place.Clip, 0);
  EXPECT_EQ(place.Frame, 3);
  EXPECT_TRUE(place.Sound);  // the sample's frames of type 3 are sound blocks
  EXPECT_EQ(place.Picture, -1);
  EXPECT_EQ(place.Offset, frameOffsets_[1]);
  EXPECT_EQ(MillisecondsBetween(place.Stamp, test::At(10, 0, 0, 120)), 0);
  OverrideSeparators('/', ':');
  EXPECT_EQ(DescribeFramePlace(place),
            "frame 3 of clip 0 of container 1, channel 1 \"Gate\", sound, 2026/03/14 10:00:00.120");
  OverrideSeparators(0, 0);
}

TEST_F(Authenticate, CorruptPictureCountsPicturesAndClips) {
  WritePackage();  // 6 frames in clips of 3; frames 0 and 4 are key frames
  Flip(frameOffsets_[4] + 1);
  const auto report = AuthenticateFile(path_);
  ASSERT_EQ(report.CorruptPlaces.size(), 1u);
  const TFramePlace& place = report.CorruptPlaces[0];
  EXPECT_FALSE(place.MultiClip);
  EXPECT_EQ(place.Frame, 4);
  EXPECT_EQ(place.Clip, 1);
  EXPECT_FALSE(place.Sound);
  EXPECT_EQ(place.Picture, 1);  // frames 1 to 3 are sound blocks
  EXPECT_EQ(place.FrameType, 1);
}

// The digest covers every byte of the file, the stored checksum included.
TEST_F(Authenticate, ReportCarriesTheFilesSha256) {
  EXPECT_EQ(Sha256Hex(TSha256::Of("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  WritePackage();
  auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.Sha256, Sha256Hex(TSha256::Of(content_.data(), content_.size())));
  EXPECT_EQ(report.FileSize, static_cast<std::int64_t>(content_.size()));
  // Files without checksums get one too.
  ASSERT_TRUE(WriteWholeFile(path_, "abc", 3));
  report = AuthenticateFile(path_);
  EXPECT_EQ(report.Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(AuthenticateFile(dir_.File("missing")).Sha256.empty());
}

// A clip of a multi-clip file whose container cannot be read used to be
// passed over in silence, leaving "Authentication successful" when the file
// checksum matched.
TEST_F(Authenticate, UnreadableClipOfAMultiClipFileIsReported) {
  TFileOutput out;
  ASSERT_TRUE(out.Create(path_));
  TMultiClipWriter multi(out);
  TContainerWriter w(out, false);
  test::WriteSampleClip(w, 4, 4);
  ASSERT_TRUE(w.Finish());
  multi.AddClip(test::SampleInfo(), out.Position());
  out.Write(std::string(64, 'x'));  // no container ends here
  multi.AddClip(test::SampleInfo("Yard"), out.Position());
  ASSERT_TRUE(multi.Finish());
  ASSERT_TRUE(out.Close());
  const auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.CheckedSources, 1);
  EXPECT_EQ(report.FileStatus, kFileAuthenticated);
  EXPECT_FALSE(report.Successful());
  ASSERT_EQ(report.UnreadableContainers.size(), 1u);
  EXPECT_EQ(report.Messages, std::vector<std::string>{"Clip 1 cannot be read: no container magic"});
}

// The frames are checked from the reads of the one pass over the file: a
// frame split between two reads, one longer than a read, a stored checksum
// split between two reads, and an index whose frames overlap (damage), which
// is checked frame by frame. One changed byte in a frame or in its stored
// checksum names that frame.
TEST_F(Authenticate, FramesAcrossReadsAndOverlappingFramesAreChecked) {
  constexpr std::int64_t kRead = 4 << 20;  // the pass's read size
  for (const bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "overlapping frames" : "frames in file order");
    TFileOutput out;
    ASSERT_TRUE(out.Create(path_));
    TContainerWriter w(out, false);
    const TDateTime start = test::At(10, 0, 0);
    const auto stamp = [&](int i) { return start + MillisecondsToDays(40.0 * i); };
    std::vector<std::int64_t> offsets, sizes;
    const auto add = [&](std::int64_t size) {
      const int i = static_cast<int>(offsets.size());
      offsets.push_back(w.AddFrame(2, i == 0 ? 1 : 3, stamp(i), test::FrameBytes(i, static_cast<int>(size))));
      sizes.push_back(size);
    };
    add(3 << 20);                        // within the first read
    add(3 << 19);                        // across the first boundary
    add((5 << 20) + 3);                  // longer than a read, across the second
    add(3 * kRead - 2 - out.Position()); // its checksum across the third
    add(1000);
    std::int32_t entries = static_cast<std::int32_t>(offsets.size());
    if (overlap) {
      TFrameEntry again = w.Frames()[1];  // a second entry for frame 1's bytes
      again.Stamp = stamp(entries);
      w.AddFrameEntry(again);
      ++entries;
    }
    w.AddClipOver(0, entries, stamp(entries - 1));
    w.AddHeader(2, std::string(40, 'H'));
    w.AddDvrInfo(test::SampleInfo());
    ASSERT_TRUE(w.Finish());
    ASSERT_TRUE(out.Close());
    ASSERT_TRUE(ReadWholeFile(path_, content_));
    ASSERT_EQ(offsets[3] + sizes[3] + 2, 3 * kRead);

    EXPECT_EQ(AuthenticateFile(path_).Result, kAuthenticationSuccessful);
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      for (const std::int64_t at : {offsets[k], offsets[k] + sizes[k] - 1, offsets[k] + sizes[k] + 3}) {
        SCOPED_TRACE("frame " + std::to_string(k) + ", byte " + std::to_string(at));
        Flip(at);
        const auto report = AuthenticateFile(path_);
        EXPECT_EQ(report.CorruptFrames, std::vector<std::int64_t>{offsets[k]});
        EXPECT_EQ(report.FileStatus, kFileError);
        Restore(at);
      }
    }
  }
}

TEST_F(Authenticate, MultiClipFileWithoutClipsHasNothingToAuthenticate) {
  WriteMulti(0);
  const auto report = AuthenticateFile(path_);
  EXPECT_EQ(report.FrameStatus, kNoFrameAuthentication);
  EXPECT_EQ(report.FileStatus, kFileAuthenticated);
  EXPECT_EQ(report.Result, kNoFilesToAuthenticate);
}

}  // namespace
}  // namespace ospry
