// The send dialog driven by control id as a user fills it, without a document database (the
// fax goes straight to a device client double): the fax-number rules, the filtered edits and
// their limits, the list's limit and duplicates, the import from an address book double, the
// per-recipient cover pages, the Send Now, Send Later and Hold buttons, and the cancel path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "job_start_record.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "resources.h"
#include "send_dialog.h"
#include "svabook.h"
#include "svfaxout.h"
#include "svpages.h"
#include "svtest/client_stand_in.h"
#include "svtest/cover_template.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/white_page_job.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::ui;
using namespace svfaxout;

// ---- a device client double: the country code and what a fax send writes ----

struct FakeDevice {
  uint32_t country = 1;
  // One full copy of the start block per job start, so its size tells how many faxes were begun.
  std::vector<std::vector<uint8_t>> starts;
  // The flag of each write in call order. fakeStatus reads the last one to decide whether the job
  // has ended.
  std::vector<uint16_t> flags;
  int ends = 0;
};
// The doubles are plain functions without a context argument, so they reach the running test's
// device through this pointer. SetUp points it at the fixture's member, and TearDown clears it
// before that member goes.
FakeDevice* g_device = nullptr;
// An arbitrary non-null value that the doubles hand out but never dereference.
SVSIF_HANDLE kHandle = reinterpret_cast<SVSIF_HANDLE>(0x4711);

uint32_t fakeZero() { return 0; }
uint32_t fakeOpen(uint16_t, const char* model, SVSIF_HANDLE* h) {
  if (std::string(model) != "SV-5100")
    return 87;
  *h = kHandle;
  return 0;
}
uint32_t fakeHandle(SVSIF_HANDLE) { return 0; }
uint32_t fakeEnd(SVSIF_HANDLE) {
  ++g_device->ends;
  return 0;
}
uint32_t fakeStart(SVSIF_HANDLE, void* block, SvsifJobStatus* st) {
  return svfaxout_test::keepJobStart(g_device->starts, block, st);
}
uint32_t fakeWrite(SVSIF_HANDLE, const void*, uint32_t size, uint32_t* taken, uint16_t flag) {
  g_device->flags.push_back(flag);
  *taken = size;
  return 0;
}
uint32_t fakeStatus(SVSIF_HANDLE, SvsifJobStatus* st) {
  const bool ended = !g_device->flags.empty() && g_device->flags.back() == 4;
  *st = {static_cast<uint16_t>(ended ? 2 : 1), 0};
  return 0;
}
uint32_t fakeData(SVSIF_HANDLE, uint16_t item, uint8_t, uint16_t size, void* value) {
  if (item == 11046 && size == 4) {
    plat::storeLe32(static_cast<uint8_t*>(value), g_device->country);
    return 0;
  }
  if (item == 1341 && size == 18) {
    std::memset(value, 0, 18);
    return 0;
  }
  return 87;
}

#define SV_FAKE(name, fn) \
  plat::OrdinalEntry { 0, name, reinterpret_cast<void*>(&fn) }
const std::vector<plat::OrdinalEntry> kClient = svtest::clientEntries(
    {fakeZero, fakeZero, fakeOpen, fakeHandle, fakeStart, fakeEnd, fakeHandle, fakeWrite, svtest::unusedJobRead,
     fakeStatus, fakeData, svtest::unusedFaxLogInfo, svtest::unusedRegisterEvent, fakeHandle});

// ---- an address book double: the records a selection returns, the contacts made ----

struct BookEntry {
  std::string name, fax, company, email, phone;
};
// What the user is taken to have picked, in order. A test fills it before its script presses the
// address book button.
std::vector<BookEntry> g_selection;
// Each element is the record's bytes followed by one extra byte with the call's flags, so back()
// gives the flags.
std::vector<std::vector<uint8_t>> g_contacts;
// The number of records the caller said it had room for in the latest selection, which shows the
// limit the dialog applied.
uint32_t g_capacity = 0;
UABHandle* const kBook = reinterpret_cast<UABHandle*>(0x5150);

UABHandle* bookOpen(svab::UIParam, const char* profile, uint32_t) {
  return std::string(profile) == "Profiles" ? kBook : nullptr;
}
int32_t bookClose(UABHandle*) { return 1; }
svab::HRESULT bookError(UABHandle*) { return 0; }
// The first element of records is the caller's capacity, and the following ones are the addresses
// of its record buffers. The loop stops at the capacity: with room for 1, a selection of four
// entries returns the first alone.
int32_t bookSelect(UABHandle*, svab::UIParam, uint32_t* count, uintptr_t* records) {
  g_capacity = static_cast<uint32_t>(records[0]);
  uint32_t n = 0;
  for (const BookEntry& e : g_selection) {
    if (n >= g_capacity)
      break;
    auto* r = reinterpret_cast<uint8_t*>(records[1 + n++]);
    // Copies the characters without a terminating zero, so a field ends properly only in a record
    // the caller zeroed beforehand, and the test's strings must fit their fields.
    auto put = [r](svabook::Field f, const std::string& v) { std::memcpy(r + f.offset, v.data(), v.size()); };
    put(svabook::recip::kName, e.name);
    put(svabook::recip::kFax, e.fax);
    put(svabook::recip::kCompany, e.company);
    put(svabook::recip::kEmail, e.email);
    put(svabook::recip::kTelephone, e.phone);
  }
  *count = n;
  return 1;
}
// Appends the flags behind the record rather than keeping a second list, so field() still reads
// the record at its usual offsets.
svab::HRESULT bookContact(UABHandle*, svab::UIParam, const uint8_t* record, uint32_t flags) {
  g_contacts.emplace_back(record, record + svabook::recip::kSize);
  g_contacts.back().push_back(static_cast<uint8_t>(flags));
  return 0;
}
const std::vector<plat::OrdinalEntry> kBookEntries = {
    SV_FAKE("OpenAddressBook", bookOpen), SV_FAKE("CloseAddressBook", bookClose), SV_FAKE("GetLastUABError", bookError),
    SV_FAKE("DisplayRecipSelect", bookSelect), SV_FAKE("CreateContact", bookContact)};
