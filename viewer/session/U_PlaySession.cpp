#include "viewer/session/U_PlaySession.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/DateTime.h"
#include "platform/Files.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_Diagnose.h"
#include "viewer/playback/U_FilePlayer.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/playback/U_StreamPlayer.h"
#include "viewer/session/U_StillPicture.h"
#include "viewer/sources/U_FileSource.h"
#include "viewer/sources/U_MpegFile.h"
#include "viewer/sources/U_VendorFile.h"

namespace ospry {

namespace {

constexpr const char* kTimePattern = "yyyy/mm/dd hh:nn:ss";
constexpr const char* kClipNamePattern = "hh:nn:ss";
// The vendor library's speed notches: 2^-4 .. 2^4.
constexpr int kMaxVendorNotch = 4;
// Channels of a front end whose output factory names no window get window
// numbers from here, far above any real window's number.
constexpr TWindowHandle kStandInWindowBase = TWindowHandle{1} << 62;

TDateTime TimeOfDay(TDateTime value) { return value - std::floor(value); }

bool IsStreamHeader(const TFrameHeader& header) {
  return header.FrameType == kFrameStreamHeader || header.FrameType == kFrameAudioHeader;
}

std::string StateForSpeed(double speed) {
  if (speed == 0) return kStatePaused;
  if (speed == 1) return kStatePlay;
  if (speed > 1) return kStateFastForward;
  if (speed > 0) return kStateSlowMotion;
  if (speed >= -1) return kStateBackPlay;
  return kStateRewind;
}

}  // namespace

int SpeedToIndex(double speed) {
  for (int i = 0; i < kSpeedCount; ++i)
    if (kSpeedTable[static_cast<std::size_t>(i)] >= speed) return i;
  return kNormalSpeedIndex;
}

int FrameRateItemFor(int rate) {
  for (const int item : kFrameRateItems)
    if (item >= rate) return item;
  return 0;
}

struct TPlaySession::TChannel {
  int Number = 0;
  std::string Caption;
  TChannelOutputs Outputs;
  IQuernBasicSource* Source = nullptr;  // guarded by stateLock_: a clip switch writes it on the player thread
  TVendorFile* Vendor = nullptr;        // a raw vendor file's source
  std::unique_ptr<TFilePlayer> FilePlayer;
  std::unique_ptr<TStreamPlayer> StreamPlayer;
  IQuernPlayer* Player = nullptr;
  std::unique_ptr<TRenderThrottle> Throttle;
  std::string State;          // main thread
  std::string PreviousState;  // main thread
  int VendorNotch = 0;        // main thread
  TFrameInfo Picture;         // guarded by pictureLock_
  bool HasPicture = false;    // guarded by pictureLock_
  // The player has nothing more in the playing direction.
  std::atomic<bool> Ended{false};
  // The last backward run was handed to the screen.
  std::atomic<bool> RunFinished{false};
  // Frame-forward commands whose pictures have not come yet: frames without
  // one (stream headers, sound) make the player step again, and each
  // picture that comes asks for the next. A count, so that steps given
  // faster than the pictures are decoded are each shown. Incremented on the
  // main thread, decremented only by the thread the pictures come on.
  std::atomic<int> StepsOwed{0};
  // The decoders gave out what they held at the clip's end (once per end).
  std::atomic<bool> Drained{false};
  // A picture of the channel's clip came on screen: the time shown follows
  // the pictures from then on, not the sound read ahead of them.
  std::atomic<bool> ShowsPictures{false};
  // Paused, the picture after the one on screen is being read ahead, so
  // that a frame step shows it without waiting for the decoder.
  std::atomic<bool> ReadAhead{false};
  // The stamp of the clip's last picture (clip containers, from the index);
  // nothing is read ahead from it, which would end the clip. kNoTime: not
  // known, nothing is read ahead at all.
  std::atomic<TDateTime> LastPicture{kNoTime};

  // Forgets the steps owed and the picture read ahead: a seek, another
  // clip or a switch of synchronised play leaves none of them to answer.
  void ForgetSteps() {
    ReadAhead = false;
    StepsOwed = 0;
  }
};

namespace {

TDateTime LastPictureOf(IQuernBasicSource* source) {
  const auto* file = dynamic_cast<const TFileSource*>(source);
  const TIndexParser* index = file ? file->Index() : nullptr;
  if (!index) return kNoTime;
  // The last picture the index lists: the player reads in its order, and
  // after that picture reading on ends the clip.
  const auto& frames = index->Frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (IsPictureFrame(it->StreamKind, it->FrameType)) return it->Stamp;
  return kNoTime;
}

}  // namespace

TPlaySession::TPlaySession(TSessionOptions options)
    : options_(std::move(options)),
      clock_(options_.Clock ? *options_.Clock : SystemClock()),
      events_(&noEvents_),
      router_(std::make_unique<TDecoderRouter>(options_.Decoders ? options_.Decoders
                                                                 : PlaybackDecoderFactory([this] { return DecoderThreads(); }))),
      syncClock_(std::make_shared<TSyncClock>()) {
  router_->SetOnFrame(
      [this](int channel, const TFrameInfo& info, TFramePayload payload) { DecodedFrame(channel, info, payload); });
}

TPlaySession::~TPlaySession() {
  // The front end that hears the events may be half destroyed already (it
  // often owns the session): closing raises none.
  events_ = &noEvents_;
  CloseFile();
}

void TPlaySession::SetEvents(ISessionEvents* events) { events_ = events ? events : &noEvents_; }

void TPlaySession::SetOutputFactory(TChannelOutputFactory factory) { outputFactory_ = std::move(factory); }

void TPlaySession::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(queueLock_);
  wake_ = std::move(wake);
}

void TPlaySession::SetPictureObserver(TPictureObserver observer) { pictureObserver_ = std::move(observer); }

void TPlaySession::SetFrameObserver(TFrameObserver observer) { frameObserver_ = std::move(observer); }

// ---- Opening and closing ----

