// The browser's rules inside the library: the mail-user rule over one row of the contents set,
// the fax-number order of the sorting, the prefix search, and the recipient record's bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser.h"
#include "recipients.h"

namespace {

using namespace svabook;

// A row of the contents set with the given texts by column; every other column is an error.
struct Row {
  std::vector<std::string> texts = std::vector<std::string>(kContentsColumns);
  std::vector<SPropValue> values = std::vector<SPropValue>(kContentsColumns);
  Row& set(size_t column, std::string text) {
    texts[column] = std::move(text);
    return *this;
  }
  const SPropValue* build() {
    for (size_t c = 0; c < kContentsColumns; ++c) {
      const uint32_t tag = contentsTags()[c];
      values[c] = SPropValue{};
      if (texts[c].empty()) {
        values[c].ulPropTag = (tag & 0xFFFF0000u) | PT_ERROR;
        values[c].Value.err = MAPI_E_NOT_FOUND;
      } else {
        values[c].ulPropTag = tag;
        values[c].Value.lpszA = texts[c].data();
      }
    }
    return values.data();
  }
};

TEST(MailUserRule, FaxAddressesAndOrdinaryRowsGiveTheirNumbers) {
  struct Case {
    const char* what;
    Row row;
    std::string name, business, home, other, primary;
  } cases[] = {
      {"a business fax address", Row().set(0, "Nan (Business Fax)").set(3, "FAX").set(11, "Nan").set(12, "Nan@555 10"),
       "Nan", "555 10", "", "", ""},
      {"a home fax address", Row().set(0, "Nan (Home Fax)").set(3, "FAX").set(11, "Nan").set(12, "Nan@20"), "Nan", "",
       "20", "", ""},
      {"no known ending: no number, but the name",
       Row().set(0, "Nan (Pager)").set(3, "FAX").set(11, "Nan").set(12, "Nan@30"), "Nan", "", "", "", ""},
      {"an address shorter than the name",
       Row().set(0, "Nancy (Other Fax)").set(3, "FAX").set(11, "Nancy").set(12, "N"), "Nancy", "", "", "", ""},
      {"an ordinary row", Row().set(0, "Ole").set(3, "SMTP").set(4, "1").set(5, "2").set(8, "3"), "Ole", "3", "2", "",
       "1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e;
    Reader::mailUserFromRow(c.row.build(), kContentsColumns, e);
    EXPECT_EQ(e.kind, kKindMailUser);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.mail.businessFax, c.business);
    EXPECT_EQ(e.mail.homeFax, c.home);
    EXPECT_EQ(e.mail.otherFax, c.other);
    EXPECT_EQ(e.mail.primaryFax, c.primary);
  }
  // A value under another tag at a text's position is no text.
  Row wrong;
  wrong.set(0, "Pia").set(8, "99");
  SPropValue* v = const_cast<SPropValue*>(wrong.build());
  v[8].ulPropTag = 0x3A24001F;  // the 16-bit text of the business fax
  Entry e;
  Reader::mailUserFromRow(v, kContentsColumns, e);
  EXPECT_EQ(e.mail.businessFax, "");
}

TEST(Sorting, FaxDigitsIgnoreEverythingButDigits) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {
      {"+1 (555) 01-00", "15550100", 0}, {"555 1", "5552", -1}, {"5551", "555", 1}, {"", "0", -1}, {"()", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compareFaxDigits(c.a, c.b), c.order) << c.a << " / " << c.b;
}

TEST(Sorting, TheClickedColumnThenTheNameThenTheOtherKeys) {
  auto entry = [](const char* name, uint32_t kind) {
    Entry e;
    e.name = name;
    e.kind = kind;
    return e;
  };
  Entry list = entry("Alpha", kKindDistList), a = entry("Beta", kKindMailUser), b = entry("Alpha", kKindMailUser),
        c = entry("Alpha", kKindMailUser);
  a.mail.businessFax = "(555) 2";
  b.mail.homeFax = "5552";
  c.mail.primaryFax = "1";
  c.mail.company = "Z";
  // By fax number: equal digits go on to the names; mail users before lists.
  std::vector<Entry> rows = {list, a, b, c};
  EXPECT_EQ(sortOrder(rows, 1, false, compareRecipRows), (std::vector<size_t>{3, 2, 1, 0}));
  // By name: equal names by fax kind (primary, business, home, other, none).
  EXPECT_EQ(sortOrder(rows, 0, false, compareRecipRows), (std::vector<size_t>{3, 2, 0, 1}));
  EXPECT_EQ(sortOrder(rows, 0, true, compareRecipRows), (std::vector<size_t>{1, 0, 2, 3}));
  // The address book orders equal names by business, home and primary fax texts.
  EXPECT_EQ(sortOrder(rows, 0, false, compareBookRows), (std::vector<size_t>{3, 2, 0, 1}));
}

TEST(Search, TheFirstNameThatStartsWithTheText) {
  std::vector<Entry> rows(3);
  rows[0].name = "Ann";
  rows[1].name = "bob";
  rows[2].name = "Bobby";
  EXPECT_EQ(findByPrefix(rows, "BO"), 1);
  EXPECT_EQ(findByPrefix(rows, "bobb"), 2);
  EXPECT_EQ(findByPrefix(rows, "c"), -1);
}

TEST(RecipientRecord, FieldsAreCutToTheirWidthsAndReadBackWithinThem) {
  std::vector<uint8_t> record(recip::kSize + 8, 0xEE);
  Recipient r{std::string(200, 'n'), std::string(130, '5'), "Co", "Dept", std::string(100, 'e'), "tel", "x1",
              std::string(30, 'x')};
  writeRecipientRecord(r, record);
  const Recipient back = readRecipientRecord(record);
  EXPECT_EQ(back.name, std::string(87, 'n'));
  EXPECT_EQ(back.fax, std::string(120, '5'));
  EXPECT_EQ(back.email, std::string(95, 'e'));
  EXPECT_EQ(back.faxExtra2, std::string(23, 'x'));
  EXPECT_EQ(back.company, "Co");
  EXPECT_EQ(record[recip::kFax.offset - 1], 0);  // each field keeps its terminator
  EXPECT_EQ(record[recip::kSize - 1], 0);
  EXPECT_EQ(record[recip::kSize], 0xEE);  // nothing past the record
  // A record without terminators is read within each field.
  std::vector<uint8_t> full(recip::kSize, 'q');
  EXPECT_EQ(readRecipientRecord(full).name, std::string(87, 'q'));
}

}  // namespace
