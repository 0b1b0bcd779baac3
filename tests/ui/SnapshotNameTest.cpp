// Snapshot names and files, and the help document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTest>

#include <cstdlib>

#include "../container/ContainerTestUtil.h"
#include "UiTestApp.h"
#include "platform/Files.h"
#include "viewer/render/U_SnapshotName.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/render/DrawYUV_New.h"
#include "viewer/ui/U_HelpDocument.h"
#include "viewer/ui/U_Snapshot.h"

namespace ospry {
namespace {

TEST(SnapshotName, ProposedNames) {
  OverrideSeparators('.', ',');  // the pattern holds neither "/" nor ":"
  const TDateTime stamp = EncodeDateTime({2009, 3, 2, 14, 5, 9, 250});
  struct TCase {
    std::string channel;
    std::string name;
  };
  const TCase cases[] = {
      // Minutes, not the month, between hour and seconds.
      {"Cam 1", "Cam 1[2009-03-02][14.05.09.250].bmp"},
      {"", "[2009-03-02][14.05.09.250].bmp"},
      // Names from the file cannot reach another folder or hide the file.
      {"../../etc/x", "___.._etc_x[2009-03-02][14.05.09.250].bmp"},
      {"..", "__[2009-03-02][14.05.09.250].bmp"},
      {"Gate\\Yard\n", "Gate_Yard_[2009-03-02][14.05.09.250].bmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(SnapshotFileName(c.channel, stamp), c.name) << c.channel;
  EXPECT_EQ(SafeFileNamePart(std::string(300, 'a')).size(), 200u);
  OverrideSeparators(0, 0);
}

// With a folder kept, the same picture twice gives two files: uniqueness is
// decided in the folder the file goes to, and the name is taken exclusively.
TEST(SnapshotName, WritesNeverReplace) {
  test::TTempDir dir;
  const std::vector<std::uint8_t> first = {1, 2, 3}, second = {4, 5};
  const std::string a = WriteUniqueFile(dir.Path(), "Cam[x].bmp", first);
  const std::string b = WriteUniqueFile(dir.Path(), "Cam[x].bmp", second);
  EXPECT_EQ(a, dir.File("Cam[x].bmp"));
  EXPECT_EQ(b, dir.File("Cam[x](0).bmp"));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(a, bytes));
  EXPECT_EQ(bytes, "\x01\x02\x03");
  EXPECT_EQ(WriteUniqueFile(dir.File("missing"), "Cam.bmp", first), "");

  // The user's own choice replaces, but only once the new bytes are complete.
  EXPECT_TRUE(WriteReplacingFile(a, second));
  ASSERT_TRUE(ReadWholeFile(a, bytes));
  EXPECT_EQ(bytes, "\x04\x05");
  EXPECT_FALSE(WriteReplacingFile(dir.File("missing/x.bmp"), first));
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.Path(), names));
  EXPECT_EQ(names.size(), 2u) << "a temporary file was left behind";
}

// A channel whose throttle shows one paused picture.
class SnapshotOfChannel : public ::testing::Test {
protected:
  void SetUp() override {
    test::UiApp();
    OverrideSeparators('/', ':');
    info_.Width = 64;
    info_.Height = 48;
    info_.DataSize = 64 * 48 * 3 / 2;
    info_.Stamp = EncodeDateTime({2026, 3, 14, 10, 7, 5, 120});
    for (int i = 0; i < info_.DataSize; ++i) picture_.push_back(static_cast<std::uint8_t>(i * 7));
  }
  void TearDown() override { OverrideSeparators(0, 0); }
  void Show() {
    throttle_.SetSpeed(0);
    throttle_.Push(info_, picture_.data());
  }
  std::string Read(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes));
    return bytes;
  }
  test::TTempDir dir_;
  TFrameInfo info_{};
  std::vector<std::uint8_t> picture_;
  TRenderThrottle throttle_{{}, {}, SystemClock(), TRenderThrottle::TThreadMode::kManualTicks};
};

