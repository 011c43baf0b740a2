// Fax field replacement: the field codes, the bracket cleaning of texts, the filling of one text
// and the repeat block written out once per recipient over page 1 and continuation pages.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "template.h"

namespace svcover {

// The texts of a sender or recipient record, in the order of its fields and codes: name, fax
// number, phone number, e-mail address, company, department, job title, address.
struct PartyTexts {
  std::array<std::string, 8> field;
};
struct FaxTexts {
  std::string comment, date, pageCount;
};

extern const std::array<const char*, 8> kSenderCodes;
extern const std::array<const char*, 8> kRecipientCodes;

// Whether a byte position is a character boundary (lead bytes 0x80 to 0x9F and 0xE0 to 0xFF).
bool atBoundary(const Marked& t, size_t pos);

// Count and clean: cuts nested bracketed texts and returns the number of field codes.
int countAndClean(Marked& t);
// Removes the bracketed texts that are left.
void removeBrackets(Marked& t);
// Replaces every occurrence of the code (without regard to case) by the value; returns the
// number of occurrences.
int replaceCode(Marked& t, std::string_view code, const std::string& value);
// The single-field pass over one text with the sources given (any may be null).
void fillText(Marked& t, const PartyTexts* sender, const PartyTexts* recipient, const FaxTexts* fax);

// The pages of a session: page 1 lists the template's objects (and separator lines), later pages
// only objects made here. Generated objects are owned by `made`.
struct Pages {
  std::vector<std::vector<CDrawObj*>> list;
  std::vector<std::unique_ptr<CDrawObj>> made;
  void clear() {
    list.clear();
    made.clear();
  }
};

// Fills the template's pages for one fax: 0, -5 no template, -2 several recipients and no repeat
// text, -1 no measuring context. `measuring` is the screen context used for measuring.
int replaceFields(CoverTemplate& tpl, Pages& pages, const PartyTexts* sender, const std::vector<PartyTexts>& recipients,
                  const FaxTexts* fax);

}  // namespace svcover