bool TPlaySession::OpenFile(const std::string& path, bool reportErrors) {
  CloseFile();
  openError_.clear();
  SetLastError({});
  closing_ = false;
  BumpGeneration();
  TFileOpenOptions openOptions;
  openOptions.ExtractFolder = options_.ExtractFolder;
  openOptions.VendorLibraryPath = options_.VendorLibraryPath;
  TOpenedFile opened = OpenVideoFile(path, openOptions);
  splitter_ = std::move(opened.Splitter);
  bool ok = false;
  switch (opened.Kind) {
    case TOpenedKind::kMultiClip: ok = AddPackageClips(opened); break;
    case TOpenedKind::kClipFile: ok = AddSource(std::move(opened.Sources.front()), TAddMode::kExistingChannel); break;
    case TOpenedKind::kRawVendor: ok = AddRawVendorFile(std::move(opened.Sources.front())); break;
    case TOpenedKind::kMpegFile: ok = AddMpegFile(std::move(opened.Sources.front())); break;
    case TOpenedKind::kNothing: break;
  }
  if (!ok) {
    openError_ = opened.Error.empty() ? kUnknownFileType : opened.Error;
    // Nothing reads through the splitter's file any more.
    CloseFile();
  }
  if (!ok && reportErrors) events_->OnMessage(openError_);
  fileIsOpen_ = ok;
  return ok;
}

bool TPlaySession::AddPackageClips(TOpenedFile& opened) {
  // The opener left out clips whose container cannot be read; the others
  // have contiguous source ids and channels.
  bool any = false;
  for (auto& source : opened.Sources)
    any = AddSource(std::move(source), opened.SyncPlay ? TAddMode::kNewChannel : TAddMode::kExistingChannel) || any;
  if (any && opened.SyncPlay) startInSync_ = true;
  return any && ChannelCount() > 0;
}

bool TPlaySession::AddRawVendorFile(std::unique_ptr<IQuernBasicSource> source) {
  auto* vendor = static_cast<TVendorFile*>(source.get());
  if (!AddSource(std::move(source), TAddMode::kNewChannel)) return false;
  TChannel& channel = *channels_.back();
  vendor->SetWindow(channel.Outputs.Window);
  std::int32_t width = 0, height = 0;
  vendor->GetPictureSize(width, height);
  NoteOpeningPictureSize(channel, width, height);
  return true;
}

void TPlaySession::NoteOpeningPictureSize(TChannel& channel, int width, int height) {
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    channel.Picture.Width = width;
    channel.Picture.Height = height;
    channel.HasPicture = width > 0 && height > 0;
  }
  if (width > 0 && height > 0) events_->OnFitToPicture(channel.Number, width, height);
}

bool TPlaySession::AddMpegFile(std::unique_ptr<IQuernBasicSource> source) {
  auto* mpeg = static_cast<TMpegFile*>(source.get());
  if (!AddSource(std::move(source), TAddMode::kNewChannel)) return false;
  TChannel& channel = *channels_.back();
  int width = 0, height = 0;
  mpeg->GetPictureSize(width, height);
  NoteOpeningPictureSize(channel, width, height);
  return true;
}

bool TPlaySession::AddSource(std::unique_ptr<IQuernBasicSource> source, TAddMode mode) {
  IQuernBasicSource* raw = source.get();
  const int channel = raw->GetSourceId();
  sources_.push_back(std::move(source));
  if (mode == TAddMode::kNewChannel || !ChannelExists(channel)) return AddChannel(raw);
  AddClipToChannel(channel, raw);
  return true;
}

bool TPlaySession::AddChannel(IQuernBasicSource* source) {
  const int number = ChannelCount();
  source->SetSourceId(number);
  auto channel = std::make_unique<TChannel>();
  channel->Number = number;
  channel->Caption = "Screen " + std::to_string(number + 1);
  channel->Source = source;
  channel->LastPicture = LastPictureOf(source);
  if (outputFactory_) {
    channel->Outputs = outputFactory_(number);
    if (channel->Outputs.Window == kNoWindow) channel->Outputs.Window = kStandInWindowBase + number;
  } else {
    channel->Outputs.Window = static_cast<TWindowHandle>(number + 1);
  }
  const auto threadMode =
      options_.ManualTicks ? TFilePlayer::TThreadMode::kManualTicks : TFilePlayer::TThreadMode::kOwnThread;
  if (dynamic_cast<IQuernVideoSource*>(source)) {
    channel->FilePlayer = std::make_unique<TFilePlayer>(clock_, threadMode);
    TFilePlayer* player = channel->FilePlayer.get();
    player->SetOnFrame([this](std::int32_t sourceId, const TFrameHeader& header, const std::uint8_t* data) {
      SourceFrame(sourceId, header, data);
    });
    player->SetOnFlush([this, player] { PlayerFlush(player); });
    player->SetOnGroupEnd([this, player](TDateTime newest) { PlayerGroupEnd(player, newest); });
    player->SetNextShownQuery([this, player] { return PlayerNextShown(player); });
    player->SetOnClipEnd([this, player](IVideoSourcePlayer*, IQuernBasicSource* ended, bool backward) {
      PlayerClipEnd(player, ended, backward);
    });
    player->AddSource(source);
    channel->Player = player;
  } else if (auto* stream = dynamic_cast<IQuernSeekableStream*>(source)) {
    channel->StreamPlayer = std::make_unique<TStreamPlayer>(stream, clock_);
    channel->StreamPlayer->SetOnFrame([this](std::int32_t sourceId, const TFrameHeader& header,
                                             const std::uint8_t* data) { SourceFrame(sourceId, header, data); });
    channel->Vendor = dynamic_cast<TVendorFile*>(source);
    channel->Player = channel->StreamPlayer.get();
  } else {
    return false;
  }
  channel->Throttle = std::make_unique<TRenderThrottle>(
      channel->Outputs.Renderer, channel->Outputs.Wave, clock_,
      options_.ManualTicks ? TRenderThrottle::TThreadMode::kManualTicks : TRenderThrottle::TThreadMode::kOwnThread);
  channel->Throttle->SetOnShown([this, number](TDateTime stamp) { PictureShown(number, stamp); });
  const TWindowHandle window = channel->Outputs.Window;
  const std::string caption = channel->Caption;
  {
    // A channel is never half-built while a frame is routed.
    std::lock_guard<std::shared_mutex> guard(router_->FrameLock());
    channels_.push_back(std::move(channel));
    channelCount_ = static_cast<int>(channels_.size());
  }
  router_->AddChannel(number, window);
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    cursors_.resize(static_cast<std::size_t>(ChannelCount()));
  }
  NameNamelessClip(source);
  std::lock_guard<std::mutex> guard(stateLock_);
  playlists_.AddItem(caption, source->GetDisplayName(), source);
  return true;
}

