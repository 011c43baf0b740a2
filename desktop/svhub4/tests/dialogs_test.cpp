// The extension's own windows on the headless window model, each driven through its entry
// function by the script of its caption: the property pages show what the item id carries and
// the stored file's state and write the read-only switch back on Apply or OK only; the name
// entry dialog keeps the extension and refuses bad names while staying open; the new-fax notice
// animates, comes forward and reports its box; the Options dialog reads and writes its registry
// values, Restore saving at once.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dialogs.h"
#include "helpers.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "popups.h"
#include "svhub4.h"
#include "svhub4_model.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace svhub4;
using namespace svhub4::surface;
using plat::ui::Dialog;
using plat::ui::PropertySheet;
namespace fs = std::filesystem;

fs::path host(const std::string& windowsPath) { return plat::Machine::current().pathFromWindows(windowsPath); }

plat::RegKey key(const std::string& below) {
  plat::RegKey k;
  EXPECT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\" + below), 0);
  return k;
}

// An element of ours with its record and fields, as the makers write them.
struct Item {
  uint32_t itemClass = kClassFile;
  std::string name = "doc.txt";
  std::string secondName;
  uint32_t kind = 129, objectType = 513, id = 0x1234abcd, state = 0;
  std::string party, number;
  uint32_t pages = 0, duration = 0, sizeLow = 0, documentFlags = 0, attempts = 0;
  std::array<uint16_t, 6> created{2026, 12, 1, 9, 30, 0}, event{2026, 12, 1, 10, 0, 0};

  ItemIdList list() const {
    ItemIdList l = CPidlManager::Create(itemClass, name.c_str(), name.size() + 1);
    auto text = [&l](size_t at, const std::string& s) { std::memcpy(l.data() + at, s.data(), s.size()); };
    text(pidl::kRecordName, name);
    text(pidl::kRecordSecondName, secondName);
    plat::storeLe32(l, pidl::kRecordItemKind, kind);
    plat::storeLe32(l, pidl::kRecordObjectType, objectType);
    plat::storeLe32(l, pidl::kRecordDatabaseId, id);
    plat::storeLe32(l, pidl::kState, state);
    text(pidl::kPartyName, party);
    text(pidl::kPartyNumber, number);
    plat::storeLe32(l, pidl::kPages, pages);
    plat::storeLe32(l, pidl::kDuration, duration);
    plat::storeLe32(l, pidl::kSizeLow, sizeLow);
    plat::storeLe32(l, pidl::kDocumentFlags, documentFlags);
    plat::storeLe32(l, pidl::kJobAttempts, attempts);
    auto time = [&l](size_t at, const std::array<uint16_t, 6>& t) {
      const uint16_t st[8] = {t[0], t[1], 0, t[2], t[3], t[4], t[5], 0};
      for (int i = 0; i < 8; ++i)
        plat::storeLe16(l, at + 2 * i, st[i]);
    };
    time(pidl::kCreated, created);
    time(pidl::kEventTime, event);
    return l;
  }
};

std::string dateOf(const std::array<uint16_t, 6>& t) {
  plat::LocalTime lt{t[0], t[1], 0, t[2], t[3], t[4], t[5], 0, 0, false};
  char out[200];
  (void)FormatDateTime(lt, out, sizeof out, kFormatDate | kFormatTime);
  return out;
}

class Windows : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    plat::ui::resetModel();
    plat::resetMessageBoxes();
    ASSERT_EQ(key("Shared\\Common\\My Sorvana").writeString("FolderName", "My Sorvana"), 0);
    ensureDialogResources();
  }
  void TearDown() override {
    plat::ui::resetModel();
    plat::resetMessageBoxes();
    MachineFixture::TearDown();
  }
  static std::vector<std::string> boxTexts() {
    std::vector<std::string> out;
    for (const auto& r : plat::messageBoxLog())
      out.push_back(r.caption + ": " + r.text);
    return out;
  }
};

// ---- property sheets ----

