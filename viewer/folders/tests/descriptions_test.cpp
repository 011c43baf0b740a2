// The "descript.ion" file: both readers, the rewrite byte for byte, quoted names, extra data and
// the OEM option.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "plat/files.h"
#include "plat/text.h"
#include "svtest/machine_fixture.h"
#include "viewer/descriptions.h"

namespace {

using namespace viewer;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

class DescriptionsTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(plat::files::createDirectories(machine().pathFromWindows("C:\\Pics")));
  }
  std::filesystem::path file() { return machine().pathFromWindows("C:\\Pics\\descript.ion"); }
  void put(const std::string& content) { std::ofstream(file(), std::ios::binary) << content; }
  std::optional<std::string> content() {
    auto b = plat::files::readAll(file());
    if (!b)
      return std::nullopt;
    return std::string(b->begin(), b->end());
  }
};

// What the hash-table reader takes of each kind of line.
TEST_F(DescriptionsTest, TheTableReaderTakesLinesWithTextAndKeepsTheirExtraData) {
  const std::string text =
      "a.jpg Holiday\r\n"
      "\"beach party.jpg\"   Summer 2001\r\n"
      "\r\n\n"
      "t.gif\tTabbed\r"
      "nothing.jpg\r\n"
      "space.jpg   \r\n"
      "\"open.jpg Unclosed\r\n"
      "x.png Text\x04\xC2\x01more\n"
      "y.png \x04only extra\n"
      "glued\"name\".jpg Odd";
  DescTable table(3);
  table.Parse(bytesOf(text), false);
  struct Case {
    const char* name;
    std::optional<std::string> description, extra;
    bool found;
  } cases[] = {
      {"A.JPG", "Holiday", std::nullopt, true},
      {"beach party.jpg", "Summer 2001", std::nullopt, true},
      {"t.gif", "Tabbed", std::nullopt, true},
      {"nothing.jpg", std::nullopt, std::nullopt, false},
      {"space.jpg", std::nullopt, std::nullopt, false},
      {"open.jpg", std::nullopt, std::nullopt, false},
      {"x.png", "Text", std::string("\x04\xC2\x01more"), true},
      {"y.png", std::nullopt, std::string("\x04only extra"), true},
      {"glued\"name\".jpg", "Odd", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const DescEntry* e = table.Find(c.name);
    ASSERT_EQ(e != nullptr, c.found) << c.name;
    if (!e)
      continue;
    EXPECT_EQ(e->description, c.description) << c.name;
    EXPECT_EQ(e->extra, c.extra) << c.name;
  }
  EXPECT_EQ(table.count(), 6);

  // The plain scan: spaces only between name and text, the extra data cut off.
  EXPECT_EQ(ScanDescription(bytesOf(text), "t.gif", false), std::nullopt);
  EXPECT_EQ(ScanDescription(bytesOf(text), "x.png", false), "Text");
  EXPECT_EQ(ScanDescription(bytesOf(text), "BEACH PARTY.JPG", false), "Summer 2001");
  // A description file that is not there: no descriptions, no failure shown.
  EXPECT_FALSE(table.Load("C:\\Pics\\descript.ion", false));
  EXPECT_EQ(table.count(), 0);
  EXPECT_EQ(ReadDescription("C:\\Pics\\a.jpg", false), std::nullopt);
}

TEST_F(DescriptionsTest, TheRewriteChangesOneLineAndKeepsEveryOtherByteForByte) {
  // A new file of one quoted line.
  ASSERT_TRUE(WriteDescription("C:\\Pics\\beach party.jpg", "Summer 2001", false, false));
  EXPECT_EQ(content(), "\"beach party.jpg\" Summer 2001\r\n");

  const std::string others = "a.jpg Holiday\x04\x01\x02 kept\r\n\"my dog.png\" Rex\x04\xFFkept too\r\n";
  put(others + "b.jpg Old\x04old extra\r\n");
  // Another file's line is changed: the others stay as they were, extra data and all.
  ASSERT_TRUE(WriteDescription("C:\\Pics\\B.JPG", "New", false, false));
  EXPECT_EQ(content(), others + "b.jpg New\r\n");
  // A new line goes at the end; an empty text for a file without a line changes nothing.
  ASSERT_TRUE(WriteDescription("C:\\Pics\\c.jpg", "Third", false, false));
  ASSERT_TRUE(WriteDescription("C:\\Pics\\none.jpg", "", false, false));
  EXPECT_EQ(content(), others + "b.jpg New\r\nc.jpg Third\r\n");
  EXPECT_EQ(ReadDescription("C:\\Pics\\my dog.png", false), "Rex");
  DescTable table(5);
  ASSERT_TRUE(table.Load("C:\\Pics\\descript.ion", false));
  EXPECT_EQ(table.Find("my dog.png")->extra, std::string("\x04\xFFkept too"));

  // Removing lines; the last one removed takes the file with it.
  for (const char* name : {"a.jpg", "my dog.png", "b.jpg"})
    ASSERT_TRUE(WriteDescription(std::string("C:\\Pics\\") + name, nullptr, false, false));
  EXPECT_EQ(content(), "c.jpg Third\r\n");
  ASSERT_TRUE(WriteDescription("C:\\Pics\\c.jpg", nullptr, false, false));
  EXPECT_EQ(content(), std::nullopt);
  // A quote left open ends with its line: the lines after it stay lines of their own.
  put("\"open.jpg Unclosed\r\nb.jpg B\r\n");
  ASSERT_TRUE(WriteDescription("C:\\Pics\\b.jpg", "Bee", false, false));
  EXPECT_EQ(content(), "\"open.jpg Unclosed\" \r\nb.jpg Bee\r\n");
  ASSERT_TRUE(WriteDescription("C:\\Pics\\open.jpg Unclosed", nullptr, false, false));
  ASSERT_TRUE(WriteDescription("C:\\Pics\\b.jpg", nullptr, false, false));
  // A folder that is not there cannot take the file.
  EXPECT_FALSE(WriteDescription("C:\\Missing\\a.jpg", "x", false, false));
}

TEST_F(DescriptionsTest, TheOemOptionStoresTheOemFormAndBothReadersGiveTheTextBack) {
  ASSERT_TRUE(WriteDescription("C:\\Pics\\cafe.jpg", "Caf\xE9", false, true));
  EXPECT_EQ(content(), "cafe.jpg Caf\x82\r\n");
  EXPECT_EQ(ReadDescription("C:\\Pics\\cafe.jpg", true), "Caf\xE9");
  DescTable table(1);
  ASSERT_TRUE(table.Load("C:\\Pics\\descript.ion", true));
  EXPECT_EQ(table.Find("cafe.jpg")->description, "Caf\xE9");
  // Without the option the ANSI bytes are stored as they are.
  ASSERT_TRUE(WriteDescription("C:\\Pics\\cafe.jpg", "Caf\xE9", false, false));
  EXPECT_EQ(content(), "cafe.jpg Caf\xE9\r\n");
}

TEST_F(DescriptionsTest, LongLinesAreBoundedAndAFileTooLargeIsNotRead) {
  const std::string longName(300, 'n'), longText(6000, 't');
  put(longName + " x\r\na.jpg " + longText + "\r\nb.jpg B\r\n");
  // The plain scan keeps 256 characters of a name and 4,998 of a text, and finds the next line.
  EXPECT_EQ(ReadDescription("C:\\Pics\\a.jpg", false), std::string(kDescRestMax, 't'));
  EXPECT_EQ(ReadDescription("C:\\Pics\\b.jpg", false), "B");
  {
    auto f = plat::files::open(file(), plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->seek(int64_t(kDescFileMax) + 1, plat::files::SeekFrom::Begin));
    ASSERT_TRUE(f->setEndOfFile());
  }
  DescTable table(1);
  EXPECT_FALSE(table.Load("C:\\Pics\\descript.ion", false));
  EXPECT_EQ(ReadDescription("C:\\Pics\\a.jpg", false), std::nullopt);
}

}  // namespace
