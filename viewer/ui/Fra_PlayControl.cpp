#include "viewer/ui/Fra_PlayControl.h"

#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "viewer/playback/U_WaveVolume.h"
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

// ---- TBarButton ----

void TBarButton::SetTag(std::uint8_t tag) {
  tag_ = tag;
  update();
}

void TBarButton::SetHint(const QString& hint) {
  hint_ = hint;
  UpdateToolTip();
}

void TBarButton::UpdateToolTip() { setToolTip(isEnabled() ? hint_ : QString()); }

TPictureState TBarButton::BarPicture() const {
  if (!isEnabled() || tag_ == 0) return TPictureState::Disabled;
  if (tag_ == 2) return TPictureState::Active;
  // Asked of the pointer now, so a quick pass over the button that the
  // enter and leave events missed never leaves the hover picture behind.
  // A button the bar's layout moved away from a still pointer gets no leave
  // event either.
  return underMouse() && PointerOver() ? TPictureState::Hover : TPictureState::Normal;
}

void TBarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap picture = PictureFor(BarPicture());
  if (picture.isNull()) return;
  const QSize size = picture.deviceIndependentSize().toSize();
  painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, picture);
}

void TBarButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) UpdateToolTip();
  TImageButton::changeEvent(event);
}

// ---- Volume ----

namespace {

constexpr int kKnobRoom = 54;  // the track (39 pixels), the knob (12) and a gap
constexpr int kRightGroupMinLeft = 500;  // right of the speed and state labels

class TSystemVolume final : public IVolumeControl {
public:
  std::uint32_t GetVolume() override { return GetWaveVolume(); }
  bool SetVolume(std::uint32_t volume) override { return SetWaveVolume(volume); }
};

constexpr double kVolumeMax = 65535.0;

}  // namespace

std::unique_ptr<IVolumeControl> MakeSystemVolumeControl() { return std::make_unique<TSystemVolume>(); }

// ---- TFraPlayControl ----

TFraPlayControl::TFraPlayControl(QWidget* owner, std::unique_ptr<IVolumeControl> volume)
    : QWidget(owner), volume_(volume ? std::move(volume) : MakeSystemVolumeControl()) {
  setObjectName("FraPlayControl");
  resize(kDesignWidth, kDesignHeight);
  setMinimumHeight(28);
  // Narrower, the right group (snapshot, sound, volume) would cover the
  // labels or leave the bar: it stops right of the state label.
  setMinimumWidth(kDesignWidth + kRightGroupMinLeft - (563 - kKnobRoom));

  img_Back = new QLabel(this);
  img_Back->setObjectName("img_Back");
  img_Back->setGeometry(0, 0, 2048, 28);

  struct TButtonPlace {
    TBarButton** field;
    const char* name;
    int left, top, width, height;
    const char* hint;
    bool rightAnchored;
  };
  const TButtonPlace places[] = {
      {&btn_Pause, "btn_Pause", 0, 0, 29, 28, "Pause video", false},
      {&btn_Rewind, "btn_Rewind", 40, 2, 36, 24, "Fast rewind", false},
      {&btn_Play, "btn_Play", 76, 0, 30, 28, "Play video", false},
      {&btn_Faster, "btn_Faster", 106, 2, 36, 24, "Fast forward", false},
      {&btn_backPlay, "btn_backPlay", 155, 0, 29, 28, "Back play", false},
      {&btn_Slower, "btn_Slower", 183, 0, 29, 28, "Slow motion", false},
      {&btn_Stop, "btn_Stop", 211, 0, 29, 28, "Stop video", false},
      {&img_Sync, "img_Sync", 239, 0, 85, 28, "Sync play", false},
      {&btn_Save, "btn_Save", 323, 0, 29, 28, "Save clip", false},
      // The skin's sound picture fills its whole width, so the knob gets its
      // own room right of it instead of sliding over the picture.
      {&img_snapshot, "img_snapshot", 563 - kKnobRoom, 0, 85, 28, "Snapshot", true},
      {&Img_Sound, "Img_Sound", 647 - kKnobRoom, 0, 85, 28, "Audio", true},
  };
  for (const auto& s : places) {
    auto* button = new TBarButton(this);
    button->setObjectName(s.name);
    button->setGeometry(s.left, s.top, s.width, s.height);
    button->SetHint(s.hint);
    connect(button, &QAbstractButton::clicked, this, [this, button] {
      if (onButton_) onButton_(button);
    });
    *s.field = button;
    if (s.rightAnchored) rightAnchored_.push_back({button, s.left});
  }
  btn_Save->hide();      // no command behind it
  img_snapshot->hide();  // the main window shows it

  lb_Speed = new QLabel(this);
  lb_Speed->setObjectName("lb_Speed");
  lb_Speed->setGeometry(360, 8, 45, 13);
  lb_Speed->hide();
  lb_State = new QLabel(this);
  lb_State->setObjectName("lb_State");
  lb_State->setGeometry(416, 8, 80, 13);
  lb_State->hide();

  // The knob's track: its left edge and width give the knob's range; the
  // groove drawn under the knob's middle shows it.
  img_SpeedSound = new QWidget(this);
  img_SpeedSound->setObjectName("img_SpeedSound");
  img_SpeedSound->setGeometry(680, 32, 39, 10);
  rightAnchored_.push_back({img_SpeedSound, 680});
  auto* groove = new QWidget(this);
  groove->setObjectName("groove");
  groove->setGeometry(680 + 6, 13, 39, 3);
  groove->setAutoFillBackground(true);
  QPalette groovePalette = groove->palette();
  groovePalette.setColor(QPalette::Window, QColor(127, 127, 127));
  groove->setPalette(groovePalette);
  rightAnchored_.push_back({groove, 680 + 6});
  img_speedmove = new QLabel(this);
  img_speedmove->setObjectName("img_speedmove");
  img_speedmove->setGeometry(713, 9, 10, 15);
  img_speedmove->installEventFilter(this);
  for (const auto& anchor : rightAnchored_) anchor.widget->raise();
  img_speedmove->raise();
  img_speedmove->setCursor(Qt::SizeHorCursor);

  UpdateSliderGeometry();
  PlaceVolumeKnob();
  BuildStates();
  ApplySkin();
}