#undef SV_FAKE

// Bounded by the field's width, so a text that fills its field and has no terminator does not run
// on into the next one.
std::string field(const std::vector<uint8_t>& r, svabook::Field f) {
  const auto* p = reinterpret_cast<const char*>(r.data() + f.offset);
  return std::string(p, strnlen(p, f.width));
}

class SendDialog : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    resetModel();
    plat::resetMessageBoxes();
    plat::RegKey devices, device;
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    ASSERT_EQ(devices.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices"), 0u);
    ASSERT_EQ(devices.writeString("DefaultFaxDevice", "T1"), 0u);
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(device.writeString("MDL", "SV-5100"), 0u);
    ASSERT_EQ(device.writeString("FaxDriver", "Sorvana Fax Driver"), 0u);
    plat::gdi::PrinterInfo printer;
    printer.name = "Sorvana Fax";
    printer.driver = "Sorvana Fax Driver";
    printer.dpiX = printer.dpiY = 100;
    ASSERT_TRUE(plat::gdi::addPrinter(printer));
    ASSERT_TRUE(svtest::cover::writeShippedTemplates(machine().programDir() / "Templates"));
    g_device = &m_device;
    g_selection.clear();
    g_contacts.clear();
    plat::registerTestModule("svclient.dll", kClient);
    plat::registerTestModule("svabook.DLL", kBookEntries);
    m_client = plat::LoadLibrary("svclient.dll");
    decideFaxDriverOnlyMode();
    plat::Clock::instance().setReal(1000);  // the waits after each block
  }
  void TearDown() override {
    plat::Clock::instance().setReal(1);
    if (m_client)
      plat::FreeLibrary(m_client);
    plat::resetModuleSeams();
    g_device = nullptr;
    MachineFixture::TearDown();
  }
  std::string pageJob(const std::string& name, int32_t pages) {
    const std::string f = (machine().root() / name).string();
    EXPECT_TRUE(svtest::writeWhitePageJob(f, std::vector<uint32_t>(pages, 100)));
    return f;
  }
  // The request the redirector builds for a printed document.
  FaxSendRequest request(const std::string& document) {
    m_document = document;
    FaxSendRequest q{};
    q.imagePath = m_document.c_str();
    q.documentName = "Report";
    q.documentOrigin = "LOCAL";
    q.documentComment = "";
    q.deviceKey = "";
    q.resolution = 1;
    q.pageWidth = 1728;
    q.pageHeight = 100;
    q.clientModule = m_client;
    return q;
  }
  // One key typed into an edit: whether it went in.
  static bool key(Dialog& d, int id, char c) {
    const std::string before = d.text(id);
    d.type(id, before + c);
    return d.text(id) == before + c;
  }
  // A text typed key by key into an emptied edit.
  static void keys(Dialog& d, int id, const std::string& text) {
    d.type(id, "");
    for (char c : text)
      key(d, id, c);
  }
  static void addTyped(Dialog& d, const std::string& name, const std::string& fax) {
    keys(d, kIdName, name);
    keys(d, kIdFax, fax);
    EXPECT_TRUE(d.click(kIdAdd)) << name;
  }

  // Google Test makes a new fixture object for each test, so the country code and the recorded
  // calls start afresh.
  FakeDevice m_device;
  plat::HMODULE m_client = nullptr;
  std::string m_document;
};

