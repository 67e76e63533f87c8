// Runs the GoogleTest cases inside a QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "temp_folder.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Without XDG_RUNTIME_DIR Qt makes /tmp/runtime-$USER and leaves it: the
  // tests and the programs they start get a folder of their own instead.
  corvalen::test::TempFolder runtime("corvalen-xdg");
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().c_str());
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
