// The authentication, video information and About dialogs over real files:
// a package (launcher bytes, then a clip container), multi-clip files in both
// play modes, MPEG files with and without a trailing checksum, a raw vendor
// file, and nothing open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "../container/ContainerTestUtil.h"
#include "UiTestApp.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/media/MediaWriter.h"
#include "tools/writer/vendor/VendorMedia.h"
#include "tools/writer/vendor/VendorWriter.h"
#include "viewer/container/U_Authenticate.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_Crc.h"
#include "viewer/container/U_LittleEndian.h"
#include "viewer/sources/U_FileSource.h"
#include "viewer/sources/U_MpegFile.h"
#include "viewer/sources/U_VendorFile.h"
#include "viewer/ui/F_About.h"
#include "viewer/ui/F_Authenticate.h"
#include "viewer/ui/F_VideoInfo.h"
#include "viewer/ui/U_SourceAuthentication.h"

namespace ospry {
namespace {

using writer::TContainerWriter;
using writer::TFileOutput;
using writer::TMultiClipWriter;

// Returns the label's text as UTF-8 so the tests can compare it with plain string literals and
// constants.
std::string Text(const QLabel* label) { return label->text().toStdString(); }

// What the open file gives the dialogs: the splitter (multi-clip files) and
// the sources, as the main window holds them.
struct TOpenFile {
  // Set only when the clip splitter accepted the file; otherwise it stays null and the dialogs are
  // given nullptr, as for a package or an MPEG file.
  std::unique_ptr<TClipSplitter> Splitter;
  // Owns the sources; the pointers handed out by Sources() stay valid only while this object
  // lives, so each test keeps it alive for as long as a dialog uses it.
  std::vector<std::unique_ptr<IQuernBasicSource>> Owned;
  // Non-owning list in the same order as Owned, so entry i is the source with index i.
  IQuernBasicSources Sources() const {
    IQuernBasicSources list;
    for (const auto& s : Owned) list.push_back(s.get());
    return list;
  }
};

class Dialogs : public ::testing::Test {
protected:
  // Pins the separators that the expected date and time texts below rely on ("2026/03/14
  // 10:00:00"); TearDown sets them back with zeros so later tests are not affected.
  void SetUp() override {
    test::UiApp();
    OverrideSeparators('/', ':');
  }
  void TearDown() override { OverrideSeparators(0, 0); }

