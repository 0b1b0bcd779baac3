// FFmpeg's messages routed into the log manager: errors and warnings reach
// the DEBUG log as one line each at our levels, FFmpeg's verbose chatter
// does not, and the terminal route takes FFmpeg's own handler back.
#include "viewer/decoding/U_FfmpegLog.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "tests/platform/ScratchFolder.h"
#include "viewer/logging/U_LogManager.h"

namespace ospry {
namespace {

TEST(FfmpegLog, ErrorsAndWarningsReachTheDebugLogAtOurLevels) {
  testutil::TScratchFolder folder;
  TManualClock clock(EncodeDateTime({2026, 12, 12, 9, 0, 0, 0}));
  // Level 1 admits our errors (0) and warnings (1), not information (2).
  ASSERT_TRUE(TIniFile(folder / "Logmanager.ini").WriteString("DEBUG", "logLevel", "1"));
  auto owned = std::make_unique<TLogManager>(folder.Path(), clock, TLogManager::TMode::Manual);
  TLogManager* log = owned.get();
  ASSERT_EQ(SetGlobalLogManager(std::move(owned)), nullptr);
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_DEBUG);

  RouteFfmpegLog(TFfmpegLogRoute::LogManager);
  av_log(nullptr, AV_LOG_ERROR, "No start code is found in packet %d\n", 7);
  av_log(nullptr, AV_LOG_WARNING, "concealing %d errors\r\n", 3);
  av_log(nullptr, AV_LOG_INFO, "stream info\n");
  av_log(nullptr, AV_LOG_VERBOSE, "verbose chatter\n");
  av_log(nullptr, AV_LOG_DEBUG, "debug chatter\n");
  RouteFfmpegLog(TFfmpegLogRoute::Terminal);
  av_log_set_level(AV_LOG_QUIET);
  av_log(nullptr, AV_LOG_ERROR, "after the route went back\n");
  av_log_set_level(level);

  owned = SetGlobalLogManager(nullptr);
  ASSERT_EQ(owned.get(), log);
  log->RunOnce();
  std::string written;
  ASSERT_TRUE(ReadWholeFile(folder / "Logs/2026-12-12 DEBUG.log", written));
  const std::string thread = "tid: " + std::to_string(CurrentThreadId()) + " ";
  EXPECT_EQ(written, "2026-12-12 09:00:00" + thread + "FFmpeg: No start code is found in packet 7\n" +
                         "2026-12-12 09:00:00" + thread + "FFmpeg: concealing 3 errors\n");
}

}  // namespace
}  // namespace ospry
