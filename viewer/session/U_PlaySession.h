#pragma once
// TPlaySession: the viewer's playback core, everything the main window
// decides that is not a widget. It opens a file (multi-clip file, clip
// container or package, raw vendor file, MPEG file, in that order), builds
// one channel per camera clip (a source, a player, a render throttle and the
// channel's slots in the decoder router), routes encoded frames to the
// decoders and decoded frames to the throttles, keeps one channel selected,
// switches play-list clips when one ends, and carries out every playback
// command: the speed ladders, pause, frame stepping, stop, synchronised play,
// sound, the frame-rate override, seeking and play-list double clicks. The
// main window, `ospry-clip play` and the tests are front ends on it.
//
// Frame back shows the pictures the throttle keeps; past them an exact seek
// to the picture before decodes its group once, and the throttle keeps that
// run-up for the next steps back. In synchronised play every channel then
// shows its latest picture at or before the selected channel's (from what
// it keeps, else by that seek, which the selected player makes for all). At
// the first picture of a clip, frame back goes on at the last picture of the
// play list's clip before.
//
// Outputs: the session knows no window system. The front end installs a
// channel output factory before opening; for each new channel it names the
// channel's render window handle, the renderers that draw into it and the
// sound output. Without a factory a channel draws nowhere and its window
// handle is a stand-in number (channel + 1). Raw vendor files are drawn by
// the vendor library through the output factories of channel 0, installed
// on the library binding before the file is opened.
//
// Events: what the widgets must show reaches them through ISessionEvents.
// Commands raise their events at once, on the main thread. What player and
// decoder threads cause (cursor time, the fit to the first picture, a
// play-list switch after a clip end) is queued: the session then calls the
// wake function, which must only post a call of DeliverEvents to the main
// thread. Only the newest cursor time of a channel is kept (one pending
// flag per channel), and what a stop, seek, close or open has made stale is
// dropped (a generation counter).
//
// Threading contract:
// - Main thread: every public operation except the ones marked otherwise;
//   ISessionEvents are called only there.
// - Player threads (one per file player, named "ospry-player"), the raw vendor
//   source's timer thread ("vendor-position") and the vendor library's
//   decoding threads run the session's frame, decoded-frame, flush,
//   group-end (a backward group complete: the throttles may show it) and
//   clip-end handlers. They never call events or widgets; they queue.
// - Render threads ("ospry-render") belong to the throttles.
// Locks, outermost first: stateLock_ (channel records' current source,
//   states, play lists, ended flags; never held while joining a thread or
//   calling an event), the player's lock, the router's frame lock, the
//   render throttle's lock, a frame buffer's lock; queueLock_ and
//   pictureLock_ are leaves. The clip-end handler runs on the player thread
//   without the player's lock and takes stateLock_, then the player's lock
//   (to switch the clip).
//
// Decoders: unless the options name a factory, each video decoder gets the
// cores divided among the channels as slice threads (one channel on two
// cores uses both for pictures coded in slices).
//
// Ownership: the session owns the splitter, every source, player, throttle
// and the decoder router (which owns the decoders). Channel records refer to
// them. CloseFile quiesces first (stream sources stopped and their timers
// joined, decoder callbacks cleared), then frees players, sources, decoders
// and throttles in that order.
//
// Error policy: commands report refusal by their result and LastError()
// ("Speed out of range", "No decoder found for handle: " and the channel);
// a file no reader accepts gives the message "Unknown file type" through
// OnMessage when the open asked for errors to be reported (followed by what
// is wrong with it for a clip file whose end is damaged: such a file is not
// tried as a raw stream). Nothing throws.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/VideoOutput.h"
#include "platform/WaveOut.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "viewer/decoding/U_FrameInfo.h"
#include "viewer/session/U_FileOpen.h"
#include "viewer/session/U_Playlist.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry {

class TClipSplitter;
class TFilePlayer;
class TRenderThrottle;
class TSyncClock;

// ---- Speeds and play states ----

inline constexpr int kSpeedCount = 16;
inline constexpr std::array<double, kSpeedCount> kSpeedTable = {-16, -8,   -4,  -2, -1, -0.75, -0.5, -0.25,
                                                                 0.25, 0.5, 0.75, 1,  2,  4,     8,    16};
