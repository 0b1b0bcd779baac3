/*
 * Draws the skin's pictures in code, caches them, and styles widgets through palettes, fonts and
 * style sheets. LoadBitmap lower-cases the name and looks it up in cache_. On a miss, DrawPicture
 * matches the name against the Buttons table and each picture state, or against the four single
 * pictures, and draws it once. StyleImage, StyleImageButton and CreateBitmap all go through
 * LoadBitmap, so each name is drawn at most once per skin. The Style and Apply methods mostly pair
 * SetColours (background and text roles, with autofill) with Font(); a few add a style sheet built
 * from the colour constants.
 */
#include "viewer/ui/U_TernTheme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>

#include <functional>

#include "viewer/ui/U_ImageButton.h"

namespace ospry {

namespace {

const QColor kBackground(21, 28, 34);
const QColor kGray(127, 127, 127);
const QColor kHighlight(105, 164, 224);
const QColor kWhite(255, 255, 255);
const char kFontFace[] = "DejaVu Sans Condensed";
// This point size is what FontSize reports; button captions are drawn with their own 12-pixel bold
// font instead.
constexpr int kFontPoints = 10;

// ---- Pictures -------------------------------------------------------------

// What a glyph is drawn with: its colour and the plate's colour (for cut-outs).
struct TInk {
  QColor glyph;
  QColor plate;
};

using TGlyph = std::function<void(QPainter&, const QRectF&, const TInk&, TPictureState)>;

// One row of the Buttons table. width and height are the size of the pixmap, and the glyph box is
// sized from the height.
struct TButtonPicture {
  const char* name;  // lower case
  int width;
  int height;
  const char* caption;  // drawn right of the glyph; empty for none
  // For example, 0.9 on a 28-pixel button gives a glyph 13 high and round(11.7) = 12 wide.
  qreal glyphWidthPerHeight;  // glyph box width relative to its height
  TGlyph glyph;
};

void FillPath(QPainter& p, const QPainterPath& path, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(path);
}

QPainterPath Triangle(QPointF a, QPointF b, QPointF c) {
  QPainterPath path(a);
  path.lineTo(b);
  path.lineTo(c);
  path.closeSubpath();
  return path;
}

// A triangle pointing right (or left) that fills box.
QPainterPath Arrow(const QRectF& box, bool right) {
  // The apex sits at the middle of the far side, so the triangle spans the box's full height.
  if (right) return Triangle(box.topLeft(), QPointF(box.right(), box.center().y()), box.bottomLeft());
  return Triangle(box.topRight(), QPointF(box.left(), box.center().y()), box.bottomRight());
}

void GlyphPlay(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  // The triangle is trimmed by 12% on the left, so it is narrower than the box and keeps to its
  // right side.
  FillPath(p, Arrow(r.adjusted(r.width() * 0.12, 0, 0, 0), true), ink.glyph);
}

void GlyphBackPlay(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  FillPath(p, Arrow(r.adjusted(0, 0, -r.width() * 0.12, 0), false), ink.glyph);
}

void GlyphPause(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  // Each bar is 34% of the width, which leaves a 32% gap between the two bars.
  const qreal bar = r.width() * 0.34;
  QPainterPath path;
  path.addRoundedRect(QRectF(r.left(), r.top(), bar, r.height()), 1, 1);
  path.addRoundedRect(QRectF(r.right() - bar, r.top(), bar, r.height()), 1, 1);
  FillPath(p, path, ink.glyph);
}

void GlyphStop(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  QPainterPath path;
  // The square is inset 1 pixel on every side, so it looks no larger than the other glyphs of its
  // height.
  path.addRoundedRect(r.adjusted(1, 1, -1, -1), 1.5, 1.5);
  FillPath(p, path, ink.glyph);
}

void GlyphDouble(QPainter& p, const QRectF& r, const TInk& ink, bool right) {
  const qreal half = r.width() / 2;
  // The two arrows each take half the box and are merged into one path, so they are filled in a
  // single pass.
  QPainterPath path = Arrow(QRectF(r.left(), r.top(), half, r.height()), right);
  path.addPath(Arrow(QRectF(r.left() + half, r.top(), half, r.height()), right));
  FillPath(p, path, ink.glyph);
}

void GlyphFast(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  GlyphDouble(p, r, ink, true);
}

void GlyphRewind(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  GlyphDouble(p, r, ink, false);
}

// Slow play: a play triangle led by two dots, as if moving little by little.
void GlyphSlow(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  // The dots are 20% of the height, and the triangle starts 3.3 dots in. With the slow button's 13
  // by 16 box, dot = 2.6, and the triangle begins 8.58 in and is 7.42 wide.
  const qreal dot = r.height() * 0.2;
  QPainterPath path;
  path.addEllipse(QRectF(r.left(), r.center().y() - dot / 2, dot, dot));
  path.addEllipse(QRectF(r.left() + dot * 1.6, r.center().y() - dot / 2, dot, dot));
  const QRectF tri(r.left() + dot * 3.3, r.top() + r.height() * 0.1, r.width() - dot * 3.3,
                   r.height() * 0.8);
  path.addPath(Arrow(tri, true));
  FillPath(p, path, ink.glyph);
}

// A floppy disk: body with a cut corner, a shutter at the top, a label below.
void GlyphSave(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  // Order matters here: the body goes down first, the shutter and label holes are punched in the
  // plate colour, then the slot is redrawn in the glyph colour on top of the shutter hole.
  const qreal cut = r.width() * 0.22;
  QPainterPath body(r.topLeft());
  body.lineTo(r.right() - cut, r.top());
  body.lineTo(r.right(), r.top() + cut);
  body.lineTo(r.bottomRight());
  body.lineTo(r.bottomLeft());
  body.closeSubpath();
  FillPath(p, body, ink.glyph);
  QPainterPath holes;
  holes.addRect(QRectF(r.left() + r.width() * 0.25, r.top() + 1.5, r.width() * 0.42, r.height() * 0.3));
  holes.addRoundedRect(QRectF(r.left() + r.width() * 0.18, r.top() + r.height() * 0.55,
                              r.width() * 0.64, r.height() * 0.36), 1, 1);
  FillPath(p, holes, ink.plate);
  FillPath(p, [&] {
    QPainterPath slot;
    slot.addRect(QRectF(r.left() + r.width() * 0.5, r.top() + 2.5, r.width() * 0.1, r.height() * 0.18));
    return slot;
  }(), ink.glyph);
}

// A camera: body, viewfinder bump, lens.
void GlyphSnap(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  // The body takes the lower 78% of the box. The viewfinder bump overlaps it from the top, so the
  // two fill as one shape.
  const QRectF body(r.left(), r.top() + r.height() * 0.22, r.width(), r.height() * 0.78);
  QPainterPath path;
  path.addRoundedRect(body, 2, 2);
  path.addRect(QRectF(r.left() + r.width() * 0.32, r.top(), r.width() * 0.36, r.height() * 0.3));
  FillPath(p, path, ink.glyph);
  // The lens is a plate-coloured ring 62% of the body's height, with a glyph-coloured disc 45% of
  // the lens inside it.
  const qreal lens = body.height() * 0.62;
  QPainterPath hole;
  hole.addEllipse(QRectF(body.center().x() - lens / 2, body.center().y() - lens / 2, lens, lens));
  FillPath(p, hole, ink.plate);
  const qreal inner = lens * 0.45;
  QPainterPath glass;
  glass.addEllipse(QRectF(body.center().x() - inner / 2, body.center().y() - inner / 2, inner, inner));
  FillPath(p, glass, ink.glyph);
}

// A speaker with two sound waves; crossed out in the "_D" picture (sound off).
void GlyphSound(QPainter& p, const QRectF& r, const TInk& ink, TPictureState state) {
  const qreal h = r.height();
  // Every x offset is scaled by the height, not the width, so the speaker keeps its shape whatever
  // the box's width.
  QPainterPath speaker(QPointF(r.left(), r.top() + h * 0.32));
  speaker.lineTo(r.left() + h * 0.28, r.top() + h * 0.32);
  speaker.lineTo(r.left() + h * 0.6, r.top());
  speaker.lineTo(r.left() + h * 0.6, r.bottom());
  speaker.lineTo(r.left() + h * 0.28, r.top() + h * 0.68);
  speaker.lineTo(r.left(), r.top() + h * 0.68);
  speaker.closeSubpath();
  FillPath(p, speaker, ink.glyph);
  p.setBrush(Qt::NoBrush);
  QPen pen(ink.glyph, 1.6, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  const QPointF c(r.left() + h * 0.55, r.center().y());
  // In the Disabled state an X is drawn where the waves would go, and the function returns before
  // the arcs are drawn.
  if (state == TPictureState::Disabled) {
    p.drawLine(QPointF(c.x() + h * 0.3, c.y() - h * 0.25), QPointF(c.x() + h * 0.8, c.y() + h * 0.25));
    p.drawLine(QPointF(c.x() + h * 0.3, c.y() + h * 0.25), QPointF(c.x() + h * 0.8, c.y() - h * 0.25));
    return;
  }
  for (const qreal radius : {h * 0.4, h * 0.72}) {
    // Qt arc angles are in sixteenths of a degree, counted anticlockwise from three o'clock. Each
    // wave spans from -50 to +50 degrees, so it opens to the right.
    p.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), -50 * 16, 100 * 16);
  }
}

// Two interlocked rings: channels bound together.
void GlyphSync(QPainter& p, const QRectF& r, const TInk& ink, TPictureState) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ink.glyph, 2.0));
  // Both rings are 62% of the box and sit in opposite corners, so they overlap. The corner radius
  // of h / 2.2 makes them nearly pill-shaped.
  const qreal w = r.width() * 0.62;
  const qreal h = r.height() * 0.62;
  p.drawRoundedRect(QRectF(r.left() + 1, r.top() + 1, w, h), h / 2.2, h / 2.2);
  p.drawRoundedRect(QRectF(r.right() - w - 1, r.bottom() - h - 1, w, h), h / 2.2, h / 2.2);
}