  // A package: launcher bytes, then a container of 6 frames in 2 clips.
  std::string WritePackage(bool withRecorder = true) {
    // The file name depends on withRecorder, so both variants can be written into the same folder.
    const std::string path = dir_.File(withRecorder ? "package.bin" : "norecord.bin");
    TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    // 300 bytes in front of the container; every offset AddFrame returns lies beyond them, which
    // is why frameOffsets_ holds file offsets and not container offsets.
    out.Write(test::FrameBytes(99, 300));
    TContainerWriter w(out, false);
    // Frame i is stamped 10:00:00 plus 40·i ms; frames 0 and 3 get kind 1, the others kind 3.
    // Offsets are appended on every call, so when a test writes two packages the first six entries
    // stay valid for both, because both hold the same bytes.
    for (int i = 0; i < 6; ++i)
      frameOffsets_.push_back(w.AddFrame(2, i % 3 == 0 ? 1 : 3, test::At(10, 0, 0) + MillisecondsToDays(40.0 * i),
                                         test::FrameBytes(i, 60)));
    // Two clips of three frames (0–2 and 3–5), each ending at the stamp of its last frame.
    w.AddClipOver(0, 3, w.Frames()[2].Stamp);
    w.AddClipOver(3, 3, w.Frames()[5].Stamp);
    w.AddHeader(2, std::string(40, 'H'));
    // Without the recorder record the information dialog falls back to "N/A" for the recorder,
    // channel and user.
    if (withRecorder) w.AddDvrInfo(test::SampleInfo());
    w.SetDescription("Gate camera");
    EXPECT_TRUE(w.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }
  std::string WriteMulti(std::uint8_t mode, int clips) {
    // The name carries the mode and the clip count, e.g. "multi1-3.bin", so different layouts
    // written in one test do not overwrite each other.
    const std::string path = dir_.File("multi" + std::to_string(mode) + "-" + std::to_string(clips) + ".bin");
    TFileOutput out;
    EXPECT_TRUE(out.Create(path));
    TMultiClipWriter multi(out);
    for (int i = 0; i < clips; ++i) {
      TContainerWriter w(out, false);
      TDvrInfo info = test::SampleInfo("Cam " + std::to_string(i + 1));
      // Clip i starts at 11:i:00 and holds four frames 40 ms apart, with only the first of kind 1.
      for (int f = 0; f < 4; ++f)
        w.AddFrame(2, f == 0 ? 1 : 3, test::At(11, i, 0) + MillisecondsToDays(40.0 * f), test::FrameBytes(f, 40));
      w.AddClipOver(0, 4, w.Frames().back().Stamp);
      // The recorded start equals the first frame's stamp; the clip list shows it, e.g. "2. Cam 2
      // - 11:01:00" for i = 1.
      info.StartTime = test::At(11, i, 0);
      w.AddDvrInfo(info);
      EXPECT_TRUE(w.Finish());
      // Registered after Finish, so out.Position() is the end of the container just written.
      multi.AddClip(info, out.Position());
    }
    multi.SetMode(mode);
    multi.SetDescription("Car park, all cameras");
    EXPECT_TRUE(multi.Finish());
    EXPECT_TRUE(out.Close());
    return path;
  }
  std::string WriteMpeg(bool trailingChecksum) {
    const std::string path = dir_.File(trailingChecksum ? "signed.mpg" : "plain.mpg");
    media::TVideoSettings video;
    video.Codec = media::TVideoCodec::Mpeg4;
    video.Width = 64;
    video.Height = 48;
    video.Frames = 10;
    std::string error;
    EXPECT_TRUE(media::WriteMediaFile(path, "mpeg", &video, nullptr, &error)) << error;
    // Appends a marker string and then a 4-byte little-endian TCrc checksum taken over every byte
    // before it, marker included, and writes the whole file back.
    if (trailingChecksum) {
      std::string bytes;
      EXPECT_TRUE(ReadWholeFile(path, bytes));
      bytes += "LUMENTAR";
      std::uint8_t crc[4];
      le::PutU32(crc, TCrc::CalcString(bytes));
      bytes.append(reinterpret_cast<const char*>(crc), 4);
      EXPECT_TRUE(WriteWholeFile(path, bytes.data(), static_cast<std::int64_t>(bytes.size())));
    }
    return path;
  }

  // Builds sources the way the main window does: when the splitter accepts the file, one
  // TFileSource per clip, all reading the splitter's file and each bounded by its clip's end
  // position; otherwise a single source over the path. The test folder is passed as the folder for
  // private files.
  TOpenFile OpenClipFile(const std::string& path) {
    TOpenFile file;
    auto splitter = std::make_unique<TClipSplitter>(path, false, dir_.Path());
    if (splitter->Valid()) {
      for (std::size_t i = 0; i < splitter->Clips().size(); ++i)
        file.Owned.push_back(std::make_unique<TFileSource>(static_cast<std::int32_t>(i), splitter->File(),
                                                           splitter->Clips()[i].EndPosition, dir_.Path()));
      // Moved in only after the sources are built from splitter->File(); keeping it in the same
      // object keeps that file around for the sources.
      file.Splitter = std::move(splitter);
    } else {
      file.Owned.push_back(std::make_unique<TFileSource>(0, path, dir_.Path()));
    }
    return file;
  }

  // Changes one byte of a file in place.
  void Flip(const std::string& path, std::int64_t position) {
    // Flipping the lowest bit always changes the byte. The second fseeko is needed because C
    // streams require a positioning call between a read and a following write.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::fseeko(f, position, SEEK_SET), 0);
    const int byte = std::fgetc(f);
    ASSERT_EQ(::fseeko(f, position, SEEK_SET), 0);
    std::fputc(byte ^ 0x01, f);
    ASSERT_EQ(std::fclose(f), 0);
  }

  // Shows the dialog, lets its run finish and returns it.
  std::unique_ptr<TFAuthenticate> RunDialog(const TOpenFile& file) {
    // The dialog reads the file through the raw pointers in file, so the caller must keep file
    // alive while the returned dialog is in use.
    auto dialog = std::make_unique<TFAuthenticate>();
    dialog->Setup(file.Splitter.get(), file.Sources());
    dialog->show();
    // Waits until the run has produced at least one part, its worker has stopped, the button has
    // turned from Cancel to OK and the progress label shows the final result instead of a progress
    // text.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return dialog->Result().Parts > 0 && !dialog->IsRunning() &&
                                                      dialog->btn_done->text() == "OK" &&
                                                      !dialog->lb_progress->text().contains("progress"); }));
    return dialog;
  }

