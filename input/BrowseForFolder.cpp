#include "AddFolder.h"

namespace vt {

std::string BrowseForFolder(Dialogs& dialogs, const std::string& prompt,
                            const std::string& startFolder) {
  std::string folder = dialogs.PickFolder(prompt, startFolder);
  // A folder never ends in "/", except the root, which is nothing else.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace vt
