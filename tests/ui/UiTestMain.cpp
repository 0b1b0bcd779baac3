// The ui tests need one QApplication for the whole run and the program's skin,
// installed as the viewer installs it. Texts and pixels are compared, so the
// locale and the scale are fixed.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "viewer/ui/U_TernTheme.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("LC_ALL", "C", 1);
  setenv("QT_SCALE_FACTOR", "1", 1);
  // Kept alive until the process ends: closing the display unloads the GL
  // driver, after which the leak checker cannot name the driver's own
  // process-lifetime allocations.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  ospry::SetSkin(std::make_unique<ospry::TTernTheme>());
  const int result = RUN_ALL_TESTS();
  ospry::SetSkin(nullptr);
  return result;
}