TEST_F(SnapshotOfChannel, SavesThePictureOnScreen) {
  TSnapshotFolder folder;
  EXPECT_EQ(TakeSnapshot(nullptr, &throttle_, nullptr, folder, {}).Outcome, TSnapshotOutcome::kFailed)
      << "no picture yet";
  EXPECT_EQ(TakeSnapshot(nullptr, nullptr, nullptr, folder, {}).Outcome, TSnapshotOutcome::kFailed);
  Show();
  std::vector<QString> proposed;
  auto chooser = [&](QWidget*, const QString& path) {
    proposed.push_back(path);
    return QString::fromStdString(dir_.File("chosen.bmp"));
  };
  const TSnapshotResult first = TakeSnapshot(nullptr, &throttle_, nullptr, folder, chooser);
  ASSERT_EQ(first.Outcome, TSnapshotOutcome::kSaved);
  ASSERT_EQ(proposed.size(), 1u);
  EXPECT_TRUE(proposed[0].endsWith("[2026-03-14][10.07.05.120].bmp")) << proposed[0].toStdString();
  const TBitmapBytes expected = TDrawYUV::MakeBitmap(picture_.data(), 64, 48, true);
  EXPECT_EQ(Read(first.Path), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(folder.Folder, dir_.Path());

  // Kept folder: no dialog, and the same paused picture twice gives two files.
  folder.KeepFolder = true;
  const TSnapshotResult second = TakeSnapshot(nullptr, &throttle_, nullptr, folder, {});
  const TSnapshotResult third = TakeSnapshot(nullptr, &throttle_, nullptr, folder, {});
  EXPECT_EQ(second.Path, dir_.File("[2026-03-14][10.07.05.120].bmp"));
  EXPECT_EQ(third.Path, dir_.File("[2026-03-14][10.07.05.120](0).bmp"));
  EXPECT_EQ(Read(third.Path), Read(second.Path));
  EXPECT_EQ(proposed.size(), 1u);
}

TEST_F(SnapshotOfChannel, CancelAndFailure) {
  Show();
  TSnapshotFolder folder;
  folder.Folder = dir_.Path();
  auto cancel = [](QWidget*, const QString&) { return QString(); };
  EXPECT_EQ(TakeSnapshot(nullptr, &throttle_, nullptr, folder, cancel).Outcome, TSnapshotOutcome::kCancelled);
  EXPECT_EQ(folder.Folder, dir_.Path());
  // A folder that went away: the write fails, nothing is claimed.
  folder.Folder = dir_.File("gone/");
  folder.KeepFolder = true;
  EXPECT_EQ(TakeSnapshot(nullptr, &throttle_, nullptr, folder, {}).Outcome, TSnapshotOutcome::kFailed);
}

TEST(HelpDocument, WrittenPrivatelyAndOpened) {
  test::UiApp();
  std::vector<QString> opened;
  std::string path;
  {
    THelpDocument help({}, [&](const QString& p) {
      opened.push_back(p);
      return true;
    });
    QString error;
    ASSERT_TRUE(help.Open(error)) << error.toStdString();
    ASSERT_TRUE(help.Open(error)) << error.toStdString();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]);
    path = help.Path();
    EXPECT_EQ(ExtractFileName(path), "OspryHelp.rtf");
    struct stat folder {};
    ASSERT_EQ(::stat(ExtractFilePath(path).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content.rfind("{\\rtf1", 0), 0u);
    EXPECT_NE(content.find("Snapshot"), std::string::npos);
  }
  EXPECT_FALSE(FileExists(path)) << "the document outlived the run";
}

TEST(HelpDocument, FailuresAreReportedNotFatal) {
  test::UiApp();
  {
    THelpDocument help({}, [](const QString&) { return false; });
    QString error;
    EXPECT_FALSE(help.Open(error));
    EXPECT_TRUE(error.contains("No application")) << error.toStdString();
    EXPECT_TRUE(error.contains("OspryHelp.rtf"));
  }
  {
    // The desktop's opener starts and reports success whether or not an
    // application shows the document; the desktop's file types are asked
    // first. Here they know no application, and the opener must not run.
    test::TTempDir tools;
    const std::string opened = tools.File("opened");
    const std::string mime = "#!/bin/sh\nexit 0\n";
    const std::string open = "#!/bin/sh\ntouch '" + opened + "'\n";
    ASSERT_TRUE(WriteWholeFile(tools.File("xdg-mime"), mime.data(), mime.size()));
    ASSERT_TRUE(WriteWholeFile(tools.File("xdg-open"), open.data(), open.size()));
    ::chmod(tools.File("xdg-mime").c_str(), 0700);
    ::chmod(tools.File("xdg-open").c_str(), 0700);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (tools.Path() + ":" + savedPath).c_str(), 1);
    THelpDocument help;
    QString error;
    const bool shown = help.Open(error);
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(error.contains("No application")) << error.toStdString();
    QTest::qWait(200);
    EXPECT_FALSE(FileExists(opened));
  }
  {
    test::TTempDir dir;
    THelpDocument help(dir.File("no-such-folder"), [](const QString&) { return true; });
    QString error;
    EXPECT_FALSE(help.Open(error));
    EXPECT_TRUE(error.contains("Could not create")) << error.toStdString();
  }
  {
    // Something planted under the name is never opened or replaced.
    test::TTempDir dir;
    const std::string planted = dir.File("OspryHelp.rtf");
    ASSERT_TRUE(WriteWholeFile(planted, "x", 1));
    THelpDocument help(dir.Path(), [](const QString&) { return true; });
    QString error;
    EXPECT_FALSE(help.Open(error));
    std::string content;
    ASSERT_TRUE(ReadWholeFile(planted, content));
    EXPECT_EQ(content, "x");
  }
}

}  // namespace
}  // namespace ospry
