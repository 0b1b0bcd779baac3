#pragma once
// TFFullScreen: the full-screen window. Borderless, on top of other windows,
// covering the screen; it holds one render window, the drawing target the
// selected channel's pictures move to while full screen is on. It takes no
// input of its own: the viewer's keys (Esc) are caught for every window by the
// key hook, and a click on it does nothing.
//
// Threading: main thread only (Handle() from any thread).
#include <QWidget>

#include "platform/WindowHandle.h"

namespace ospry {

class TRenderWindow;

class TFFullScreen : public QWidget {
  Q_OBJECT
public:
  explicit TFFullScreen(QWidget* owner = nullptr);
  ~TFFullScreen() override;

  // The drawing target's handle.
  TWindowHandle Handle() const;
  TRenderWindow* RenderWindow() const { return render_; }

private:
  TRenderWindow* render_ = nullptr;  // owned by its container
};

}  // namespace ospry
