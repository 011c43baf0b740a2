// Field replacement: the bracket cleaning and the codes as a table of texts, values from outside
// kept as they stand, and the repeat block over several recipients and continuation pages.
#include "fields.h"
#include "cover_fixture.h"

namespace {

using svcover::Marked;
using svtest::party;
using svtest::text;

std::string filled(const std::string& t, const svcover::PartyTexts* s, const svcover::PartyTexts* r,
                   const svcover::FaxTexts* f) {
  Marked m(t);
  svcover::fillText(m, s, r, f);
  return m.s;
}

TEST(FieldText, CodesAndBracketCleaning) {
  svcover::PartyTexts sender;
  sender.field = {"Ann", "555-1", "555-2", "", "", "", "", ""};
  svcover::PartyTexts recipient;
  recipient.field = {"Bob", "777", "", "bob@x", "Acme", "", "", "1 Road"};
  svcover::FaxTexts fax{"See you", "1.2.2026", "3"};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"To: [Sender Name]", "To: Ann"},
      {"A\r\n[Sender Company]\r\nB", "A\r\nB"},  // an empty value takes its line with it
      {"[sender name] Here", "Ann Here"},
      {"[SENDER FAX NUMBER]/[Sender Phone Number]", "555-1/555-2"},
      {"[Foo]", ""},
      {"x [Foo] y", "x  y"},
      {"[[Sender Name]]", ""},  // a code in a second pair of brackets is cut whole
      {"a [x [Sender Name]] b", "a  b"},
      {"[Sender Name]\r\n[Foo]\r\nEnd", "Ann\r\nEnd"},
      {"[Recipient Name], [Recipient Company], [Recipient Address] <[Recipient E-mail Address]>",
       "Bob, Acme, 1 Road <bob@x>"},
      {"[Date] [Number of Pages] [Comment]", "1.2.2026 3 See you"},
      {"[Time][Remark]|", "|"},  // codes without a source go like unknown ones
      {"[abc", "[abc"},          // an unclosed bracket stays
      {"plain text", "plain text"},
      {"[Sender Dept./Div.][Sender Job Tilte][Sender E-mail Address][Sender Address]x", "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filled(c.in, &sender, &recipient, &fax), c.out) << c.in;
  // Without a recipient its codes are removed like unknown ones.
  EXPECT_EQ(filled("[Recipient Name]!", &sender, nullptr, nullptr), "!");
}

TEST(FieldText, ValuesFromOutsideAreNeverReadAsCodes) {
  svcover::PartyTexts sender;
  sender.field = {"[Sender Name]", "[Sender Company]", "", "", "EVIL", "", "", "[x]"};
  EXPECT_EQ(filled("[Sender Name]/[Sender Fax Number]/[Sender Address]", &sender, nullptr, nullptr),
            "[Sender Name]/[Sender Company]/[x]");
  svcover::PartyTexts recipient;
  recipient.field = {"[Begin Repeat]", "[Date]", "", "", "", "", "", ""};
  svcover::FaxTexts fax{"[Recipient Name]", "today", ""};
  EXPECT_EQ(filled("[Comment] [Recipient Name] [Recipient Fax Number]", nullptr, &recipient, &fax),
            "[Recipient Name] [Begin Repeat] [Date]");
}

using RepeatTest = svtest::CoverTest;

std::vector<std::vector<uint8_t>> people(int n) {
  std::vector<std::vector<uint8_t>> v;
  for (int i = 0; i < n; ++i)
    v.push_back(party("Person " + std::to_string(i), "555-" + std::to_string(1000 + i)));
  return v;
}

struct List {
  std::vector<uint8_t> bytes;
  explicit List(std::vector<std::vector<uint8_t>>& records) {
    bytes.resize(sizeof(CoverRecipientList) + records.size() * sizeof(uint8_t*));
    auto* l = reinterpret_cast<CoverRecipientList*>(bytes.data());
    l->count = static_cast<uint32_t>(records.size());
    for (size_t i = 0; i < records.size(); ++i)
      l->records[i] = records[i].data();
  }
  const CoverRecipientList* get() const { return reinterpret_cast<const CoverRecipientList*>(bytes.data()); }
};

svtest::cover::Header separated() {
  svtest::cover::Header h;
  h.separatorOn = 1;
  h.separatorPenWidth = 5;
  return h;
}

TEST_F(RepeatTest, ThreeRecipientsWithSeparatorsAndTheTailOnce) {
  const int32_t s = openWith("Memo", separated(),
                             {text("Head [Sender Name]\r\n[Begin Repeat]\r\n[Recipient Name] [Recipient Fax Number]\r\n"
                                   "[End Repeat]\r\nThanks",
                                   {100, 100, 2000, 2800}),
                              text("To [Recipient Name]", {100, 2850, 2000, 2950})});
  auto senderRecord = party("Ann");
  auto records = people(3);
  List list(records);
  ASSERT_EQ(ReplaceFaxFields(s, "printer", list.get(), senderRecord.data(), nullptr), 0);
  EXPECT_EQ(NumTemplatePages(s), 1);
  auto& session = *svcover::library().sessions.at(uint32_t(s));
  const auto& page = session.pages.list.at(0);
  auto* repeat = dynamic_cast<svcover::CDrawText*>(page[0]);
  ASSERT_NE(repeat, nullptr);
  ASSERT_EQ(repeat->blocks.size(), 3u);
  EXPECT_EQ(repeat->blocks[0].text, "Head Ann\r\nPerson 0 555-1000");
  EXPECT_EQ(repeat->blocks[1].text, "Person 1 555-1001");
  EXPECT_EQ(repeat->blocks[2].text, "Person 2 555-1002\r\nThanks");
  EXPECT_LT(repeat->blocks[0].rect.bottom, repeat->blocks[1].rect.top);  // a gap for the separator
  int lines = 0;
  for (auto* o : page)
    lines += o->isGenerated() ? 1 : 0;
  EXPECT_EQ(lines, 2);
  // The first recipient fills codes outside the block.
  EXPECT_EQ(dynamic_cast<svcover::CDrawText*>(page[1])->blocks.at(0).text, "To Person 0");

  // A second call gives the same pages; one recipient needs no block; two without a block fail.
  ASSERT_EQ(ReplaceFaxFields(s, "printer", list.get(), senderRecord.data(), nullptr), 0);
  EXPECT_EQ(session.pages.list.at(0).size(), 4u);
  EXPECT_EQ(ReplaceFaxFields(s, nullptr, list.get(), nullptr, nullptr), SVCOVER_E_FAIL);
  uint8_t* none[1] = {nullptr};
  CoverRecipientList nullFirst{1, {none[0]}};
  EXPECT_EQ(ReplaceFaxFields(s, "printer", &nullFirst, nullptr, nullptr), SVCOVER_E_FAIL);
  EXPECT_EQ(ReplaceFaxFields(s + 1, "printer", list.get(), nullptr, nullptr), SVCOVER_E_FAIL);
  CloseSession(s);

  const int32_t plain = openWith("Plain", {}, {text("To [Recipient Name]", {0, 0, 2000, 200})});
  EXPECT_EQ(ReplaceFaxFields(plain, "printer", list.get(), nullptr, nullptr), SVCOVER_E_FAIL);
  CoverRecipientList one{1, {records[1].data()}};
  EXPECT_EQ(ReplaceFaxFields(plain, "printer", &one, nullptr, nullptr), 0);
  EXPECT_EQ(ReplaceFaxFields(plain, "printer", nullptr, nullptr, nullptr), 0);
}

TEST_F(RepeatTest, SixtyRecipientsContinueOnFurtherPages) {
  const int32_t s =
      openWith("Memo", separated(),
               {text("[Begin Repeat]\r\n[Recipient Name]\r\n[End Repeat]\r\nEnd of list", {100, 2000, 2000, 2600})});
  auto records = people(60);
  List list(records);
  ASSERT_EQ(ReplaceFaxFields(s, "printer", list.get(), nullptr, nullptr), 0);
  const int32_t pages = NumTemplatePages(s);
  EXPECT_GE(pages, 2);
  auto& session = *svcover::library().sessions.at(uint32_t(s));
  std::vector<std::string> names;
  int tails = 0;
  for (const auto& page : session.pages.list)
    for (auto* o : page)
      if (auto* t = dynamic_cast<svcover::CDrawText*>(o))
        for (const auto& b : t->blocks) {
          std::string e = b.text;
          if (const size_t at = e.find("\r\nEnd of list"); at != std::string::npos) {
            ++tails;
            e.resize(at);
          }
          names.push_back(e);
        }
  ASSERT_EQ(names.size(), 60u);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(names[size_t(i)], "Person " + std::to_string(i));
  EXPECT_EQ(tails, 1);
  // Continuation texts are Arial from (200, 250) on.
  auto* first = dynamic_cast<svcover::CDrawText*>(session.pages.list.at(1).at(0));
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->font.faceName, "Arial");
  EXPECT_EQ(first->rect.left, 200);
  EXPECT_EQ(first->rect.top, 250);
  // One recipient leaves one page.
  CoverRecipientList one{1, {records[0].data()}};
  ASSERT_EQ(ReplaceFaxFields(s, "printer", &one, nullptr, nullptr), 0);
  EXPECT_EQ(NumTemplatePages(s), 1);
}

}  // namespace