TEST(FaxNumberRules, ByCountryCode) {
  // Each case gives the character, the caret position, whether the field is empty and the country
  // code. For example, "." at caret 2 is refused for country 2 but accepted for 3, and "R" is
  // accepted at caret 4 for country 1, while country 2 takes it only into an empty field.
  struct Case {
    char c;
    size_t caret;
    bool empty;
    int32_t country;
    bool accepted;
  } cases[] = {
      {'5', 0, true, 0, true},   {'#', 3, false, 1, true}, {'T', 0, true, 0, true},   {'x', 1, false, 3, false},
      {' ', 0, false, 1, false}, {' ', 2, false, 1, true}, {'.', 2, false, 2, false}, {'.', 2, false, 3, true},
      {'R', 0, true, 0, false},  {'R', 4, false, 1, true}, {'R', 0, true, 2, true},   {'R', 1, false, 2, false},
      {'C', 0, true, 3, true},   {'C', 0, true, 2, false}, {'\b', 0, true, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faxNumberAccepts(static_cast<uint8_t>(c.c), c.caret, c.empty, c.country), c.accepted)
        << "'" << c.c << "' country " << c.country << " caret " << c.caret;
}

TEST_F(SendDialog, TheRecipientPageFiltersItsEditsAndLimitsItsList) {
  // Set before doSend, since the dialog asks the device for it and the key rules below depend on
  // it.
  m_device.country = 2;
  const std::string document = pageJob("Report.PGJ", 1);
  FaxSendRequest q = request(document);
  std::vector<std::string> boxes;
  // The script is only stored here and runs inside doSend, which returns once the sheet is closed.
  // An ASSERT that fails in it leaves the script alone, not the test.
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    Dialog& d = *s.page(0);
    EXPECT_EQ(d.caption(), "Send FAX");
    // The buttons of the sheet's own; Send Later and Hold stay off without a database.
    ASSERT_EQ(s.buttons().size(), 5u);
    EXPECT_EQ(s.buttons()[0].text, "Send Now");
    EXPECT_FALSE(s.buttons()[0].enabled);
    EXPECT_FALSE(s.buttons()[1].enabled);
    EXPECT_FALSE(s.buttons()[2].enabled);
    EXPECT_FALSE(s.standardButtonsShown());
    EXPECT_FALSE(d.control(kIdSubAddress)->visible);
    // Country code 2 from the device: "R" only into an empty field, no leading space, no ".".
    const uint32_t beeps = plat::beepCount();
    EXPECT_TRUE(key(d, kIdFax, 'R'));
    EXPECT_FALSE(key(d, kIdFax, 'R'));
    EXPECT_FALSE(key(d, kIdFax, '.'));
    // Emptied so that the next key lands at caret 0, where a space is refused. After the "0" the
    // same space is accepted.
    d.type(kIdFax, "");
    EXPECT_FALSE(key(d, kIdFax, ' '));
    EXPECT_TRUE(key(d, kIdFax, '0'));
    EXPECT_TRUE(key(d, kIdFax, ' '));
    // Three refusals, three beeps: the second "R", the "." and the leading space. The accepted
    // keys and the emptying add none.
    EXPECT_EQ(plat::beepCount(), beeps + 3);
    // Pasting beeps and inserts nothing; the name takes what the device prints, e-mail 7 bits.
    for (int id : {kIdFax, kIdName, kIdEmail}) {
      const std::string before = d.text(id);
      d.type(id, before + "12");
      EXPECT_EQ(d.text(id), before) << id;
    }
    EXPECT_FALSE(key(d, kIdName, '\\'));
    EXPECT_FALSE(key(d, kIdEmail, '\xE9'));
    // The limits: 87 for the name, 63 for the company (which takes a paste).
    d.type(kIdName, "");
    for (int i = 0; i < 87; ++i)
      ASSERT_TRUE(key(d, kIdName, 'n'));
    EXPECT_FALSE(key(d, kIdName, 'n'));
    d.type(kIdCompany, std::string(63, 'c'));
    EXPECT_EQ(d.text(kIdCompany).size(), 63u);
    d.type(kIdCompany, std::string(64, 'c'));
    EXPECT_EQ(d.text(kIdCompany).size(), 63u);
    // Left empty so that the rows added below have an empty third column, as the last row's check
    // expects.
    d.type(kIdCompany, "");
    // Add takes a name and a number; the list holds 150 rows and no duplicate.
    d.type(kIdFax, "");
    keys(d, kIdName, "Ann");
    EXPECT_FALSE(d.control(kIdAdd)->enabled);
    // The numbers 1000 to 1149 differ, so no row counts as a duplicate although the name is the
    // same throughout.
    for (int i = 0; i < 150; ++i)
      addTyped(d, "Ann", std::to_string(1000 + i));
    EXPECT_EQ(d.control(kIdList)->rows.size(), 150u);
    EXPECT_TRUE(s.buttons()[0].enabled);
    // Clears the log so that the boxes collected below come from the one attempt beyond the limit.
    plat::resetMessageBoxes();
    addTyped(d, "Bob", "2000");
    EXPECT_EQ(d.control(kIdList)->rows.size(), 150u);
    for (const auto& b : plat::messageBoxLog())
      boxes.push_back(b.text);
    // A removed row makes room; the same row twice is added once.
    ASSERT_TRUE(d.select(kIdList, 0));
    // Takes the list from 150 to 149 rows, so Bob's first addition fills it again and he becomes
    // the last row.
    EXPECT_TRUE(d.click(kIdRemove));
    addTyped(d, "Bob", "2000");
    addTyped(d, "Bob", "2000");
    EXPECT_EQ(d.control(kIdList)->rows.size(), 150u);
    EXPECT_EQ(d.control(kIdList)->rows.back(), (std::vector<std::string>{"Bob", "2000", ""}));
    EXPECT_TRUE(s.pressButton(kIdOk == 1 ? 2 : 2));  // Cancel
  });
  // Starts as a non-null dummy, so the null check after the call proves that doSend itself clears
  // the pointer on a cancel.
  CFaxPropertySheet* sheet = reinterpret_cast<CFaxPropertySheet*>(1);
  uint32_t job = 0;
  // 1223 is the Windows code for an operation cancelled by the user.
  EXPECT_EQ(doSend(&sheet, &job, 0, &q), 1223u);
  EXPECT_EQ(sheet, nullptr);
  EXPECT_FALSE(fs::exists(document));  // the cancelled request's file goes
  EXPECT_TRUE(m_device.starts.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Could not add to recipient list.\nThe limit number you can enter is 150 recipients.");
}

