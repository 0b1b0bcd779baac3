/*
 * Builds the modal About box at a fixed 342 x 218 size, with labels placed at absolute positions
 * for the product title and version, and an OK button that accepts it. When a skin is present, the
 * widgets are restyled, the bold caption is restored and the labels are re-fitted.
 */
#include "viewer/ui/F_About.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

TFAbout::TFAbout(QWidget* owner) : QDialog(owner) {
  setWindowTitle("About Ospry");
  setModal(true);
  setFixedSize(342, 218);
  lb_title = new QLabel(kProductTitle, this);
  lb_title->setObjectName("lb_title");
  QFont titleFont = lb_title->font();
  titleFont.setPixelSize(21);
  lb_title->setFont(titleFont);
  lb_title->move(24, 24);
  lb_title->adjustSize();

  lb_version = new QLabel("Version:", this);
  lb_version->setObjectName("lb_version");
  QFont bold = lb_version->font();
  bold.setBold(true);
  lb_version->setFont(bold);
  lb_version->move(24, 80);
  lb_version->adjustSize();
  lb_version2 = new QLabel(kProductVersion, this);
  lb_version2->setObjectName("lb_version2");
  lb_version2->move(88, 80);
  lb_version2->adjustSize();

  btn_ok = new QPushButton("OK", this);
  btn_ok->setObjectName("btn_ok");
  btn_ok->setDefault(true);
  btn_ok->setGeometry(136, 144, 75, 25);
  connect(btn_ok, &QPushButton::clicked, this, &QDialog::accept);
  // Skin() can be null; the widgets then keep the fonts set above.
  if (TRaizeTheme* skin = Skin()) {
    skin->StyleButton(btn_ok);
    skin->StyleForm(this);
    skin->StyleLabel(lb_title, false);  // keeps its large font
    skin->StyleLabel(lb_version, true);
    skin->StyleLabel(lb_version2, true);
    // Bold is set again after StyleLabel, so the caption ends up bold whatever font the style gave
    // it.
    QFont boldSkin = lb_version->font();
    boldSkin.setBold(true);
    lb_version->setFont(boldSkin);
    // The labels are re-fitted because styling can change their fonts; adjustSize sizes each label
    // to its current text and font.
    lb_title->adjustSize();
    lb_version->adjustSize();
    lb_version2->adjustSize();
  }
}

}  // namespace ospry