void TPlaySession::AddClipToChannel(int channel, IQuernBasicSource* source) {
  if (!ChannelExists(channel)) {
    AddChannel(source);
    return;
  }
  source->SetSourceId(channel);
  NameNamelessClip(source);
  std::lock_guard<std::mutex> guard(stateLock_);
  playlists_.AddItem(channels_[static_cast<std::size_t>(channel)]->Caption, source->GetFileName(), source);
}

void TPlaySession::NameNamelessClip(IQuernBasicSource* source) {
  if (!source->GetFileName().empty()) return;
  std::string dvrName, channelName;
  TDateTime start = 0, end = 0;
  source->GetClipInfo(dvrName, channelName, start, end);
  source->SetFileName(channelName + " - " + FormatDateTime(kClipNamePattern, start));
}

bool TPlaySession::StartPlayback(double speed, TDateTime time, int startChannel) {
  if (!fileIsOpen_ || !SelectChannel(startChannel)) return false;
  for (auto& channel : channels_) {
    channel->Ended = false;
    channel->Drained = false;
    channel->RunFinished = false;
  }
  const bool backwardFromEnd = speed < 0 && time == kNoTime;
  if (startInSync_) {
    startInSync_ = false;
    // The secondaries never play on their own: the selected channel's player
    // reads every clip, in step.
    for (auto& channel : channels_) {
      auto* video = dynamic_cast<IQuernVideoSource*>(channel->Source);
      if (!video) continue;
      if (backwardFromEnd)
        video->GoToEnd();
      else if (time == kNoTime)
        video->GoToStart();
    }
    for (auto& channel : channels_) SetChannelState(channel->Number, StateForSpeed(speed));
    syncPlay_ = true;
    ShareSyncClock(true);
    events_->OnSyncPlayChanged(true);
    TChannel& selected = *channels_[static_cast<std::size_t>(currentChannel_.load())];
    if (selected.FilePlayer) {
      for (auto& channel : channels_)
        if (channel.get() != &selected && dynamic_cast<IQuernVideoSource*>(channel->Source))
          selected.FilePlayer->AddSource(channel->Source);
    }
    return StartSelected(speed, time);
  }
  TChannel& selected = *channels_[static_cast<std::size_t>(currentChannel_.load())];
  if (selected.FilePlayer && time == kNoTime) {
    IQuernBasicSource* first = nullptr;
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      const int list = playlists_.IndexOf(selected.Caption);
      if (list >= 0 && !playlists_.Lists()[static_cast<std::size_t>(list)].Items.empty()) {
        const auto& items = playlists_.Lists()[static_cast<std::size_t>(list)].Items;
        first = speed < 0 ? items.back().Item : items.front().Item;
      }
    }
    if (first && first != selected.Source) SwitchSource(selected.Number, first, speed < 0, false);
    auto* video = dynamic_cast<IQuernVideoSource*>(selected.Source);
    if (video) {
      if (speed < 0)
        video->GoToEnd();
      else
        video->GoToStart();
    }
  }
  if (!StartSelected(speed, time)) return false;
  SetChannelState(selected.Number, StateForSpeed(speed));
  return true;
}

bool TPlaySession::StartSelected(double speed, TDateTime time) {
  TChannel& channel = *channels_[static_cast<std::size_t>(currentChannel_.load())];
  if (channel.FilePlayer) {
    TFilePlayer& player = *channel.FilePlayer;
    if (speed != 0 && !player.SetSpeed(speed)) {
      SetLastError("The source cannot play backward");
      return false;
    }
    player.Pause();
    if (time != kNoTime) player.Seek(time);
    ApplyThrottleSpeeds(channel.Number, speed);
    if (speed != 0) {
      speedIndex_ = SpeedToIndex(speed);
      player.Play();
    }
    events_->OnSpeedText(player.GetSpeed());
    return true;
  }
  // A raw vendor file: the library plays it from its start, one speed notch
  // per step as the speed buttons go.
  if (speed < 0) {
    SetLastError("The source cannot play backward");
    return false;
  }
  channel.StreamPlayer->PlayAtSpeed(1);
  channel.VendorNotch = 0;
  if (!channel.Source->IsActive()) {
    SetLastError("The vendor library cannot play the file");
    return false;
  }
  if (time != kNoTime) channel.StreamPlayer->Seek(time);
  if (speed > 0) {
    SetVendorSpeed(channel, speed);
    speedIndex_ = SpeedToIndex(channel.StreamPlayer->GetSpeed());
  } else {
    channel.StreamPlayer->Pause();
  }
  if (channel.Vendor) channel.Vendor->SetSound(soundEnabled_);
  events_->OnSpeedText(channel.StreamPlayer->GetSpeed());
  return true;
}

int TPlaySession::DecoderThreads() const {
  // Every channel decodes at once (on its own player, or on its own thread
  // in synchronised play): each gets its share of the cores, at least one.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, cores / std::max(1, channelCount_.load()));
}

void TPlaySession::Quiesce() {
  closing_ = true;
  for (auto& channel : channels_) {
    // The position timer calls into the stream player: stop it (joined) first.
    if (channel->Vendor) channel->Vendor->Stop();
    if (channel->FilePlayer) channel->FilePlayer->Pause();
  }
}

void TPlaySession::CloseFile() {
  if (syncPlay_.exchange(false)) events_->OnSyncPlayChanged(false);
  BumpGeneration();
  Quiesce();
  // Players first (no more frames), then sources, decoders (the vendor
  // library's threads end with them) and throttles.
  {
    std::unique_lock<std::shared_mutex> players(playersLock_);
    for (auto& channel : channels_) {
      channel->FilePlayer.reset();
      channel->StreamPlayer.reset();
      channel->Player = nullptr;
    }
  }
  sources_.clear();
  router_->RemoveAllChannels();
  for (auto& channel : channels_) channel->Throttle.reset();
  {
    std::lock_guard<std::shared_mutex> guard(router_->FrameLock());
    channels_.clear();
    channelCount_ = 0;
  }
  splitter_.reset();
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    playlists_.Clear();
  }
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    cursors_.clear();
    queued_.clear();
  }
  startInSync_ = false;
  const bool wasOpen = fileIsOpen_;
  fileIsOpen_ = false;
  if (wasOpen) events_->OnClosed();
}