const std::vector<TButtonPicture>& Buttons() {
  // The static is built on the first call. The table's order is the order in which DrawPicture
  // searches and PictureNames lists the names.
  static const std::vector<TButtonPicture> buttons = {
      {"pause", 28, 28, "", 0.9, GlyphPause},
      {"play", 28, 28, "", 0.9, GlyphPlay},
      {"rewind", 36, 24, "", 1.6, GlyphRewind},
      {"fast", 36, 24, "", 1.6, GlyphFast},
      {"backplay", 29, 28, "", 0.9, GlyphBackPlay},
      {"slow", 29, 28, "", 1.2, GlyphSlow},
      {"stop", 29, 28, "", 1.0, GlyphStop},
      {"save", 29, 26, "", 1.0, GlyphSave},
      {"snap", 86, 28, "Snapshot", 1.3, GlyphSnap},
      {"sound", 85, 28, "Sound", 1.3, GlyphSound},
      {"sync", 85, 28, "Sync", 1.3, GlyphSync},
  };
  return buttons;
}

QPixmap NewPicture(int width, int height) {
  QPixmap picture(width, height);
  // A QPixmap created with a size has undefined contents, so it is cleared to transparent before
  // the rounded plate leaves its corners showing.
  picture.fill(Qt::transparent);
  return picture;
}