inline constexpr int kNormalSpeedIndex = 11;  // speed 1.0

// The first index whose speed is at least speed; kNormalSpeedIndex above 16.
int SpeedToIndex(double speed);

// Play-state names, as the play control bar shows them.
inline constexpr const char* kStatePlay = "Play";
inline constexpr const char* kStatePaused = "Paused";
inline constexpr const char* kStateStop = "Stop";
inline constexpr const char* kStateFastForward = "Fast foward";
inline constexpr const char* kStateRewind = "Rewind";
inline constexpr const char* kStateSlowMotion = "Slow-mo";
inline constexpr const char* kStateBackPlay = "Backplay";
inline constexpr const char* kModeNameSyncPlay = "Sync Play";

inline constexpr const char* kSpeedOutOfRange = "Speed out of range";
inline constexpr const char* kSoundOnlyAtNormalSpeed = "Sound plays only at normal speed";

// The items of the "Frame Rate" menu, in menu order: "Default" (-1) and the
// rates.
inline constexpr std::array<int, 7> kFrameRateItems = {-1, 1, 5, 10, 25, 30, 60};
// The item to check for rate: the first whose rate is at least rate; 0
// (nothing checked) when none is.
int FrameRateItemFor(int rate);

// The buttons of the play control bar that carry a command.
enum class TPlayButton { kStop, kPause, kPlay, kFaster, kRewind, kSlower, kBackPlay, kSync, kSound };

// ---- What the front end supplies ----

struct TChannelOutputs {
  TWindowHandle Window = kNoWindow;  // the channel's render window
  TRendererFactory Renderer;         // may be empty: nothing is drawn
  TWaveOutputFactory Wave;           // may be empty: no sound
};
// Called on the main thread while a channel is built.
using TChannelOutputFactory = std::function<TChannelOutputs(int channel)>;

struct TSessionOptions {
  IClock* Clock = nullptr;   // null: SystemClock()
  bool ManualTicks = false;  // players and throttles start no thread (tests tick them)
  TDecoderFactory Decoders;  // empty: StandardDecoderFactory()
  std::string ExtractFolder;      // where containers write their sections; empty: ProcessFolder()
  std::string VendorLibraryPath;  // for raw vendor files; empty: the usual places
};

// What the widgets show for the selected channel (SelectChannel).
struct TChannelView {
  int Channel = -1;
  std::string DvrName = "unknown";      // "unknown" when the source has no names
  std::string ChannelName = "unknown";
  TTimeSegments Segments;               // the timeline's "Default" kind
  std::string State;                    // as the play control bar shows it
  double Speed = 1;                     // the player's speed
  int SpeedIndex = kNormalSpeedIndex;
  bool HasFrameRateChoice = false;      // the "Frame Rate" menu is shown
  int CheckedFrameRate = -1;            // the item to check (a kFrameRateItems value)
};

// A channel record as the main window sees it (a copy).
struct TChannelInfo {
  int Channel = -1;
  std::string Caption;                  // "Screen " and the channel number + 1
  TWindowHandle Window = kNoWindow;
  IQuernBasicSource* Source = nullptr;  // the clip the player plays now
  std::string State;
  std::string PreviousState;
  bool IsStream = false;                // a raw vendor file (stream player)
};