class Properties : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    fs::create_directories(host("C:\\Data\\Received Faxes"));
    m_folder.absolute = CPidlManager::CreateSystemFolder("Received Faxes");
    m_folder.directory = "C:\\Data\\Received Faxes";
  }
  void storedFile(const std::string& name, bool readOnly) {
    const fs::path p = host(m_folder.directory + "\\" + name);
    std::ofstream(p) << "x";
    ASSERT_TRUE(plat::files::setAttributes(p, readOnly ? plat::files::kAttributeReadOnly : 0));
  }
  bool readOnly(const std::string& name) {
    auto a = plat::files::attributes(host(m_folder.directory + "\\" + name));
    return a && (*a & plat::files::kAttributeReadOnly);
  }
  // Runs the sheet of the item with `drive` as its user; the page's controls as shown.
  intptr_t run(const Item& item, const std::function<void(PropertySheet&)>& drive, bool withFolder = true) {
    plat::ui::scriptSheet("Props", [&](PropertySheet& s) {
      ASSERT_EQ(s.pageCount(), 1);
      EXPECT_EQ(s.pageCaption(0), "General");
      m_page = s.page(0)->controls();
      drive(s);
    });
    return runObjectProperties(item.list(), withFolder ? &m_folder : nullptr, "Props");
  }
  std::string shown(int id) const {
    for (const auto& c : m_page)
      if (c.id == id)
        return c.text;
    return "(none)";
  }
  uint32_t icon(int id) const {
    for (const auto& c : m_page)
      if (c.id == id)
        return c.image;
    return 0;
  }

  SheetFolder m_folder;
  std::vector<plat::ui::Control> m_page;
};

TEST_F(Properties, TheDocumentPageShowsTheItemAndItsFile) {
  struct Case {
    uint32_t size;
    const char* unit;
  } cases[] = {{0, "byte"}, {1, "byte"}, {2, "bytes"}, {1536, "bytes"}};
  storedFile("scan.bmp", false);
  for (const Case& c : cases) {
    Item item;
    item.name = "scan.bmp", item.kind = 133, item.sizeLow = c.size;
    EXPECT_EQ(run(item, [](PropertySheet& s) { s.pressCancel(); }), plat::ui::kIdCancel);
    char brief[64], full[64];
    (void)FormatSize(c.size, brief, sizeof brief);
    (void)FormatThousands(c.size, full, sizeof full);
    EXPECT_EQ(shown(1031), std::string(brief) + " (" + full + " " + c.unit + ")") << c.size;
    EXPECT_EQ(shown(1022), "scan.bmp");
    char type[100];
    (void)GetItemTypeName(133, type, sizeof type);
    EXPECT_EQ(shown(1023), type);
    EXPECT_EQ(shown(1024), "My Sorvana\\Received Faxes");
    EXPECT_EQ(shown(1040), "Size:");
    EXPECT_EQ(shown(1025), dateOf(item.created));
    EXPECT_NE(shown(1027), "");  // the stored file's dates
    EXPECT_NE(shown(1030), "");
  }
  // Without its stored file the page keeps the file's fields empty.
  Item missing;
  missing.name = "gone.txt";
  (void)run(missing, [](PropertySheet& s) { s.pressCancel(); });
  EXPECT_EQ(shown(1027), "");
  EXPECT_EQ(shown(1022), "gone.txt");
}

TEST_F(Properties, TheReadOnlySwitchIsWrittenOnApplyOrOkOnly) {
  Item item;
  item.name = "memo.txt";
  storedFile("memo.txt", false);
  // Ticked and cancelled: nothing changes.
  EXPECT_EQ(run(item,
                [](PropertySheet& s) {
                  ASSERT_EQ(s.page(0)->checked(1029), 0);
                  s.page(0)->click(1029);
                  EXPECT_TRUE(s.applyEnabled());
                  s.page(0)->click(1029);
                  EXPECT_FALSE(s.applyEnabled());  // back as shown at start
                  s.page(0)->click(1029);
                  s.pressCancel();
                }),
            plat::ui::kIdCancel);
  EXPECT_FALSE(readOnly("memo.txt"));
  // Ticked and applied: read-only at once; OK afterwards keeps it.
  EXPECT_EQ(run(item,
                [this](PropertySheet& s) {
                  s.page(0)->click(1029);
                  s.pressApply();
                  EXPECT_TRUE(readOnly("memo.txt"));
                  EXPECT_FALSE(s.applyEnabled());
                  s.pressOk();
                }),
            plat::ui::kIdOk);
  EXPECT_TRUE(readOnly("memo.txt"));
  // A read-only file shows the box ticked; unticking and OK leaves it writable.
  EXPECT_EQ(run(item,
                [](PropertySheet& s) {
                  EXPECT_EQ(s.page(0)->checked(1029), 1);
                  s.page(0)->click(1029);
                  s.pressOk();
                }),
            plat::ui::kIdOk);
  EXPECT_FALSE(readOnly("memo.txt"));
}

