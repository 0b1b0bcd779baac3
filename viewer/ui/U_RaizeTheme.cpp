/*
 * Implements the base skin, whose virtual operations do nothing or return fixed neutral values.
 * The non-virtual helpers Picture and Font are built on the virtual LoadBitmap, FontName and
 * FontSize, so a derived skin that overrides those also changes the helpers. The program-wide skin
 * lives in a function-local static unique_ptr. Skin hands out the raw pointer, and SetSkin
 * replaces the object, destroying the one before.
 */
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

namespace {
// A function-local static is created on first call, so Skin and SetSkin work whatever the order of
// static initialisation across files.
std::unique_ptr<TRaizeTheme>& SkinSlot() {
  static std::unique_ptr<TRaizeTheme> skin;
  return skin;
}
}  // namespace

QString PictureSuffix(TPictureState state) {
  switch (state) {
    case TPictureState::Normal: return QStringLiteral("_E");
    case TPictureState::Hover: return QStringLiteral("_H");
    case TPictureState::Disabled: return QStringLiteral("_D");
    case TPictureState::Active: return QStringLiteral("_C");
    // Single falls through to the empty suffix, so Picture(name, Single) loads the bare base name.
    // Naming every enumerator without a default lets compilers warn when a state is added.
    case TPictureState::Single: break;
  }
  return {};
}

void TRaizeTheme::StyleButton(QAbstractButton*) {}
void TRaizeTheme::StyleGroupBox(QGroupBox*) {}
void TRaizeTheme::StyleLabel(QLabel*, bool) {}
void TRaizeTheme::ApplyFontOnly(QWidget*) {}
void TRaizeTheme::StyleTreeView(QTreeView*) {}
void TRaizeTheme::ApplyWindowTextFont(QWidget*) {}
void TRaizeTheme::ApplyDarkColours(QWidget*) {}
void TRaizeTheme::ApplyWindowTextFontAlt(QWidget*) {}
void TRaizeTheme::StyleFrame(QWidget*) {}
void TRaizeTheme::StyleForm(QWidget*) {}
void TRaizeTheme::StyleProgressStatus(QProgressBar*) {}
void TRaizeTheme::StyleMenuController(QMenuBar*) {}
void TRaizeTheme::StyleSplitter(QSplitter*) {}
void TRaizeTheme::StyleSplitterPane(QWidget*) {}
void TRaizeTheme::StyleStatusBar(QStatusBar*) {}
void TRaizeTheme::StyleStatusPane(QLabel*) {}
void TRaizeTheme::StyleListBox(QAbstractItemView*) {}
// The base skin holds no pictures, so Picture through this class always yields a null pixmap.
QPixmap TRaizeTheme::CreateBitmap(const QString&) { return {}; }
bool TRaizeTheme::LoadBitmap(QPixmap&, const QString&) { return false; }
void TRaizeTheme::StyleImageButton(TImageButton*, const QString&) {}
void TRaizeTheme::StyleImage(QLabel*, const QString&) {}
QColor TRaizeTheme::ButtonColor() const { return QColor(Qt::gray); }
QColor TRaizeTheme::FontColor() const { return QColor(Qt::black); }
QColor TRaizeTheme::AccentColor() const { return QColor(Qt::blue); }
QColor TRaizeTheme::AccentColorAlt() const { return QColor(Qt::blue); }
QString TRaizeTheme::FontName() const { return {}; }
int TRaizeTheme::FontSize() const { return 0; }
QColor TRaizeTheme::BackgroundColor() const { return QColor(Qt::white); }
QColor TRaizeTheme::HighlightColor() const { return QColor(Qt::blue); }
QColor TRaizeTheme::SelectedColor() const { return QColor(Qt::blue); }
QColor TRaizeTheme::UnselectedColor() const { return QColor(Qt::black); }

QPixmap TRaizeTheme::Picture(const QString& baseName, TPictureState state) {
  QPixmap picture;
  // The bool result is ignored. When LoadBitmap finds nothing, picture stays default-constructed,
  // so the caller gets a null pixmap.
  LoadBitmap(picture, baseName + PictureSuffix(state));
  return picture;
}

QFont TRaizeTheme::Font() const {
  QFont font(FontName());
  // The size is set only when positive. The base skin's 0 leaves the point size QFont chooses.
  if (FontSize() > 0) font.setPointSize(FontSize());
  return font;
}

TRaizeTheme* Skin() { return SkinSlot().get(); }

// Assigning destroys any previously installed skin. Passing nullptr leaves Skin() returning null.
void SetSkin(std::unique_ptr<TRaizeTheme> skin) { SkinSlot() = std::move(skin); }

}  // namespace ospry
