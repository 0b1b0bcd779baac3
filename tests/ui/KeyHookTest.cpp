// The viewer's keys: caught for every window, never inside a modal dialog.
#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include "UiTestApp.h"
#include "viewer/ui/F_About.h"
#include "viewer/ui/U_KeyHook.h"

namespace ospry {
namespace {

TEST(KeyHook, KeysAndTheirCommands) {
  struct TCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool isViewerKey;
    TViewerKey command;
  };
  const TCase cases[] = {
      {Qt::Key_Escape, Qt::NoModifier, true, TViewerKey::kFullScreen},
      {Qt::Key_F1, Qt::ControlModifier, true, TViewerKey::kHideControls},
      {Qt::Key_F1, Qt::NoModifier, false, {}},
      {Qt::Key_Space, Qt::NoModifier, true, TViewerKey::kPause},
      {Qt::Key_Left, Qt::KeypadModifier, true, TViewerKey::kFrameBack},
      {Qt::Key_Right, Qt::NoModifier, true, TViewerKey::kFrameForward},
      {Qt::Key_Right, Qt::ShiftModifier, false, {}},
      {Qt::Key_O, Qt::ControlModifier, true, TViewerKey::kOpen},
      {Qt::Key_S, Qt::ControlModifier, true, TViewerKey::kSnapshot},
      {Qt::Key_S, Qt::NoModifier, false, {}},
  };
  for (const auto& c : cases) {
    TViewerKey key{};
    EXPECT_EQ(TKeyHook::KeyOf(c.key, c.modifiers, key), c.isViewerKey) << c.key;
    if (c.isViewerKey) EXPECT_EQ(key, c.command) << c.key;
  }
}

// Sends a key press to widget as the window system would (through the
// application's event filters).
void Press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(widget, &press);
}

TEST(KeyHook, ActsInEveryWindowButNotInModalDialogs) {
  test::UiApp();
  std::vector<TViewerKey> seen;
  TKeyHook hook([&](TViewerKey key) {
    seen.push_back(key);
    return true;
  });
  QWidget window, fullScreen;
  window.show();
  fullScreen.show();
  Press(&window, Qt::Key_Space);
  Press(&fullScreen, Qt::Key_Escape);
  EXPECT_EQ(seen, (std::vector<TViewerKey>{TViewerKey::kPause, TViewerKey::kFullScreen}));

  // Esc in the About box closes the box and does not toggle full screen.
  seen.clear();
  TFAbout about(&window);
  bool pressed = false;
  QTimer::singleShot(0, &about, [&] {
    Press(&about, Qt::Key_F1, Qt::ControlModifier);
    Press(&about, Qt::Key_Escape);
    pressed = true;
  });
  QTimer::singleShot(3000, &about, [&] { about.done(100); });  // only if Esc failed to close it
  const int result = about.exec();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(result, QDialog::Rejected) << "Esc did not reach the dialog";
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace ospry
