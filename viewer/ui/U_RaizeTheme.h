#pragma once
// The skin contract: every window, bar, view and dialog of the viewer takes its
// colours, fonts and pictures from one program-wide skin object (Skin()).
//
// TRaizeTheme declares the operations, in a fixed order, with empty bodies
// (value-returning operations answer neutral values); TTernTheme
// (U_TernTheme.h) is the only skin and the one the program installs.
//
// Pictures. A picture is named by its base name ("play", "backPlay",
// "gradiantBar", ...; case does not matter). Buttons have four pictures, one
// per TPictureState ("_E" normal, "_H" hover, "_D" disabled or first alternate
// state, "_C" active/pressed); single pictures ("cursor", "gradiantBar",
// "expander_L", "expander_R") have only TPictureState::Single. Pictures carry
// an alpha channel (the transparent parts are transparent, not a key colour).
//
// Threading: main thread only (it needs the GUI application for fonts and
// pixmaps). Install the skin before any window is created and remove it after
// the last one is gone.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <memory>

class QAbstractButton;
class QAbstractItemView;
class QGroupBox;
class QLabel;
class QMenuBar;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTreeView;
class QWidget;

namespace ospry {

class TImageButton;

// The four states of a button picture, and the one state of single pictures.
enum class TPictureState {
  Normal,    // "_E"
  Hover,     // "_H"
  Disabled,  // "_D" (also the button's first alternate picture)
  Active,    // "_C" (pressed)
  Single,    // pictures without states
};

// The resource suffix of a state ("_E", "_H", "_D", "_C"; empty for Single).
QString PictureSuffix(TPictureState state);

class TRaizeTheme {
public:
  virtual ~TRaizeTheme() = default;

  // Slot order is kept; every operation of this class does nothing.
  virtual void StyleButton(QAbstractButton* button);
  virtual void StyleGroupBox(QGroupBox* groupBox);
  virtual void StyleLabel(QLabel* label, bool setSize);
  virtual void ApplyFontOnly(QWidget* control);
  virtual void StyleTreeView(QTreeView* treeView);
  virtual void ApplyWindowTextFont(QWidget* control);
  virtual void ApplyDarkColours(QWidget* control);
  virtual void ApplyWindowTextFontAlt(QWidget* control);
  virtual void StyleFrame(QWidget* frame);
  virtual void StyleForm(QWidget* form);
  virtual void StyleProgressStatus(QProgressBar* progress);
  // The main menu (the menu controller's colours go to the bar and its menus).
  virtual void StyleMenuController(QMenuBar* menuBar);
  virtual void StyleSplitter(QSplitter* splitter);
  virtual void StyleSplitterPane(QWidget* pane);
  virtual void StyleStatusBar(QStatusBar* statusBar);
  virtual void StyleStatusPane(QLabel* pane);
  virtual void StyleListBox(QAbstractItemView* listBox);
  // A new picture of the given full name ("play_E", "cursor"); null when the
  // skin has no such picture.
  virtual QPixmap CreateBitmap(const QString& name);
  // Loads the picture of the given full name into bitmap; false (bitmap
  // unchanged) when the skin has no such picture.
  virtual bool LoadBitmap(QPixmap& bitmap, const QString& name);
  // Gives the button its four pictures name + "_C", "_D", "_E", "_H".
  virtual void StyleImageButton(TImageButton* image, const QString& name);
  // Shows the single picture name in the label and sizes the label to it.
  virtual void StyleImage(QLabel* image, const QString& name);
  virtual QColor ButtonColor() const;
  virtual QColor FontColor() const;
  virtual QColor AccentColor() const;
  virtual QColor AccentColorAlt() const;
  virtual QString FontName() const;
  virtual int FontSize() const;
  virtual QColor BackgroundColor() const;
  virtual QColor HighlightColor() const;
  virtual QColor SelectedColor() const;
  virtual QColor UnselectedColor() const;

  // Not a slot of the design's table: the picture base name in the given
  // state (a null pixmap when the skin has none). Built on LoadBitmap.
  QPixmap Picture(const QString& baseName, TPictureState state);
  // The skin's font (face and size; colour comes from FontColor).
  QFont Font() const;
};

// The program-wide skin. Skin() is null before SetSkin and after
// SetSkin(nullptr); the program owns the object through this slot.
TRaizeTheme* Skin();
void SetSkin(std::unique_ptr<TRaizeTheme> skin);

}  // namespace ospry