  test::TTempDir dir_;
  std::vector<std::int64_t> frameOffsets_;
};

TEST_F(Dialogs, AuthenticationTexts) {
  struct TCase {
    const char* name;
    std::function<TOpenFile()> open;
    const char* frames;
    const char* file;
    const char* result;
  };
  // Each case opens its file lazily, so the files are written only when the case runs, and names
  // the frame, file and overall texts the dialog must show.
  const std::vector<TCase> cases = {
      {"package", [&] { return OpenClipFile(WritePackage()); }, kFramesAuthenticated, kFileAuthenticated,
       kAuthenticationSuccessful},
      {"play list", [&] { return OpenClipFile(WriteMulti(kModePlayList, 3)); }, kFramesAuthenticated,
       kFileAuthenticated, kAuthenticationSuccessful},
      {"sync play", [&] { return OpenClipFile(WriteMulti(kModeSyncPlay, 2)); }, kFramesAuthenticated,
       kFileAuthenticated, kAuthenticationSuccessful},
      {"MPEG file",
       [&] {
         TOpenFile f;
         f.Owned.push_back(std::make_unique<TMpegFile>(0, WriteMpeg(false)));
         return f;
       },
       kNoFrameAuthentication, kNoFileAuthentication, kNoFilesToAuthenticate},
      {"MPEG file with checksum",
       [&] {
         TOpenFile f;
         f.Owned.push_back(std::make_unique<TMpegFile>(0, WriteMpeg(true)));
         return f;
       },
       kNoFrameAuthentication, kFileAuthenticated, kAuthenticationSuccessful},
      // Nothing open: the file step must not look at a first source.
      {"nothing open", [] { return TOpenFile{}; }, kNoFrameAuthentication, kNoFileAuthentication,
       kNoFilesToAuthenticate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept for the whole iteration because the dialog holds pointers into its sources.
    const TOpenFile file = c.open();
    auto dialog = RunDialog(file);
    EXPECT_EQ(Text(dialog->lb_framestatus), c.frames);
    EXPECT_EQ(Text(dialog->lb_fileStatus), c.file);
    EXPECT_EQ(Text(dialog->lb_progress), c.result);
    // A finished run always leaves the progress bar full, whatever the outcome.
    EXPECT_EQ(dialog->ps_status->value(), dialog->ps_status->maximum());
    EXPECT_EQ(dialog->windowTitle(), "Authentication");
  }
}

TEST_F(Dialogs, AuthenticationNamesTheCorruptFrame) {
  const std::string path = WritePackage();
  // Changes a byte five bytes into frame 4, which belongs to the second clip; the dialog must name
  // that frame by its offset in the file.
  Flip(path, frameOffsets_[4] + 5);
  auto dialog = RunDialog(OpenClipFile(path));
  EXPECT_EQ(Text(dialog->lb_framestatus), kFrameError);
  EXPECT_EQ(Text(dialog->lb_fileStatus), kFileError);
  EXPECT_EQ(Text(dialog->lb_progress),
            "Frame at " + std::to_string(frameOffsets_[4]) + " corrupted\r\nFile corrupted");
}

// The checksum is taken through the handle the sources read. A file replaced
// under the same name after opening does not change what was checked (it is
// not the file that plays), and a file that can no longer be read in full is
// a file error, never an authenticated one.
TEST_F(Dialogs, AuthenticationReadsTheOpenFile) {
  // On POSIX, renaming another file over the path replaces only the directory entry; the sources'
  // open handle still reads the original package, so the check still succeeds.
  const std::string path = WritePackage();
  const TOpenFile file = OpenClipFile(path);
  const std::string other = dir_.File("other.bin");
  const std::string junk = test::FrameBytes(3, 500);
  ASSERT_TRUE(WriteWholeFile(other, junk.data(), static_cast<std::int64_t>(junk.size())));
  ASSERT_TRUE(RenameFile(other, path));
  auto result = AuthenticateSources(nullptr, file.Sources());
  EXPECT_EQ(result.FileStatus, kFileAuthenticated);
  EXPECT_EQ(result.Result, kAuthenticationSuccessful);

  // The package itself shrinks under the open handle.
  const TOpenFile shrinking = OpenClipFile(WritePackage());
  ASSERT_EQ(::truncate(dir_.File("package.bin").c_str(), frameOffsets_[3]), 0);
  result = AuthenticateSources(nullptr, shrinking.Sources());
  EXPECT_EQ(result.FrameStatus, kFrameError);
  EXPECT_EQ(result.FileStatus, kFileError);
}

// A multi-clip file whose clip table is empty still reports its file
// comparison instead of "No files to authenticate".
TEST_F(Dialogs, AuthenticationOfAClipLessMultiClipFile) {
  // A play list with zero clips; when the splitter rejects such a file the test is skipped instead
  // of failing.
  const std::string path = WriteMulti(kModePlayList, 0);
  TClipSplitter splitter(path, false, dir_.Path());
  if (!splitter.Valid()) GTEST_SKIP() << "the splitter does not take a file without clips: " << splitter.Error();
  // No sources at all: only the splitter's own file comparison has anything to report.
  const auto result = AuthenticateSources(&splitter, {});
  EXPECT_EQ(result.FrameStatus, kNoFrameAuthentication);
  EXPECT_EQ(result.FileStatus, kFileAuthenticated);
  EXPECT_EQ(result.Result, kAuthenticationSuccessful);
  // One character of the trailer's description.
  Flip(path, FileSize(path) - kMultiClipTrailerBytes + kMultiClipDescriptionAt + 1);
  TClipSplitter changed(path, false, dir_.Path());
  const auto bad = AuthenticateSources(&changed, {});
  EXPECT_EQ(bad.FileStatus, kFileError);
  EXPECT_EQ(bad.Result, kFileCorrupted);
}

// A source whose check waits for the test, to hold a run open.
class THeldSource final : public IQuernBasicSource {
public:
  THeldSource() : IQuernBasicSource(0, "held") {}
  bool CanAuthenticate() override { return true; }
  bool GetClipInfo(std::string&, std::string&, TDateTime&, TDateTime&) override { return false; }
  TDateTime GetPosition() override { return kNoTime; }
  // Blocks inside the check until Release, so the test decides when the run may go on; one
  // condition variable signals both "entered" to the test and "released" to the worker.
  bool VerifyFrames(TFrameError&) override {
    std::unique_lock lock(mutex_);
    ++calls_;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return true;
  }
  bool Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  int Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool entered_ = false;
  bool released_ = false;
};

// Cancel during a run: the dialog stays until the run has ended and its
// worker is joined, then closes; the window stays responsive meanwhile.
TEST_F(Dialogs, AuthenticationCancelWaitsForTheRun) {
  THeldSource held;
  TFAuthenticate dialog;
  // The same source is given twice: if the cancel were ignored, the second check would raise Calls
  // to 2.
  dialog.Setup(nullptr, {&held, &held});
  bool ended = false;
  QObject::connect(&dialog, &TFAuthenticate::runEnded, [&] { ended = true; });
  dialog.show();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return held.Entered(); }));
  EXPECT_TRUE(dialog.IsRunning());
  EXPECT_EQ(dialog.btn_done->text(), "Cancel");
  dialog.btn_done->click();
  // Pumps events for about 100 ms with a condition that never holds, giving the dialog a chance to
  // close too early.
  test::ProcessEventsUntil([] { return false; }, 100);
  EXPECT_TRUE(dialog.isVisible()) << "closed before the run ended";
  held.Release();
  // Only after Release can the worker finish; runEnded must fire and the dialog must then hide
  // itself.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return ended && !dialog.isVisible(); }));
  EXPECT_TRUE(dialog.Result().Cancelled);
  EXPECT_EQ(held.Calls(), 1) << "the second source was checked after the cancel";
}

