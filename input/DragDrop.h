#pragma once
#include <string>
#include <vector>

#include "InputContext.h"

namespace vt {

// How the plain files among the items are ordered.
enum class FileOrder {
  // Sorted as a file manager sorts names, among the places files hold: a
  // drop carries whatever order the program it came from had.
  FileManager,
  // As given: names typed on a command line are in the order the user meant.
  AsGiven,
};

// Appends the local paths: a file as it is, a folder as every accepted file
// of its tree (in file-manager order) where the folder stands. Items that
// vanished are skipped.
void DropItems(const std::vector<std::string>& paths, InputContext& ctx,
               FileOrder order = FileOrder::FileManager);

}  // namespace vt