TEST_F(SendDialog, TheAddressBookFillsTheListUntilADuplicate) {
  // The third record repeats the first, and the fourth is new. Cy's absence from the list later
  // shows that the import stops at the duplicate instead of skipping it.
  g_selection = {{"Ann", "030 1234", "Acme", "ann@example.com", "555"},
                 {"Bob\\B~", "", "", "bob@example.com", ""},
                 {"Ann", "030 1234", "Acme", "ann@example.com", "555"},
                 {"Cy", "040 99", "", "", ""}};
  FaxSendRequest q = request(pageJob("Report.PGJ", 1));
  std::vector<std::vector<std::string>> rows;
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    Dialog& d = *s.page(0);
    EXPECT_TRUE(d.control(kIdShowBook)->enabled);
    EXPECT_TRUE(d.click(kIdShowBook));
    // Copied while the sheet is open, because the dialog's controls are not to be used after
    // doSend returns.
    rows = d.control(kIdList)->rows;
    // A typed contact into the address book.
    keys(d, kIdName, "Dee");
    keys(d, kIdFax, "7");
    d.type(kIdCompany, "Dee Ltd");
    EXPECT_TRUE(d.click(kIdAddToBook));
    s.pressButton(2);
  });
  CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  EXPECT_EQ(doSend(&sheet, &job, 0, &q), 1223u);
  EXPECT_EQ(g_capacity, 1u);  // without a database the book returns one recipient
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Ann", "030 1234", "Acme"}));
  ASSERT_EQ(g_contacts.size(), 1u);
  EXPECT_EQ(field(g_contacts[0], svabook::recip::kName), "Dee");
  EXPECT_EQ(field(g_contacts[0], svabook::recip::kFax), "7");
  EXPECT_EQ(field(g_contacts[0], svabook::recip::kCompany), "Dee Ltd");
  EXPECT_EQ(g_contacts[0].back(), 2u);

  // With a database: 150 records; one without a fax number is an e-mail recipient with its name
  // cleaned for the device; the duplicate stops the import.
  plat::RegKey db;
  ASSERT_EQ(db.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
  // The mode is not taken from the registry by itself: creating the key changes nothing until this
  // is called again.
  decideFaxDriverOnlyMode();
  // Needs a new file, because the cancelled send above deleted the first one.
  FaxSendRequest again = request(pageJob("Again.PGJ", 1));
  // Starts as true, so the check at the end also fails if the script never ran.
  bool laterEnabled = true;
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    Dialog& d = *s.page(0);
    d.click(kIdShowBook);
    rows = d.control(kIdList)->rows;
    ASSERT_TRUE(d.select(kIdList, 0));
    // Removes Ann, the only fax recipient, and leaves Bob with just an e-mail address. One row is
    // then still listed, yet Send Later must be off.
    d.click(kIdRemove);
    laterEnabled = s.buttons()[1].enabled;  // e-mail recipients only
    s.pressButton(2);
  });
  EXPECT_EQ(doSend(&sheet, &job, 0, &again), 1223u);
  EXPECT_EQ(g_capacity, 150u);
  ASSERT_EQ(rows.size(), 2u);
  // The backslash and the tilde each become a dot, and the e-mail address takes the place of the
  // missing fax number in the second column.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Bob.B.", "bob@example.com", ""}));
  EXPECT_FALSE(laterEnabled);
}