TEST_F(Dialogs, AuthenticationDestroyedDuringARunJoinsItsWorker) {
  THeldSource held;
  auto dialog = std::make_unique<TFAuthenticate>();
  dialog->Setup(nullptr, {&held});
  // Starts the run without showing the dialog, so only the destructor ends it.
  dialog->StartRun();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return held.Entered(); }));
  // Releases the source after 50 ms, while the destructor is already waiting to join; without it
  // the join would never return.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.Release();
  });
  dialog.reset();  // joins; queued steps to the gone dialog are dropped
  release.join();
  // Lets any events queued during the teardown be delivered, with no dialog left to receive them.
  test::ProcessEventsUntil([] { return false; }, 50);
}

struct TInfoTexts {
  std::string location, mode, description;
  std::vector<std::string> lines;
  std::string dvr, channel, user, start, end, clipDescription;
};

TInfoTexts Texts(const TFVideoInfo& d) {
  // Fields are filled in the order TInfoTexts declares them; lines starts empty and is filled from
  // the clip list below.
  TInfoTexts t{d.FileLocation().toStdString(), Text(d.lb_type2), Text(d.lb_description2), {},
               Text(d.lb_source2),             Text(d.lb_channel2), Text(d.lb_user2),    Text(d.lb_start2),
               Text(d.lb_end2),                Text(d.lb_clipDescription2)};
  for (int i = 0; i < d.lb_clips->count(); ++i) t.lines.push_back(d.lb_clips->item(i)->text().toStdString());
  return t;
}