TEST_F(Properties, TheFaxPageShowsThePartyStatusAndReadState) {
  struct Case {
    uint32_t kind, flags, state, pages;
    uint32_t icon;
    const char *partyLabel, *status, *pagesText;
  } cases[] = {
      {131, 0, 1, 1, 225, "Sender Name:", "Ok", "[1 page]"},
      {131, 1, 2, 0, 204, "Sender Name:", "Failed", "[0 page]"},
      {132, 0, 1, 3, 204, "Recipients Name:", "Ok", "[3 pages]"},
  };
  for (const Case& c : cases) {
    Item fax;
    fax.name = "fax0001.pgj", fax.kind = c.kind, fax.objectType = 513, fax.documentFlags = c.flags;
    fax.state = c.state, fax.pages = c.pages, fax.duration = 3725, fax.party = "Harbour Office",
    fax.number = "0301234567", fax.sizeLow = 4096;
    (void)run(fax, [](PropertySheet& s) { s.pressCancel(); });
    EXPECT_EQ(icon(1028), c.icon) << c.kind << "/" << c.flags;
    EXPECT_EQ(shown(1033), c.partyLabel);
    EXPECT_EQ(shown(1039), c.status);
    EXPECT_EQ(shown(1038), "Harbour Office");
    EXPECT_EQ(shown(1032), "0301234567");
    EXPECT_EQ(shown(1036), "01:02:05");
    EXPECT_EQ(shown(1040), "Size [Page(s)]:");
    EXPECT_NE(shown(1031).find(c.pagesText), std::string::npos) << shown(1031);
    EXPECT_EQ(shown(1037), dateOf(fax.event));
  }
}

TEST_F(Properties, TheJobPageShowsItsStatusCoverAndDate) {
  const plat::LocalTime now = plat::Clock::instance().localTime();
  const std::array<uint16_t, 6> past{2001, 1, 2, 3, 4, 5}, future{static_cast<uint16_t>(now.year + 1), 1, 2, 3, 4, 5},
      none{0, 0, 0, 0, 0, 0};
  struct Case {
    uint32_t state, attempts;
    std::array<uint16_t, 6> event;
    const char* document;
    const char* cover;
    const char *status, *coverText, *dateLabel;
  } cases[] = {
      {1, 0, past, "doc", "", "Completed", "No", "Completed:"},
      {2, 0, past, "doc", "cover", "Failed", "Yes", "Faild:"},
      {3, 0, past, "", "cover", "Stopped", "Only", "Stopped:"},
      {4, 0, past, "doc", "", "Active", "No", ""},
      {5, 0, past, "doc", "", "Queued", "No", ""},
      {6, 0, future, "doc", "", "Scheduled", "No", "Send at:"},
      {6, 2, past, "doc", "", "Failed/will retry", "No", ""},
      {6, 0, none, "doc", "", "Scheduled", "No", ""},
      {7, 0, past, "doc", "", "Hold", "No", ""},
      {0x10000, 0, past, "doc", "", "Not Scheduled", "No", ""},  // only the low word counts
      {9, 0, past, "doc", "", "Hold", "No", ""},
  };
  for (const Case& c : cases) {
    Item job;
    job.kind = 130, job.objectType = 514, job.state = c.state, job.attempts = c.attempts, job.event = c.event;
    job.name = c.document, job.secondName = c.cover, job.party = "Ann", job.number = "55", job.pages = 2;
    (void)run(job, [](PropertySheet& s) { s.pressCancel(); });
    EXPECT_EQ(shown(1039), c.status) << c.state << "/" << c.attempts;
    EXPECT_EQ(shown(1045), c.coverText) << c.state;
    EXPECT_EQ(shown(1043), c.dateLabel) << c.state;
    EXPECT_EQ(shown(1044), *c.dateLabel ? dateOf(c.event) : "") << c.state;
    EXPECT_EQ(shown(1033), "Recipients Name:");
    EXPECT_EQ(shown(1038), "Ann");
  }
}

