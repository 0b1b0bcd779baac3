// The play control bar: its state table, the sync mode, the speed text in the
// user's locale and the volume knob's limits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QLocale>

#include <map>

#include "UiTestApp.h"
#include "viewer/ui/Fra_PlayControl.h"

namespace ospry {
namespace {

class TFakeVolume final : public IVolumeControl {
public:
  explicit TFakeVolume(std::uint32_t* level) : level_(level) {}
  std::uint32_t GetVolume() override { return *level_; }
  bool SetVolume(std::uint32_t volume) override {
    *level_ = volume;
    return true;
  }

private:
  std::uint32_t* level_;
};

class PlayControl : public ::testing::Test {
protected:
  void SetUp() override {
    test::UiApp();
    bar_ = std::make_unique<TFraPlayControl>(nullptr, std::make_unique<TFakeVolume>(&volume_));
  }
  std::uint32_t volume_ = 0x80008000u;
  std::unique_ptr<TFraPlayControl> bar_;
};

// The buttons of the table, in column order.
std::vector<TBarButton*> Columns(TFraPlayControl& b) {
  return {b.btn_Pause, b.btn_Rewind, b.btn_Play, b.btn_Faster, b.btn_backPlay, b.btn_Slower, b.btn_Stop};
}

TEST_F(PlayControl, StateTable) {
  const std::map<std::string, std::vector<int>> table = {
      {"Paused", {2, 1, 1, 1, 1, 1, 1}},   {"Rewind", {1, 2, 1, 1, 1, 1, 1}},  {"Play", {1, 1, 2, 1, 1, 1, 1}},
      {"Fast foward", {1, 1, 1, 2, 1, 1, 1}}, {"Backplay", {1, 1, 1, 1, 2, 1, 1}}, {"Slow-mo", {1, 1, 1, 1, 1, 2, 1}},
      {"Stop", {0, 0, 1, 1, 0, 1, 2}}};
  const TPictureState pictures[] = {TPictureState::Disabled, TPictureState::Normal, TPictureState::Active};
  // Every state entered from every other, so each Leave list meets each Enter list.
  for (const auto& [from, unused] : table) {
    for (const auto& [to, kinds] : table) {
      SCOPED_TRACE(from + " -> " + to);
      ASSERT_TRUE(bar_->SetState(from));
      ASSERT_TRUE(bar_->SetState(to));
      EXPECT_EQ(bar_->GetStateName(), to);
      EXPECT_EQ(bar_->lb_State->text().toStdString(), to);
      const auto buttons = Columns(*bar_);
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(buttons[i]->objectName().toStdString());
        EXPECT_EQ(buttons[i]->Tag(), kinds[i]);
        EXPECT_EQ(buttons[i]->isEnabled(), kinds[i] != 0);
        EXPECT_EQ(buttons[i]->BarPicture(), pictures[kinds[i]]);
        if (kinds[i] == 0) {
          EXPECT_TRUE(buttons[i]->toolTip().isEmpty()) << "a disabled button shows a hint";
        }
      }
      const bool paused = to == "Paused";
      EXPECT_EQ(bar_->btn_Rewind->toolTip(), paused ? "Frame back" : (to == "Stop" ? "" : "Fast rewind"));
      EXPECT_EQ(bar_->btn_Faster->toolTip(), paused ? "Frame forward" : "Fast forward");
    }
  }
  EXPECT_EQ(bar_->btn_Play->toolTip(), "Play video");
}

TEST_F(PlayControl, UnknownStateChangesNothing) {
  ASSERT_TRUE(bar_->SetState("Play"));
  EXPECT_FALSE(bar_->SetState("play"));
  EXPECT_FALSE(bar_->SetMode("Sync play"));
  EXPECT_EQ(bar_->GetStateName(), "Play");
  EXPECT_EQ(bar_->lb_State->text(), "Play");
  EXPECT_EQ(bar_->btn_Play->Tag(), 2);
}

TEST_F(PlayControl, ModeOverState) {
  EXPECT_FALSE(bar_->lb_State->isVisibleTo(nullptr) && !bar_->lb_State->isHidden());
  EXPECT_FALSE(bar_->ClearMode());
  ASSERT_TRUE(bar_->SetState("Paused"));
  ASSERT_TRUE(bar_->SetMode("Sync Play"));
  EXPECT_EQ(bar_->img_Sync->Tag(), 2);
  ASSERT_TRUE(bar_->SetState("Play"));
  EXPECT_EQ(bar_->lb_State->text(), "Sync Play");
  EXPECT_EQ(bar_->btn_Play->Tag(), 2);
  EXPECT_EQ(bar_->btn_Pause->Tag(), 1);
  EXPECT_TRUE(bar_->ClearMode());
  EXPECT_EQ(bar_->lb_State->text(), "Play");
  EXPECT_EQ(bar_->img_Sync->Tag(), 1);
}

TEST_F(PlayControl, BackwardButtonsOffForForwardOnlySources) {
  bar_->SetBackwardAvailable(false);
  for (const char* state : {"Play", "Fast foward", "Slow-mo", "Paused"}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(bar_->SetState(state));
    EXPECT_FALSE(bar_->btn_backPlay->isEnabled());
    // Paused, the rewind button steps back through pictures already shown.
    EXPECT_EQ(bar_->btn_Rewind->isEnabled(), std::string(state) == "Paused");
  }
  ASSERT_TRUE(bar_->SetState("Play"));
  bar_->SetBackwardAvailable(true);
  EXPECT_TRUE(bar_->btn_backPlay->isEnabled());
  EXPECT_TRUE(bar_->btn_Rewind->isEnabled());
  EXPECT_EQ(bar_->btn_Rewind->toolTip(), "Fast rewind");
}

TEST_F(PlayControl, ClicksReachTheOwnerOnlyFromEnabledButtons) {
  std::vector<TBarButton*> clicked;
  bar_->SetOnButton([&](TBarButton* sender) { clicked.push_back(sender); });
  ASSERT_TRUE(bar_->SetState("Stop"));
  bar_->btn_Pause->click();  // disabled
  bar_->btn_Play->click();
  bar_->Img_Sound->click();
  EXPECT_EQ(clicked, (std::vector<TBarButton*>{bar_->btn_Play, bar_->Img_Sound}));
}

// A button shows its hover picture only while the pointer is over it: one
// that the bar's layout moved away from the pointer (no leave event comes)
// shows its normal picture again.
TEST_F(PlayControl, HoverPictureOnlyUnderThePointer) {
  bar_->resize(732, 43);
  bar_->show();
  TBarButton* play = bar_->btn_Play;
  const QPoint centre = play->mapToGlobal(play->rect().center());
  QCursor::setPos(centre);
  if (!test::ProcessEventsUntil([&] { return QCursor::pos() == centre; }, 2000)) GTEST_SKIP() << "the pointer cannot be moved here";
  QEnterEvent enter(QPointF(play->rect().center()), QPointF(play->rect().center()), QPointF(centre));
  QApplication::sendEvent(play, &enter);
  ASSERT_TRUE(play->underMouse());
  EXPECT_EQ(play->BarPicture(), TPictureState::Hover);
  play->move(play->x() + 200, play->y());
  EXPECT_EQ(play->BarPicture(), TPictureState::Normal);
}

TEST_F(PlayControl, SpeedTextUsesTheLocaleSeparator) {
  const QLocale saved;
  struct TCase {
    QLocale locale;
    double speed;
    const char* text;
  };
  const TCase cases[] = {{QLocale::c(), 1, "1x"},
                         {QLocale::c(), 0.25, "0.25x"},
                         {QLocale::c(), -16, "-16x"},
                         {QLocale(QLocale::German, QLocale::Germany), 0.75, "0,75x"},
                         {QLocale(QLocale::German, QLocale::Germany), -0.5, "-0,5x"}};
  EXPECT_TRUE(bar_->lb_Speed->isHidden());
  for (const auto& c : cases) {
    QLocale::setDefault(c.locale);
    bar_->SetSpeedText(c.speed);
    EXPECT_EQ(bar_->lb_Speed->text().toStdString(), c.text);
  }
  QLocale::setDefault(saved);
  EXPECT_FALSE(bar_->lb_Speed->isHidden());
}

TEST_F(PlayControl, VolumeKnobLimits) {
  const int left = bar_->SliderLeft(), right = bar_->SliderRight();
  EXPECT_EQ(right - left, 39);
  EXPECT_EQ(bar_->KnobLeft(), left + 20) << "the knob starts at the system volume (0x8000 of 0xFFFF)";
  // A fast drag far past the right end reaches the end: full volume on both
  // channels.
  bar_->KnobPress(1000);
  bar_->KnobMove(1500);
  EXPECT_EQ(bar_->KnobLeft(), right);
  EXPECT_EQ(volume_, 0xFFFFFFFFu);
  // Back towards the left: nothing moves until the pointer is over the knob again.
  bar_->KnobMove(1400);
  EXPECT_EQ(bar_->KnobLeft(), right);
  // The knob reached the end with the pointer 19 pixels right of 1000.
  bar_->KnobMove(1019 - 10);
  EXPECT_EQ(bar_->KnobLeft(), right - 10);
  bar_->KnobMove(-5000);
  EXPECT_EQ(bar_->KnobLeft(), left);
  EXPECT_EQ(volume_, 0u);
  bar_->KnobRelease();
  bar_->KnobMove(3000);
  EXPECT_EQ(bar_->KnobLeft(), left) << "moved without a drag";
}

}  // namespace
}  // namespace ospry
