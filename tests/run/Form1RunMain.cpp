// The window tests of the run: offscreen, with HOME, the config folder and the
// temporary folder (where the converter copy goes) inside a fresh folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vt-run-home-XXXXXX").string();
  const std::string home = ::mkdtemp(tmpl.data());
  for (const char* var : {"HOME", "TEMP", "TMPDIR", "XDG_RUNTIME_DIR"}) ::setenv(var, home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