TEST_F(Properties, TheFolderPageShowsItsIconAndLocation) {
  struct Case {
    uint32_t itemClass, kind;
    ItemIdList object;
    bool withFolder;
    uint32_t icon;
    const char* location;
  };
  Item system, user;
  system.itemClass = kClassFolder, system.kind = 26, system.objectType = 259, system.name = "Received Faxes";
  user.itemClass = kClassUserFolder, user.kind = 32, user.objectType = 256, user.name = "Work";
  Item root = system;
  root.kind = 17, root.objectType = 257, root.name = "My Sorvana";
  const ItemIdList nested = CPidlManager::Concatenate(system.list(), user.list());
  const Case cases[] = {
      {kClassFolder, 26, system.list(), true, 316, "My Sorvana"},
      {kClassUserFolder, 32, nested, true, 315, "My Sorvana\\Received Faxes"},
      {kClassFolder, 17, root.list(), false, 316, "Desktop"},
  };
  for (const Case& c : cases) {
    plat::ui::scriptSheet("Props", [&](PropertySheet& s) {
      m_page = s.page(0)->controls();
      s.pressOk();
    });
    EXPECT_EQ(runObjectProperties(c.object, c.withFolder ? &m_folder : nullptr, "Props"), plat::ui::kIdOk);
    EXPECT_EQ(icon(1026), c.icon) << c.location;
    EXPECT_EQ(shown(1024), c.location);
  }
}

TEST_F(Properties, AnObjectHasOneSheetAndAnUnknownKindNone) {
  Item fax;
  fax.kind = 131, fax.name = "fax.pgj";
  plat::Handle up = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset, "_Ev_Properties_1234abcd_");
  intptr_t second = -2;
  uint32_t signalledFirst = 1;
  EXPECT_EQ(run(fax,
                [&](PropertySheet& s) {
                  signalledFirst = plat::waitForSingleObject(up, 0);
                  // Another thread (as another menu's worker) asks for the same object.
                  std::thread other([&] { second = runObjectProperties(fax.list(), &m_folder, "Second"); });
                  other.join();
                  EXPECT_EQ(plat::waitForSingleObject(up, 0), plat::wait::kObject0);
                  s.pressOk();
                }),
            plat::ui::kIdOk);
  EXPECT_EQ(signalledFirst, plat::wait::kObject0);
  EXPECT_EQ(second, 0);
  // Once the first has gone, the object may have a sheet again.
  EXPECT_EQ(run(fax, [](PropertySheet& s) { s.pressOk(); }), plat::ui::kIdOk);

  Item other;
  other.kind = 134;
  EXPECT_EQ(runObjectProperties(other.list(), &m_folder, "None"), 0);
  for (const auto& r : plat::ui::modalLog())
    EXPECT_NE(r.caption, "None");
}

// ---- name entry ----

