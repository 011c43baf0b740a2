// The settings texts byte for byte: the commit's "US", "UM", "UN", "UP" and "UK" commands, the
// speed-dial batches and the clock line built from the items, and the device's answers parsed
// back into them, malformed ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "settings.h"

namespace {

namespace sd = speed_dial;
using mfd::SettingsData;
using mfd::SpeedDialEntry;

constexpr auto kTable = mfd::CodeTable::Western;

// The value goes in as four little-endian bytes, so the result does not depend on the host's byte
// order. A failed ASSERT leaves only this helper; the calling test runs on.
void setU32(SettingsData& s, uint16_t id, uint32_t v) {
  uint8_t b[4];
  plat::storeLe32(b, v);
  ASSERT_EQ(s.download(id, b, 4), 0) << id;
}
void setByte(SettingsData& s, uint16_t id, uint8_t v) { ASSERT_EQ(s.download(id, &v, 1), 0) << id; }
// The length passed includes the terminating zero, so the stored text ends where the string does.
void setText(SettingsData& s, uint16_t id, const std::string& t) {
  ASSERT_EQ(s.download(id, reinterpret_cast<const uint8_t*>(t.c_str()), static_cast<uint16_t>(t.size() + 1)), 0);
}
// EXPECT is used because an ASSERT cannot stand in a function that returns a value. The buffer
// starts as zeros, so a refused upload reads as 0 beside the reported failure.
uint32_t getU32(const SettingsData& s, uint16_t id) {
  uint8_t b[4] = {};
  uint16_t n = 0;
  EXPECT_EQ(s.upload(id, b, 4, &n), 0) << id;
  return plat::loadLe32(b);
}
// The size is the field's full width with its terminator, as 129 for the fax number; the returned
// string stops at the first zero byte, so one must lie within that size.
std::string getText(const SettingsData& s, uint16_t id, uint16_t size) {
  std::vector<uint8_t> b(size);
  EXPECT_EQ(s.upload(id, b.data(), size, nullptr), 0);
  return reinterpret_cast<const char*>(b.data());
}
// The entry starts as zeros, which leaves sub-address, password and use-prefix flag unset. The
// copies check no bounds: name and number must fit their fields with the terminator.
SpeedDialEntry individual(uint8_t kind, uint8_t slot, const char* name, const char* number) {
  SpeedDialEntry e{};
  e[sd::kKind] = kind;
  e[sd::kSlot] = slot;
  e[sd::kType] = sd::kIndividual;
  std::strcpy(reinterpret_cast<char*>(e.data() + sd::kName), name);
  std::strcpy(reinterpret_cast<char*>(e.data() + sd::kNumber), number);
  return e;
}
// A plain literal ends at its first zero byte here; an answer that contains zeros must come as a
// std::string with an explicit length.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
// The string with only the given positions changed.
std::string stars(size_t n, std::vector<std::pair<size_t, std::string>> at) {
  // Each position is a character offset behind the two command letters. The replaced stretch is as
  // long as its text, so the length stays n and later positions do not shift.
  std::string s(n, '*');
  for (auto& [pos, text] : at)
    s.replace(pos, text.size(), text);
  return s;
}

// Each row fills a new object, builds one command and compares the whole text. Stars are part of
// the expected output: they stand at every position the command does not set, so a value written
// where it does not belong fails the row too.
TEST(SettingsText, CommitCommandsByteForByte) {
  struct Case {
    const char* name;
    std::function<void(SettingsData&)> setUp;
    std::function<std::string(const SettingsData&)> command;
    std::string expected;
  };
  auto un = [](const SettingsData& s) { return s.wordCommand(); };
  auto um = [](const SettingsData& s) { return s.byteCommand(); };
  auto us = [](const SettingsData& s) { return s.flagCommand(); };
  auto up = [](const SettingsData& s) { return s.pbxCommand("123"); };
  // A fresh object (country 1) writes zeros in every word, and the volumes' rule.
  std::string words = stars(400, {});
  // A word takes four characters, so word 37 stands at characters 148 to 151. Words missing from
  // this list keep their stars on a fresh object.
  for (size_t p : {33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 45, 46})
    words.replace(p * 4, 4, "0000");
  // Works on a copy of the baseline, so no row sees another row's word, and puts "UN" in front
  // only after the replacement, when the offsets have been used.
  auto withWord = [&](size_t pos, const char* hex) {
    std::string w = words;
    w.replace(pos * 4, 4, hex);
    return "UN" + w;
  };
  // Words are written low byte first: 300 is 012Ch and goes out as "2C01".
  const Case cases[] = {
      {"pause 300 as 2C01", [](SettingsData& s) { setU32(s, SVAID_RSC_PAUSE_DUR, 300); }, un, withWord(37, "2C01")},
      {"call volume 2 kept", [](SettingsData& s) { setU32(s, SVAID_RSC_CALL_VOL, 2); }, un, withWord(33, "0200")},
      {"line volume 5 sent as 0", [](SettingsData& s) { setU32(s, SVAID_RSC_LINE_VOL, 5); }, un, withWord(36, "0000")},
      {"lock-phone password only outside countries 0 and 1",
       [](SettingsData& s) {
         // The password is stored while the country is still 1. The country is looked at when the
         // command is built, not when the item is stored, so the order of these two calls does not
         // matter. 1234h goes out as "3412" in word 58.
         setU32(s, SVAID_RSC_LOCK_PHONE_PSWD, 0x1234);
         setU32(s, SVAID_RSC_COUNTRY_ID, 3);
       },
       un, withWord(58, "3412")},
      {"no lock-phone password as FFFF",
       [](SettingsData& s) {
         // With FFFFh the word keeps its four stars even in a country where a password would be
         // sent.
         setU32(s, SVAID_RSC_LOCK_PHONE_PSWD, 0xFFFF);
         setU32(s, SVAID_RSC_COUNTRY_ID, 3);
       },
       un, "UN" + words},
      {"retries 0 keeps the count and sets no-redial",
       [](SettingsData& s) {
         // The second call does not overwrite the 4: word 38 still says "0400". The zero travels
         // in the flag command instead, as the '1' at character 49 in the country 0 row below.
         setU32(s, SVAID_RSC_NUM_RETRIES, 4);
         setU32(s, SVAID_RSC_NUM_RETRIES, 0);
       },
       un, withWord(38, "0400")},
      {"send speed 3 sent as 00, language 16 as 01", [](SettingsData& s) {
         // A byte takes two characters, so the group at byte 34 covers bytes 34 to 38: the
         // language is byte 35 and the send speed byte 36. Both values are replaced on the way
         // out, 16 by 1 and 3 by 0.
         setU32(s, SVAID_RSC_SEND_SPEED, 3);
         setU32(s, SVAID_RSC_DISPLAY_LANG, 16);
       },
       um,
       "UM" + stars(120, {{23 * 2, "0000"}, {29 * 2, "00"}, {34 * 2, "0001000000"}, {49 * 2, "000002"},
                          {56 * 2, "0000"}})},
      {"PBX setting written outside countries 0 and 1",
       [](SettingsData& s) {
         // The setting is byte 22, which makes this group start one byte earlier than in the row
         // above, where country 1 leaves byte 22 as stars.
         setU32(s, SVAID_RSC_PBX_SETTING, 2);
         setU32(s, SVAID_RSC_MANUAL_ANSWER, 7);
         setU32(s, SVAID_RSC_COUNTRY_ID, 9);
       },
       um,
       "UM" + stars(120, {{22 * 2, "020000"}, {29 * 2, "02"}, {34 * 2, "0000000000"}, {49 * 2, "000002"},
                          {56 * 2, "0000"}})},
      {"flags of country 1: no dial speed, R-key, ME-key, lock phone",
       [](SettingsData& s) {
         // All three items are set, but only the heading shows, as the '1' at character 0. In
         // country 1 the lock-phone and dial-speed flags are left as stars although their items
         // hold 1.
         setByte(s, SVAID_RSC_TTI_HEADING, 1);
         setByte(s, SVAID_RSC_LOCK_PHONE, 1);
         setByte(s, SVAID_RSC_DIALSPEED, 1);
       },
       us,
       "US" + stars(320, {{0, "1000"}, {5, "0"}, {7, "0"}, {24, "0"}, {27, "0"}, {48, "00"}, {58, "0"}, {64, "0"},
                          {72, "0"}, {74, "0"}, {76, "0"}, {78, "00"}, {94, "0"}, {101, "000"}, {120, "000"},
                          {124, "0"}})},
      {"flags of country 0: the dial speed", [](SettingsData& s) {
         // Country 0 adds character 8, so the text at 7 grows from "0" to "01". Retries 0 turns
         // character 49 into '1', the no-redial flag.
         setByte(s, SVAID_RSC_DIALSPEED, 1);
         setU32(s, SVAID_RSC_COUNTRY_ID, 0);
         setU32(s, SVAID_RSC_NUM_RETRIES, 0);
       },
       us,
       "US" + stars(320, {{0, "0000"}, {5, "0"}, {7, "01"}, {24, "0"}, {27, "0"}, {48, "01"}, {58, "0"}, {64, "0"},
                          {72, "0"}, {74, "0"}, {76, "0"}, {78, "00"}, {94, "0"}, {101, "000"}, {120, "000"},
                          {124, "0"}})},
      {"no PBX command for country 1", [](SettingsData&) {}, up, ""},
      {"prefix 9. as blanks, 9, A5h and P",
       [](SettingsData& s) {
         // The dot becomes A5h and a P closes the prefix. Those three characters are right-aligned
         // in a field of 20, hence 17 blanks.
         setU32(s, SVAID_RSC_COUNTRY_ID, 3);
         setText(s, SVAID_RSC_PBX_PREFIX, "9.");
       },
       up, "UP" + std::string(17, ' ') + "9\xA5P"},
      {"empty prefix ends in a blank", [](SettingsData& s) { setU32(s, SVAID_RSC_COUNTRY_ID, 3); }, up,
       "UP" + std::string(20, ' ')},
      {"country 16: access and ID codes in 19 blanks and P",
       [](SettingsData& s) {
         // Both codes are right-aligned and closed by P in fields of 20: 17 blanks, "55" and P,
         // then 16 blanks, "777" and P. The "UK" command follows "UP" in the same text after a
         // line break.
         setU32(s, SVAID_RSC_COUNTRY_ID, 16);
         setText(s, SVAID_RSC_MEKEY_ACCS_CODE, "55");
         setText(s, SVAID_RSC_MEKEY_ID_CODE, "777");
       },
       up, "UP" + std::string(20, ' ') + "\r\nUK" + std::string(17, ' ') + "55P," + std::string(16, ' ') + "777P"},
      {"country 4: access code in 20 blanks, then the ID code",
       [](SettingsData& s) {
         // Country 4 uses no closing P, and the access code is cut to its first four characters:
         // 16 blanks and "4567", then 18 blanks and "12", each 20 wide.
         setU32(s, SVAID_RSC_COUNTRY_ID, 4);
         setText(s, SVAID_RSC_MEKEY_ACCS_CODE, "456789");
         setText(s, SVAID_RSC_MEKEY_ID_CODE, "12");
       },
       up, "UP" + std::string(20, ' ') + "\r\nUK" + std::string(16, ' ') + "4567," + std::string(18, ' ') + "12"},
      {"country 4: the code without ID code sends 20 blanks",
       [](SettingsData& s) {
         // The access code equals the "123" that the lambda passes to pbxCommand. The ID code "12"
         // is then not sent although it is stored; its field goes out blank at full width.
         setU32(s, SVAID_RSC_COUNTRY_ID, 4);
         setText(s, SVAID_RSC_MEKEY_ACCS_CODE, "123");
         setText(s, SVAID_RSC_MEKEY_ID_CODE, "12");
       },
       up, "UP" + std::string(20, ' ') + "\r\nUK" + std::string(17, ' ') + "123," + std::string(20, ' ')},
      {"fax number: digits, + and blanks", [](SettingsData& s) { setText(s, SVAID_RSC_FAX_NO, "+49 (30) 12-34"); },
       [](const SettingsData& s) { return s.faxNumberCommand(); }, "KT+49 30 1234"},
  };
  // A new object for each row keeps one row's country and items out of the next.
  for (const Case& c : cases) {
    SettingsData s;
    c.setUp(s);
    EXPECT_EQ(c.command(s), c.expected) << c.name;
  }
}

TEST(SettingsText, SpeedDialBatchesAndClock) {
  SettingsData s;
  SpeedDialEntry group{};
  group[sd::kKind] = sd::kOneTouch;
  group[sd::kSlot] = 2;
  group[sd::kType] = sd::kGroup;
  std::strcpy(reinterpret_cast<char*>(group.data() + sd::kName), "TEAM");
  // The count is a 16-bit little-endian number and must match the member bytes that follow it.
  plat::storeLe16(group.data() + sd::kMemberCount, 2);
  group[sd::kMembers] = 3;
  // The high bit marks a coded slot and the low bits give its number, so 87h goes out as "*007"
  // while the plain 3 goes out as "03".
  group[sd::kMembers + 1] = 0x80 + 7;
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, group.data(), kSpeedDialEntrySize), 0);
  SpeedDialEntry one = individual(sd::kOneTouch, 5, "Office", "0301234");
  std::strcpy(reinterpret_cast<char*>(one.data() + sd::kSubAddress), "99");
  std::strcpy(reinterpret_cast<char*>(one.data() + sd::kPassword), "secret");
  plat::storeLe32(one.data() + sd::kUsePrefix, 1);
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, one.data(), kSpeedDialEntrySize), 0);
  // Coded slots 0, 2, 4 up to 78 are filled, 40 in all. A batch holds at most 25 of them here:
  // slots 0 to 48 go first, and the next batch opens with slot 50. The gaps show that empty slots
  // take no place in a batch.
  for (uint8_t slot = 0; slot < 40; ++slot) {
    const SpeedDialEntry e = individual(sd::kCoded, slot * 2, "C", "1");
    ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, e.data(), kSpeedDialEntrySize), 0);
  }
  const std::vector<std::string> batches = s.speedDialBatches(kTable);
  ASSERT_EQ(batches.size(), 3u);
  // Sub-address, password and use-prefix flag stay on the host; the number goes as stored.
  EXPECT_EQ(batches[0], "GI02\r\nGT03,*007\r\nGNTEAM\r\nDI05\r\nDT0301234\r\nDNOffice\r\n");
  // Counts entries by their "DI*" opening, which only coded individual entries have; one-touch
  // entries open with "DI" and the slot number.
  auto entries = [](const std::string& b) {
    size_t n = 0;
    for (size_t p = b.find("DI*"); p != std::string::npos; p = b.find("DI*", p + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(entries(batches[1]), 25u);
  EXPECT_EQ(entries(batches[2]), 15u);
  EXPECT_EQ(batches[1].substr(0, 20), "DI*000\r\nDT1\r\nDNC\r\nDI");
  EXPECT_EQ(batches[2].substr(0, 8), "DI*050\r\n");

  plat::LocalTime t{};
  // The single-digit month, day and minute show the zero padding, and the year goes out with two
  // digits.
  t.year = 2005, t.month = 3, t.day = 7, t.hour = 14, t.minute = 5;
  EXPECT_EQ(SettingsData::clockCommand(t), "UC05/03/07 14:05");
}

TEST(SettingsText, NamesGoAsDeviceTextAndStayHostText) {
  SettingsData s;
  // Country 25 is one whose texts are converted: C4h of the Western table goes to the device as
  // E1h.
  setU32(s, SVAID_RSC_COUNTRY_ID, 25);
  const SpeedDialEntry e = individual(sd::kOneTouch, 0, "M\xC4R", "1");
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, e.data(), kSpeedDialEntrySize), 0);
  setText(s, SVAID_RSC_STATION_ID, "K\xC4SE");
  EXPECT_EQ(s.speedDialBatches(kTable).at(0), "DI00\r\nDT1\r\nDNM\xE1R\r\n");
  EXPECT_EQ(s.stationIdCommand(kTable), "KNK\xE1SE");
  // Upload reads kind and slot from the caller's record to find the entry, so they must be set
  // beforehand; slot 0 comes from the zero fill. Comparing the whole record then shows that
  // building the batches left the stored name in host text.
  SpeedDialEntry back{};
  back[sd::kKind] = sd::kOneTouch;
  ASSERT_EQ(s.upload(SVAID_RSC_SPEED_DIAL, back.data(), kSpeedDialEntrySize, nullptr), 0);
  EXPECT_EQ(back, e);
}

