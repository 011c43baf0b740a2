// The folder model: listings with a name filter, the order of entries, unique names, paths,
// type texts, copies and deletes, image headers and descriptions through the entries.
#include <gtest/gtest.h>
#include <plat/shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../image/tests/image_fixture.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "viewer/descriptions.h"
#include "viewer/folder.h"

namespace {

using namespace viewer;
namespace files = plat::files;

// Builds real folders and files below the machine fixture's root, opens them as VFolder objects
// and checks what listings, names, copies, deletes, header reads and descriptions give. The usual
// path is open, ReadEntries, then find, which hands out a DirEntry from the folder's own table;
// later calls act on that entry or on the folder holding it. SetUp runs before each test and
// leaves C:\Pics with an empty subfolder and four 13-byte files that are no pictures, so sizes and
// orders are known. Error text is read from the folder, even when the failing call was made on an
// entry.
class FolderTest : public viewer_test::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    ASSERT_TRUE(files::createDirectories(host("C:\\Pics\\sub")));
    for (const char* name : {"b.jpg", "A.jpg", "c.PNG", ".hidden"})
      std::ofstream(host(std::string("C:\\Pics\\") + name)) << "not a picture";
  }
  std::filesystem::path host(const std::string& p) { return machine().pathFromWindows(p); }
  Ref<VFolder> open(const std::string& path, bool mustExist = true) { return OpenFolderPath(path, mustExist, *m_host); }
  // Joins the names in table order with single spaces, so one string comparison checks both
  // content and order. With matchedOnly, entries without the kMatches bit are skipped.
  static std::string names(DirTable& t, bool matchedOnly) {
    std::string out;
    for (int32_t i = 0; i < t.count(); ++i)
      if (!matchedOnly || (t.Get(i)->flags & entry_flag::kMatches))
        out += (out.empty() ? "" : " ") + t.Get(i)->name;
    return out;
  }
  // Compares names exactly, case included, and gives nullptr when none fits. The pointer leads
  // into the folder's table, so the tests fetch it after their last ReadEntries on that folder.
  DirEntry* find(VFolder& f, const std::string& name) {
    for (int32_t i = 0; i < f.entries().count(); ++i)
      if (f.entries().Get(i)->name == name)
        return f.entries().Get(i);
    return nullptr;
  }
};

