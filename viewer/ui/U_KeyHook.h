#pragma once
// TKeyHook: the viewer's keys, caught for every window of the program (the
// main window, the full-screen window, the views) before the focused widget
// sees them:
//   Esc          full screen on and off
//   Ctrl+F1      hide the controls, or show them again
//   Space        pause, or resume
//   Left, Right  one frame back or forward (the owner acts only while paused)
//   Ctrl+O       open a file
//   Ctrl+S       take a snapshot
// While a modal dialog is open (About, authentication, a file dialog, a
// message box) or a menu is open, the hook does nothing: the keys belong to
// the dialog or the menu, and full screen must not come up over it. Keys the
// owner does not handle (no handler set) pass on. The hook is the keys' only
// path: no menu item binds them as shortcuts, so a key never acts twice.
//
// Threading: main thread only; installed on the application object.
#include <QObject>

#include <functional>

namespace ospry {

enum class TViewerKey { kFullScreen, kHideControls, kPause, kFrameBack, kFrameForward, kOpen, kSnapshot };

class TKeyHook : public QObject {
  Q_OBJECT
public:
  // handler returns true when it used the key.
  using THandler = std::function<bool(TViewerKey key)>;
  explicit TKeyHook(THandler handler, QObject* parent = nullptr);
  ~TKeyHook() override;

  // The key a key press stands for; false when it is none of the viewer's.
  static bool KeyOf(int key, Qt::KeyboardModifiers modifiers, TViewerKey& out);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  THandler handler_;
};

}  // namespace ospry
