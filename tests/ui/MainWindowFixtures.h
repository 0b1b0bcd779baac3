#pragma once
// What the main-window tests share: media encoded at test time and packed by
// ospry-pack in a private folder, a shown main window with nothing opened from
// the command line, and waiting on the event loop. OSPRY_PACK_TOOL is the
// packer's path, defined by the build for the files that include this.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "platform/Files.h"
#include "tools/writer/media/MediaWriter.h"
#include "viewer/ui/F_Main.h"

namespace ospry::test {

// Runs the event loop until done() is true; false when timeoutMs passed first.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 8000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(20);
  }
  return true;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Media and packages in a private folder of their own, removed with it.
class TFixtures {
public:
  explicit TFixtures(const std::string& prefix) {
    std::string pattern = TempFolder() + prefix + "-XXXXXX";
    folder_ = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
  }
  ~TFixtures() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TFixtures(const TFixtures&) = delete;
  TFixtures& operator=(const TFixtures&) = delete;

  std::string Path(const std::string& name) const { return folder_ + name; }

  // A moving test pattern in MPEG-4 part 2, 176 x 144, a key frame every ten.
  std::string Media(const std::string& name, int frames, const std::string& format = "matroska") {
    media::TVideoSettings video;
    video.Codec = media::TVideoCodec::Mpeg4;
    video.Width = 176;
    video.Height = 144;
    video.Frames = frames;
    video.GopSize = 10;
    std::string error;
    const std::string path = Path(name);
    EXPECT_TRUE(media::WriteMediaFile(path, format, &video, nullptr, &error)) << error;
    return path;
  }

  // Packs the inputs with ospry-pack and the given options; the package's path.
  std::string Pack(const std::vector<std::string>& inputs, const std::string& options, const std::string& name) {
    std::string command = Quote(OSPRY_PACK_TOOL) + " --launcher /bin/true " + options;
    for (const std::string& input : inputs) command += " " + Quote(input);
    const std::string output = Path(name);
    command += " -o " + Quote(output) + " 2>&1";
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[1024];
    std::size_t count = 0;
    while (pipe && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, count);
    const int status = pipe ? ::pclose(pipe) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << text;
    return output;
  }

private:
  std::string folder_;
};

// One main window, shown, quiet, without sound and with nothing opened from
// the command line.
class TShownMainWindowTest : public ::testing::Test {
protected:
  TShownMainWindowTest() : window(Options()) {
    window.SetQuietMessages(true);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  static TMainWindowOptions Options() {
    TMainWindowOptions options;
    options.OpenFromCommandLine = false;
    options.Sound = false;
    return options;
  }

  TFMain window;
};

}  // namespace ospry::test