TEST_F(FolderTest, ListingsFilterAndSortTheirEntries) {
  Ref<VFolder> pics = open("C:\\Pics");
  ASSERT_TRUE(pics);
  struct Case {
    const char* pattern;
    // With 0 the pattern only marks entries: "*.JPG" still lists all six and marks two. With 1 the
    // others are left out of the table, folders and parent link included.
    uint32_t flags;
    const char* listed;
    const char* matched;
  } cases[] = {
      {"", 0, ".. sub .hidden A.jpg b.jpg c.PNG", ".. sub .hidden A.jpg b.jpg c.PNG"},
      {"*.*", 0, ".. sub .hidden A.jpg b.jpg c.PNG", ".. sub .hidden A.jpg b.jpg c.PNG"},
      {"*.JPG", 0, ".. sub .hidden A.jpg b.jpg c.PNG", "A.jpg b.jpg"},
      {"?.png", 0, ".. sub .hidden A.jpg b.jpg c.PNG", "c.PNG"},
      {"*.jpg", 1, "A.jpg b.jpg", "A.jpg b.jpg"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(pics->ReadEntries(c.pattern, c.flags)) << c.pattern;
    // The file system promises no order of its own, so the table is sorted before its names are
    // compared: parent link, folder, then files.
    SortEntries(pics->entries());
    EXPECT_EQ(names(pics->entries(), false), c.listed) << c.pattern << " " << c.flags;
    EXPECT_EQ(names(pics->entries(), true), c.matched) << c.pattern << " " << c.flags;
  }
  ASSERT_TRUE(pics->ReadEntries(nullptr, 0));
  DirEntry* parent = find(*pics, "..");
  DirEntry* sub = find(*pics, "sub");
  DirEntry* a = find(*pics, "A.jpg");
  ASSERT_TRUE(parent && sub && a);
  // The mask leaves the low four bits. The parent link carries kFolder as well, yet IsFolder is
  // false for it below, so the bit and the method are not interchangeable.
  EXPECT_EQ(parent->flags & 0x0F, entry_flag::kFolder | entry_flag::kParentLink);
  EXPECT_TRUE(sub->IsFolder());
  EXPECT_FALSE(parent->IsFolder());
  EXPECT_EQ(a->info().size, 13u);
  EXPECT_NE(a->info().modified, 0);
  EXPECT_EQ(CompareEntries(parent, sub), -1);
  EXPECT_EQ(CompareEntries(a, a), 0);
  EXPECT_EQ(CompareEntries(a, sub), 1);

  // A drive's root has no parent link; a folder that went keeps its entries.
  Ref<VFolder> root = open("C:");
  ASSERT_TRUE(root && root->ReadEntries("*", 0));
  EXPECT_EQ(find(*root, ".."), nullptr);
  ASSERT_TRUE(files::removeDirectory(host("C:\\Pics\\sub")));
  // With mustExist false a subfolder opens although its directory is gone, and can be read once
  // the directory is back. The same call with true fails at the end of this test.
  Ref<VFolder> gone = pics->OpenSubFolder(*sub, false);
  ASSERT_TRUE(gone);
  ASSERT_TRUE(files::createDirectory(host("C:\\Pics\\sub")));
  std::ofstream(host("C:\\Pics\\sub\\x.jpg")) << "x";
  ASSERT_TRUE(gone->ReadEntries(nullptr, 0));
  EXPECT_EQ(names(gone->entries(), false), ".. x.jpg");
  ASSERT_TRUE(files::remove(host("C:\\Pics\\sub\\x.jpg")) && files::removeDirectory(host("C:\\Pics\\sub")));
  // A failed read returns false and leaves the table as the last good read filled it, so the old
  // names are still listed.
  EXPECT_FALSE(gone->ReadEntries(nullptr, 0));
  EXPECT_EQ(names(gone->entries(), false), ".. x.jpg");
  EXPECT_FALSE(pics->OpenSubFolder(*sub, true));
}

TEST_F(FolderTest, FoldersOpenFromPathsWithTheirUniqueNames) {
  ASSERT_TRUE(machine().setDrive('Z', plat::DriveKind::Remote));
  ASSERT_TRUE(machine().setDrive('E', plat::DriveKind::CdRom));
  // Appended, so settings already in the file stay. This maps Z: to a share, which the unique and
  // remote names below are built from.
  std::ofstream(machine().settingsFile(), std::ios::app) << "[NetworkDrives]\nZ=\\\\srv\\pics\n";
  ASSERT_TRUE(files::createDirectories(host("Z:\\Albums")));
  uint32_t serialC = 0, serialE = 0;
  // Unique names of local and removable drives contain the volume's serial number, so the expected
  // strings are built from the serials read here, as eight upper-case hex digits.
  ASSERT_TRUE(plat::GetVolumeInformation("C:\\", nullptr, 0, &serialC));
  ASSERT_TRUE(plat::GetVolumeInformation("E:\\", nullptr, 0, &serialE));
  EXPECT_NE(serialC, serialE);
  char c[16], e[16];
  std::snprintf(c, sizeof c, "%08X", serialC);
  std::snprintf(e, sizeof e, "%08X", serialE);
  struct Case {
    const char* path;
    // The folder path keeps the letter case it was given, and "C:" gains its backslash. The unique
    // name drops the drive letter: for Z:\Albums the share is put in, in upper case, while
    // "Albums" keeps its case.
    std::string folderPath, unique;
  } cases[] = {
      {"C:", "C:\\", std::string("Local\\") + c},
      {"c:\\Pics\\sub", "c:\\Pics\\sub", std::string("Local\\") + c + "\\Pics\\sub"},
      {"E:\\", "E:\\", std::string("Removable\\") + e},
      {"Z:\\Albums", "Z:\\Albums", "Remote\\SRV\\PICS\\Albums"},
  };
  for (const Case& k : cases) {
    Ref<VFolder> f = open(k.path);
    ASSERT_TRUE(f) << k.path;
    EXPECT_EQ(f->path(), k.folderPath);
    EXPECT_EQ(f->GetUniqueName(), k.unique);
  }
  std::string remote;
  EXPECT_TRUE(GetRemoteName(remote, "Z:\\Albums\\x.jpg"));
  EXPECT_EQ(remote, "\\\\SRV\\PICS\\ALBUMS\\X.JPG");
  EXPECT_FALSE(GetRemoteName(remote, "C:\\Pics"));
  EXPECT_FALSE(open("\\\\srv"));
  EXPECT_FALSE(open("C:\\a\\b"));
  EXPECT_FALSE(open("C:\\Pics\\A.jpg"));  // a file is no folder
  // Without mustExist the same missing path that failed above gives a folder object.
  EXPECT_TRUE(open("C:\\a\\b", false));

  Ref<VFolder> sub = open("C:\\Pics\\sub");
  ASSERT_TRUE(sub && sub->ReadEntries(nullptr, 0));
  std::string path;
  ASSERT_TRUE(find(*sub, "..")->GetFullPath(path, false));
  EXPECT_EQ(path, "C:\\Pics\\");
  EXPECT_EQ(sub->parent()->GetName(), "Pics");
  // Icons of the shell's system lists: the parent link is a folder.
  DirEntry* up = find(*sub, "..");
  EXPECT_GT(sub->GetIconIndex(*up), 0);
  EXPECT_EQ(up->iconIndex, plat::shell::sys_icon::kFolder);
  // These entries belong to no folder and get their kind from the flag set by hand. The searched
  // text starts with a space because something stands before the letter of C:, whereas E: shows
  // only "(E:)".
  DirEntry driveC(nullptr, std::string("C:\\"), *m_host);
  driveC.flags = entry_flag::kDriveRoot;
  EXPECT_NE(driveC.GetDisplayName().find(" (C:)"), std::string::npos) << driveC.GetDisplayName();
  DirEntry drive(nullptr, std::string("E:\\"), *m_host);
  drive.flags = entry_flag::kDriveRoot;
  EXPECT_EQ(drive.GetDisplayName(), "(E:)");
  ASSERT_TRUE(drive.GetFullPath(path, false));
  EXPECT_EQ(path, "E:\\");
  EXPECT_FALSE(drive.CanDelete());
}

TEST_F(FolderTest, TypeNamesComeFromTheClassesAndAreCachedByExtension) {
  plat::RegKey key;
  // One RegKey serves for all keys: each create moves it on, so writeString writes to the key
  // created last. The empty name is the key's default value.
  ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, ".tst"), 0u);
  ASSERT_EQ(key.writeString("", "tstfile"), 0u);
  ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, "tstfile"), 0u);
  ASSERT_EQ(key.writeString("", "Test Picture"), 0u);
  ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, ".nodesc"), 0u);
  ASSERT_EQ(key.writeString("", "nodescfile"), 0u);
  // Left without a default text on purpose: a class that exists but has no text gives an empty
  // type, not "NODESC File".
  ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, "nodescfile"), 0u);
  struct Case {
    const char* name;
    uint32_t attributes;
    const char* type;
  } cases[] = {
      {"x.tst", 0, "Test Picture"},
      {"Y.TST", 0, "Test Picture"},
      {"a.xyz", 0, "XYZ File"},
      {"..", files::kAttributeDirectory, "File Folder"},  // not by its "extension"
      {"README", 0, "File"},
      {"a.nodesc", 0, ""},
      {"sub", files::kAttributeDirectory, "File Folder"},
  };
  for (const Case& c : cases) {
    DirEntry e(nullptr, FindData{c.name, c.attributes, 0, 0}, *m_host);
    EXPECT_EQ(GetTypeName(e), c.type) << c.name;
  }
  // The cache holds the first answer for the rest of the process.
  ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, "tstfile"), 0u);
  ASSERT_EQ(key.writeString("", "Changed"), 0u);
  // Another name with the same extension, so "Test Picture" can only come from the cache. As that
  // outlives the test, a further test needs an extension of its own.
  DirEntry again(nullptr, FindData{"z.tst", 0, 0, 0}, *m_host);
  EXPECT_EQ(GetTypeName(again), "Test Picture");

  ASSERT_EQ(key.create(plat::HKEY_CLASSES_ROOT, "tstfile\\DefaultIcon"), 0u);
  // "%1" as the default icon stands for the file itself, so each .tst file may have its own icon.
  ASSERT_EQ(key.writeString("", "%1"), 0u);
  EXPECT_TRUE(HasPerFileIcon("a.tst"));
  EXPECT_TRUE(HasPerFileIcon("README"));
  EXPECT_TRUE(HasPerFileIcon("x.LNK"));
  EXPECT_FALSE(HasPerFileIcon("a.xyz"));
}

