#pragma once
// A button drawn only by pictures (the skin's media buttons): one picture for
// each state, chosen when painted:
//   disabled, or AlternateState set          -> the "_D" picture
//   pressed                                  -> the "_C" picture
//   pointer over it                          -> the "_H" picture
//   otherwise                                -> the "_E" picture
// A state without a picture falls back to the normal picture. The button's
// size hint is the normal picture's size. TRaizeTheme::StyleImageButton gives
// it the skin's four pictures of one name.
//
// Threading: main thread only, like every widget.
#include <QAbstractButton>
#include <QPixmap>

#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

class TImageButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit TImageButton(QWidget* parent = nullptr);

  void SetPicture(TPictureState state, const QPixmap& picture);
  QPixmap PictureFor(TPictureState state) const;
  // The first alternate state: shows the "_D" picture while enabled (for
  // example a switch that is off).
  void SetAlternateState(bool on);
  bool AlternateState() const { return alternate_; }
  // The state whose picture would be painted now.
  TPictureState ShownState() const;
  // The pointer is over the button now (enter and leave events are missed
  // when the button moves under a still pointer).
  bool PointerOver() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  QPixmap pictures_[4];  // indexed by TPictureState Normal..Active
  bool alternate_ = false;
  bool hovered_ = false;
};

}  // namespace ospry