TEST(SettingsText, AnswersParsedIntoTheItems) {
  SettingsData s;
  ASSERT_EQ(s.parseAnswer("SD", bytes("SA12\r\nST03\r\n\x0C\x04"), kTable), 0);
  EXPECT_EQ(s.country(), 4u);
  // The item is mostly not the device's own number: 28 gives 29, 30 gives 0 and 34 gives 33. Codes
  // 29 and 35 each follow a row that left another country, so their 1 is a real fallback and not
  // the old value kept.
  for (auto [code, country] : std::vector<std::pair<const char*, uint32_t>>{
           {"ST01", 1}, {"ST28", 29}, {"ST29", 1}, {"ST30", 0}, {"ST34", 33}, {"ST35", 1}, {"STxx", 1}}) {
    ASSERT_EQ(s.parseAnswer("SD", bytes(std::string(code) + "\r\n"), kTable), 0);
    EXPECT_EQ(s.country(), country) << code;
  }
  // Back to country 4, because the loop ended on country 1 and the station name below is converted
  // from device text only for a country that uses the table.
  ASSERT_EQ(s.parseAnswer("SD", bytes("ST03\r\n"), kTable), 0);

  // The last line has no line break; the form feed ends its value as well.
  ASSERT_EQ(s.parseAnswer("KD", bytes("KT0301234\r\nKNK\xE1SE\x0C\x04"), kTable), 0);
  EXPECT_EQ(getText(s, SVAID_RSC_FAX_NO, 129), "0301234");
  EXPECT_EQ(getText(s, SVAID_RSC_STATION_ID, 31), "K\xC4SE");

  // These are full-width values: 320 flags of one character, 60 bytes of two hexadecimal digits
  // and 100 words of four.
  std::string us(320, '0'), um(120, '0'), un(400, '0');
  us[7] = '7';                  // not 0 or 1: the line type's default 1
  us[49] = '1';                 // no redial
  us[103] = 'A';                // low four bits 1
  um.replace(36 * 2, 2, "03");  // send speed 3 is not taken: 0
  um.replace(35 * 2, 2, "11");  // language 17 is taken
  um.replace(51 * 2, 2, "zz");  // not hexadecimal: the save-toner default 2
  un.replace(38 * 4, 4, "0500");
  un.replace(37 * 4, 4, "2C01");
  un.replace(39 * 4, 4, "zzzz");  // not hexadecimal: kept
  // Set before the answer is parsed and different from 0, so that a kept value can be told from
  // one reset by the bad word 39.
  setU32(s, SVAID_RSC_WAIT_BETWEEN, 77);
  // The prefix literal is split because a hexadecimal escape takes in every hexadecimal digit
  // after it; "\xA51" would be read as a single escape.
  const std::string ud = "US" + us + "\r\nUM" + um + "\r\nUN" + un + "\r\nUP" + std::string(16, ' ') +
                         "0\xA5"
                         "1P" +
                         "\r\n\x0C\x04";
  ASSERT_EQ(s.parseAnswer("UD", bytes(ud), kTable), 0);
  // 9 is no value a flag takes here, so the 1 read below must have come from the upload.
  uint8_t flag = 9;
  ASSERT_EQ(s.upload(SVAID_RSC_LINE_TYPE, &flag, 1, nullptr), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(s.upload(SVAID_RSC_REDUCE_TO_FIT, &flag, 1, nullptr), 0);
  EXPECT_EQ(flag, 1);
  // Word 38 brought a count of 5, but the no-redial flag makes the item read 0. The count is still
  // stored, and the next two checks find both it and the flag in the rebuilt commands.
  EXPECT_EQ(getU32(s, SVAID_RSC_NUM_RETRIES), 0u);
  EXPECT_EQ(s.wordCommand().substr(2 + 38 * 4, 4), "0500");
  EXPECT_EQ(s.flagCommand()[2 + 49], '1');
  EXPECT_EQ(getU32(s, SVAID_RSC_SEND_SPEED), 0u);
  EXPECT_EQ(getU32(s, SVAID_RSC_DISPLAY_LANG), 17u);
  EXPECT_EQ(getU32(s, SVAID_RSC_RX_SAVETONER), 2u);
  EXPECT_EQ(getU32(s, SVAID_RSC_PAUSE_DUR), 300u);
  EXPECT_EQ(getU32(s, SVAID_RSC_WAIT_BETWEEN), 77u);
  // The prefix reads back as it was written, without its marker.
  EXPECT_EQ(getText(s, SVAID_RSC_PBX_PREFIX, 21), "0.1");
  EXPECT_EQ(s.pbxCommand("").substr(0, 22), "UP" + std::string(16, ' ') +
                                                "0\xA5"
                                                "1P");

  // *100 is still a valid coded slot, while *101 and one-touch 13 are not. DI07 has a number but
  // no name line. One bad entry does not fail the answer: the result is 0 and the good ones are
  // stored.
  ASSERT_EQ(s.parseAnswer("DD",
                          bytes("DI05\r\nDT0301\r\nDNA\r\nDI*100\r\nDT9\r\nDNB\r\nDI*101\r\nDT8\r\nDNC\r\nDI13\r\n"
                                "DT7\r\nDND\r\nDIx\r\nDT6\r\nDNE\r\nDI07\r\nDT5\r\n"),
                          kTable),
            0);
  // The short "*07" is taken as slot 7 and written back in full form. Repeated members are not
  // merged, so *007 appears twice, while 99, the empty member and "x" drop out. The individual
  // entry from the answer before stays in its slot.
  ASSERT_EQ(s.parseAnswer("GD", bytes("GI01\r\nGT03,*007,*07,99,,x\r\nGNG\r\n\x0C\x04"), kTable), 0);
  const std::vector<std::string> batches = s.speedDialBatches(kTable);
  ASSERT_EQ(batches.size(), 2u);
  // Slots out of range, a bad number and the entry without its name are dropped.
  EXPECT_EQ(batches[0], "GI01\r\nGT03,*007,*007\r\nGNG\r\nDI05\r\nDT0301\r\nDNA\r\n");
  EXPECT_EQ(batches[1], "DI*100\r\nDT9\r\nDNB\r\n");
}

TEST(SettingsText, MalformedAnswersChangeNothingAndSay5) {
  const std::string good =
      "US" + std::string(320, '1') + "\r\nUM" + std::string(120, '0') + "\r\nUN" + std::string(400, '0') + "\r\n";
  // The rows cover an empty answer, a missing line, a value without its line break, leading zero
  // bytes, a last line short of one character and a good text under an unknown code. The check
  // must come before the first item is stored, or a late error would leave half the settings
  // changed.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"SD", ""},
      {"SD", "SA01\r\n"},
      {"SD", "ST03"},  // cut off before its terminator (a full buffer)
      {"KD", "KT123\r\n"},
      {"KD", std::string("\0\0\0KN", 5)},
      {"UD", good.substr(0, good.size() - 1)},
      {"UD", "US\r\nUM\r\n"},
      {"XX", good},
  };
  for (const auto& [code, answer] : cases) {
    SettingsData s;
    // These values differ from what the rejected texts carry: fax number 123 and a heading flag of
    // 1. A partial store would therefore show.
    setText(s, SVAID_RSC_FAX_NO, "1");
    setByte(s, SVAID_RSC_TTI_HEADING, 0);
    EXPECT_EQ(s.parseAnswer(code, bytes(answer), kTable), MFDERR_INVALID_PARAMETER) << code << " " << answer;
    EXPECT_EQ(s.country(), 1u);
    EXPECT_EQ(getText(s, SVAID_RSC_FAX_NO, 129), "1");
    uint8_t flag = 9;
    ASSERT_EQ(s.upload(SVAID_RSC_TTI_HEADING, &flag, 1, nullptr), 0);
    EXPECT_EQ(flag, 0);
  }
  // Short values: every flag and byte past the end takes its default.
  SettingsData s;
  // All three lines are present and ended, so short ones are accepted, unlike the row above that
  // has no "UN" line.
  ASSERT_EQ(s.parseAnswer("UD", bytes("US1\r\nUM\r\nUN01\r\n"), kTable), 0);
  EXPECT_EQ(getU32(s, SVAID_RSC_DATE_FORMAT), 1u);
  uint8_t flag = 0;
  ASSERT_EQ(s.upload(SVAID_RSC_PHOTO_INK_PRINT, &flag, 1, nullptr), 0);
  EXPECT_EQ(flag, 1);
  // A speed-dial answer that is all junk leaves empty slots.
  ASSERT_EQ(s.parseAnswer("DD", bytes(std::string(5000, '\x0C')), kTable), 0);
  EXPECT_TRUE(s.speedDialBatches(kTable).empty());
}