// ---- Events ----

void TPlaySession::BumpGeneration() { generation_.fetch_add(1); }

void TPlaySession::Wake() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (wakePosted_) return;
    wakePosted_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

void TPlaySession::QueueCursor(int channel, TDateTime stamp) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (channel < 0 || static_cast<std::size_t>(channel) >= cursors_.size()) return;
    TPendingCursor& cursor = cursors_[static_cast<std::size_t>(channel)];
    cursor.Stamp = stamp;
    cursor.Generation = generation_;
    if (cursor.Pending) return;  // the queued call will carry the newest
    cursor.Pending = true;
  }
  Wake();
}

void TPlaySession::QueueFit(int channel, int width, int height) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queued_.push_back({TQueued::kFit, channel, width, height, generation_});
  }
  Wake();
}

void TPlaySession::QueuePlaylistChange(int channel) {
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    queued_.push_back({TQueued::kPlaylist, channel, 0, 0, generation_});
  }
  Wake();
}

void TPlaySession::DeliverEvents() {
  std::vector<TQueued> queued;
  std::vector<std::pair<int, TDateTime>> cursors;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    wakePosted_ = false;
    generation = generation_;
    queued.swap(queued_);
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      TPendingCursor& cursor = cursors_[i];
      if (cursor.Pending && cursor.Generation == generation) cursors.emplace_back(static_cast<int>(i), cursor.Stamp);
      cursor.Pending = false;
    }
  }
  for (const TQueued& item : queued) {
    if (item.Generation != generation || !ChannelExists(item.Channel)) continue;
    if (item.Kind == TQueued::kFit) {
      events_->OnFitToPicture(item.Channel, item.Width, item.Height);
    } else {
      events_->OnPlaylistChanged(item.Channel, Channel(item.Channel).Source);
      if (item.Channel == currentChannel_) RaiseSelection();
    }
  }
  for (const auto& [channel, stamp] : cursors) {
    if (channel != currentChannel_ || !ChannelExists(channel)) continue;
    events_->OnCursorTime(channel, stamp, "Time: " + FormatDateTime(kTimePattern, stamp));
  }
}

// ---- Channels ----

TChannelInfo TPlaySession::Channel(int channel) const {
  TChannelInfo info;
  if (!ChannelExists(channel)) return info;
  const TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  info.Channel = channel;
  info.Caption = record.Caption;
  info.Window = record.Outputs.Window;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    info.Source = record.Source;
  }
  info.State = record.State;
  info.PreviousState = record.PreviousState;
  info.IsStream = record.StreamPlayer != nullptr;
  return info;
}

TChannelView TPlaySession::ChannelView(int channel) const {
  TChannelView view;
  if (!ChannelExists(channel)) return view;
  const TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  IQuernBasicSource* source = Channel(channel).Source;
  view.Channel = channel;
  std::string dvrName, channelName;
  TDateTime start = 0, end = 0;
  if (source && source->GetClipInfo(dvrName, channelName, start, end)) {
    view.DvrName = dvrName;
    view.ChannelName = channelName;
  }
  if (source) source->GetSegments(view.Segments);
  view.State = record.State;
  view.Speed = record.Player ? record.Player->GetSpeed() : 1;
  view.SpeedIndex = channel == currentChannel_ ? speedIndex_ : SpeedToIndex(view.Speed);
  view.HasFrameRateChoice = source && source->HasFrameRateChoice();
  view.CheckedFrameRate = source ? FrameRateItemFor(source->GetFrameRate()) : -1;
  return view;
}

bool TPlaySession::SelectChannel(int channel) {
  if (!ChannelExists(channel)) return false;
  currentChannel_ = channel;
  router_->SelectSoundChannel(channel);
  const TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  if (record.Player) speedIndex_ = SpeedToIndex(record.Player->GetSpeed());
  // Sound follows the selection, and plays only at normal speed.
  if (soundEnabled_ && record.Player && record.Player->GetSpeed() != 1.0) SetSound(false);
  RaiseSelection();
  return true;
}

void TPlaySession::RaiseSelection() {
  const int channel = currentChannel_;
  if (!ChannelExists(channel)) return;
  events_->OnSelectionChanged(ChannelView(channel));
  RaiseState(channel);
}

void TPlaySession::RaiseState(int channel) {
  if (channel != currentChannel_ || !ChannelExists(channel)) return;
  const TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  events_->OnStateChanged(channel, record.State, record.Player ? record.Player->GetSpeed() : 0);
}

int TPlaySession::ChannelOfWindow(TWindowHandle window) const {
  for (const auto& channel : channels_)
    if (channel->Outputs.Window == window) return channel->Number;
  return -1;
}

int TPlaySession::ChannelOfPlayer(const IQuernPlayer* player) const {
  for (const auto& channel : channels_)
    if (channel->Player == player) return channel->Number;
  return -1;
}

void TPlaySession::ClickChannel(int channel) {
  if (!syncPlay_) SelectChannel(channel);
}

bool TPlaySession::PictureInfo(int channel, TFrameInfo& info) const {
  if (!ChannelExists(channel)) return false;
  std::lock_guard<std::mutex> guard(pictureLock_);
  const TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  info = record.Picture;
  return record.HasPicture;
}

bool TPlaySession::LastVideoHeader(int channel, TFrameHeader& header) const {
  return ChannelExists(channel) && router_->LastHeader(channel, header);
}

TRenderThrottle* TPlaySession::Throttle(int channel) const {
  return ChannelExists(channel) ? channels_[static_cast<std::size_t>(channel)]->Throttle.get() : nullptr;
}

IQuernPlayer* TPlaySession::Player(int channel) const {
  return ChannelExists(channel) ? channels_[static_cast<std::size_t>(channel)]->Player : nullptr;
}

TFilePlayer* TPlaySession::FilePlayer(int channel) const {
  return ChannelExists(channel) ? channels_[static_cast<std::size_t>(channel)]->FilePlayer.get() : nullptr;
}

IQuernBasicSources TPlaySession::Sources() const {
  IQuernBasicSources sources;
  for (const auto& source : sources_) sources.push_back(source.get());
  return sources;
}

