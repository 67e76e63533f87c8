// Runs the GoogleTest cases inside a QApplication on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "runtime_folder.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The tests and the programs they start share it.
  const corvalen::test::RuntimeFolder runtime;
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