TEST(SettingsText, UploadAndDownloadBounds) {
  SettingsData s;
  uint8_t b[300] = {};
  // The 99 shows that a refused upload sets the returned length to 0 and does not leave it as it
  // was.
  uint16_t n = 99;
  for (uint16_t id : {uint16_t{11002}, uint16_t{11006}, uint16_t{11153}, uint16_t{11182}}) {
    EXPECT_EQ(s.upload(id, b, 4, &n), MFDERR_PARAM_NOT_RECOGNIZED) << id;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s.download(id, b, 4), MFDERR_PARAM_NOT_RECOGNIZED) << id;
  }
  EXPECT_EQ(s.upload(SVAID_RSC_FAX_NO, nullptr, 129, &n), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(s.download(SVAID_RSC_FAX_NO, nullptr, 129), MFDERR_INVALID_PARAMETER);
  // A length beyond the field is cut to it, and a text keeps its terminator.
  std::memset(b, 'x', sizeof b);
  // None of the 300 bytes is zero. The field is 31 wide, so 30 characters are kept and the last
  // byte becomes the terminator.
  ASSERT_EQ(s.download(SVAID_RSC_STATION_ID, b, sizeof b), 0);
  uint8_t out[300];
  // The filler shows where the copy ends: byte 31 must still be EEh.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(s.upload(SVAID_RSC_STATION_ID, out, sizeof out, &n), 0);
  EXPECT_EQ(n, 31);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), std::string(30, 'x'));
  EXPECT_EQ(out[31], 0xEE);
  // The returned length is the smaller of the caller's size and the field's width: 2 of a 4-byte
  // item here, 1 for the flag below although 4 were offered.
  ASSERT_EQ(s.upload(SVAID_RSC_COUNTRY_ID, out, 2, &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(s.upload(SVAID_RSC_LOCK_PHONE, out, 4, &n), 0);
  EXPECT_EQ(n, 1);

  // Speed dials: a record without kind and slot, or a slot the object does not have, is 5; an
  // unknown kind or type changes nothing; type 0 empties one slot.
  SpeedDialEntry e = individual(sd::kCoded, 5, "Five", "5");
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, e.data(), kSpeedDialEntrySize), 0);
  // A neighbour that must survive everything done to slot 5; the batch check below expects it
  // alone.
  const SpeedDialEntry six = individual(sd::kCoded, 6, "Six", "6");
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, six.data(), kSpeedDialEntrySize), 0);
  EXPECT_EQ(s.download(SVAID_RSC_SPEED_DIAL, e.data(), 2), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(s.upload(SVAID_RSC_SPEED_DIAL, e.data(), 1, &n), MFDERR_INVALID_PARAMETER);
  // In a device answer such slots are skipped silently; a caller of download or upload gets the
  // error.
  for (auto [kind, slot] : std::vector<std::pair<uint8_t, uint8_t>>{{0, 13}, {1, 101}, {1, 255}}) {
    SpeedDialEntry bad = individual(kind, slot, "X", "1");
    EXPECT_EQ(s.download(SVAID_RSC_SPEED_DIAL, bad.data(), kSpeedDialEntrySize), MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(s.upload(SVAID_RSC_SPEED_DIAL, bad.data(), kSpeedDialEntrySize, &n), MFDERR_INVALID_PARAMETER);
  }
  // Kind 2 and, below, type 3 are answered with 0 and ignored. The comparison with e proves that
  // slot 5 kept its entry through both.
  SpeedDialEntry other = individual(2, 5, "X", "1");
  EXPECT_EQ(s.download(SVAID_RSC_SPEED_DIAL, other.data(), kSpeedDialEntrySize), 0);
  other = individual(sd::kCoded, 5, "X", "1");
  other[sd::kType] = 3;
  EXPECT_EQ(s.download(SVAID_RSC_SPEED_DIAL, other.data(), kSpeedDialEntrySize), 0);
  SpeedDialEntry back{};
  back[sd::kKind] = sd::kCoded;
  back[sd::kSlot] = 5;
  ASSERT_EQ(s.upload(SVAID_RSC_SPEED_DIAL, back.data(), kSpeedDialEntrySize, &n), 0);
  EXPECT_EQ(back, e);
  SpeedDialEntry empty{};
  empty[sd::kKind] = sd::kCoded;
  empty[sd::kSlot] = 5;
  // Three bytes are enough to empty a slot, whereas the two-byte record above was refused.
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, empty.data(), 3), 0);
  EXPECT_EQ(s.speedDialBatches(kTable), std::vector<std::string>{"DI*006\r\nDT6\r\nDNSix\r\n"});
  // An entry's texts keep their terminators whatever the caller sent.
  SpeedDialEntry full{};
  // With every byte set, no text in the record is terminated. Storing it puts a zero at the end of
  // each field, which leaves 120 characters of number and 47 of name.
  full.fill('7');
  full[sd::kKind] = sd::kOneTouch;
  full[sd::kSlot] = 1;
  full[sd::kType] = sd::kIndividual;
  ASSERT_EQ(s.download(SVAID_RSC_SPEED_DIAL, full.data(), kSpeedDialEntrySize), 0);
  EXPECT_EQ(s.speedDialBatches(kTable).at(0),
            "DI01\r\nDT" + std::string(120, '7') + "\r\nDN" + std::string(47, '7') + "\r\n");
}

TEST(SettingsText, TraceFormHidesTheSecrets) {
  SettingsData s;
  // Country 4 makes both commands carry secrets: the password word in "UN" and the codes in "UK".
  setU32(s, SVAID_RSC_COUNTRY_ID, 4);
  setU32(s, SVAID_RSC_LOCK_PHONE_PSWD, 0xBEEF);
  setText(s, SVAID_RSC_MEKEY_ACCS_CODE, "4321");
  setText(s, SVAID_RSC_MEKEY_ID_CODE, "SECRETID");
  const std::string un = SettingsData::traceForm(s.wordCommand());
  // The password BEEFh stands in the command low byte first, so this is the form to search for.
  // Its word begins at character 2 + 58 * 4 = 234 and is masked at equal length, which keeps the
  // other words in place.
  EXPECT_EQ(un.find("EFBE"), std::string::npos);
  EXPECT_EQ(un.substr(2 + 58 * 4, 4), "####");
  // Line-break characters are shown as dots, and everything after "UK" is replaced, the closing
  // control characters included.
  const std::string up = SettingsData::traceForm(s.pbxCommand("") + "\r\n\x0C\x04");
  EXPECT_EQ(up, "UP" + std::string(20, ' ') + "..UK<hidden>");
}

}  // namespace