TEST_F(SendDialog, SendNowSendsTheFirstRecipientWithItsCoverAtOnce) {
  const std::string document = pageJob("Report.PGJ", 2);
  FaxSendRequest q = request(document);
  std::string memoRefused;
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    addTyped(*s.page(0), "Ann", "0301234567");
    addTyped(*s.page(0), "Bob", "0307654321");
    ASSERT_TRUE(s.selectPage(1));
    Dialog& c = *s.page(1);
    EXPECT_EQ(c.caption(), "Cover Sheet");
    ASSERT_TRUE(c.click(kIdUseCover));
    EXPECT_EQ(c.control(kIdTemplates)->items.size(), 3u);
    EXPECT_TRUE(c.control(kIdThumbnail)->picture != nullptr);
    // A memo line of more than the template's 60 columns is refused at send time.
    c.type(kIdMemo, "Hello");
    EXPECT_EQ(c.text(kIdMemo), "Hello");
    // One character beyond the 60 columns. The whole text is refused, so the earlier memo stays.
    c.type(kIdMemo, std::string(61, 'm'));
    EXPECT_EQ(c.text(kIdMemo), "Hello");  // nor typed
    ASSERT_TRUE(s.pressButton(kIdSendNow));
    EXPECT_TRUE(s.ended());
  });
  CFaxPropertySheet* sheet = nullptr;
  // A non-zero start shows that doSend writes the job number itself, here 0 for a fax sent
  // directly.
  uint32_t job = 5;
  EXPECT_EQ(doSend(&sheet, &job, 0, &q), 0u);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(job, 0u);
  // One fax to the first recipient: the cover page, then the document's two pages.
  ASSERT_EQ(m_device.starts.size(), 1u);
  const auto& start = m_device.starts[0];
  EXPECT_STREQ(reinterpret_cast<const char*>(start.data()), "0301234567");
  // The page count at offset 228 includes the cover: 1 + 2 = 3.
  EXPECT_EQ(plat::loadLe32(start.data() + 228), 3u);
  EXPECT_EQ(plat::loadLe32(start.data() + 216), 1u);
  ASSERT_FALSE(m_device.flags.empty());
  EXPECT_EQ(m_device.flags.back(), 4);
  // Every page but the last ends with flag 3, and the last one ends the document with 4. Three
  // pages therefore give two 3s and a final 4.
  EXPECT_EQ(std::count(m_device.flags.begin(), m_device.flags.end(), 3), 2);  // the cover's and page 1's ends
  EXPECT_EQ(m_device.ends, 1);
  EXPECT_FALSE(fs::exists(document));
  ASSERT_EQ(sheet->send.recipients.size(), 2u);
  EXPECT_TRUE(sheet->send.recipients[0].coverPath.empty());  // sent and deleted
  // A copy, since the sheet and its recipients are gone after freeSendInfo while the path is still
  // needed for the check.
  const std::string second = sheet->send.recipients[1].coverPath;
  EXPECT_TRUE(fs::exists(second));  // kept until the send object goes
  EXPECT_EQ(freeSendInfo(sheet), 0u);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(freeSendInfo(nullptr), 87u);
  // The pointer is stale here, so freeSendInfo has to recognise a sheet it no longer holds by the
  // pointer's value alone, without looking into it.
  EXPECT_EQ(freeSendInfo(sheet), 87u);  // freed already: refused, not freed twice
}