TPlaylistManager TPlaySession::Playlists() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return playlists_;
}

bool TPlaySession::ChannelEnded(int channel) const {
  return ChannelExists(channel) && channels_[static_cast<std::size_t>(channel)]->Ended;
}

std::string TPlaySession::LastError() const {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!lastError_.empty()) return lastError_;
  }
  return router_->GetLastError();
}

void TPlaySession::SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> guard(stateLock_);
  lastError_ = text;
}

// ---- Routing (worker threads) ----

void TPlaySession::SourceFrame(std::int32_t sourceId, const TFrameHeader& header, const std::uint8_t* data) {
  if (closing_) return;
  const int channel = sourceId;
  if (!ChannelExists(channel)) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  if (frameObserver_) frameObserver_(channel, header);
  // A frame-forward step that met a frame without a picture steps on.
  const bool noPicture = IsStreamHeader(header) || header.FrameType == kFrameAudio;
  // (Reading ahead is for one channel's own player, never in synchronised
  // play, where another player may carry this channel.)
  if (noPicture && (record.StepsOwed > 0 || (record.ReadAhead && !syncPlay_)) && record.Player)
    record.Player->StepForward();
  // In synchronised play the selected channel's player carries every
  // channel: it decodes its own frames and queues the others' for their
  // channels' decoding threads, so that the channels decode side by side.
  const bool own = channel == currentChannel_;
  router_->DeliverFrame(channel, header, data,
                        syncPlay_ && !own && !options_.ManualTicks ? TDecoderRouter::TDelivery::kQueued
                                                                   : TDecoderRouter::TDelivery::kInline);
  if (!own) return;
  // The time shown is that of the picture on screen (PictureShown), which
  // the frames read run ahead of: the prebuffer, the pictures queued when
  // paused, a backward group read forwards. Only a clip without pictures
  // (sound alone) moves it as its frames are read.
  if (header.FrameType == kFrameAudio && !record.ShowsPictures) QueueCursor(channel, header.Stamp);
}

void TPlaySession::PictureShown(int channel, TDateTime stamp) {
  // Render, player or main thread, under the display buffer's lock.
  if (closing_ || !ChannelExists(channel)) return;
  channels_[static_cast<std::size_t>(channel)]->ShowsPictures = true;
  QueueCursor(channel, stamp);
}

void TPlaySession::DecodedFrame(int channel, const TFrameInfo& info, TFramePayload payload) {
  if (closing_ || !ChannelExists(channel)) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  if (!info.IsAudio) {
    bool changed = false;
    {
      std::lock_guard<std::mutex> guard(pictureLock_);
      changed = !record.HasPicture || info.Width != record.Picture.Width || info.Height != record.Picture.Height;
      if (changed) {
        record.Picture = info;
        record.HasPicture = true;
      }
    }
    if (changed && channel == currentChannel_ && resizePending_.exchange(false))
      QueueFit(channel, info.Width, info.Height);
  }
  if (!record.Throttle) return;
  if (pictureObserver_) {
    TFrameInfo tagged = info;
    pictureObserver_(channel, tagged);
    record.Throttle->Push(tagged, payload);
  } else {
    record.Throttle->Push(info, payload);
  }
  if (info.IsAudio) return;
  const bool readAhead = record.ReadAhead.exchange(false);
  // Nothing was asked of this channel's player: most pictures end here,
  // among them all those decoded on threads other than the player's (the
  // channels carried in synchronised play).
  if (!readAhead && record.StepsOwed.load() == 0) return;
  if (!record.Throttle->IsPaused()) {
    record.StepsOwed = 0;  // playing: no step waits
    return;
  }
  // The picture read ahead answers the step that let it through (if any);
  // any other picture answers one step owed.
  bool stepped = false;
  if (!readAhead && record.StepsOwed.load() > 0) {
    record.StepsOwed.fetch_sub(1);
    stepped = true;
  }
  if (record.StepsOwed.load() > 0) {
    // Closing frees the players while decoders may still deliver: a player
    // is touched from here only under the players lock, never waited for.
    std::shared_lock<std::shared_mutex> players(playersLock_, std::try_to_lock);
    if (players.owns_lock() && !closing_ && record.FilePlayer) record.FilePlayer->StepForward();
    return;
  }
  // The last step's picture is on screen (or the one read ahead was held):
  // read the next one ahead.
  if (stepped || readAhead) ReadAheadOfStep(record);
}

void TPlaySession::ReadAheadOfStep(TChannel& record) {
  // Any thread; tries the players lock (never waits for it), then takes the
  // throttle's. In synchronised play a step moves every channel, which one
  // player carries: nothing is read ahead.
  std::shared_lock<std::shared_mutex> players(playersLock_, std::try_to_lock);
  if (!players.owns_lock() || closing_ || syncPlay_ || !record.FilePlayer || !record.Throttle) return;
  TFilePlayer& player = *record.FilePlayer;
  if (!player.IsPaused() || player.GetSpeed() <= 0.0 || record.ReadAhead) return;
  if (record.Throttle->PendingCount() > 0) return;
  const TDateTime shown = record.Throttle->ShownStamp();
  const TDateTime last = record.LastPicture;
  if (shown == kNoTime || last == kNoTime || shown >= last - MillisecondsToDays(0.5)) return;
  record.ReadAhead = true;
  record.Throttle->HoldNextPicture();
  player.StepForward();
}

void TPlaySession::PlayerFlush(TFilePlayer* player) {
  if (closing_) return;
  const int channel = ChannelOfPlayer(player);
  if (channel < 0) return;
  const bool sync = syncPlay_;
  // Frames queued for the other channels' decoding threads are decoded
  // first: the pictures of a seek's target must all be pushed before the
  // throttles show what they hold.
  if (sync) router_->WaitDecoded(-1);
  // Decoders reset when a seek starts, not once it reached its target (the
  // frames after it could not be decoded); queued pictures pass at once.
  if (player->LastFlushReason() == TFilePlayer::TFlushReason::kSeekStarted) {
    if (sync)
      router_->OnFlush(true, channel);
    else
      router_->ResetChannelBuffers(channel);
  }
  const bool started = player->LastFlushReason() == TFilePlayer::TFlushReason::kSeekStarted;
  for (auto& record : channels_) {
    if (!sync && record->Number != channel) continue;
    // A seek's run-up is kept for stepping back and only its target drawn,
    // when the player reaches it; what was queued belongs to the old
    // position. Backward play's run-up is the group shown next.
    if (started) record->ForgetSteps();
    if (record->Throttle && !(started && record->Throttle->BeginRunUp()))
      record->Throttle->RenderAllPending();
    record->Ended = false;
    record->Drained = false;
    record->RunFinished = false;
  }
  // Paused at a seek's target: the picture after it is read ahead.
  if (!sync && player->LastFlushReason() == TFilePlayer::TFlushReason::kTargetReached)
    ReadAheadOfStep(*channels_[static_cast<std::size_t>(channel)]);
}

