// Dropped files and folders becoming rows: folders where they stood in the
// drop, the drop's plain files in file-manager order among themselves.
#include "DragDrop.h"
#include "InputTestSupport.h"

namespace vt::test {
namespace {

using Drop = Sandbox;

TEST_F(Drop, FilesSortedInTheirPlacesFoldersAsTheirTrees) {
  const std::string png = File("loose/picture.png");
  const std::string tga = File("loose/image.tga");
  File("treeA/one.tga");
  File("treeA/notes.txt");
  File("treeA/~skip.tga");
  File("treeA/.hidden");
  File("treeA/sub/two.jpg");
  File("treeB/three");
  Folder("empty");
  // Delivered with a doubled separator: a file keeps it, a folder's rows are cleaned.
  const std::string oddTga = root + "//loose/image.tga";

  DropItems({png, root + "/treeA", oddTga, root + "/missing.tga", root + "/empty",
             root + "/treeB/", tga},
            *ctx);

  // The three files that still exist fill the places files held (first,
  // third, last), sorted; each folder's tree stands where the folder stood.
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{
                              oddTga,  // "//" sorts before "/l"
                              root + "/treeA/notes.txt", root + "/treeA/one.tga",
                              root + "/treeA/sub/two.jpg",  // the subfolder after its parent's files
                              tga, root + "/treeB/three", png}));
  EXPECT_TRUE(dialogs.reports.empty());
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Drop, FilesOfOneDropComeInFileManagerOrder) {
  std::vector<std::string> delivered;
  for (int n : {7, 12, 1, 10, 3, 11, 5, 2, 9, 4, 8, 6})
    delivered.push_back(File("shots/frame" + std::to_string(n) + ".tga"));
  delivered.push_back(File("shots/Frame1.TGA"));
  std::vector<std::string> expected = {root + "/shots/Frame1.TGA"};
  for (int n = 1; n <= 12; ++n) expected.push_back(root + "/shots/frame" + std::to_string(n) + ".tga");

  DropItems(delivered, *ctx);
  EXPECT_EQ(rows.Texts(), expected);

  // A folder between them keeps its place; the files around it are one sorted run.
  rows.Clear();
  File("sub/inner.tga");
  delivered.insert(delivered.begin() + 3, root + "/sub");
  DropItems(delivered, *ctx);
  expected.insert(expected.begin() + 3, root + "/sub/inner.tga");
  EXPECT_EQ(rows.Texts(), expected);
}

TEST_F(Drop, SameFolderTwiceAndListedFileAgain) {
  const std::string a = File("f/a.tga");
  rows.Append(a);
  DropItems({root + "/f", root + "/f", a}, *ctx);
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{a, a, a, a}));
}

TEST_F(Drop, LinkedFolderIsScannedAsAFolder) {
  File("real/x.tga");
  ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/alias").c_str()), 0);
  DropItems({root + "/alias"}, *ctx);
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{root + "/alias/x.tga"}));
}

}  // namespace
}  // namespace vt::test
