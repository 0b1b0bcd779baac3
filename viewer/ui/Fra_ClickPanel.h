#pragma once
// One video panel per channel: a one-pixel frame in the frame colour
// (pnl_border) around an inner panel (pnl_main, a TPaintlessPanel) that holds
// the channel's render window. The render threads hand their pictures to the
// render window, which presents them on the main thread; neither panel ever
// paints over a picture. Clicks and double clicks anywhere in the panel (the
// render window included) reach the panel's click and double-click events with
// the panel itself as the sender.
//
// Threading: main thread only. GetRenderWindow's handle may be given to any
// thread (drawing into it is thread-safe, see U_RenderWindow.h).
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/WindowHandle.h"

namespace ospry {

class TRenderWindow;
class TFraClickPanel;

// A panel that paints nothing of its own (no background, border or caption):
// what was drawn into it last stays. Its paint requests, and the render
// window's own repaints, go to OnPaint.
class TPaintlessPanel : public QWidget {
  Q_OBJECT
public:
  explicit TPaintlessPanel(QWidget* parent = nullptr);
  std::function<void(TPaintlessPanel*)> OnPaint;

protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFraClickPanel : public QWidget {
  Q_OBJECT
public:
  using TPanelEvent = std::function<void(TFraClickPanel* panel)>;

  // index: the channel number; it makes the panel's object name unique.
  TFraClickPanel(QWidget* owner, int index);
  ~TFraClickPanel() override;

  QString GetCaption() const { return caption_; }
  void SetCaption(const QString& text) { caption_ = text; }
  // The handle of the render window in pnl_main, created on first use.
  TWindowHandle GetRenderWindow();
  TRenderWindow* RenderWindow() const { return renderWindow_; }
  void SetFrameColor(const QColor& colour);
  QColor FrameColor() const;
  void SetOnPaint(std::function<void(TPaintlessPanel*)> handler);

  TPanelEvent OnClick;
  TPanelEvent OnDblClick;

  QWidget* pnl_border = nullptr;
  TPaintlessPanel* pnl_main = nullptr;

  void pnl_mainClick();
  void pnl_mainDblClick();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QString caption_;
  TRenderWindow* renderWindow_ = nullptr;  // owned through its container
  QWidget* container_ = nullptr;
};

}  // namespace ospry
