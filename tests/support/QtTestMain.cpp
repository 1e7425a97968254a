// The main of the window tests: Qt's offscreen platform, with HOME, the config
// folder and the temporary folders (where the converter copy goes) inside a
// fresh folder, never the user's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <string_view>

#include "support/TestSupport.h"

int main(int argc, char** argv) {
  const vt::test::TempDir home("vt-qt-test-home");
  for (const char* var : {"HOME", "TEMP", "TMPDIR", "XDG_RUNTIME_DIR"}) ::setenv(var, home.Path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // Offscreen always; a screen of its own (offscreen:configfile=...) is kept.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string_view(platform).substr(0, 9) != "offscreen")
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