void TPlaySession::PlayerGroupEnd(TFilePlayer* player, TDateTime newest) {
  if (closing_) return;
  const int channel = ChannelOfPlayer(player);
  if (channel < 0) return;
  const bool sync = syncPlay_;
  for (auto& record : channels_) {
    if ((!sync && record->Number != channel) || !record->Throttle) continue;
    // Pictures a codec holds back (frame threads) come out now, so that the
    // group is complete while it is shown; the next group starts with a key
    // frame. The other channels' queued frames are decoded first.
    router_->DrainChannel(record->Number);
    // The group ends with its newest picture, which a decoder on threads of
    // its own may still be delivering; the other channels of synchronised
    // play get key frames only, each a run of its own.
    record->Throttle->FinishRun(record->Number == channel ? newest : kNoTime);
  }
}

TDateTime TPlaySession::PlayerNextShown(TFilePlayer* player) {
  if (closing_) return kNoTime;
  const int channel = ChannelOfPlayer(player);
  if (channel < 0) return kNoTime;
  // The player's own channel: in synchronised play the other channels get
  // key frames only, each shown as it comes.
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  return record.Throttle ? record.Throttle->NextToShow() : kNoTime;
}

void TPlaySession::PlayerClipEnd(TFilePlayer* player, IQuernBasicSource* source, bool backward) {
  if (closing_) return;
  const int channel = ChannelOfPlayer(player);
  if (channel < 0) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  // Pictures a codec still holds (B-frames, frame threads) come out at the
  // end of a clip played forward.
  if (!backward && source && ChannelExists(source->GetSourceId())) {
    auto& ended = *channels_[static_cast<std::size_t>(source->GetSourceId())];
    if (!ended.Drained.exchange(true)) router_->DrainChannel(ended.Number);
  }
  IQuernBasicSource* next = nullptr;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (source != record.Source) {
      // A secondary of synchronised play at its end, or a clip end raised
      // before a switch: going backward, a secondary's last run is shown.
      const int other = source ? source->GetSourceId() : -1;
      if (backward && other != channel && ChannelExists(other)) {
        TChannel& secondary = *channels_[static_cast<std::size_t>(other)];
        if (secondary.Source == source && !secondary.RunFinished.exchange(true)) secondary.Throttle->FinishRun();
      }
      return;
    }
    next = playlists_.FindNeighbour(source, backward);
    auto* video = dynamic_cast<IQuernVideoSource*>(next);
    if (video) {
      // On the player thread between two ticks: nothing reads the sources.
      if (backward)
        video->GoToEnd();
      else
        video->GoToStart();
      player->RemoveAllSources();
      player->AddSource(video);
      if (syncPlay_) {
        for (auto& other : channels_)
          if (other.get() != &record && dynamic_cast<IQuernVideoSource*>(other->Source))
            player->AddSource(other->Source);
      }
      record.Source = video;
      record.Ended = false;
    record.Drained = false;
      record.RunFinished = false;
    }
  }
  if (next) {
    QueuePlaylistChange(channel);
    return;
  }
  if (record.Ended.exchange(true) || !backward) return;
  // Backward play reached the start of the list: the last run is shown, as
  // no later run will push it out.
  for (auto& other : channels_) {
    if (!syncPlay_ && other.get() != &record) continue;
    if (!other->RunFinished.exchange(true)) other->Throttle->FinishRun();
  }
}

// ---- Commands ----

void TPlaySession::SwitchSource(int channel, IQuernBasicSource* source, bool toEnd, bool raise) {
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  auto* video = dynamic_cast<IQuernVideoSource*>(source);
  if (!record.FilePlayer || !video) return;
  TFilePlayer& player = *record.FilePlayer;
  const bool paused = player.IsPaused();
  TDateTime reached = kNoTime;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Once the sources are removed no tick reads them; then the clip moves.
    player.RemoveAllSources();
    reached = toEnd ? video->GoToEnd() : video->GoToStart();
    player.AddSource(video);
    record.Source = video;
    record.LastPicture = LastPictureOf(video);
    record.ForgetSteps();
    record.Ended = false;
    record.Drained = false;
    record.RunFinished = false;
    record.ShowsPictures = false;
  }
  if (!raise) return;
  BumpGeneration();
  router_->ResetChannelBuffers(channel);
  record.Throttle->Flush();
  // A paused channel stays paused, its throttle at 0, and shows the clip's
  // first (or last) picture.
  if (paused) {
    record.Throttle->SetSpeed(0);
    if (reached >= 0) player.Seek(reached);
  } else {
    record.Throttle->SetSpeed(player.GetSpeed());
  }
  events_->OnTimelineEnabled(reached >= 0);
  events_->OnPlaylistChanged(channel, source);
  if (channel == currentChannel_)
    RaiseSelection();
  else
    SelectChannel(channel);
}

void TPlaySession::PlaylistDoubleClick(IQuernBasicSource* item) {
  if (syncPlay_ || !dynamic_cast<IQuernVideoSource*>(item)) return;
  const int channel = item->GetSourceId();
  if (!ChannelExists(channel) || !channels_[static_cast<std::size_t>(channel)]->FilePlayer) return;
  bool listed = false;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    for (const TPlayList& list : playlists_.Lists())
      for (const TPlayListItem& entry : list.Items) listed = listed || entry.Item == item;
  }
  if (!listed) return;
  const double speed = channels_[static_cast<std::size_t>(channel)]->FilePlayer->GetSpeed();
  SwitchSource(channel, item, speed <= 0, true);
}