TEST_F(FolderTest, CopiesAndDeletesReportTheSystemsText) {
  Ref<VFolder> pics = open("C:\\Pics");
  ASSERT_TRUE(pics && pics->ReadEntries(nullptr, 0));
  DirEntry* a = find(*pics, "A.jpg");
  ASSERT_TRUE(a);
  // A read-only copy already there is overwritten.
  std::ofstream(host("C:\\Pics\\sub\\copy.jpg")) << "old";
  ASSERT_TRUE(files::setAttributes(host("C:\\Pics\\sub\\copy.jpg"), files::kAttributeReadOnly));
  std::vector<uint32_t> seen;
  CopyRequest request{"C:\\Pics\\sub\\copy.jpg",
                      [](void* c, uint32_t done, uint32_t) {
                        // The context is the address of seen, which therefore has to outlive the
                        // copy. The 13 bytes arrive in one step, so exactly one call is noted;
                        // returning 1 lets the copy go on.
                        static_cast<std::vector<uint32_t>*>(c)->push_back(done);
                        return 1;
                      },
                      &seen};
  ASSERT_TRUE(pics->CopyEntry(*a, request));
  EXPECT_EQ(seen, std::vector<uint32_t>{13});
  EXPECT_EQ(files::readAll(host("C:\\Pics\\sub\\copy.jpg")).value().size(), 13u);
  // A copy stopped by its callback leaves nothing.
  request.destination = "C:\\Pics\\sub\\stopped.jpg";
  request.progress = [](void*, uint32_t, uint32_t) { return 0; };
  EXPECT_FALSE(pics->CopyEntry(*a, request));
  EXPECT_FALSE(files::attributes(host("C:\\Pics\\sub\\stopped.jpg")));
  EXPECT_FALSE(pics->lastError().empty());

  EXPECT_TRUE(a->CanDelete());
  EXPECT_TRUE(a->Delete(0, 0));
  EXPECT_FALSE(a->Exists());
  EXPECT_FALSE(a->Delete(0, 0));
  EXPECT_FALSE(pics->lastError().empty());
  DirEntry* sub = find(*pics, "sub");
  // The copy.jpg made above is still inside, so this check depends on the first copy having
  // worked.
  EXPECT_FALSE(sub->Delete(0, 0));  // not empty
  // Through the shell into the recycle folder.
  DirEntry* b = find(*pics, "b.jpg");
  EXPECT_TRUE(b->Delete(0, 1 | 2));
  EXPECT_FALSE(b->Exists());
  EXPECT_TRUE(files::attributes(host("C:\\RECYCLED\\INFO")));
}

