/*
 * Builds a channel's video panel: pnl_border fills with the frame colour and pnl_main sits one
 * pixel inside it, so the colour shows as a frame. The render window is created on first request
 * and embedded in pnl_main through a container that follows pnl_main's size. One event filter
 * watches pnl_main, the render window and the container, turns left-button releases and double
 * clicks into OnClick and OnDblClick, and lets every event go on.
 */
#include "viewer/ui/Fra_ClickPanel.h"

#include <QMouseEvent>
#include <QPalette>

#include "viewer/render/U_RenderWindow.h"

namespace ospry {

TPaintlessPanel::TPaintlessPanel(QWidget* parent) : QWidget(parent) {
  // Qt neither erases nor fills the panel before a paint, so the last picture stays until OnPaint
  // draws again.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void TPaintlessPanel::paintEvent(QPaintEvent*) {
  if (OnPaint) OnPaint(this);
}

TFraClickPanel::TFraClickPanel(QWidget* owner, int index) : QWidget(owner) {
  setObjectName(QStringLiteral("FraClickPanel%1").arg(index));
  resize(264, 208);
  pnl_border = new QWidget(this);
  pnl_border->setObjectName(QStringLiteral("pnl_border"));
  pnl_border->setAutoFillBackground(true);
  pnl_main = new TPaintlessPanel(pnl_border);
  pnl_main->setObjectName(QStringLiteral("pnl_main"));
  pnl_main->installEventFilter(this);
  SetFrameColor(Qt::black);
  // Called once with no event to lay out the children at the initial size; the handler ignores its
  // argument.
  resizeEvent(nullptr);
}

TFraClickPanel::~TFraClickPanel() = default;

void TFraClickPanel::resizeEvent(QResizeEvent*) {
  pnl_border->setGeometry(0, 0, width(), height());
  // The clamp keeps the inner size from going negative; a 264 by 208 panel gets a 262 by 206 inner
  // panel at (1, 1).
  pnl_main->setGeometry(1, 1, std::max(0, width() - 2), std::max(0, height() - 2));
  if (container_ != nullptr) container_->setGeometry(0, 0, pnl_main->width(), pnl_main->height());
}

TWindowHandle TFraClickPanel::GetRenderWindow() {
  if (renderWindow_ == nullptr) {
    renderWindow_ = new TRenderWindow();
    renderWindow_->installEventFilter(this);
    // The window's own repaints reach the same OnPaint as pnl_main's paint events.
    renderWindow_->SetRepaintHandler([this] {
      if (pnl_main->OnPaint) pnl_main->OnPaint(pnl_main);
    });
    // The container takes ownership of the window.
    container_ = QWidget::createWindowContainer(renderWindow_, pnl_main);
    container_->setGeometry(0, 0, pnl_main->width(), pnl_main->height());
    container_->installEventFilter(this);
    container_->show();
  }
  return renderWindow_->Handle();
}

void TFraClickPanel::SetFrameColor(const QColor& colour) {
  QPalette palette = pnl_border->palette();
  palette.setColor(QPalette::Window, colour);
  pnl_border->setPalette(palette);
  pnl_border->update();
}

QColor TFraClickPanel::FrameColor() const { return pnl_border->palette().color(QPalette::Window); }

void TFraClickPanel::SetOnPaint(std::function<void(TPaintlessPanel*)> handler) {
  pnl_main->OnPaint = std::move(handler);
}

void TFraClickPanel::pnl_mainClick() {
  if (OnClick) OnClick(this);
}

void TFraClickPanel::pnl_mainDblClick() {
  if (OnDblClick) OnDblClick(this);
}

bool TFraClickPanel::eventFilter(QObject* watched, QEvent* event) {
  // Each filter branch returns false, so the watched widget still gets the event; since a double
  // click also brings releases, OnClick fires around OnDblClick.
  if (watched != pnl_main && watched != renderWindow_ && watched != container_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pnl_mainClick();
      return false;
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pnl_mainDblClick();
      return false;
    default:
      return false;
  }
}

}  // namespace ospry