TFraPlayControl::~TFraPlayControl() = default;

void TFraPlayControl::ApplySkin() {
  TRaizeTheme* skin = Skin();
  if (!skin) return;
  skin->StyleFrame(this);
  skin->StyleLabel(lb_Speed, true);
  skin->StyleLabel(lb_State, true);
  // The labels are transparent over the bar's background strip.
  for (QLabel* label : {lb_Speed, lb_State}) {
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
  }
  const std::pair<TBarButton*, const char*> pictures[] = {
      {btn_Pause, "pause"},  {btn_Play, "play"}, {btn_Rewind, "rewind"}, {btn_Faster, "fast"},
      {btn_backPlay, "backPlay"}, {btn_Slower, "slow"}, {btn_Stop, "stop"}, {img_Sync, "sync"},
      {btn_Save, "save"},    {img_snapshot, "snap"}, {Img_Sound, "sound"}};
  for (const auto& [button, name] : pictures) {
    skin->StyleImageButton(button, name);
    // Every button takes the size of its picture.
    const QSize size = button->sizeHint();
    button->resize(size);
  }
  skin->StyleImage(img_speedmove, "cursor");
  skin->StyleImage(img_Back, "gradiantBar");
}

void TFraPlayControl::BuildStates() {
  TBarButton* const columns[] = {btn_Pause, btn_Rewind, btn_Play, btn_Faster, btn_backPlay, btn_Slower, btn_Stop};
  // Kinds per button, in column order, for each state of kBarStates.
  const std::uint8_t kinds[7][7] = {
      {2, 1, 1, 1, 1, 1, 1},  // Paused
      {1, 2, 1, 1, 1, 1, 1},  // Rewind
      {1, 1, 2, 1, 1, 1, 1},  // Play
      {1, 1, 1, 2, 1, 1, 1},  // Fast foward
      {1, 1, 1, 1, 2, 1, 1},  // Backplay
      {1, 1, 1, 1, 1, 2, 1},  // Slow-mo
      {0, 0, 1, 1, 0, 1, 2},  // Stop
  };
  for (int s = 0; s < 7; ++s) {
    TCustomState state;
    state.Name = kBarStates[s];
    for (int b = 0; b < 7; ++b) state.Enter.push_back({columns[b], kinds[s][b], {}});
    if (s == 0) {
      // While paused, rewind and fast forward step one frame.
      state.Enter[1].Hint = "Frame back";
      state.Enter[3].Hint = "Frame forward";
      state.Leave = {{btn_Rewind, 1, "Fast rewind"}, {btn_Faster, 1, "Fast forward"}};
    }
    AddState(state);
  }
  AddState({kBarModeSyncPlay, {{img_Sync, 2, {}}}, {{img_Sync, 1, {}}}});
}

void TFraPlayControl::AddState(const TCustomState& state) {
  for (auto& existing : states_) {
    if (existing.Name == state.Name) {
      existing = state;
      return;
    }
  }
  states_.push_back(state);
}

TCustomState TFraPlayControl::FindState(const std::string& name) const {
  for (const auto& state : states_)
    if (state.Name == name) return state;
  return {};
}

void TFraPlayControl::ShowStateLabel(const std::string& text) {
  lb_State->setText(QString::fromStdString(text));
  lb_State->show();
}

bool TFraPlayControl::SetState(const std::string& name) {
  const TCustomState next = FindState(name);
  if (next.Name.empty()) return false;
  if (!HasMode()) ShowStateLabel(name);
  for (const auto& setting : current_.Leave) ApplyImageState(setting);
  for (const auto& setting : next.Enter) ApplyImageState(setting);
  current_ = next;
  EnforceBackward();
  return true;
}