QPixmap DrawButton(const TButtonPicture& button, TPictureState state) {
  QPixmap picture = NewPicture(button.width, button.height);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel offset puts the 1-pixel rim on pixel centres, so it stays sharp under
  // antialiasing.
  const QRectF plate = QRectF(0.5, 0.5, button.width - 1, button.height - 1);

  QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
  QColor rim;
  TInk ink;
  switch (state) {
    case TPictureState::Hover:
      fill.setColorAt(0, QColor(70, 82, 94));
      fill.setColorAt(1, QColor(36, 45, 54));
      rim = kHighlight;
      ink.glyph = kHighlight;
      break;
    case TPictureState::Active:
      fill.setColorAt(0, kHighlight.lighter(115));
      fill.setColorAt(1, QColor(52, 100, 158));
      rim = kWhite;
      ink.glyph = kWhite;
      break;
    case TPictureState::Disabled:
      fill.setColorAt(0, QColor(38, 46, 54));
      fill.setColorAt(1, QColor(32, 40, 48));
      rim = QColor(62, 70, 78);
      ink.glyph = kGray;
      break;
    default:
      fill.setColorAt(0, QColor(62, 73, 84));
      fill.setColorAt(1, QColor(30, 38, 46));
      rim = QColor(96, 106, 116);
      ink.glyph = kWhite;
      break;
  }
  // The gradient has two stops, so index 2 / 2 = 1 picks the bottom colour. That colour is used
  // for the cut-outs in the save and snap glyphs. Active overrides it with a fixed mid blue.
  ink.plate = fill.stops().at(fill.stops().size() / 2).second;
  if (state == TPictureState::Active) ink.plate = QColor(78, 132, 190);
  p.setPen(QPen(rim, 1));
  p.setBrush(fill);
  p.drawRoundedRect(plate, 4, 4);

  // The glyph is 48% of the button height, rounded. For snap: 28 gives 13 high, and 13 × 1.3 =
  // 16.9 rounds to 17 wide.
  const qreal glyphHeight = std::round(button.height * 0.48);
  const qreal glyphWidth = std::round(glyphHeight * button.glyphWidthPerHeight);
  const bool captioned = button.caption[0] != '\0';
  QFont font(QString::fromLatin1(kFontFace));
  font.setPixelSize(12);
  font.setBold(true);
  const QFontMetricsF metrics(font);
  const qreal gap = 5;
  const qreal textWidth = captioned ? metrics.horizontalAdvance(QString::fromLatin1(button.caption)) : 0;
  const qreal total = glyphWidth + (captioned ? gap + textWidth : 0);
  // The glyph and caption are centred together as one block. For snap, total = 17 + 5 + the
  // caption's advance, and left = round((86 - total) / 2).
  const qreal left = std::round((button.width - total) / 2);
  const QRectF glyphBox(left, std::round((button.height - glyphHeight) / 2), glyphWidth, glyphHeight);
  button.glyph(p, glyphBox, ink, state);
  if (captioned) {
    p.setFont(font);
    p.setPen(ink.glyph);
    // The text rectangle is two pixels wider than the measured advance and the full button height,
    // so AlignVCenter centres the caption vertically.
    p.drawText(QRectF(glyphBox.right() + gap, 0, textWidth + 2, button.height),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(button.caption));
  }
  return picture;
}

