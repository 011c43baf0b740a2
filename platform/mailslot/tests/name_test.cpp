// Mailslot name forms and the endpoint file names made from them.
#include <gtest/gtest.h>

#include <set>

#include "mailslot_name.h"
#include "plat/win32.h"

namespace {

using plat::detail::endpointBaseName;
using plat::detail::NameUse;
using plat::detail::parseMailslotName;

TEST(MailslotNameTest, FormsAcceptedForReadersAndWriters) {
  struct Case {
    const char* name;
    NameUse use;
    uint32_t error;
    const char* path;
  };
  const Case cases[] = {
      {"\\\\.\\mailslot\\Sorvana\\Service", NameUse::Create, 0, "sorvana\\service"},
      {"\\\\.\\MAILSLOT\\svdbserver.mso", NameUse::Open, 0, "svdbserver.mso"},
      {"\\\\*\\mailslot\\x", NameUse::Open, 0, "x"},
      {"\\\\HOST1\\mailslot\\x", NameUse::Open, 0, "x"},  // this computer, in any case
      {"\\\\*\\mailslot\\x", NameUse::Create, plat::err::kInvalidName, ""},
      {"\\\\host1\\mailslot\\x", NameUse::Create, plat::err::kInvalidName, ""},
      {"\\\\other\\mailslot\\x", NameUse::Open, plat::err::kBadNetPath, ""},
      {"\\\\.\\mailslot\\", NameUse::Create, plat::err::kInvalidName, ""},
      {"\\\\.\\mailslots\\x", NameUse::Open, plat::err::kInvalidName, ""},
      {"\\\\.\\pipe\\x", NameUse::Open, plat::err::kInvalidName, ""},
      {"\\.\\mailslot\\x", NameUse::Open, plat::err::kInvalidName, ""},
      {"\\\\\\mailslot\\x", NameUse::Open, plat::err::kInvalidName, ""},
      {"", NameUse::Open, plat::err::kInvalidName, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseMailslotName(c.name, c.use, "host1");
    EXPECT_EQ(parsed.error, c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(parsed.path, c.path) << c.name;
    }
  }
}

TEST(MailslotNameTest, EndpointNamesStayInTheirFolderAndApart) {
  std::set<std::string> seen;
  for (const char* path : {"a", "a.lock", "a.ms", "..", "../../etc/passwd", "a\\b", "a/b", "a%2fb",
                           "svdb\\0000abcd.mso", "\xc3\xa9t\xc3\xa9"}) {
    std::string base = endpointBaseName(path);
    EXPECT_EQ(base.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-%ABCDEF~"), std::string::npos) << path;
    EXPECT_TRUE(seen.insert(base).second) << path;
  }
  // Long paths are shortened, and two that differ only at the end still differ.
  std::string longA(300, 'a'), longB = longA;
  longB.back() = 'b';
  EXPECT_LE(endpointBaseName(longA).size(), 80u);
  EXPECT_NE(endpointBaseName(longA), endpointBaseName(longB));
}

}  // namespace
