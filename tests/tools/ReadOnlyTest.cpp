// The tools only read the evidence they are given: every command leaves the
// bytes and the modification time of the files it reads as they were, and
// leaves nothing of its own behind (the sections it unpacked included).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../container/ContainerTestUtil.h"
#include "ClipRun.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorClip.h"
#include "tools/writer/vendor/VendorMedia.h"

namespace ospry {
namespace {

struct TFileState {
  std::string bytes;
  std::int64_t mtimeNs = -1;
  bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
  TFileState state;
  EXPECT_TRUE(ReadWholeFile(path, state.bytes)) << path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0)
    state.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return state;
}

class ReadOnly : public ::testing::Test {
protected:
  // Other bytes in front of a container carrying a section, as a package.
  std::string WritePackage() {
    const std::string path = dir_.File("package.bin");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    out.Write("launcher image bytes");
    writer::TContainerWriter w(out, false);
    test::WriteSampleClip(w, 10, 6);
    w.AddSection(2, "libVPlay.so", "not really a library");
    EXPECT_TRUE(w.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }
  std::string WriteVendorClip() {
    writer::TVendorMediaOptions options;
    options.frameCount = 10;
    options.keyInterval = 5;
    const writer::TVendorStream stream = writer::MakeVendorStream(options);
    const std::string path = dir_.File("vendor.clip");
    writer::TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    writer::TContainerWriter w(out, false);
    EXPECT_TRUE(writer::AddVendorClips(w, stream, EncodeDateTime({2026, 12, 11, 9, 0, 0, 0}), {5, 5}));
    EXPECT_TRUE(w.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }
  std::string WriteRawVendor() {
    writer::TVendorMediaOptions options;
    options.frameCount = 20;
    const std::string path = dir_.File("camera.vnd");
    EXPECT_TRUE(writer::WriteRawVendorFile(path, writer::MakeVendorStream(options)));
    return path;
  }
  std::string WriteMpeg() {
    const std::string path = dir_.File("camera.h264");
    media::TVideoSettings video;
    video.Width = 64;
    video.Height = 48;
    video.Frames = 20;
    std::string error;
    EXPECT_TRUE(media::WriteMediaFile(path, "h264", &video, nullptr, &error)) << error;
    return path;
  }
  // Entries of the test folder other than the evidence and the tool's output
  // capture: a private folder or an unpacked section left behind.
  std::vector<std::string> Leftovers(const std::vector<std::string>& evidence) const {
    std::vector<std::string> names, left;
    ListFolder(dir_.Path(), names);
    for (const std::string& name : names) {
      // The named mutexes' lock folder stays on purpose (shared by every
      // process of the user).
      bool known = name == "out.txt" || name == "err.txt" || name == "ospry-mutex";
      for (const std::string& path : evidence) known = known || dir_.File(name) == path;
      if (!known) left.push_back(name);
    }
    return left;
  }

  test::TTempDir dir_;
};

TEST_F(ReadOnly, EveryCommandLeavesTheFilesItReadsAsTheyWere) {
  const std::vector<std::string> evidence = {WritePackage(), WriteVendorClip(), WriteRawVendor(), WriteMpeg()};
  const std::string bitmap = dir_.Path() + "snapshot.bmp";
  const std::vector<std::string> commands = {"info", "verify", "snapshot -o " + bitmap, "play --seconds 1"};
  for (const std::string& path : evidence) {
    for (const std::string& command : commands) {
      SCOPED_TRACE(command + " " + path);
      const TFileState before = StateOf(path);
      const test::TRun run = test::RunClip(dir_, command + " " + path);
      EXPECT_NE(run.status, -1) << run.err;  // it ended by itself, whatever it answered
      EXPECT_TRUE(StateOf(path) == before) << "the file read was changed";
      DeleteFilePath(bitmap);
      EXPECT_EQ(Leftovers(evidence), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace ospry