TEST_F(Dialogs, VideoInformationOfAPackage) {
  const std::string path = WritePackage();
  const TOpenFile file = OpenClipFile(path);
  TFVideoInfo dialog;
  dialog.Setup(file.Splitter.get(), file.Sources());
  const TInfoTexts t = Texts(dialog);
  EXPECT_EQ(dialog.windowTitle(), "Video Information");
  EXPECT_EQ(t.location, path);
  EXPECT_EQ(dialog.lb_fileloc->toolTip().toStdString(), path);
  EXPECT_EQ(t.mode, "Single clip file");
  EXPECT_EQ(t.description, "Single clip file");
  EXPECT_EQ(t.lines, std::vector<std::string>{"1. Gate - 10:00:00"});
  EXPECT_EQ(t.dvr, "Yard recorder");
  EXPECT_EQ(t.channel, "Gate");
  EXPECT_EQ(t.user, "operator");
  EXPECT_EQ(t.start, "2026/03/14 10:00:00");
  EXPECT_EQ(t.end, "2026/03/14 10:01:00");
  EXPECT_EQ(t.clipDescription, "Gate camera");
}

TEST_F(Dialogs, VideoInformationOfMultiClipFiles) {
  for (std::uint8_t mode : {kModePlayList, kModeSyncPlay}) {
    SCOPED_TRACE(int(mode));
    const TOpenFile file = OpenClipFile(WriteMulti(mode, 3));
    TFVideoInfo dialog;
    dialog.Setup(file.Splitter.get(), file.Sources());
    TInfoTexts t = Texts(dialog);
    EXPECT_EQ(t.mode, mode == kModeSyncPlay ? "Sync play" : "Play list");
    EXPECT_EQ(t.description, "Car park, all cameras");
    EXPECT_EQ(t.lines, (std::vector<std::string>{"1. Cam 1 - 11:00:00", "2. Cam 2 - 11:01:00", "3. Cam 3 - 11:02:00"}));
    EXPECT_EQ(t.channel, "Cam 1");
    // Choosing the third row makes the detail labels show that clip's recorder record.
    dialog.lb_clips->setCurrentRow(2);
    t = Texts(dialog);
    EXPECT_EQ(t.channel, "Cam 3");
    EXPECT_EQ(t.start, "2026/03/14 11:02:00");
  }
}

