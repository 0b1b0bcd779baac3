#pragma once
// The viewer's skin: dark blue-grey windows with white text in a condensed sans
// face, highlight blue for hover, selection and the selected view.
//
//   background RGB(21, 28, 34), gray RGB(127, 127, 127),
//   highlight RGB(105, 164, 224), font white, 10 pt.
//
// The font face is a condensed sans from the system's fonts ("DejaVu Sans
// Condensed"); when it is missing, the font matcher picks the nearest sans.
//
// Pictures are drawn by the program on first use (no files) and cached for the
// skin's life. Names are matched without regard to case; sizes in pixels:
//   pause, play                 28 x 28     rewind, fast        36 x 24
//   backPlay, slow, stop        29 x 28     save                29 x 26
//   snap                        86 x 28     sound, sync         85 x 28
//   cursor (single)             12 x 17     gradiantBar (single) 2560 x 28
//   expander_L, expander_R (single) 9 x 12
// The buttons of one size share one body, so a bar of them reads as one set:
// a rounded dark plate with a white glyph ("_E"), the glyph and rim in the
// highlight colour ("_H"), a highlight plate ("_C"), and the glyph in gray on a
// flat plate ("_D"; the sound button's "_D" also crosses its speaker out, as it
// doubles as "sound off"). snap, sound and sync carry their caption beside the
// glyph.
//
// Threading: main thread only.
#include <QHash>

#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

class TTernTheme : public TRaizeTheme {
public:
  void StyleButton(QAbstractButton* button) override;
  void StyleGroupBox(QGroupBox* groupBox) override;
  void StyleLabel(QLabel* label, bool setSize) override;
  void ApplyFontOnly(QWidget* control) override;
  void StyleTreeView(QTreeView* treeView) override;
  void ApplyWindowTextFont(QWidget* control) override;
  void ApplyDarkColours(QWidget* control) override;
  void ApplyWindowTextFontAlt(QWidget* control) override;
  void StyleFrame(QWidget* frame) override;
  void StyleForm(QWidget* form) override;
  void StyleProgressStatus(QProgressBar* progress) override;
  void StyleMenuController(QMenuBar* menuBar) override;
  void StyleSplitter(QSplitter* splitter) override;
  void StyleSplitterPane(QWidget* pane) override;
  void StyleStatusBar(QStatusBar* statusBar) override;
  void StyleStatusPane(QLabel* pane) override;
  void StyleListBox(QAbstractItemView* listBox) override;
  QPixmap CreateBitmap(const QString& name) override;
  bool LoadBitmap(QPixmap& bitmap, const QString& name) override;
  void StyleImageButton(TImageButton* image, const QString& name) override;
  void StyleImage(QLabel* image, const QString& name) override;
  QColor ButtonColor() const override;
  QColor FontColor() const override;
  QColor AccentColor() const override;
  QColor AccentColorAlt() const override;
  QString FontName() const override;
  int FontSize() const override;
  QColor BackgroundColor() const override;
  QColor HighlightColor() const override;
  QColor SelectedColor() const override;
  QColor UnselectedColor() const override;

  // Every full picture name the skin draws ("pause_C", ..., "cursor"), lower
  // case, for tests and tools.
  static QStringList PictureNames();

private:
  QHash<QString, QPixmap> cache_;  // by lower-case full name
};

}  // namespace ospry
