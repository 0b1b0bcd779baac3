#pragma once
// TFraPlayControl: the play control bar, a strip of picture buttons (pause,
// rewind, play, fast forward, back play, slow motion, stop, sync play,
// snapshot, sound), the speed and state labels and the volume knob.
//
// The bar decides nothing about playback: every click goes to the owner
// (OnButton, with the clicked button), and the owner names the state to show.
// The bar keeps a table of named states; each says, button by button, whether
// the button is disabled (0), normal (1) or active (2), and which hint it
// carries. A mode ("Sync Play") is a state shown on top of the current one.
// The knob is the one control that acts by itself: it sets the system's
// output volume through a volume control (by default the sound server's).
//
// Pictures: a disabled button shows its "_D" picture and no hint and gives no
// click; an active one always shows its "_C" picture; a normal one shows its
// normal picture, or its hover picture while the pointer is over it, never a
// pressed picture.
//
// Threading: main thread only. The volume control is called on the main
// thread while the knob is dragged.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/ui/U_ImageButton.h"

class QLabel;

namespace ospry {

// A picture button of the bar: its tag is the kind the state table gave it.
class TBarButton : public TImageButton {
  Q_OBJECT
public:
  explicit TBarButton(QWidget* parent = nullptr) : TImageButton(parent) {}
  std::uint8_t Tag() const { return tag_; }
  void SetTag(std::uint8_t tag);
  // The hint the button carries; shown only while it is enabled.
  const QString& Hint() const { return hint_; }
  void SetHint(const QString& hint);
  // The picture the bar's rules choose now.
  TPictureState BarPicture() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void UpdateToolTip();
  std::uint8_t tag_ = 1;
  QString hint_;
};

// One button setting of a state.
struct TJVImageState {
  TBarButton* Image = nullptr;  // not owned
  std::uint8_t Kind = 1;        // 0 disabled, 1 normal, 2 active
  std::string Hint;             // empty: the button keeps its hint
};

// A named state: settings applied on entering and on leaving it.
struct TCustomState {
  std::string Name;  // compared exactly
  std::vector<TJVImageState> Enter;
  std::vector<TJVImageState> Leave;
};

// The system volume as the knob sees it: 0..65535 per channel, left channel
// in the low word, right in the high word.
class IVolumeControl {
public:
  virtual ~IVolumeControl() = default;
  virtual std::uint32_t GetVolume() = 0;  // 0x0000FFFF when there is no device
  virtual bool SetVolume(std::uint32_t volume) = 0;
};
// The default output's volume on the sound server.
std::unique_ptr<IVolumeControl> MakeSystemVolumeControl();

// The state names of the bar's table, and its one mode.
inline constexpr const char* kBarStates[] = {"Paused", "Rewind", "Play", "Fast foward", "Backplay", "Slow-mo", "Stop"};
inline constexpr const char* kBarModeSyncPlay = "Sync Play";

class TFraPlayControl : public QWidget {
  Q_OBJECT
public:
  // volume: null takes the system's.
  explicit TFraPlayControl(QWidget* owner = nullptr, std::unique_ptr<IVolumeControl> volume = nullptr);
  ~TFraPlayControl() override;

  using TButtonEvent = std::function<void(TBarButton* sender)>;
  void SetOnButton(TButtonEvent handler) { onButton_ = std::move(handler); }

  void AddState(const TCustomState& state);
  bool SetState(const std::string& name);
  std::string GetStateName() const { return current_.Name; }
  bool SetMode(const std::string& name);
  bool ClearMode();
  bool HasMode() const { return !mode_.Name.empty(); }
  // "1x", "0.25x", "-16x", with the user's decimal separator.
  void SetSpeedText(double speed);
  void ApplyImageState(const TJVImageState& setting);
  // Sources that cannot play backward: rewind and back play stay disabled
  // whatever state is shown, until allowed again.
  void SetBackwardAvailable(bool available);
  bool BackwardAvailable() const { return backwardAvailable_; }

  // The knob (tests drive it through these, as the mouse handlers do).
  int SliderLeft() const { return sliderLeft_; }
  int SliderRight() const { return sliderRight_; }
  int KnobLeft() const;
  void KnobPress(int globalX);
  void KnobMove(int globalX);
  void KnobRelease();

  // The design width; the controls anchored right keep their distance to
  // the right edge.
  static constexpr int kDesignWidth = 732;
  static constexpr int kDesignHeight = 43;

  QLabel* img_Back = nullptr;
  TBarButton* btn_Pause = nullptr;
  TBarButton* btn_Rewind = nullptr;
  TBarButton* btn_Play = nullptr;
  TBarButton* btn_Faster = nullptr;
  TBarButton* btn_backPlay = nullptr;
  TBarButton* btn_Slower = nullptr;
  TBarButton* btn_Stop = nullptr;
  TBarButton* img_Sync = nullptr;
  TBarButton* btn_Save = nullptr;
  QLabel* lb_Speed = nullptr;
  QLabel* lb_State = nullptr;
  TBarButton* img_snapshot = nullptr;
  TBarButton* Img_Sound = nullptr;
  QWidget* img_SpeedSound = nullptr;
  QLabel* img_speedmove = nullptr;

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildStates();
  void ApplySkin();
  void PlaceRightAnchored();
  void UpdateSliderGeometry();
  void PlaceVolumeKnob();
  TCustomState FindState(const std::string& name) const;
  void ShowStateLabel(const std::string& text);
  void EnforceBackward();

  TButtonEvent onButton_;
  std::unique_ptr<IVolumeControl> volume_;
  std::vector<TCustomState> states_;
  TCustomState current_;
  TCustomState mode_;
  bool backwardAvailable_ = true;
  bool dragging_ = false;
  int dragStartX_ = 0;
  int sliderLeft_ = 0;
  int sliderRight_ = 0;
  double volumeScale_ = 1;
  struct TRightAnchor {
    QWidget* widget;
    int designLeft;
  };
  std::vector<TRightAnchor> rightAnchored_;
};

}  // namespace ospry
