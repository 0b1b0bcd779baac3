#pragma once
// TWaveStream: plays blocks of PCM audio on the default PulseAudio output.
//
// Each block written is copied into one of a ring of 32 block buffers and
// queued one write late: a write hands the block of the write before it to
// the server, so the newest block always waits for the next write.
// Playback starts once one block and 120 ms more are queued (the server's
// prebuffer, sized by the first block after Open), so blocks longer than the
// margin do not leave gaps between them, and a player that wakes late on a
// loaded machine (blocks come when their time is due) does not either: with
// 40 ms, two busy processes on two cores made most runs drop out. It is less
// than the four pictures the pictures wait for. Close plays out what was queued (the
// block still held back is not played), then closes; CloseNow drops what is
// queued and returns at once. PlayedMs reports the server's play position,
// interpolated between its reports, which paces the pictures while sound
// plays. The block buffers live as long as the stream and only grow when a
// block of another size arrives, so steady-state writes allocate nothing
// here; the server keeps its own copy of each queued block, so a buffer can be
// refilled at once.
//
// Failures: Open reports false when no server can be reached (within a few
// seconds) or the server refuses the format; later writes are then ignored.
// Results of queueing a block are not checked. Nothing throws.
//
// Threading: every operation may be called from any thread; Lock serialises
// them (a render throttle calls Write and Open under its audio lock, which
// comes first). PlayedMs takes only the event loop's lock, never Lock, so it
// answers at once while another thread opens or drains. Each open connection
// runs one PulseAudio event thread ("ospry-pulse"); its callbacks only wake
// the waiting caller and never take Lock.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WaveOut.h"

namespace ospry {

class TPulseConnection;

class TWaveStream : public IWaveOutput {
public:
  static constexpr int kBlockCount = 32;

  // server names the PulseAudio server ("unix:/path/native"); empty means the
  // user's default server.
  explicit TWaveStream(std::string server = {});
  ~TWaveStream() override;  // Close
  TWaveStream(const TWaveStream&) = delete;
  TWaveStream& operator=(const TWaveStream&) = delete;

  // Closes first when open; then opens a playback stream for format (8-bit
  // unsigned or 16-bit signed little-endian PCM, 1 to 32 channels). False when
  // the server is missing or refuses the format.
  bool Open(const TWaveFormat& format) override;
  // Copies size bytes into the current block and queues the previous one.
  // Ignored while closed, for a null pointer or when size <= 0.
  void Write(const std::uint8_t* samples, std::int32_t size) override;
  // Plays out the queued blocks (not the held-back one), then closes.
  void Close() override;
  // Drops the queued blocks (the server's and the held-back one) and closes
  // without waiting.
  void CloseNow() override;
  bool IsOpen() const override;
  // Milliseconds of sound played since Open (the server's position, between
  // its reports interpolated), and whether it is playing now.
  bool PlayedMs(double& playedMs, bool& playing) override;
  // Times the output ran dry since the last Open (sound drop-outs).
  int Underflows() const;

private:
  void CloseLocked();

  const std::string server_;
  mutable std::mutex lock_;
  // Made with the stream, freed with it; its calls are guarded by lock_
  // except PlayedMs.
  const std::unique_ptr<TPulseConnection> connection_;
  bool opened_ = false;                           // guarded by lock_
  std::array<std::vector<std::uint8_t>, kBlockCount> buffers_;  // guarded by lock_
  int current_ = 0;                               // guarded by lock_
  int previous_ = 0;                              // guarded by lock_
  bool firstBlock_ = true;                        // guarded by lock_
};

// Makes wave streams on the default server for the playback engine.
TWaveOutputFactory MakeWaveStreamFactory();

}  // namespace ospry