void TPlaySession::Seek(TDateTime time) {
  const int channel = currentChannel_;
  if (!ChannelExists(channel) || time == kNoTime) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  BumpGeneration();
  for (auto& other : channels_) {
    other->Ended = false;
    other->Drained = false;
    other->RunFinished = false;
  }
  record.Player->Seek(time);
}

bool TPlaySession::SetVendorSpeed(TChannel& channel, double speed) {
  if (speed < 0) {
    SetLastError("The source cannot play backward");
    return false;
  }
  if (speed == 0) return channel.StreamPlayer->Pause();
  const int notch =
      std::clamp(static_cast<int>(std::lround(std::log2(speed))), -kMaxVendorNotch, kMaxVendorNotch);
  if (notch == channel.VendorNotch && channel.StreamPlayer->IsPaused()) channel.StreamPlayer->Resume();
  // One notch per call, as the library steps.
  while (channel.VendorNotch != notch) {
    channel.VendorNotch += notch > channel.VendorNotch ? 1 : -1;
    channel.StreamPlayer->SetSpeed(std::ldexp(1.0, channel.VendorNotch));
  }
  return true;
}

void TPlaySession::ApplyThrottleSpeeds(int channel, double speed) {
  for (auto& record : channels_) {
    if (!syncPlay_ && record->Number != channel) continue;
    if (record->Throttle) record->Throttle->SetSpeed(speed);
  }
}

bool TPlaySession::SetChannelSpeed(int channel, double speed) {
  if (!ChannelExists(channel)) return false;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  bool accepted = false;
  if (record.FilePlayer) {
    accepted = record.FilePlayer->SetSpeed(speed);
    if (!accepted) SetLastError("The source cannot play backward");
  } else {
    accepted = SetVendorSpeed(record, speed);
  }
  // A refused speed changes nothing: the throttle stays in the player's mode.
  if (!accepted) return false;
  record.Throttle->SetSpeed(speed);
  record.Ended = false;
  record.Drained = false;
  record.RunFinished = false;
  if (channel == currentChannel_) {
    if (speed != 1.0) SetSound(false);
    if (syncPlay_) ApplyThrottleSpeeds(channel, speed);
    events_->OnSpeedText(record.Player->GetSpeed());
  }
  return true;
}

bool TPlaySession::SetSpeedIndex(int index) {
  if (index < 0 || index >= kSpeedCount) {
    SetLastError(kSpeedOutOfRange);
    return false;
  }
  const int previous = speedIndex_;
  speedIndex_ = index;
  if (!SetChannelSpeed(currentChannel_, kSpeedTable[static_cast<std::size_t>(index)])) {
    speedIndex_ = previous;
    return false;
  }
  return true;
}

void TPlaySession::SetChannelPaused(int channel, bool pause) {
  if (!ChannelExists(channel)) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  if (pause) {
    if (!record.Player->Pause()) return;
    // A tick that was reading finishes before the throttle stops.
    if (record.FilePlayer) record.FilePlayer->GetPosition();
    for (auto& other : channels_)
      if ((syncPlay_ || other.get() == &record) && other->Throttle) other->Throttle->SetSpeed(0);
    SetChannelState(channel, kStatePaused);
    return;
  }
  if (record.State != kStatePaused) return;
  const double speed = record.Player->GetSpeed();
  if (channel == currentChannel_) speedIndex_ = SpeedToIndex(speed);
  if (!SetChannelSpeed(channel, speed)) return;
  const std::string interrupted = record.PreviousState;  // SetChannelState overwrites it
  SetChannelState(channel, interrupted);
}

void TPlaySession::SetChannelState(int channel, const std::string& name) {
  if (!ChannelExists(channel)) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  if (record.State != name) record.PreviousState = record.State;
  record.State = name;
  RaiseState(channel);
}

void TPlaySession::StepForward(int channel) {
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  if (!record.FilePlayer) return;
  // Exactly one picture per command: one already queued (or read ahead and
  // on its way) is shown, else the player reads on until it delivers one
  // (drawn at once while paused).
  if (!syncPlay_ && record.Throttle->StepForward()) {
    ReadAheadOfStep(record);
    return;
  }
  if (syncPlay_ && record.Throttle->PendingCount() > 0) {
    for (auto& other : channels_)
      if (other->Throttle) other->Throttle->RenderNext();
    return;
  }
  ++record.StepsOwed;
  record.FilePlayer->StepForward();
}

TDateTime TPlaySession::PictureBefore(IQuernBasicSource* source, TDateTime shown) {
  // A clip container knows from its index which picture comes before: the
  // seek lands on it exactly, also across a gap between the clips it holds
  // (a time in the gap would land on the later clip's first picture).
  if (const auto* file = dynamic_cast<const TFileSource*>(source)) {
    const TIndexParser* index = file->Index();
    if (!index) return kNoTime;
    const auto& frames = index->Frames();
    auto it = std::lower_bound(frames.begin(), frames.end(), shown,
                               [](const TFrameEntry& frame, TDateTime time) { return frame.Stamp < time; });
    while (it != frames.begin()) {
      --it;
      if (it->Stamp < shown && IsPictureFrame(it->StreamKind, it->FrameType)) return it->Stamp;
    }
    return kNoTime;
  }
  // Other sources seek to the last picture at or before a time.
  return shown - MillisecondsToDays(0.5);
}

bool TPlaySession::StepBackTo(TRenderThrottle& throttle, TDateTime time) {
  // A group is 64 pictures at most; the bound only guards the loop.
  constexpr int kMaxSteps = 256;
  const TDateTime due = TimeOfDay(time) + MillisecondsToDays(0.5);
  for (int step = 0; step < kMaxSteps; ++step) {
    const TDateTime shown = throttle.ShownStamp();
    if (shown == kNoTime) return false;
    if (TimeOfDay(shown) <= due) return true;
    if (!throttle.StepBack()) return false;
  }
  return false;
}