TEST_F(Windows, TheNameEntryKeepsTheExtensionAndItsLimit) {
  struct Case {
    const char* name;
    bool keep;
    int limit;
    const char *shownName, *shownExtension;
    std::string typed;
    const char* result;
  } cases[] = {
      {"scan.bmp", true, -1, "scan", ".bmp", "scan2", "scan2.bmp"},
      {"README", true, -1, "README", "", "NOTES", "NOTES"},
      {"a.b.txt", false, -1, "a.b.txt", "", " c.txt ", "c.txt"},
      {"scan.bmp", true, 127, "scan", ".bmp", std::string(200, 'x'), nullptr},
      {"Work", false, 127, "Work", "", std::string(200, 'y'), nullptr},
  };
  for (const Case& c : cases) {
    // The rename's request: a document keeps its extension, a folder does not.
    NameRequest r = renameRequest(c.keep ? 129 : 32, c.name);
    EXPECT_EQ(r.lengthLimit, 127);
    r.lengthLimit = c.limit;
    plat::ui::scriptDialog("Rename", [&](Dialog& d) {
      EXPECT_EQ(d.text(1012), c.shownName);
      EXPECT_EQ(d.text(1042), c.shownExtension);
      EXPECT_EQ(d.text(1013), std::string("Please enter new &name.") + (c.keep ? " (except file extension)" : ""));
      d.type(1012, c.typed);
      d.click(plat::ui::kIdOk);
    });
    EXPECT_EQ(askName(0, r), plat::ui::kIdOk) << c.name;
    if (c.result)
      EXPECT_EQ(r.name, c.result);
    else if (c.keep)
      EXPECT_EQ(r.name, std::string(123, 'x') + ".bmp");  // 127 less the kept extension
    else
      EXPECT_EQ(r.name, std::string(127, 'y'));
  }
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

TEST_F(Windows, TheNameEntryRefusesBadNamesAndStaysOpen) {
  NameRequest r;
  r.title = "Rename", r.name = "abcdefgh.txt", r.lengthLimit = 5;
  std::vector<bool> openAfter;
  plat::ui::scriptDialog("Rename", [&](Dialog& d) {
    d.click(plat::ui::kIdOk);  // the name passed in is over the limit
    openAfter.push_back(!d.ended());
    for (const char* bad : {"   ", ".hidden", "a|b"}) {
      d.type(1012, bad);
      d.click(plat::ui::kIdOk);
      openAfter.push_back(!d.ended());
    }
    d.type(1012, "fine");
    d.click(plat::ui::kIdCancel);
  });
  EXPECT_EQ(askName(0, r), plat::ui::kIdCancel);
  EXPECT_EQ(r.name, "abcdefgh.txt");
  EXPECT_EQ(openAfter, std::vector<bool>(4, true));
  EXPECT_EQ(
      boxTexts(),
      (std::vector<std::string>{
          "Warning: The name is too long. File name is must be\nunder 5 characters. Please enter again.",
          "Error: You must type a filename.", "Error: You must type a filename.", "Rename: The filename is invalid."}));
}

// ---- the new-fax notice ----

TEST_F(Windows, TheNewFaxNoticeAnimatesComesForwardAndReportsItsBox) {
  const plat::ui::ResourceTable* table = plat::ui::resourcesOf("svhub4");
  ASSERT_NE(table, nullptr);
  for (bool tick : {false, true}) {
    std::vector<const plat::gdi::Bitmap*> frames;
    uint32_t beepsAtStart = 0, beepsAfterNotice = 0;
    plat::ui::scriptDialog("New Fax Received", [&](Dialog& d) {
      beepsAtStart = plat::beepCount();
      for (int i = 0; i < 6; ++i) {
        d.timerFired(12);
        frames.push_back(d.control(1015)->picture.get());
      }
      // A second notice from another process raises this one with a beep.
      ASSERT_TRUE(plat::PostMessage(d.hwnd(), SVHUB4_NEWFAX_FRONT_MSG, 0, 0));
      (void)d.waitForClose(20);
      beepsAfterNotice = plat::beepCount();
      if (tick)
        d.click(1014);
      d.click(plat::ui::kIdOk);
    });
    const uint32_t before = plat::beepCount();
    const NewFaxAnswer a = showNewFaxMessage(0);
    EXPECT_EQ(a.result, plat::ui::kIdOk);
    EXPECT_EQ(a.dontShowAgain, tick);
    EXPECT_EQ(beepsAtStart, before + 1);
    EXPECT_EQ(beepsAfterNotice, beepsAtStart + 1);
    std::vector<const plat::gdi::Bitmap*> expected;
    for (int id : {319, 322, 321, 320, 323, 319})
      expected.push_back(table->bitmaps.at(id).get());
    EXPECT_EQ(frames, expected);
  }
}

// ---- options ----

class Options : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    m_options = key("Shared\\Common\\Options");
  }
  void device(const char* name, const char* model, bool fax) {
    plat::RegKey d = key(std::string("Devices\\") + name);
    ASSERT_EQ(d.writeString("MDL", model), 0);
    if (fax) {
      ASSERT_EQ(d.writeString("FaxDriver", "x"), 0);
    }
    FreeDeviceList();
  }
  std::optional<uint32_t> option(const char* name) { return key("Shared\\Common\\Options").readDword(name); }
  std::optional<std::string> defaultDevice() { return key("Devices").readString("DefaultFaxDevice"); }
  intptr_t run(const std::function<void(Dialog&)>& drive) {
    plat::ui::scriptDialog("Sorvana Suite Options", [&](Dialog& d) {
      m_shown = d.controls();
      drive(d);
    });
    return showOptions(0);
  }
  const plat::ui::Control& shown(int id) {
    for (const auto& c : m_shown)
      if (c.id == id)
        return c;
    static plat::ui::Control none;
    return none;
  }
  plat::RegKey m_options;
  std::vector<plat::ui::Control> m_shown;
};