// The timeline cursor and the volume knob: a marker pointing down.
QPixmap DrawCursor() {
  QPixmap picture = NewPicture(12, 17);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path(QPointF(0.5, 0.5));
  path.lineTo(11.5, 0.5);
  path.lineTo(11.5, 10.5);
  path.lineTo(6, 16.5);
  path.lineTo(0.5, 10.5);
  path.closeSubpath();
  p.setPen(QPen(kWhite, 1));
  p.setBrush(kHighlight);
  p.drawPath(path);
  p.setPen(QPen(kWhite, 1));
  p.drawLine(QPointF(6, 3), QPointF(6, 12));
  return picture;
}

QPixmap DrawGradientBar() {
  // No transparent fill is needed here, because fillRect covers the whole picture. The top row is
  // then overdrawn with a lighter line.
  QPixmap picture(2560, 28);
  QPainter p(&picture);
  QLinearGradient fill(0, 0, 0, 28);
  fill.setColorAt(0, QColor(48, 58, 68));
  fill.setColorAt(0.5, QColor(31, 40, 48));
  fill.setColorAt(1, kBackground);
  p.fillRect(picture.rect(), fill);
  p.setPen(QColor(78, 90, 102));
  p.drawLine(0, 0, 2559, 0);
  return picture;
}

QPixmap DrawExpander(bool right) {
  QPixmap picture = NewPicture(9, 12);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kWhite, 1));
  p.setBrush(kHighlight);
  p.drawPath(Arrow(QRectF(0.5, 0.5, 8, 11), right));
  return picture;
}

// lowerName must already be lower case, as LoadBitmap supplies it. Each button's name is tried
// with the lower-cased suffix of each of the four states. An unmatched name returns a null pixmap.
QPixmap DrawPicture(const QString& lowerName) {
  for (const TButtonPicture& button : Buttons()) {
    const QString base = QString::fromLatin1(button.name);
    for (TPictureState state : {TPictureState::Normal, TPictureState::Hover,
                                TPictureState::Disabled, TPictureState::Active}) {
      if (lowerName == base + PictureSuffix(state).toLower()) return DrawButton(button, state);
    }
  }
  if (lowerName == QLatin1String("cursor")) return DrawCursor();
  if (lowerName == QLatin1String("gradiantbar")) return DrawGradientBar();
  if (lowerName == QLatin1String("expander_l")) return DrawExpander(false);
  if (lowerName == QLatin1String("expander_r")) return DrawExpander(true);
  return {};
}

