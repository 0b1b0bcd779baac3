/*
 * Checks the theme that Skin() returns and the skin cursors. Every named picture must come at its
 * listed size. A button picture needs four different state pictures, with a white glyph in the
 * normal one and none in the disabled one. Name lookup ignores case, and unknown names fail
 * without touching the output pixmap. Colours and font are fixed values. Styling a label or
 * TImageButton sizes it to its picture, and the button picks its state picture from down,
 * alternate and enabled. Five bitmap cursors carry fixed hot spots, and unknown names fall back to
 * the arrow.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QSet>

#include "viewer/ui/U_Cursors.h"
#include "viewer/ui/U_ImageButton.h"
#include "viewer/ui/U_TernTheme.h"

namespace ospry {
namespace {

// One row per picture: expected pixel size, and whether it comes in the four button states or as
// one TPictureState::Single picture.
struct TPictureCase {
  const char* name;  // as the callers spell it
  int width;
  int height;
  bool hasStates;
};

const TPictureCase kPictures[] = {
    {"pause", 28, 28, true},     {"play", 28, 28, true},       {"rewind", 36, 24, true},
    {"fast", 36, 24, true},      {"backPlay", 29, 28, true},   {"slow", 29, 28, true},
    {"stop", 29, 28, true},      {"save", 29, 26, true},       {"snap", 86, 28, true},
    {"sound", 85, 28, true},     {"sync", 85, 28, true},       {"cursor", 12, 17, false},
    {"gradiantBar", 2560, 28, false}, {"expander_L", 9, 12, false}, {"expander_R", 9, 12, false},
};

const TPictureState kButtonStates[] = {TPictureState::Normal, TPictureState::Hover,
                                       TPictureState::Disabled, TPictureState::Active};

// Pixels close to white: a legible glyph on the dark plate.
int WhitePixels(const QImage& image) {
  // Counts only fully opaque pixels with every channel above 235, so the soft, part-transparent
  // edges of a glyph are not counted.
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() == 255 && c.red() > 235 && c.green() > 235 && c.blue() > 235) ++count;
    }
  }
  return count;
}

QByteArray Bytes(const QPixmap& picture) {
  // Converting to one format first means the byte comparison depends on pixels only, not on how
  // each pixmap was stored.
  const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  return QByteArray(reinterpret_cast<const char*>(image.constBits()),
                    static_cast<int>(image.sizeInBytes()));
}

TEST(TernTheme, DrawsEveryPictureAtItsSizeInEachState) {
  TRaizeTheme& skin = *Skin();
  for (const TPictureCase& c : kPictures) {
    SCOPED_TRACE(c.name);
    if (!c.hasStates) {
      const QPixmap picture = skin.Picture(QString::fromLatin1(c.name), TPictureState::Single);
      ASSERT_FALSE(picture.isNull());
      EXPECT_EQ(picture.size(), QSize(c.width, c.height));
      continue;
    }
    // Holds the byte images of the four states; its size reaches 4 only if every state picture
    // differs from the others.
    QSet<QByteArray> distinct;
    for (TPictureState state : kButtonStates) {
      const QPixmap picture = skin.Picture(QString::fromLatin1(c.name), state);
      ASSERT_FALSE(picture.isNull()) << PictureSuffix(state).toStdString();
      EXPECT_EQ(picture.size(), QSize(c.width, c.height));
      distinct.insert(Bytes(picture));
    }
    EXPECT_EQ(distinct.size(), 4) << "each state needs a picture of its own";
    // The normal picture shows a white glyph; the disabled one has none.
    EXPECT_GT(WhitePixels(skin.Picture(QString::fromLatin1(c.name), TPictureState::Normal).toImage()), 10);
    EXPECT_EQ(WhitePixels(skin.Picture(QString::fromLatin1(c.name), TPictureState::Disabled).toImage()), 0);
  }
}

TEST(TernTheme, NamesMatchWithoutRegardToCaseAndUnknownNamesFail) {
  TRaizeTheme& skin = *Skin();
  QPixmap a;
  QPixmap b;
  // These two names differ only in case and must load the same image.
  ASSERT_TRUE(skin.LoadBitmap(a, QStringLiteral("backPlay_E")));
  ASSERT_TRUE(skin.LoadBitmap(b, QStringLiteral("BACKPLAY_e")));
  EXPECT_EQ(a.toImage(), b.toImage());
  QPixmap untouched(3, 3);
  // A button picture's bare name, without a state suffix, is refused.
  EXPECT_FALSE(skin.LoadBitmap(untouched, QStringLiteral("play")));  // buttons need a state
  EXPECT_FALSE(skin.LoadBitmap(untouched, QStringLiteral("eject_E")));
  // A failed load leaves the target pixmap as it was.
  EXPECT_EQ(untouched.size(), QSize(3, 3));
  // An unknown name gives a null pixmap instead of an error.
  EXPECT_TRUE(skin.CreateBitmap(QStringLiteral("nothing")).isNull());
  // Eleven button names in four states each, plus the four single pictures.
  EXPECT_EQ(TTernTheme::PictureNames().size(), 11 * 4 + 4);
}

TEST(TernTheme, ColoursAndFont) {
  const TRaizeTheme& skin = *Skin();
  EXPECT_EQ(skin.BackgroundColor(), QColor(21, 28, 34));
  EXPECT_EQ(skin.ButtonColor(), QColor(127, 127, 127));
  EXPECT_EQ(skin.HighlightColor(), QColor(105, 164, 224));
  EXPECT_EQ(skin.SelectedColor(), QColor(105, 164, 224));
  EXPECT_EQ(skin.UnselectedColor(), QColor(0, 0, 0));
  EXPECT_EQ(skin.FontColor(), QColor(255, 255, 255));
  EXPECT_EQ(skin.AccentColor(), QColor(0, 0, 255));
  EXPECT_EQ(skin.FontSize(), 10);
  // QFontInfo reports the family actually resolved, which depends on the fonts installed, so
  // either family is accepted.
  EXPECT_TRUE(QFontInfo(skin.Font()).family().contains(QStringLiteral("Condensed")) ||
              QFontInfo(skin.Font()).family().contains(QStringLiteral("DejaVu")))
      << QFontInfo(skin.Font()).family().toStdString();
}

TEST(TernTheme, StylesImagesAndButtons) {
  TRaizeTheme& skin = *Skin();
  QLabel image;
  skin.StyleImage(&image, QStringLiteral("expander_L"));
  // Styling resizes the label to its picture's 9 x 12.
  EXPECT_EQ(image.size(), QSize(9, 12));

  TImageButton button;
  skin.StyleImageButton(&button, QStringLiteral("sound"));
  EXPECT_EQ(button.size(), QSize(85, 28));
  EXPECT_EQ(button.ShownState(), TPictureState::Normal);
  button.setDown(true);
  // Pressed shows the Active picture.
  EXPECT_EQ(button.ShownState(), TPictureState::Active);
  button.setDown(false);
  button.SetAlternateState(true);
  // The alternate state shows the Disabled picture even while the button is enabled.
  EXPECT_EQ(button.ShownState(), TPictureState::Disabled);
  button.SetAlternateState(false);
  button.setEnabled(false);
  EXPECT_EQ(button.ShownState(), TPictureState::Disabled);
  // The button's disabled picture is the theme's own disabled picture for the same name.
  EXPECT_EQ(button.PictureFor(TPictureState::Disabled).toImage(),
            skin.Picture(QStringLiteral("sound"), TPictureState::Disabled).toImage());
}

TEST(SkinCursors, FiveShapesWithTheirHotSpots) {
  struct TCase {
    const char* name;
    QPoint hotSpot;
  };
  const TCase cases[] = {{"CR_HAND", {15, 18}}, {"CR_GRAB", {15, 18}}, {"CR_PICKUP", {15, 18}},
                         {"CR_ZOOMOUT", {12, 12}}, {"CR_ZOOMIN", {12, 12}}};
  QSet<QByteArray> distinct;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QCursor cursor = SkinCursor(QString::fromLatin1(c.name));
    // Each known name gives a bitmap cursor, not a system shape.
    ASSERT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), c.hotSpot);
    EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32));
    distinct.insert(Bytes(cursor.pixmap()));
  }
  // All five shapes are different images.
  EXPECT_EQ(distinct.size(), 5);
  // Cursor names also match in lower case.
  EXPECT_EQ(SkinCursor(QStringLiteral("cr_hand")).hotSpot(), QPoint(15, 18));
  // An unknown name falls back to the standard arrow.
  EXPECT_EQ(SkinCursor(QStringLiteral("CR_NONE")).shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace ospry