TEST_F(Options, TheStoredValuesAreShown) {
  struct Case {
    std::optional<uint32_t> retention, warning, newFax;
    int selected;
    int warningBox, newFaxBox;
  } cases[] = {
      {6, 1, 0, 3, 1, 0},
      {5, 0, 1, 0, 0, 1},  // not in the table: "Never"
      {12, std::nullopt, std::nullopt, 4, 1, 1},
  };
  for (const Case& c : cases) {
    for (auto [name, v] :
         {std::pair{"FaxLogRemove", c.retention}, {"ShowFaxWarning", c.warning}, {"ShowNewFaxMessage", c.newFax}})
      if (v)
        ASSERT_EQ(m_options.writeDword(name, *v), 0);
      else
        (void)m_options.deleteValue(name);
    EXPECT_EQ(run([](Dialog& d) { d.click(plat::ui::kIdCancel); }), plat::ui::kIdCancel);
    EXPECT_EQ(shown(1001).selection, c.selected) << c.selected;
    EXPECT_EQ(shown(1001).items, (std::vector<std::string>{"Never", "1 month", "3 months", "6 months", "12 months"}));
    EXPECT_EQ(shown(1007).check, c.warningBox);
    EXPECT_EQ(shown(1008).check, c.newFaxBox);
    EXPECT_EQ(shown(1000).text, "Sorvana Suite Options");
  }
  // Without the key: both boxes clear, "Never", and OK writes nothing there.
  ASSERT_EQ(plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, (std::string(kRegBase) + "\\Shared\\Common\\Options").c_str()),
            0);
  m_options = plat::RegKey();
  EXPECT_EQ(run([](Dialog& d) { d.click(plat::ui::kIdOk); }), plat::ui::kIdOk);
  EXPECT_EQ(shown(1007).check, 0);
  EXPECT_EQ(shown(1008).check, 0);
  EXPECT_EQ(shown(1001).selection, 0);
  EXPECT_TRUE(shown(1002).enabled);
  plat::RegKey gone;
  EXPECT_NE(gone.open(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Shared\\Common\\Options"), 0);
}

TEST_F(Options, OkWritesTheChoicesAndCancelNothing) {
  ASSERT_EQ(m_options.writeDword("FaxLogRemove", 3), 0);
  ASSERT_EQ(m_options.writeDword("ShowFaxWarning", 1), 0);
  ASSERT_EQ(m_options.writeDword("ShowNewFaxMessage", 1), 0);
  device("T1", "SV-3000", true);
  device("T2", "SV-5100", true);
  auto change = [](Dialog& d) {
    d.select(1001, 4);
    d.click(1007);
    d.select(1006, 1);
  };
  EXPECT_EQ(run([&](Dialog& d) {
              change(d);
              d.click(plat::ui::kIdCancel);
            }),
            plat::ui::kIdCancel);
  EXPECT_EQ(option("FaxLogRemove"), 3u);
  EXPECT_EQ(option("ShowFaxWarning"), 1u);
  EXPECT_EQ(defaultDevice(), std::nullopt);
  EXPECT_EQ(run([&](Dialog& d) {
              change(d);
              d.click(plat::ui::kIdOk);
            }),
            plat::ui::kIdOk);
  EXPECT_EQ(option("FaxLogRemove"), 12u);
  EXPECT_EQ(option("ShowFaxWarning"), 0u);
  EXPECT_EQ(option("ShowNewFaxMessage"), 1u);
  EXPECT_EQ(defaultDevice(), "T2");
  EXPECT_EQ(GetNewFaxShowFlag(), 1u);
}

TEST_F(Options, TheDefaultDeviceList) {
  struct Case {
    const char* stored;
    int selected;
    const char* written;
  } cases[] = {
      {"t3", 1, "T3"},  // other letter case still selects it
      {"T2", 0, "T2"},
      {"NONE", -1, ""},             // the first device has no fax driver: nothing is selected
      {"T12345678901234", -1, ""},  // longer than a device key: none
  };
  device("T1", "SV-1000", false);
  device("T2", "SV-5100", true);
  device("T3", "SV-7000", true);
  for (const Case& c : cases) {
    ASSERT_EQ(key("Devices").writeString("DefaultFaxDevice", c.stored), 0);
    EXPECT_EQ(run([](Dialog& d) { d.click(plat::ui::kIdOk); }), plat::ui::kIdOk);
    EXPECT_EQ(shown(1006).items, (std::vector<std::string>{"SV-5100", "SV-7000"}));
    EXPECT_EQ(shown(1006).selection, c.selected) << c.stored;
    EXPECT_EQ(defaultDevice(), c.written) << c.stored;
  }
  // No fax device at all: the list is empty and disabled, OK writes an empty default.
  ASSERT_EQ(plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, (std::string(kRegBase) + "\\Devices\\T2").c_str()), 0);
  ASSERT_EQ(plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, (std::string(kRegBase) + "\\Devices\\T3").c_str()), 0);
  FreeDeviceList();
  ASSERT_EQ(key("Devices").writeString("DefaultFaxDevice", "T1"), 0);
  EXPECT_EQ(run([](Dialog& d) { d.click(plat::ui::kIdOk); }), plat::ui::kIdOk);
  EXPECT_TRUE(shown(1006).items.empty());
  EXPECT_FALSE(shown(1006).enabled);
  EXPECT_EQ(defaultDevice(), "");
}

