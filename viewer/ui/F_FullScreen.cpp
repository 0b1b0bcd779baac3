/*
 * Builds a frameless, always-on-top window whose background takes the palette's button colour and
 * whose whole area, with no margins, is a window container holding a TRenderWindow; Handle
 * forwards to that render window.
 */
#include "viewer/ui/F_FullScreen.h"

#include <QPalette>
#include <QVBoxLayout>

#include "viewer/render/U_RenderWindow.h"

namespace ospry {

TFFullScreen::TFFullScreen(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FullScreen");
  setWindowTitle("Ospry");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  render_ = new TRenderWindow;
  QWidget* container = QWidget::createWindowContainer(render_, this);
  // NoFocus keeps the container from taking keyboard focus.
  container->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(container);
}

TFFullScreen::~TFFullScreen() = default;

TWindowHandle TFFullScreen::Handle() const { return render_->Handle(); }

}  // namespace ospry