TEST_F(FolderTest, HeadersThumbnailsAndDescriptionsThroughTheEntries) {
  auto dib = viewer_test::picture(120, 60, [](int32_t x, int32_t) { return x < 60 ? 0xFF0000u : 0x0000FFu; });
  const std::string png = (host("C:\\Pics") / "wide.png").string();
  ASSERT_EQ(SaveDib(*m_host, *dib, viewer_test::kPng, nullptr, png.c_str(), nullptr, nullptr), 0);
  std::ofstream(host("C:\\Pics\\descript.ion"), std::ios::binary) << "wide.png A wide one\r\nA.jpg Not a picture\r\n";
  // Set before the folder is opened. The two 40s bound the thumbnail: 120 by 60 is scaled by
  // 40/120 to 40 by 20.
  SetFolderOptions(FolderOptions{false, false, 40, 40, 0, 0});
  Ref<VFolder> pics = open("C:\\Pics");
  ASSERT_TRUE(pics && pics->ReadEntries(nullptr, 0));
  DirEntry* wide = find(*pics, "wide.png");
  DirEntry* a = find(*pics, "A.jpg");
  ASSERT_TRUE(wide && a);

  bool changed = false;
  EXPECT_TRUE(wide->ReadHeader(&changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(wide->info().formatTag, viewer_test::kPng);
  EXPECT_EQ(std::make_tuple(wide->info().width, wide->info().height, wide->info().pages), std::make_tuple(120, 60, 1));
  // A second read succeeds too but finds nothing new, and sets changed back to false from the true
  // left by the first.
  EXPECT_TRUE(wide->ReadHeader(&changed));
  EXPECT_FALSE(changed);
  EXPECT_FALSE(a->ReadHeader(&changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(a->info().formatTag, 0u);
  ASSERT_TRUE(pics->MakeThumbnail(*wide, 24, 1.0));
  ASSERT_TRUE(wide->thumbnail);
  EXPECT_EQ(std::make_pair(wide->thumbnail->width(), wide->thumbnail->height()), std::make_pair(40, 20));
  EXPECT_FALSE(pics->MakeThumbnail(*a, 24, 1.0));

  // Descriptions: loaded once, found again after the file changed.
  EXPECT_STREQ(wide->GetDescription(), "A wide one");
  pics->LoadDescriptions();
  EXPECT_STREQ(a->info().description->c_str(), "Not a picture");
  EXPECT_FALSE(pics->RefreshDescriptions());
  (void)a->info().SetDescription("Renamed");
  // SetDescription on the info changes only the entry in memory; the folder's call writes it to
  // descript.ion, which ReadDescription then reads afresh.
  ASSERT_TRUE(pics->SetDescription(*a));
  EXPECT_EQ(ReadDescription("C:\\Pics\\A.jpg", false), "Renamed");
  ASSERT_TRUE(pics->RemoveDescription(*wide));
  EXPECT_EQ(ReadDescription("C:\\Pics\\wide.png", false), std::nullopt);

  EntryInfo& info = wide->info();
  // The result tells whether the text differs from the one held, letter case included.
  // RemoveDescription took the line from the file but left this entry's text, so setting the same
  // words is no change.
  EXPECT_FALSE(info.SetDescription("A wide one"));  // as loaded
  EXPECT_TRUE(info.SetDescription("a wide one"));
  EXPECT_TRUE(info.SetDescription(nullptr));
  EXPECT_FALSE(info.SetDescription(nullptr));
}

}  // namespace