TEST_F(Options, RestoreSavesAtOnce) {
  ASSERT_EQ(m_options.writeDword("ShowFaxWarning", 1), 0);
  ASSERT_EQ(m_options.writeDword("ShowNewFaxMessage", 1), 0);
  plat::RegKey silenced = key("Shared\\Common\\Options\\DontShowAgain");
  ASSERT_EQ(silenced.writeDword("BoxA", 0), 0);
  // Only zeros and both options on: nothing to restore, even after a box is cleared.
  EXPECT_EQ(run([](Dialog& d) {
              EXPECT_FALSE(d.control(1002)->enabled);
              d.click(1008);
              EXPECT_FALSE(d.control(1002)->enabled);
              d.click(plat::ui::kIdCancel);
            }),
            plat::ui::kIdCancel);
  ASSERT_EQ(silenced.writeDword("BoxB", 1), 0);
  ASSERT_EQ(m_options.writeDword("ShowNewFaxMessage", 0), 0);
  EXPECT_EQ(run([](Dialog& d) {
              EXPECT_TRUE(d.control(1002)->enabled);
              d.click(1002);
              EXPECT_FALSE(d.control(1002)->enabled);
              EXPECT_EQ(d.checked(1007), 1);
              EXPECT_EQ(d.checked(1008), 1);
              d.click(plat::ui::kIdCancel);
            }),
            plat::ui::kIdCancel);
  EXPECT_EQ(silenced.readDword("BoxA"), 0u);
  EXPECT_EQ(silenced.readDword("BoxB"), 0u);
  EXPECT_EQ(option("ShowNewFaxMessage"), 1u);
  EXPECT_EQ(option("ShowFaxWarning"), 1u);
}

TEST_F(Options, ASecondRequestWhileOpenShowsNoSecondDialog) {
  intptr_t second = -2;
  EXPECT_EQ(run([&](Dialog& d) {
              std::thread other([&] { second = showOptions(0); });
              other.join();
              d.click(plat::ui::kIdOk);
            }),
            plat::ui::kIdOk);
  EXPECT_EQ(second, 0);
  size_t shownTimes = 0;
  for (const auto& r : plat::ui::modalLog())
    shownTimes += r.caption == "Sorvana Suite Options";
  EXPECT_EQ(shownTimes, 1u);
}

}  // namespace
