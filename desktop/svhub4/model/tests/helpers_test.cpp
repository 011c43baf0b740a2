// The model's text, size and id helpers, the view modes in svhub4.ini, the classic view switch
// and the address book binding's counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "helpers.h"
#include "item_ids.h"
#include "new_faxes.h"
#include "plat/com.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "svhub4_model.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "view_settings.h"

namespace {

using namespace svhub4;

class Helpers : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
  }
};

template <class Fn>
std::string text(Fn format) {
  char out[128] = "sentinel";
  const int length = format(out, int(sizeof out));
  EXPECT_EQ(length, int(std::strlen(out)));
  return out;
}

TEST_F(Helpers, SizesAndThousands) {
  struct Case {
    int64_t value;
    const char *size, *sizeKb, *thousands;
  } cases[] = {
      {0, "0.00 byte(s)", "0 KB", "0"},
      {1, "1.00 byte(s)", "1 KB", "1"},
      {5, "5.00 byte(s)", "1 KB", "5"},
      {50, "50.0 byte(s)", "1 KB", "50"},
      {1023, "1,023 byte(s)", "1 KB", "1,023"},
      {1024, "1.00 KB", "1 KB", "1,024"},
      {5000, "4.88 KB", "4 KB", "5,000"},
      {1500000, "1.43 MB", "1,464 KB", "1,500,000"},
      {125829120, "120 MB", "122,880 KB", "125,829,120"},
      {1048576, "1.00 MB", "1,024 KB", "1,048,576"},
      {MakeSize64(1, 0), "4.00 GB", "4,194,304 KB", "4,294,967,296"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text([&](char* o, int s) { return FormatSize(c.value, o, s); }), c.size) << c.value;
    EXPECT_EQ(text([&](char* o, int s) { return FormatSizeKB(c.value, o, s); }), c.sizeKb) << c.value;
    EXPECT_EQ(text([&](char* o, int s) { return FormatThousands(c.value, o, s); }), c.thousands) << c.value;
  }
  char small[4] = "abc";
  EXPECT_EQ(FormatThousands(1234567, small, sizeof small), 9);
  EXPECT_STREQ(small, "") << "a text that does not fit leaves the buffer empty";
}

TEST_F(Helpers, FileNamesAreCheckedAndShortened) {
  struct Case {
    const char* name;
    int limit;
    bool shorten;
    int result;
    const char* after;
  } cases[] = {
      {"abcdefgh.pgj", 8, true, 8, "abcd.pgj"},
      {"abcdefgh.pgj", 8, false, kNameTooLong, "abcdefgh.pgj"},
      {"abcdefghijkl", 8, true, 8, "abcdefgh"},
      {"a?b", -1, false, kNameForbidden, "a?b"},
      {"a?b", 1, true, kNameForbidden, "a?b"},
      {"report.pgj", -1, false, 10, "report.pgj"},
      {"x.thisextensionislongerthanthirtyonecharacters", 12, true, 12, "x.thisextens"},
  };
  for (const Case& c : cases) {
    char name[64];
    std::strcpy(name, c.name);
    EXPECT_EQ(ValidateFileName(name, c.limit, c.shorten), c.result) << c.name;
    EXPECT_STREQ(name, c.after) << c.name;
  }
  for (const char* bad : {"a\\b", "a/b", "a:b", "a*b", "a\"b", "a<b", "a>b", "a|b"}) {
    char name[8];
    std::strcpy(name, bad);
    EXPECT_EQ(ValidateFileName(name, -1, false), kNameForbidden) << bad;
  }
}