void TPlaySession::StepBack(int channel) {
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  const TDateTime shown = record.Throttle->ShownStamp();
  if (record.Throttle->StepBack()) {
    if (!syncPlay_) return;
    // In synchronised play every other channel shows its latest picture at
    // or before the selected one's, as playing there would have; a channel
    // whose kept pictures do not reach back so far makes every channel seek
    // to that time (the player carries them all).
    const TDateTime now = record.Throttle->ShownStamp();
    bool all = true;
    for (auto& other : channels_)
      if (other.get() != &record && other->Throttle) all = StepBackTo(*other->Throttle, now) && all;
    if (!all && record.FilePlayer) record.FilePlayer->Seek(now);
    return;
  }
  if (!record.FilePlayer || shown == kNoTime) return;
  // Past the pictures kept: the one before the picture on screen is decoded
  // from its key frame (the group before, at a group's start) by an exact
  // seek, which keeps its run-up for the next steps back; in synchronised
  // play the seek brings every channel to that time.
  IQuernBasicSource* source = Channel(channel).Source;
  const TDateTime before = PictureBefore(source, shown);
  if (before != kNoTime) {
    record.FilePlayer->Seek(before);
    return;
  }
  // The first picture of its clip: the play list's clip before, at its last
  // picture, as playing backward would have gone on.
  if (syncPlay_) return;
  IQuernBasicSource* previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    previous = playlists_.FindNeighbour(source, true);
  }
  if (previous) SwitchSource(channel, previous, true, true);
}

void TPlaySession::PressButton(TPlayButton button) {
  const int channel = currentChannel_;
  if (!ChannelExists(channel)) return;
  TChannel& record = *channels_[static_cast<std::size_t>(channel)];
  const std::string state = record.State;
  const bool paused = state == kStatePaused;
  const int index = speedIndex_;
  switch (button) {
    case TPlayButton::kStop:
      record.Player->Stop();
      BumpGeneration();
      SetChannelState(channel, kStateStop);
      events_->OnCursorReset();
      break;
    case TPlayButton::kPause:
      SetChannelPaused(channel, !record.Player->IsPaused());
      break;
    case TPlayButton::kPlay:
      if (!SetSpeedIndex(kNormalSpeedIndex)) break;
      if (paused)
        record.Player->Resume();
      else
        record.Player->PlayAtSpeed(1.0);
      SetChannelState(channel, kStatePlay);
      break;
    case TPlayButton::kFaster:
      if (paused) {
        StepForward(channel);
        break;
      }
      if (SetSpeedIndex(index >= 12 ? index + 1 : 12) || index == kSpeedCount - 1)
        SetChannelState(channel, kStateFastForward);
      break;
    case TPlayButton::kRewind:
      if (paused) {
        StepBack(channel);
        break;
      }
      if (SetSpeedIndex(index <= 3 ? index - 1 : 3) || index == 0) SetChannelState(channel, kStateRewind);
      break;
    case TPlayButton::kSlower:
      if (index == 8 || ((index == 9 || index == 10) ? SetSpeedIndex(index - 1) : SetSpeedIndex(10)))
        SetChannelState(channel, kStateSlowMotion);
      break;
    case TPlayButton::kBackPlay:
      if (index == 7 || ((index >= 4 && index <= 6) ? SetSpeedIndex(index + 1) : SetSpeedIndex(4)))
        SetChannelState(channel, kStateBackPlay);
      break;
    case TPlayButton::kSync:
      SetSyncPlay(!syncPlay_);
      break;
    case TPlayButton::kSound:
      SetSound(!soundEnabled_);
      break;
  }
}

void TPlaySession::ShareSyncClock(bool on) {
  for (auto& channel : channels_)
    if (channel->Throttle) channel->Throttle->SetSyncClock(on ? syncClock_ : nullptr);
}

void TPlaySession::SetSyncPlay(bool on) {
  syncPlay_ = on;
  ShareSyncClock(on);
  for (auto& channel : channels_) channel->ForgetSteps();
  events_->OnSyncPlayChanged(on);
  const int selected = currentChannel_;
  if (!ChannelExists(selected)) return;
  TChannel& record = *channels_[static_cast<std::size_t>(selected)];
  for (auto& channel : channels_) channel->Player->Pause();
  if (on) {
    if (record.FilePlayer) {
      for (auto& channel : channels_)
        if (channel.get() != &record && dynamic_cast<IQuernVideoSource*>(channel->Source))
          record.FilePlayer->AddSource(channel->Source);
    }
    SetChannelPaused(selected, false);
    SetSpeedIndex(speedIndex_);
    return;
  }
  if (record.FilePlayer) record.FilePlayer->KeepFirstSource();
  for (auto& channel : channels_) {
    std::lock_guard<std::mutex> guard(stateLock_);
    channel->Source->SetActive(true);
  }
  for (auto& channel : channels_)
    if (channel->State != kStatePaused) SetChannelSpeed(channel->Number, channel->Player->GetSpeed());
}

bool TPlaySession::SetSound(bool on) {
  const int selected = currentChannel_;
  if (on && ChannelExists(selected) && channels_[static_cast<std::size_t>(selected)]->Player->GetSpeed() != 1.0) {
    SetLastError(kSoundOnlyAtNormalSpeed);
    return false;
  }
  soundEnabled_ = on;
  router_->SetSound(on);
  if (ChannelExists(selected)) {
    TChannel& record = *channels_[static_cast<std::size_t>(selected)];
    if (record.Vendor) record.Vendor->SetSound(on);
  }
  events_->OnSoundChanged(on);
  return true;
}

void TPlaySession::SetFrameRate(int rate) {
  const int selected = currentChannel_;
  if (!ChannelExists(selected)) return;
  IQuernBasicSource* source = Channel(selected).Source;
  if (!source) return;
  source->SetFrameRate(rate);
  RaiseSelection();
}

void TPlaySession::PauseAllForDialog() {
  if (dialogPaused_) return;
  dialogPaused_ = true;
  playingBeforeDialog_.assign(channels_.size(), false);
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    TChannel& channel = *channels_[i];
    playingBeforeDialog_[i] = !channel.Player->IsPaused();
    channel.Player->Pause();
    // Waits for a read in progress: afterwards no player reads its sources.
    if (channel.FilePlayer) channel.FilePlayer->WaitForRead();
  }
}

void TPlaySession::ResumeAfterDialog() {
  if (!dialogPaused_) return;
  dialogPaused_ = false;
  for (std::size_t i = 0; i < channels_.size() && i < playingBeforeDialog_.size(); ++i)
    if (playingBeforeDialog_[i]) channels_[i]->Player->Resume();
  playingBeforeDialog_.clear();
}

void TPlaySession::RepaintAll() {
  for (auto& channel : channels_)
    if (channel->Throttle) channel->Throttle->Repaint();
}

}  // namespace ospry