TEST_F(Dialogs, VideoInformationOfOtherFiles) {
  {
    SCOPED_TRACE("nothing open");
    TFVideoInfo dialog;
    dialog.Setup(nullptr, {});
    const TInfoTexts t = Texts(dialog);
    // With nothing open every detail text reads "N/A".
    for (const std::string& value : {t.location, t.mode, t.description, t.dvr, t.channel, t.user, t.start, t.end,
                                     t.clipDescription})
      EXPECT_EQ(value, "N/A");
    EXPECT_TRUE(t.lines.empty());
    // Index 0 with no sources must return without reading anything.
    dialog.ShowDetails(0);  // no source: nothing to read
  }
  {
    SCOPED_TRACE("container without a recorder record");
    const TOpenFile file = OpenClipFile(WritePackage(false));
    TFVideoInfo dialog;
    dialog.Setup(nullptr, file.Sources());
    const TInfoTexts t = Texts(dialog);
    EXPECT_EQ(t.dvr, "N/A");
    EXPECT_EQ(t.channel, "N/A");
    EXPECT_EQ(t.user, "N/A");
    EXPECT_EQ(t.clipDescription, "Gate camera");
  }
  {
    SCOPED_TRACE("MPEG file");
    TOpenFile file;
    file.Owned.push_back(std::make_unique<TMpegFile>(0, WriteMpeg(false)));
    TFVideoInfo dialog;
    dialog.Setup(nullptr, file.Sources());
    const TInfoTexts t = Texts(dialog);
    EXPECT_EQ(t.mode, "Single clip file");
    EXPECT_EQ(t.dvr, "N/A");
    EXPECT_EQ(t.clipDescription, "Raw mpeg file");
    ASSERT_EQ(t.lines.size(), 1u);
  }
  {
    SCOPED_TRACE("raw vendor file");
    writer::TVendorMediaOptions options;
    const std::string path = dir_.File("camera.vnd");
    ASSERT_TRUE(writer::WriteRawVendorFile(path, writer::MakeVendorStream(options)));
    TOpenFile file;
    auto vendor = std::make_unique<TVendorFile>(0, path);
    // The source is opened explicitly before it is handed to the dialog.
    vendor->OpenFile(path);
    file.Owned.push_back(std::move(vendor));
    TFVideoInfo dialog;
    dialog.Setup(nullptr, file.Sources());
    const TInfoTexts t = Texts(dialog);
    ASSERT_EQ(t.lines.size(), 1u);
    // rfind with position 0 tests for a prefix: the line starts with "1. " followed by an empty
    // name and " - ".
    EXPECT_EQ(t.lines[0].rfind("1.  - ", 0), 0u) << t.lines[0];
    EXPECT_EQ(t.dvr, "N/A");
    EXPECT_EQ(t.channel, "N/A");
    EXPECT_EQ(t.user, "N/A");
    EXPECT_EQ(t.clipDescription, "Raw vendor file");
  }
}

TEST_F(Dialogs, AboutTexts) {
  TFAbout about;
  EXPECT_EQ(about.windowTitle(), "About Ospry");
  EXPECT_EQ(Text(about.lb_title), "Ospry DVR Video Player");
  EXPECT_EQ(Text(about.lb_version), "Version:");
  EXPECT_EQ(Text(about.lb_version2), "1.0.0");
  EXPECT_EQ(about.btn_ok->text(), "OK");
  // The About window has a fixed size and a title font of 21 pixels.
  EXPECT_EQ(about.size(), QSize(342, 218));
  EXPECT_EQ(about.lb_title->font().pixelSize(), 21);
}

}  // namespace
}  // namespace ospry