TEST_F(SendDialog, EachRecipientGetsACoverPageOfItsOwn) {
  // The stored cover choice decides; a send without a document always has a cover; standard
  // resolution halves the rendered height.
  struct Case {
    const char* name;
    int32_t use;
    bool document;
    uint32_t resolution;
    // Zero marks the case in which renderCover must succeed but leave the path empty. Otherwise
    // the height is 2200 rows, or half of that, 1100, at standard resolution.
    uint32_t height;  // 0: no cover
  } cases[] = {
      {"a cover at fine resolution", 1, true, 1, 2200},
      {"a cover at standard resolution", 1, true, 0, 1100},
      {"no cover chosen", 0, true, 1, 0},
      {"no document: a cover all the same", 0, false, 1, 2200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero-filled to the full record size, so the three letters copied to its start are followed
    // by a terminator and the other fields are empty.
    std::vector<uint8_t> sender(COVER_PARTY_RECORD_SIZE, 0);
    std::memcpy(sender.data(), "Sam", 3);
    // Used directly, without doSend or a window. It is made anew in each case, and its end deletes
    // the cover files handed to it below.
    CFaxPropertySheet sheet;
    {
      plat::HMODULE svcover = plat::LoadLibrary("svcover.DLL");
      // The function's type comes from its declaration, so a changed prototype shows up at compile
      // time even though the address is looked up by name.
      auto set = plat::procAddress<decltype(&SetTemplateInfo)>(svcover, "SetTemplateInfo");
      ASSERT_NE(set, nullptr);
      ASSERT_GE(set(c.use, "Template 1", sender.data()), 0);
      plat::FreeLibrary(svcover);
    }
    // An empty path stands for a send without a document, which gets a cover even when the stored
    // choice is 0.
    sheet.send.documentPath = c.document ? "Report.PGJ" : "";
    sheet.send.resolution = c.resolution;
    std::vector<std::string> paths;
    for (const char* name : {"Ann", "Bob"}) {
      Recipient r;
      r.coverName = name;
      r.faxNumber = "0301234567";
      std::string path;
      ASSERT_EQ(sheet.cover.renderCover(r, "Sorvana Fax", &path), 0u);
      paths.push_back(path);
    }
    if (!c.height) {
      EXPECT_TRUE(paths[0].empty() && paths[1].empty());
      continue;
    }
    // Two recipients must not share a file: the second cover would replace the first, and deleting
    // one after sending would remove the other's.
    EXPECT_NE(paths[0], paths[1]);
    for (const std::string& p : paths) {
      uint32_t e = 0;
      HIMJOB job = OpenIMJob(p.c_str(), nullptr, 0, &e);
      ASSERT_NE(job, nullptr) << p;
      IMJOBINFO info{};
      // The structure carries its own size and version, which are filled in before the call.
      info.size = sizeof info;
      info.version = 1;
      EXPECT_EQ(ReadIMJobInfo(job, &info), 0u);
      EXPECT_EQ(info.pages, 1u);
      EXPECT_EQ(info.width, 1728u);
      EXPECT_EQ(info.height, c.height);
      // Closed before the path is handed to the sheet, which deletes the file later.
      CloseIMJob(job);
      sheet.send.recipients.push_back(Recipient{});
      sheet.send.recipients.back().coverPath = p;  // deleted with the sheet
    }
  }
}

TEST_F(SendDialog, SendLaterRefusesATimeGoneAndHoldNeedsADocument) {
  plat::RegKey db;
  ASSERT_EQ(db.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
  decideFaxDriverOnlyMode();
  // Read before the dialog opens, so the pickers' start can only be equal or later.
  const plat::LocalTime now = plat::Clock::instance().localTime();
  const DateTime today{now.year, now.month, now.day, now.hour, now.minute, now.second};
  std::vector<std::string> boxes;
  // Stored before the sheet's script, because this dialog opens while that script is pressing Send
  // Later.
  scriptDialog("Send Later", [&](Dialog& d) {
    // Both pickers start at the present, in the range of the 32-bit clock.
    EXPECT_GE(d.dateTime(kIdDate), today);  // the machine's clock runs on
    EXPECT_EQ(d.dateTime(kIdDate), d.dateTime(kIdTime));
    // Signed 32-bit seconds since 1970 run out on 19 January 2038, so the range ends shortly
    // before that.
    EXPECT_EQ(d.control(kIdTime)->dateMax, (DateTime{2038, 1, 17, 23, 59, 59}));
    EXPECT_FALSE(d.pickDateTime(kIdDate, {1979, 12, 31, 0, 0, 0}));
    // Day 1 exists in every month, so this date a year back is valid whatever today is. The picker
    // accepts it, and the refusal comes only at OK.
    EXPECT_TRUE(d.pickDateTime(kIdDate, {now.year - 1, now.month, 1, 0, 0, 0}));
    d.click(kIdOk);
    // A time in the past keeps the dialog open and returns the focus to the date, so the user can
    // correct it.
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(d.focus(), kIdDate);
    for (const auto& b : plat::messageBoxLog())
      boxes.push_back(b.text);
    // The date's day with the time's hour: the time picker's own date counts for nothing.
    EXPECT_TRUE(d.pickDateTime(kIdDate, {now.year + 1, now.month, now.day, 23, 0, 0}));
    // With the date set to 23:00 and the time to 9:30 in 1999, the result must be next year's day
    // at 9:30: the date picker's hour is dropped, and so is the time picker's year.
    EXPECT_TRUE(d.pickDateTime(kIdTime, {1999, 1, 1, 9, 30, 0}));
    d.click(kIdOk);
  });
  FaxSendRequest q = request(pageJob("Report.PGJ", 1));
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    EXPECT_TRUE(s.buttons()[2].enabled);  // Hold: a document and a database
    EXPECT_FALSE(s.buttons()[1].enabled);
    addTyped(*s.page(0), "Ann", "0301234567");
    EXPECT_TRUE(s.buttons()[1].enabled);
    EXPECT_TRUE(s.pressButton(kIdSendLater));
  });
  CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  // Any result but a cancel is accepted here. The sheet is still handed back, so the chosen action
  // and time can be read, and the caller has to free it.
  EXPECT_NE(doSend(&sheet, &job, 0, &q), 1223u);  // the outbox is not reachable here
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->send.action, kActionSendLater);
  EXPECT_EQ(sheet->send.sendTime,
            (svfax::SvTime16{static_cast<uint16_t>(now.year + 1), now.month, now.day, 9, 30, 0, 0, 0}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "The date/time you selected is earlier than the current date/time. Please reselect.");
  EXPECT_EQ(freeSendInfo(sheet), 0u);

  // A request that names only a job, which cannot be read here: no document, so no Hold.
  FaxSendRequest onlyJob = request("");
  bool holdEnabled = true;
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    holdEnabled = s.buttons()[2].enabled;
    s.pressButton(2);
  });
  // The job number goes in as well as out: with an empty image path it is all this request has to
  // name the document.
  job = 77;
  EXPECT_EQ(doSend(&sheet, &job, 0, &onlyJob), 1223u);
  EXPECT_FALSE(holdEnabled);
}

TEST_F(SendDialog, TheWaitWindowStaysAtLeastHalfASecond) {
  // Undoes the value 1000 from SetUp, since this test measures a duration.
  plat::Clock::instance().setReal(1);
  const uint64_t begin = plat::Clock::instance().nowMs();
  void* w = beginWait("Processing the fax, please wait. ");
  ASSERT_NE(w, nullptr);
  // Well below the half second, so endWait has to make up the remaining 400 ms or so itself.
  plat::Clock::instance().sleep(100);
  EXPECT_EQ(endWait(w), 0u);
  EXPECT_GE(plat::Clock::instance().nowMs() - begin, 500u);
  EXPECT_EQ(endWait(nullptr), 87u);
  // The handle was ended above, so its value alone must be enough to refuse it.
  EXPECT_EQ(endWait(w), 87u);  // ended already
}