TEST_F(Helpers, PathsTypesKindsAndIds) {
  char path[8] = "";
  EXPECT_FALSE(AddBackslash(path, sizeof path));
  EXPECT_STREQ(path, "");
  std::strcpy(path, "C:\\");
  EXPECT_FALSE(AddBackslash(path, sizeof path));
  EXPECT_TRUE(DelLastBackslash(path));
  EXPECT_STREQ(path, "C:");
  EXPECT_TRUE(AddBackslash(path, sizeof path));
  EXPECT_STREQ(path, "C:\\");
  std::strcpy(path, "1234567");
  EXPECT_FALSE(AddBackslash(path, sizeof path)) << "no room for the backslash";

  EXPECT_EQ(text([](char* o, int s) { return GetItemTypeName(131, o, s); }), "Sorvana Received Fax");
  EXPECT_EQ(text([](char* o, int s) { return GetItemTypeName(17, o, s); }), "Sorvana System Folder");
  EXPECT_EQ(text([](char* o, int s) { return GetItemTypeName(99, o, s); }), "Sorvana Item");
  EXPECT_EQ(GetItemKindOfDocument(0x10002), 131u) << "only the low 16 bits count";
  EXPECT_EQ(GetItemKindOfDocument(16), 133u);
  EXPECT_EQ(GetItemKindOfDocument(7), 128u);

  EXPECT_TRUE(IsOwnItemClass(CPidlManager::CreateFile("fax")));
  EXPECT_FALSE(IsOwnItemClass(std::vector<uint8_t>{6, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(IsOwnItemClass({}));

  char id[9];
  EXPECT_STREQ(FormatObjectId(0x12AB, id), "000012ab");
  EXPECT_EQ(text([](char* o, int s) { return GetNamespaceClsidText(o, s); }), "{7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}");
  char stamp[9];
  EXPECT_EQ(std::strlen(GetDateStamp(stamp)), 8u);
}

TEST_F(Helpers, DateAndTimeTextFollowsTheBufferRule) {
  const plat::LocalTime t{2026, 12, 1, 28, 9, 30, 0, 0, 0, false};
  const std::string both = "Monday, December 28, 2026 9:30:00 AM";
  EXPECT_EQ(FormatDateTime(t, nullptr, 0, kFormatDate | kFormatTime), int(both.size()));
  std::vector<char> exact(both.size(), 'x');
  EXPECT_EQ(FormatDateTime(t, exact.data(), int(exact.size()), kFormatDate | kFormatTime), int(both.size()));
  EXPECT_EQ(exact[0], '\0') << "a buffer one byte short receives nothing";
  char out[64];
  FormatDateTime(t, out, sizeof out, kFormatDate | kFormatTime);
  EXPECT_EQ(out, both);
  FormatDateTime(t, out, sizeof out, kFormatDate);
  EXPECT_STREQ(out, "Monday, December 28, 2026");
  FormatDateTime(t, out, sizeof out, kFormatTime);
  EXPECT_STREQ(out, "9:30:00 AM");
}

TEST_F(Helpers, ViewModesAndTheClassicViewSwitch) {
  EXPECT_EQ(GetViewMode(0x12AB), 1) << "a folder never shown";
  ASSERT_TRUE(SetViewMode(0x12AB, 3));
  EXPECT_EQ(GetViewMode(0x12AB), 3);
  char ini[300], value[16];
  ASSERT_GT(GetModuleIniPath(ini, sizeof ini), 0);
  plat::GetPrivateProfileString("ViewMode", "000012ab", "", value, sizeof value, ini);
  EXPECT_STREQ(value, "3");

  EXPECT_FALSE(IsClassicViewState()) << "without the value, Windows XP's answer";
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"), 0);
  ASSERT_EQ(k.writeDword("ClassicViewState", 1), 0);
  EXPECT_TRUE(IsClassicViewState());
}

TEST_F(Helpers, TheAddressBookBindingCountsItsUses) {
  installPrograms();  // svabook is found by name in the program folder
  // Not loaded: the wrappers answer for the handle they were given.
  EXPECT_EQ(UabCloseBook(nullptr), uint32_t(plat::com::E_FAIL));
  EXPECT_EQ(UabCloseBook(reinterpret_cast<UABHandle*>(uintptr_t{1})), uint32_t(plat::com::S_OK));
  EXPECT_EQ(UabDisplayBook(reinterpret_cast<UABHandle*>(uintptr_t{1}), 0), 0u);
  EXPECT_EQ(UabGetLastError(nullptr), 0u);
  EXPECT_EQ(UabOpenBook(), nullptr);

  ASSERT_TRUE(UabLoadLibrary());
  ASSERT_TRUE(UabLoadLibrary()) << "two commands at once hold one use each";
  EXPECT_EQ(UabUseCount(), 2);
  EXPECT_EQ(UabCloseBook(nullptr), uint32_t(plat::com::S_OK)) << "the library's close answers 1 for anything";
  UabFreeLibrary();
  UabFreeLibrary();
  EXPECT_EQ(UabUseCount(), 0);
  UabFreeLibrary();
  EXPECT_EQ(UabUseCount(), -1);
  ASSERT_TRUE(UabLoadLibrary());
  EXPECT_EQ(UabUseCount(), 1) << "a count below zero starts again at zero";
  UabFreeLibrary();

  // Without a profile the library offers its set-up, which nobody answers here: nothing is shown
  // and the command gives its use back.
  EXPECT_EQ(RunAddressBookCommand(), 1u);
  EXPECT_EQ(UabUseCount(), 0);
}

TEST_F(Helpers, TheEnvironmentRegistersItsClipboardFormats) {
  ASSERT_TRUE(InitializeEnv());
  for (ClipFormat f : {ClipFormat::Database, ClipFormat::PreferredDropEffect, ClipFormat::PerformedDropEffect,
                       ClipFormat::PasteSucceeded})
    EXPECT_GE(GetClipboardFormat(f), 0xC000u);
  EXPECT_NE(GetClipboardFormat(ClipFormat::Database), GetClipboardFormat(ClipFormat::PasteSucceeded));
}

}  // namespace
