#pragma once
// What the ways of filling the list need from the window around them.
#include "FileRows.h"
#include "Settings.h"
#include "UiPort.h"

namespace vt {

struct InputContext {
  FileRows& list;
  Dialogs& dialogs;
  SettingsStore& settings;
  WindowState& window;  // pointer shape and the events pump
};

}  // namespace vt