// ---- Widget styles --------------------------------------------------------

QString Rgb(const QColor& colour) { return colour.name(QColor::HexRgb); }

// Sets the background on the Window, Base and Button roles, and the text on the matching text
// roles. Autofill is turned on so the Window colour is actually painted behind the widget.
void SetColours(QWidget* widget, const QColor& background, const QColor& text) {
  QPalette palette = widget->palette();
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    palette.setColor(role, background);
  }
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, text);
  }
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

void TTernTheme::StyleButton(QAbstractButton* button) {
  button->setFont(Font());
  // A button's colours come from its style sheet rather than its palette: gray face, white text, a
  // border in the background colour, and the highlight colour on hover.
  button->setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: %2; border: 1px solid %3;"
                                       " padding: 2px 8px; }"
                                       "QAbstractButton:hover { background: %4; }")
                            .arg(Rgb(kGray), Rgb(kWhite), Rgb(kBackground), Rgb(kHighlight)));
}

void TTernTheme::StyleGroupBox(QGroupBox* groupBox) {
  SetColours(groupBox, kBackground, kWhite);
  groupBox->setFont(Font());
}

void TTernTheme::StyleLabel(QLabel* label, bool setSize) {
  SetColours(label, kBackground, kWhite);
  if (setSize) label->setFont(Font());
}

void TTernTheme::ApplyFontOnly(QWidget* control) { control->setFont(Font()); }

void TTernTheme::StyleTreeView(QTreeView* treeView) {
  SetColours(treeView, kBackground, kWhite);
  // SetColours has already set this palette; it is read back so the selection colours can be added
  // without losing the background and text colours.
  QPalette palette = treeView->palette();
  palette.setColor(QPalette::Highlight, kHighlight);
  palette.setColor(QPalette::HighlightedText, kWhite);
  treeView->setPalette(palette);
  treeView->setFont(Font());
  treeView->setStyleSheet(QStringLiteral("QTreeView { border: 1px solid %1; }").arg(Rgb(kHighlight)));
}

void TTernTheme::ApplyWindowTextFont(QWidget* control) {
  control->setFont(Font());
  QPalette palette = control->palette();
  // A default-constructed QPalette is the application palette, so this restores the stock
  // window-text colour while keeping the widget's other palette entries.
  palette.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
  control->setPalette(palette);
}

void TTernTheme::ApplyDarkColours(QWidget* control) {
  SetColours(control, kBackground, kWhite);
  control->setFont(Font());
}

void TTernTheme::ApplyWindowTextFontAlt(QWidget* control) { ApplyWindowTextFont(control); }

void TTernTheme::StyleFrame(QWidget* frame) { ApplyDarkColours(frame); }

void TTernTheme::StyleForm(QWidget* form) { ApplyDarkColours(form); }

void TTernTheme::StyleProgressStatus(QProgressBar* progress) {
  progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; color: %2; border: 1px solid %3;"
                                         " text-align: center; }"
                                         "QProgressBar::chunk { background: %4; }")
                              .arg(Rgb(kBackground), Rgb(kWhite), Rgb(kGray), Rgb(kHighlight)));
}

void TTernTheme::StyleMenuController(QMenuBar* menuBar) {
  // Light menus with dark text; the selected item in the highlight colour
  // with a gray frame. The sheet reaches the menus the bar opens.
  menuBar->setStyleSheet(
      QStringLiteral("QMenuBar { background: %1; color: black; }"
                     "QMenuBar::item:selected { background: %2; }"
                     "QMenu { background: %1; color: black; border: 1px solid %3; }"
                     "QMenu::item { padding: 3px 24px 3px 20px; }"
                     "QMenu::item:selected { background: %2; border: 1px solid %3; }"
                     "QMenu::item:disabled { color: %3; }")
          .arg(Rgb(QPalette().color(QPalette::Base)), Rgb(kHighlight), Rgb(kGray)));
}