// What the widgets hear. Every call comes on the main thread; default
// implementations do nothing.
class ISessionEvents {
public:
  virtual ~ISessionEvents() = default;
  // The time of the selected channel's picture on screen (of its sound read,
  // for a clip without pictures): the timeline cursor and the time pane
  // ("Time: " and the stamp as "yyyy/mm/dd hh:nn:ss").
  virtual void OnCursorTime(int channel, TDateTime stamp, const std::string& timeText) {
    (void)channel, (void)stamp, (void)timeText;
  }
  // Fit the window to a picture of width x height (the first picture of the
  // selected channel, once per session, and raw vendor and MPEG files when
  // they open).
  virtual void OnFitToPicture(int channel, int width, int height) { (void)channel, (void)width, (void)height; }
  // A channel became selected, or its clip changed: panes, timeline, bar,
  // frame-rate menu.
  virtual void OnSelectionChanged(const TChannelView& view) { (void)view; }
  // The bar's state and speed text for the selected channel.
  virtual void OnStateChanged(int channel, const std::string& state, double speed) {
    (void)channel, (void)state, (void)speed;
  }
  virtual void OnSpeedText(double speed) { (void)speed; }
  // The clip a channel plays changed (the playlist tree redraws).
  virtual void OnPlaylistChanged(int channel, IQuernBasicSource* current) { (void)channel, (void)current; }
  virtual void OnSyncPlayChanged(bool on) { (void)on; }
  virtual void OnSoundChanged(bool on) { (void)on; }
  // The timeline is usable (a clip with frames) or not.
  virtual void OnTimelineEnabled(bool enabled) { (void)enabled; }
  // Stop put the player back to the start: the cursor goes to the visible
  // range's start.
  virtual void OnCursorReset() {}
  // CloseFile ended: panes back to "Time:", "DVR:", "Channel:", bar "Stop",
  // the playlist tree and timeline emptied, the frame-rate menu hidden.
  virtual void OnClosed() {}
  // A message box the user must see ("Unknown file type").
  virtual void OnMessage(const std::string& text) { (void)text; }
};

class TPlaySession {
public:
  explicit TPlaySession(TSessionOptions options = {});
  ~TPlaySession();  // CloseFile, raising no event
  TPlaySession(const TPlaySession&) = delete;
  TPlaySession& operator=(const TPlaySession&) = delete;

  // ---- Wiring (main thread, before opening) ----
  void SetEvents(ISessionEvents* events);  // not owned; null: none
  void SetOutputFactory(TChannelOutputFactory factory);
  // Called on any thread after something was queued; must only post a call
  // of DeliverEvents to the main thread.
  void SetWake(std::function<void()> wake);
  // Called on the decoding thread for every decoded picture before it is
  // pushed to its throttle; may change info.FrameType, which drawing
  // ignores, to tag the picture for its renderer. Set before opening.
  using TPictureObserver = std::function<void(int channel, TFrameInfo& info)>;
  void SetPictureObserver(TPictureObserver observer);
  // Called on the player's (or the stream source's) thread for every frame
  // a player delivers, before it is decoded. Set before opening.
  using TFrameObserver = std::function<void(int channel, const TFrameHeader& header)>;
  void SetFrameObserver(TFrameObserver observer);

  // ---- Opening and closing ----
  // Closes what is open, then tries the readers in order. False when no
  // reader took the file (with reportErrors: OnMessage("Unknown file type")).
  bool OpenFile(const std::string& path, bool reportErrors);
  // Selects channel 0 and starts playing at speed 1 (every channel in sync
  // when the file asks for it). Nothing when nothing is open.
  void StartPlayback() { StartPlayback(1.0, kNoTime); }
  // The same at speed (0: stays paused, state "Paused"), from the clips'
  // start, or from their end when backward (a play list from its last
  // clip), or from time when it is not kNoTime, with channel selected (in
  // synchronised play its player carries every clip). The state shown
  // follows the speed ("Play", "Fast foward", "Slow-mo", "Backplay",
  // "Rewind"). False, with LastError set, when a player refuses the speed
  // or channel does not exist.
  bool StartPlayback(double speed, TDateTime time, int channel = 0);
  void CloseFile();
  bool IsOpen() const { return fileIsOpen_; }
  // Why the last OpenFile found nothing to play ("File not found", "Unknown
  // file type", or that and the damage of a clip file).
  const std::string& OpenError() const { return openError_; }
  // Queued events: delivered in order, stale ones dropped.
  void DeliverEvents();

