/*
 * Defines a QAbstractButton that paints one of four pixmaps, centred, chosen at each paint by
 * ShownState from the enabled, alternate, pressed and hover flags. SetPicture stores pictures in a
 * four-slot array indexed by state, and PictureFor falls back to the Normal slot when a slot is
 * empty. Enter and leave events set the hover flag, but the pointer's position is checked again at
 * paint time.
 */
#include "viewer/ui/U_ImageButton.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>

namespace ospry {

TImageButton::TImageButton(QWidget* parent) : QAbstractButton(parent) {
  // NoFocus keeps a click from taking keyboard focus. WA_Hover makes Qt send hover events when the
  // pointer enters or leaves.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void TImageButton::SetPicture(TPictureState state, const QPixmap& picture) {
  // Single is the fifth enumerator and would index past the four slots; folding it into Normal
  // keeps the index in range.
  if (state == TPictureState::Single) state = TPictureState::Normal;
  pictures_[static_cast<int>(state)] = picture;
  // sizeHint depends on the Normal picture, so layouts must be told it may have changed.
  updateGeometry();
  update();
}

QPixmap TImageButton::PictureFor(TPictureState state) const {
  if (state == TPictureState::Single) state = TPictureState::Normal;
  const QPixmap& picture = pictures_[static_cast<int>(state)];
  return picture.isNull() ? pictures_[static_cast<int>(TPictureState::Normal)] : picture;
}

void TImageButton::SetAlternateState(bool on) {
  if (alternate_ == on) return;
  alternate_ = on;
  update();
}

TPictureState TImageButton::ShownState() const {
  // Priority runs disabled or alternate, then pressed, then hover. A button in its alternate state
  // shows "_D" even while held down.
  if (!isEnabled() || alternate_) return TPictureState::Disabled;
  if (isDown()) return TPictureState::Active;
  if (hovered_ && PointerOver()) return TPictureState::Hover;
  return TPictureState::Normal;
}

bool TImageButton::PointerOver() const {
  // A button that moved away from the pointer (its bar laid out anew) gets
  // no leave event, so the pointer is asked where it is.
  return rect().contains(mapFromGlobal(QCursor::pos()));
}

QSize TImageButton::sizeHint() const {
  const QPixmap& normal = pictures_[static_cast<int>(TPictureState::Normal)];
  // deviceIndependentSize divides by the pixmap's device pixel ratio; a 64 x 64 pixmap at ratio 2
  // gives a 32 x 32 hint.
  return normal.isNull() ? QSize(16, 16) : normal.deviceIndependentSize().toSize();
}

void TImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap picture = PictureFor(ShownState());
  if (picture.isNull()) return;
  const QSize size = picture.deviceIndependentSize().toSize();
  // Centred with integer division: a 25-wide picture in a 40-wide button starts at x = 7. A
  // picture larger than the button gets a negative offset and is cropped on both sides.
  painter.drawPixmap((width() - size.width()) / 2, (height() - size.height()) / 2, picture);
}

void TImageButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace ospry