void TTernTheme::StyleSplitter(QSplitter* splitter) {
  splitter->setStyleSheet(QStringLiteral("QSplitter { background: %1; }"
                                         "QSplitter::handle { background: %1; }"
                                         "QSplitter::handle:hover { background: %2; }")
                              .arg(Rgb(kBackground), Rgb(kGray)));
  // Only the panes present at this call are styled. Panes added to the splitter later keep their
  // own palette.
  for (int i = splitter->count() - 1; i >= 0; --i) StyleSplitterPane(splitter->widget(i));
}

void TTernTheme::StyleSplitterPane(QWidget* pane) {
  // A null pane is skipped, so StyleSplitter can pass any index without checking.
  if (pane == nullptr) return;
  QPalette palette = pane->palette();
  palette.setColor(QPalette::Window, kBackground);
  pane->setPalette(palette);
  pane->setAutoFillBackground(true);
}

void TTernTheme::StyleStatusBar(QStatusBar* statusBar) {
  SetColours(statusBar, kBackground, kWhite);
  statusBar->setFont(Font());
  statusBar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
}

void TTernTheme::StyleStatusPane(QLabel* pane) {
  SetColours(pane, kBackground, kWhite);
  pane->setFont(Font());
}

void TTernTheme::StyleListBox(QAbstractItemView* listBox) {
  // Unlike the other styled widgets, list boxes get the gray colour as their background.
  SetColours(listBox, kGray, kWhite);
  listBox->setFont(Font());
  listBox->setFrameShape(QFrame::Box);
}

// Returns a null pixmap when the name is not one the skin draws.
QPixmap TTernTheme::CreateBitmap(const QString& name) {
  QPixmap bitmap;
  LoadBitmap(bitmap, name);
  return bitmap;
}

bool TTernTheme::LoadBitmap(QPixmap& bitmap, const QString& name) {
  const QString key = name.toLower();
  auto found = cache_.find(key);
  // A failed drawing is not cached, so an unknown name is redrawn and fails again on every call.
  // On failure, bitmap is left as the caller passed it.
  if (found == cache_.end()) {
    QPixmap drawn = DrawPicture(key);
    if (drawn.isNull()) return false;
    found = cache_.insert(key, drawn);
  }
  bitmap = found.value();
  return true;
}

void TTernTheme::StyleImageButton(TImageButton* image, const QString& name) {
  // The fixed size is taken from sizeHint after all four pictures are set, so the hint is read
  // once they are in place.
  for (TPictureState state : {TPictureState::Active, TPictureState::Disabled,
                              TPictureState::Normal, TPictureState::Hover}) {
    image->SetPicture(state, Picture(name, state));
  }
  image->setFixedSize(image->sizeHint());
}

void TTernTheme::StyleImage(QLabel* image, const QString& name) {
  QPixmap picture;
  // For an unknown name, the label's pixmap and size are left unchanged.
  if (!LoadBitmap(picture, name)) return;
  image->setPixmap(picture);
  image->setFixedSize(picture.size());
}

QColor TTernTheme::ButtonColor() const { return kGray; }
QColor TTernTheme::FontColor() const { return kWhite; }
QColor TTernTheme::AccentColor() const { return QColor(0, 0, 255); }
QColor TTernTheme::AccentColorAlt() const { return QColor(0, 0, 255); }
QString TTernTheme::FontName() const { return QString::fromLatin1(kFontFace); }
int TTernTheme::FontSize() const { return kFontPoints; }
QColor TTernTheme::BackgroundColor() const { return kBackground; }
QColor TTernTheme::HighlightColor() const { return kHighlight; }
QColor TTernTheme::SelectedColor() const { return kHighlight; }
QColor TTernTheme::UnselectedColor() const { return QColor(0, 0, 0); }

QStringList TTernTheme::PictureNames() {
  QStringList names;
  for (const TButtonPicture& button : Buttons()) {
    for (TPictureState state : {TPictureState::Normal, TPictureState::Hover,
                                TPictureState::Disabled, TPictureState::Active}) {
      names << QString::fromLatin1(button.name) + PictureSuffix(state).toLower();
    }
  }
  // These four names must match the literals in DrawPicture, or a listed name would fail to load.
  names << QStringLiteral("cursor") << QStringLiteral("gradiantbar") << QStringLiteral("expander_l")
        << QStringLiteral("expander_r");
  return names;
}

}  // namespace ospry