  // ---- Channels ----
  int ChannelCount() const { return static_cast<int>(channels_.size()); }
  TChannelInfo Channel(int channel) const;
  bool SelectChannel(int channel);
  int SelectedChannel() const { return currentChannel_; }
  // The view SelectChannel would show for channel.
  TChannelView ChannelView(int channel) const;
  int ChannelOfWindow(TWindowHandle window) const;
  int ChannelOfPlayer(const IQuernPlayer* player) const;
  // A click on a channel's panel: selects it unless synchronised play is on.
  void ClickChannel(int channel);
  // The latest picture's description (guarded copy) and the latest
  // non-audio frame header; false when none yet.
  bool PictureInfo(int channel, TFrameInfo& info) const;
  bool LastVideoHeader(int channel, TFrameHeader& header) const;
  // The channel's throttle (snapshots, repaint) and player; null when no
  // such channel. Valid until CloseFile.
  TRenderThrottle* Throttle(int channel) const;
  IQuernPlayer* Player(int channel) const;
  TFilePlayer* FilePlayer(int channel) const;  // null for raw vendor files
  // Every source and the splitter of the open file (information and
  // authentication dialogs); valid until CloseFile.
  IQuernBasicSources Sources() const;
  const TClipSplitter* Splitter() const { return splitter_.get(); }
  // A copy of the play lists (one per screen) for the playlist tree.
  TPlaylistManager Playlists() const;
  // Whether the channel's player reached the end of its last clip in the
  // playing direction (nothing more will come until a command).
  bool ChannelEnded(int channel) const;

  // ---- Commands of the play control bar, the timeline and the playlist ----
  void PressButton(TPlayButton button);
  bool SetSpeedIndex(int index);  // false: "Speed out of range"
  int SpeedIndex() const { return speedIndex_; }
  // False, with LastError set and nothing changed (speed index, state,
  // throttle), when the player refuses the speed (backward play of a source
  // that cannot).
  bool SetChannelSpeed(int channel, double speed);
  void SetChannelPaused(int channel, bool pause);
  void SetChannelState(int channel, const std::string& name);
  void SetSyncPlay(bool on);
  bool SyncPlay() const { return syncPlay_; }
  // Sound plays only at normal speed: switching it on while the selected
  // channel plays at any other speed is refused (false, LastError set,
  // nothing changed); any speed other than 1 switches it off.
  bool SetSound(bool on);
  bool SoundEnabled() const { return soundEnabled_; }
  // A "Frame Rate" menu item (its rate, -1 for "Default") on the selected
  // channel's source.
  void SetFrameRate(int rate);
  // The timeline's seek: the selected channel's player moves to time.
  void Seek(TDateTime time);
  // A double click on a play-list item: the item's channel plays it.
  void PlaylistDoubleClick(IQuernBasicSource* item);
  // The authentication dialog: every player paused (a running read has
  // finished when this returns); afterwards only the players that were
  // playing play again.
  void PauseAllForDialog();
  void ResumeAfterDialog();
  // A panel needs repainting: every throttle draws its last picture again.
  void RepaintAll();
  std::string LastError() const;

private:
  struct TChannel;
  enum class TAddMode { kExistingChannel, kNewChannel };

  bool AddPackageClips(TOpenedFile& opened);
  bool AddRawVendorFile(std::unique_ptr<IQuernBasicSource> source);
  bool AddMpegFile(std::unique_ptr<IQuernBasicSource> source);
  // A source that knows its picture size on opening: note it and fit the
  // window to it at once (before the first picture arrives).
  void NoteOpeningPictureSize(TChannel& channel, int width, int height);
  bool AddSource(std::unique_ptr<IQuernBasicSource> source, TAddMode mode);
  bool AddChannel(IQuernBasicSource* source);
  void AddClipToChannel(int channel, IQuernBasicSource* source);
  void NameNamelessClip(IQuernBasicSource* source);
  bool StartSelected(double speed, TDateTime time);
  // Slice threads for each new video decoder: the cores shared among the
  // channels (any thread).
  int DecoderThreads() const;
  void Quiesce();

  // Handlers on worker threads.
  void SourceFrame(std::int32_t sourceId, const TFrameHeader& header, const std::uint8_t* data);
  void DecodedFrame(int channel, const TFrameInfo& info, TFramePayload payload);
  // Gives every channel's throttle the sync clock (on) or takes it away.
  void ShareSyncClock(bool on);
  void PlayerFlush(TFilePlayer* player);
  void PlayerGroupEnd(TFilePlayer* player, TDateTime newest);
  // The next picture the player's channel has to show (its next-shown query).
  TDateTime PlayerNextShown(TFilePlayer* player);
  void PlayerClipEnd(TFilePlayer* player, IQuernBasicSource* source, bool backward);