// The wait window shows the first of its five pictures, then the next one at each tick of its
// timer, round again after the fifth.
TEST_F(SendDialog, TheWaitWindowTurnsItsPictures) {
  registerResources();
  const ResourceTable* t = resourcesOf(kComponent);
  ASSERT_NE(t, nullptr);
  std::vector<std::shared_ptr<const plat::gdi::Bitmap>> frames;
  // Looks up consecutive ids and compares each picture with all earlier ones, dot by dot. One
  // differing dot is enough; two identical frames would make the animation appear to pause.
  for (int i = 0; i < kWaitFrames; ++i) {
    auto it = t->bitmaps.find(kBitmapWaitFirst + i);
    ASSERT_NE(it, t->bitmaps.end()) << i;
    EXPECT_EQ(it->second->width(), 32);
    EXPECT_EQ(it->second->height(), 32);
    for (const auto& before : frames) {
      bool same = true;
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
          same = same && before->colorAt(x, y) == it->second->colorAt(x, y);
      EXPECT_FALSE(same) << i;
    }
    frames.push_back(it->second);
  }
  plat::Clock::instance().setReal(1);
  void* w = beginWait("Processing the fax, please wait. ");
  ASSERT_NE(w, nullptr);
  // "#32770" is the window class Windows gives to dialogs, so the caption is what singles out the
  // wait window.
  const plat::HWND h = plat::FindWindow("#32770", "Sorvana Send Fax");
  ASSERT_NE(h, 0u);
  Dialog* d = Dialog::fromHandle(h);
  ASSERT_NE(d, nullptr);
  // Compares the pointers, not the dots: the control must show the very bitmap held in the
  // resource table.
  EXPECT_EQ(d->control(kIdWaitPicture)->picture, frames[0]);
  // The turn, as the window's own timer gives it (the ticks sent here stand for it).
  for (int tick = 1; tick <= kWaitFrames; ++tick) {
    // SendMessage returns only after the window has handled the tick, so the picture can be
    // checked at once.
    plat::SendMessage(h, plat::wm::kTimer, 1, 0);
    // The remainder gives the wrap: ticks 1 to 4 show frames 1 to 4, and tick 5 gives 5 % 5 = 0,
    // the first frame again.
    EXPECT_EQ(d->control(kIdWaitPicture)->picture, frames[size_t(tick % kWaitFrames)]) << tick;
  }
  EXPECT_EQ(endWait(w), 0u);
}

}  // namespace

namespace {

// What the list's right button offers on a row, and what a choice makes of it.
struct SendAsCase {
  const char* name;
  // The row's index in the list as the address book filled it: 0 has both a number and an address,
  // 1 only an address, 2 only a number.
  int row;
  bool mail;   // MAPI32.DLL is found
  int choice;  // 0: dismissed
  // The menu states expected when the menu opens, before the choice is applied. A fax row thus
  // shows fax as checked even if it is then turned to e-mail.
  uint32_t faxState, emailState;
  std::string shown;  // the row's second column afterwards
  int image;          // the row's picture: 0 fax, 1 e-mail
  bool sendAsEmail;
};

}  // namespace

