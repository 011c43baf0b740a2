// The help file of the address book's dialogs: the program folder from the registry, cut to the
// dialog's limit, with the dialog's help name or the suite's.
#include <gtest/gtest.h>

#include <string>

#include "plat/registry.h"
#include "svabhelp.h"
#include "svtest/machine_fixture.h"

namespace {

using HelpPath = svtest::MachineFixture;

TEST_F(HelpPath, JoinsTheProgramFolderCutToTheLimitWithTheHelpName) {
  // No program folder in the registry: the name after a lone backslash.
  EXPECT_EQ(svabprov::helpPath("Book.hlp", 258), "\\Book.hlp");
  EXPECT_EQ(svabprov::helpPath(""), "\\SvFax.hlp");

  plat::RegKey common;
  ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
  const std::string longFolder = "C:\\" + std::string(300, 'f');
  const struct Case {
    std::string folder, name;
    size_t limit;
    std::string path;
  } cases[] = {
      {"C:\\Sorvana", "", 258, "C:\\Sorvana\\SvFax.hlp"},
      {"C:\\Sorvana", "Book.hlp", svabprov::kWholeFolder, "C:\\Sorvana\\Book.hlp"},
      {longFolder, "Book.hlp", 258, longFolder.substr(0, 258) + "\\Book.hlp"},
      {longFolder, "Book.hlp", 259, longFolder.substr(0, 259) + "\\Book.hlp"},
      {longFolder, "Book.hlp", longFolder.size(), longFolder + "\\Book.hlp"},
      {longFolder, "Book.hlp", svabprov::kWholeFolder, longFolder + "\\Book.hlp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.size());
    SCOPED_TRACE(c.limit);
    ASSERT_EQ(common.writeString("ProgramFolder", c.folder), 0u);
    EXPECT_EQ(svabprov::helpPath(c.name, c.limit), c.path);
  }
}

}  // namespace
