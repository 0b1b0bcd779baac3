#pragma once
// Where FFmpeg's own messages go. FFmpeg writes them to the terminal by
// default, one line per damaged packet ("No start code is found", ...); the
// programs send them to the log manager instead (category DEBUG: errors at
// level 0, warnings at 1, information at 2; FFmpeg's verbose and debug
// chatter is dropped), and show them raw only when the user asks.
//
// Threading: FFmpeg calls the handler on whatever thread logs (player,
// decoding and FFmpeg's own threads); it only formats the line and hands it
// to the log manager, whose lock is taken last and alone. Set the route once
// at program start, before any FFmpeg call.
namespace ospry {

enum class TFfmpegLogRoute {
  LogManager,  // into the program's log manager
  Terminal,    // FFmpeg's own handler: standard error
};

void RouteFfmpegLog(TFfmpegLogRoute route);

}  // namespace ospry