bool TFraPlayControl::SetMode(const std::string& name) {
  const TCustomState next = FindState(name);
  if (next.Name.empty()) return false;
  ClearMode();
  ShowStateLabel(name);
  for (const auto& setting : next.Enter) ApplyImageState(setting);
  mode_ = next;
  EnforceBackward();
  return true;
}

bool TFraPlayControl::ClearMode() {
  if (!HasMode()) return false;
  for (const auto& setting : mode_.Leave) ApplyImageState(setting);
  mode_ = {};
  lb_State->setText(QString::fromStdString(current_.Name));
  EnforceBackward();
  return true;
}

void TFraPlayControl::SetSpeedText(double speed) {
  lb_Speed->show();
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  lb_Speed->setText(locale.toString(speed, 'g', 15) + "x");
}

void TFraPlayControl::ApplyImageState(const TJVImageState& setting) {
  TBarButton* image = setting.Image;
  if (!image) return;
  image->SetTag(setting.Kind);
  if (setting.Kind <= 2) image->setEnabled(setting.Kind != 0);
  if (!setting.Hint.empty()) image->SetHint(QString::fromStdString(setting.Hint));
  image->update();
}

void TFraPlayControl::SetBackwardAvailable(bool available) {
  if (backwardAvailable_ == available) return;
  backwardAvailable_ = available;
  if (available) {
    // Give the two buttons back what the shown state says.
    for (const auto& setting : current_.Enter)
      if (setting.Image == btn_Rewind || setting.Image == btn_backPlay) ApplyImageState(setting);
    if (current_.Name.empty()) {
      ApplyImageState({btn_Rewind, 1, {}});
      ApplyImageState({btn_backPlay, 1, {}});
    }
  }
  EnforceBackward();
}

void TFraPlayControl::EnforceBackward() {
  if (backwardAvailable_) return;
  ApplyImageState({btn_backPlay, 0, {}});
  // While paused the rewind button steps one frame back through the pictures
  // already shown, which every source allows; otherwise it plays backward.
  if (current_.Name != kBarStates[0]) ApplyImageState({btn_Rewind, 0, {}});
}

// ---- Layout and the volume knob ----

void TFraPlayControl::PlaceRightAnchored() {
  // Anchored to the right edge, but never over the buttons on the left: in a
  // bar narrower than its design the right group covers the two labels (the
  // active button still shows the state) and every button stays usable.
  const int shift = std::max(width() - kDesignWidth, kRightGroupMinLeft - (563 - kKnobRoom));
  for (const auto& anchor : rightAnchored_) anchor.widget->move(anchor.designLeft + shift, anchor.widget->y());
}

void TFraPlayControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!img_speedmove) return;
  const int knobOffset = img_speedmove->x() - sliderLeft_;
  PlaceRightAnchored();
  UpdateSliderGeometry();
  // The knob and its track are anchored to the same edge.
  img_speedmove->move(sliderLeft_ + knobOffset, img_speedmove->y());
}

void TFraPlayControl::UpdateSliderGeometry() {
  sliderLeft_ = img_SpeedSound->x();
  sliderRight_ = sliderLeft_ + img_SpeedSound->width();
  volumeScale_ = kVolumeMax / std::max(1, sliderRight_ - sliderLeft_);
}

void TFraPlayControl::PlaceVolumeKnob() {
  const std::uint32_t right = volume_->GetVolume() >> 16;
  img_speedmove->move(sliderLeft_ + static_cast<int>(std::lround(right / volumeScale_)), img_speedmove->y());
}

int TFraPlayControl::KnobLeft() const { return img_speedmove->x(); }

void TFraPlayControl::KnobPress(int globalX) {
  dragging_ = true;
  dragStartX_ = globalX;
}

void TFraPlayControl::KnobMove(int globalX) {
  if (!dragging_) return;
  const int wanted = img_speedmove->x() + (globalX - dragStartX_);
  // A fast drag past an end puts the knob at that end (full or no volume),
  // not wherever the last smaller move left it.
  const int left = std::clamp(wanted, sliderLeft_, sliderRight_);
  // The pointer's overshoot is kept out of the start, so the knob follows
  // again only once the pointer is back over it.
  dragStartX_ = globalX - (wanted - left);
  if (left == img_speedmove->x()) return;
  img_speedmove->move(left, img_speedmove->y());
  const auto level = static_cast<std::uint32_t>(
      std::clamp(std::lround((left - sliderLeft_) * volumeScale_), 0L, static_cast<long>(kVolumeMax)));
  volume_->SetVolume(level | (level << 16));
}

void TFraPlayControl::KnobRelease() { dragging_ = false; }

bool TFraPlayControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == img_speedmove) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) KnobPress(static_cast<int>(mouse->globalPosition().x()));
        return true;
      }
      case QEvent::MouseMove:
        KnobMove(static_cast<int>(static_cast<QMouseEvent*>(event)->globalPosition().x()));
        return true;
      case QEvent::MouseButtonRelease:
        KnobRelease();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ospry