TEST_F(SendDialog, TheListsRightButtonSendsARowByFaxOrEmail) {
  g_selection = {{"Ann", "030 1234", "", "ann@example.com", ""},
                 {"Bob", "", "", "bob@example.com", ""},
                 {"Cy", "040 5678", "", "", ""}};
  plat::RegKey db;  // a full installation: the address book returns every record picked
  ASSERT_EQ(db.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
  decideFaxDriverOnlyMode();
  // Checked marks the way the row is sent at present, and greyed a way it cannot be sent.
  constexpr uint32_t C = mf::kChecked, G = mf::kGrayed;
  const std::vector<SendAsCase> cases = {
      {"a fax row to e-mail", 0, true, kIdMenuEmail, C, 0, "ann@example.com", 1, true},
      {"dismissed", 0, true, 0, C, 0, "030 1234", 0, false},
      {"without the mail library e-mail is greyed", 0, false, kIdMenuEmail, C, G, "030 1234", 0, false},
      {"an e-mail row without a number", 1, true, kIdMenuFax, G, C, "bob@example.com", 1, true},
      {"a row without an address", 2, true, kIdMenuEmail, C, G, "040 5678", 0, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Empties the menu log among other things, so the single entry expected below belongs to this
    // case.
    resetModel();
    // Registered without any entries: the menu depends on whether the library can be found, not on
    // a function in it.
    if (tc.mail)
      plat::registerTestModule("mapi32.dll", {});
    else
      plat::hideModule("mapi32.dll");
    FaxSendRequest q = request(pageJob("Report.PGJ", 1));
    // Queued before the sheet opens, because the menu appears and is answered within the
    // contextMenu call.
    scriptMenuChoices({tc.choice});
    scriptSheet("Send Fax", [&](PropertySheet& s) {
      Dialog& d = *s.page(0);
      EXPECT_TRUE(d.click(kIdShowBook));
      ASSERT_EQ(d.control(kIdList)->rows.size(), 3u);
      EXPECT_EQ(d.control(kIdList)->imageList.size(), 2u);
      // Bob came without a fax number, so his row starts with the e-mail picture. This is the
      // state before the right click.
      EXPECT_EQ(d.control(kIdList)->rowImages, (std::vector<int>{0, 1, 0}));
      EXPECT_TRUE(d.contextMenu(kIdList, {120, 200}, tc.row));
      EXPECT_EQ(d.control(kIdList)->selection, tc.row);  // the row under the click
      EXPECT_EQ(d.control(kIdList)->rows[static_cast<size_t>(tc.row)][1], tc.shown);
      EXPECT_EQ(d.control(kIdList)->rowImage(tc.row), tc.image);
      s.pressButton(2);
    });
    CFaxPropertySheet* sheet = nullptr;
    uint32_t job = 0;
    EXPECT_EQ(doSend(&sheet, &job, 0, &q), 1223u);
    const auto log = popupMenuLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at, (plat::gdi::Point{120, 200}));  // at the click
    EXPECT_EQ(log[0].menu.state(kIdMenuFax), tc.faxState);
    EXPECT_EQ(log[0].menu.state(kIdMenuEmail), tc.emailState);
    // A greyed item cannot be chosen, so the log shows 0 in its place. In the third case the
    // script asks for e-mail, its state is greyed, and the logged choice is 0; a dismissed menu
    // logs 0 through tc.choice itself.
    EXPECT_EQ(log[0].choice, (tc.choice == kIdMenuEmail ? tc.emailState : tc.faxState) & G ? 0 : tc.choice);
    EXPECT_TRUE(helpLog().empty());  // a row's right click is no help request
    // Removes every library double, not just the mail library's, so the client and the address
    // book must be registered again for the next case.
    plat::resetModuleSeams();
    plat::registerTestModule("svclient.dll", kClient);
    plat::registerTestModule("svabook.DLL", kBookEntries);
  }
}

TEST_F(SendDialog, ContextHelpOfThePageTheSheetsButtonsAndSendLater) {
  plat::RegKey db;
  ASSERT_EQ(db.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
  decideFaxDriverOnlyMode();
  scriptDialog("Send Later", [&](Dialog& d) {
    EXPECT_TRUE(d.help(kIdDate));
    EXPECT_TRUE(d.contextMenu(kIdCancel, {5, 5}));
    // Cancelling returns to the sheet without sending, so the sheet's script goes on and has to
    // cancel the sheet as well.
    d.click(kIdCancel);
  });
  FaxSendRequest q = request(pageJob("Report.PGJ", 1));
  scriptSheet("Send Fax", [&](PropertySheet& s) {
    Dialog& d = *s.page(0);
    EXPECT_TRUE(d.help(1040));                   // a label: its edit's topic
    EXPECT_TRUE(d.contextMenu(kIdFax, {5, 5}));  // a right click: the menu of help
    // Row -1 is a click on no row, which asks for help. On a row the same click opens the menu for
    // fax or e-mail instead.
    EXPECT_TRUE(d.contextMenu(kIdList, {5, 5}, -1));
    EXPECT_TRUE(s.helpButton(kIdHelp));
    EXPECT_TRUE(s.contextMenuButton(kIdSendNow, {5, 5}));
    // Send Later stays off until the list has a recipient, and its dialog has to open for its help
    // requests to be made.
    addTyped(d, "Ann", "0301234");
    s.pressButton(kIdSendLater);
    s.pressButton(2);
  });
  CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  EXPECT_EQ(doSend(&sheet, &job, 0, &q), 1223u);
  const std::string file = machine().programDir().string() + "\\SvFax.hlp";
  using help::kContextMenu, help::kWmHelp;
  struct Seen {
    plat::UINT command;
    int id;
    uint32_t topic;
    // Lets the whole list be compared in one step, so the order and the number of requests are
    // checked too.
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const HelpRequest& r : helpLog()) {
    EXPECT_EQ(r.file, file);
    seen.push_back({r.command, r.controlId, r.topic});
  }
  // In order of request, so Send Later's two entries come last, its dialog being opened at the end
  // of the script. The topic's low half is a control id and its high half differs by place: 0x812E
  // on the page, 0x812F on the sheet's buttons and in Send Later. Label 1040 keeps its own id but
  // carries the topic of the name edit.
  EXPECT_EQ(seen, (std::vector<Seen>{{kWmHelp, 1040, 0x812E0000u | kIdName},
                                     {kContextMenu, kIdFax, 0x812E0000u | kIdFax},
                                     {kContextMenu, kIdList, 0x812E0000u | kIdList},
                                     {kWmHelp, kIdHelp, 0x812F0003u},
                                     {kContextMenu, kIdSendNow, 0x812F0000u | kIdSendNow},
                                     {kWmHelp, kIdDate, 0x812F0000u | kIdDate},
                                     {kContextMenu, kIdCancel, 0x812F0002u}}));
}
