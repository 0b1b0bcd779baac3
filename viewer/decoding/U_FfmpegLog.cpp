#include "viewer/decoding/U_FfmpegLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "viewer/logging/U_LogManager.h"

namespace ospry {

namespace {

void ToLogManager(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_INFO) return;
  char line[1024];
  static thread_local int prefix = 1;  // whether the next line starts anew (partial lines continue)
  const int written = av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
  if (written < 0) return;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  const int ourLevel = level <= AV_LOG_ERROR ? 0 : level <= AV_LOG_WARNING ? 1 : 2;
  try {
    LogMessage("FFmpeg: " + text, TLogType::Debug, ourLevel);
  } catch (...) {
    // A message that cannot be logged is lost; decoding goes on.
  }
}

}  // namespace

void RouteFfmpegLog(TFfmpegLogRoute route) {
  av_log_set_callback(route == TFfmpegLogRoute::Terminal ? av_log_default_callback : ToLogManager);
}

}  // namespace ospry
