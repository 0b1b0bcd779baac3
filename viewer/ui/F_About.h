#pragma once
// TFAbout: the "About Ospry" box with the product name and the version.
// Threading: main thread only.
#include <QDialog>

class QLabel;
class QPushButton;

namespace ospry {

inline constexpr const char* kProductTitle = "Ospry DVR Video Player";
inline constexpr const char* kProductVersion = "1.0.0";

class TFAbout : public QDialog {
  Q_OBJECT
public:
  explicit TFAbout(QWidget* owner = nullptr);

  QLabel* lb_title = nullptr;
  QLabel* lb_version = nullptr;
  QLabel* lb_version2 = nullptr;
  QPushButton* btn_ok = nullptr;
};

}  // namespace ospry
