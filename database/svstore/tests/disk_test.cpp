// Tests of the store's moves and deletions of disk entries: moves replace nothing; what deletions take.
#include "svstore_disk.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace err = plat::err;

class StoreDisk : public svtest::MachineFixture {
 protected:
  fs::path at(const char* name) const { return root() / "d" / name; }
  void SetUp() override {
    MachineFixture::SetUp();
    fs::create_directories(root() / "d");
  }
  void put(const char* name, const char* text, bool readOnly = false) {
    std::ofstream(at(name)) << text;
    if (readOnly)
      ::chmod(at(name).c_str(), 0444);
  }
  std::string contents(const char* name) {
    std::ifstream in(at(name));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

uint32_t status(const plat::Result<void>& r) { return r.error(); }

TEST_F(StoreDisk, MovesNeverReplaceWhatStandsAtTheTarget) {
  put("a", "new");
  put("old", "old");
  put("ro", "kept", true);
  fs::create_directories(at("F/inside"));
  fs::create_directories(at("empty"));
  fs::create_directories(at("full/y"));
  fs::create_symlink(at("old"), at("link"));
  struct Case {
    const char* from;
    const char* to;
  } taken[] = {{"a", "old"}, {"a", "ro"}, {"a", "empty"}, {"a", "link"}, {"F", "empty"}, {"F", "full"}, {"F", "old"}};
  for (const Case& c : taken) {
    EXPECT_EQ(status(svstore::moveEntry(at(c.from), at(c.to))), err::kAlreadyExists) << c.from << " -> " << c.to;
    EXPECT_EQ(contents("a"), "new");
    EXPECT_EQ(contents("old"), "old");
    EXPECT_EQ(contents("ro"), "kept");
    EXPECT_TRUE(fs::is_directory(at("F/inside")));
    EXPECT_TRUE(fs::is_directory(at("empty")));
    EXPECT_TRUE(fs::is_directory(at("full/y")));
    EXPECT_TRUE(fs::is_symlink(at("link")));
  }
  EXPECT_EQ(status(svstore::moveEntry(at("none"), at("z"))), err::kFileNotFound);
  EXPECT_EQ(status(svstore::moveEntry(at("old"), at("old"))), 0u);
  EXPECT_EQ(contents("old"), "old");
  EXPECT_EQ(status(svstore::moveEntry(at("a"), at("free"))), 0u);
  EXPECT_EQ(contents("free"), "new");
  EXPECT_EQ(status(svstore::moveEntry(at("F"), at("G"))), 0u);
  EXPECT_TRUE(fs::is_directory(at("G/inside")));
  EXPECT_FALSE(fs::exists(at("F")));
}

TEST_F(StoreDisk, RemovalTakesFilesLinksAndEmptyFoldersOnly) {
  put("ro", "x", true);
  fs::create_directories(at("empty"));
  fs::create_directories(at("full/y"));
  fs::create_directory_symlink(at("full"), at("link"));
  EXPECT_EQ(status(svstore::removeEntry(at("ro"))), 0u) << "a read-only file goes too";
  EXPECT_EQ(status(svstore::removeEntry(at("empty"))), 0u);
  EXPECT_EQ(status(svstore::removeEntry(at("link"))), 0u) << "the link, not what it leads to";
  EXPECT_EQ(status(svstore::removeEntry(at("full"))), err::kDirNotEmpty);
  EXPECT_EQ(status(svstore::removeEntry(at("none"))), err::kFileNotFound);
  EXPECT_FALSE(fs::exists(at("ro")));
  EXPECT_FALSE(fs::exists(at("empty")));
  EXPECT_FALSE(fs::is_symlink(at("link")));
  EXPECT_TRUE(fs::is_directory(at("full/y")));
}

}  // namespace