  // Puts source on the channel's player at its start (or end). With raise,
  // a command's switch: decoders and throttle flushed, paused state kept,
  // events raised.
  void SwitchSource(int channel, IQuernBasicSource* source, bool toEnd, bool raise);
  void ApplyThrottleSpeeds(int channel, double speed);
  bool ChannelExists(int channel) const { return channel >= 0 && channel < ChannelCount(); }
  void StepForward(int channel);
  void StepBack(int channel);
  // The stamp of source's last picture before shown (clip containers: from
  // the index; kNoTime at the first picture); other sources: a time just
  // before shown, their seek finds the picture.
  static TDateTime PictureBefore(IQuernBasicSource* source, TDateTime shown);
  // Steps throttle back until its picture is at or before time (time of
  // day, as synchronised play pairs the channels); false when its kept
  // pictures do not reach back so far.
  static bool StepBackTo(TRenderThrottle& throttle, TDateTime time);
  bool SetVendorSpeed(TChannel& channel, double speed);
  void RaiseState(int channel);
  void RaiseSelection();
  void SetLastError(const std::string& text);

  // Queued events.
  void QueueCursor(int channel, TDateTime stamp);
  void PictureShown(int channel, TDateTime stamp);
  // Paused after a frame step or a seek: reads the next picture ahead,
  // held back for the next step.
  void ReadAheadOfStep(TChannel& record);
  void QueueFit(int channel, int width, int height);
  void QueuePlaylistChange(int channel);
  void BumpGeneration();
  void Wake();

  const TSessionOptions options_;
  IClock& clock_;
  ISessionEvents* events_ = nullptr;
  ISessionEvents noEvents_;
  TChannelOutputFactory outputFactory_;
  std::function<void()> wake_;
  TPictureObserver pictureObserver_;
  TFrameObserver frameObserver_;

  // Open file. Main thread only unless marked.
  std::unique_ptr<TClipSplitter> splitter_;                 // freed last
  std::vector<std::unique_ptr<IQuernBasicSource>> sources_;
  std::unique_ptr<TDecoderRouter> router_;
  std::vector<std::unique_ptr<TChannel>> channels_;         // built under the frame lock
  std::atomic<int> channelCount_{0};                        // channels_.size(), for decoding threads
  bool fileIsOpen_ = false;
  std::atomic<bool> closing_{false};  // handlers on worker threads drop everything
  // Held exclusively while closing frees the players; a decoder's thread
  // that would step or read ahead takes it shared without waiting (a player
  // being freed joins its thread, which may be that one).
  std::shared_mutex playersLock_;
  bool startInSync_ = false;
  std::string openError_;

  std::atomic<int> currentChannel_{0};  // not reset by closing
  std::atomic<bool> syncPlay_{false};
  // The one clock the channels' throttles draw by in synchronised play.
  const std::shared_ptr<TSyncClock> syncClock_;
  std::atomic<bool> soundEnabled_{false};
  std::atomic<bool> resizePending_{true};  // once per session
  int speedIndex_ = kNormalSpeedIndex;
  bool dialogPaused_ = false;
  std::vector<bool> playingBeforeDialog_;

  mutable std::mutex stateLock_;
  TPlaylistManager playlists_;  // guarded by stateLock_
  std::string lastError_;       // guarded by stateLock_

  mutable std::mutex pictureLock_;  // leaf: PictureInfo of every channel

  // Event queue: leaf lock.
  struct TPendingCursor {
    bool Pending = false;
    TDateTime Stamp = 0;
    std::uint64_t Generation = 0;
  };
  struct TQueued {
    enum TKind { kFit, kPlaylist } Kind = kFit;
    int Channel = 0;
    int Width = 0;
    int Height = 0;
    std::uint64_t Generation = 0;
  };
  std::mutex queueLock_;
  bool wakePosted_ = false;              // guarded by queueLock_
  std::atomic<std::uint64_t> generation_{1};
  std::vector<TPendingCursor> cursors_;  // guarded by queueLock_, one per channel
  std::vector<TQueued> queued_;          // guarded by queueLock_
};

}  // namespace ospry
