// The main of the test binaries with widgets: one QApplication for the whole
// run, then GoogleTest. Widgets render off screen unless QT_QPA_PLATFORM
// names another platform; test discovery runs the binary without CTest's
// environment, and must not need a display either.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
