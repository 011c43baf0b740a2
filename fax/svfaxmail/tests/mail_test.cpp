// A document by e-mail: the message the mail system writes into the machine's mail outbox is
// read with python3's e-mail parser, which finds one multi-page TIFF attachment named after the
// title; the failures of the mail system and of the document map to their messages and results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/module_testing.h"
#include "plat/simple_mapi.h"
#include "plat/ui.h"
#include "svfaxmail.h"
#include "svpages.h"
#include "svtest/machine_fixture.h"
#include "svtest/white_page_job.h"

namespace {

namespace fs = std::filesystem;

// What the double below answers. It is a global because the double is registered as a bare
// function pointer and can capture nothing; each case sets it before sending.
uint32_t g_answer = 0;
uint32_t fakeSendMail(uintptr_t, uintptr_t, plat::mapi::MapiMessage*, uint32_t, uint32_t) { return g_answer; }

class Mail : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
  }
  // The module seams go back first, so a hidden or replaced mapi32.dll does not reach the next
  // test, which may need the platform's own mail system.
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  // Each call writes the same path, so a second call in one test replaces the first document. The
  // parentheses matter: pages 3 gives {50, 50, 50}, while braces would give the two elements {3,
  // 50}.
  std::string pageJob(int32_t pages) {
    const std::string f = (machine().root() / "Letter.PGJ").string();
    EXPECT_TRUE(svtest::writeWhitePageJob(f, std::vector<uint32_t>(pages, 50)));
    return f;
  }
  // With the error code, a missing outbox gives an empty list instead of an exception. The order
  // of the files is unspecified.
  std::vector<fs::path> outbox() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(machine().root() / "mail" / "outbox", ec))
      files.push_back(e.path());
    return files;
  }
  // Returns standard output only. A command that cannot start gives an empty string and the exit
  // status is dropped, so callers must compare the text.
  static std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, p))
        out += buffer;
      pclose(p);
    }
    return out;
  }
};

TEST_F(Mail, TheMessageCarriesTheDocumentAsOneMultiPageTiff) {
  const std::string document = pageJob(3);
  char title[64] = "Letter.PGJ";
  EXPECT_EQ(WrkMailIsMailAvailable(), 0u);
  // Pages is 0 here, so the 3 pages found below must come from the document itself.
  ASSERT_EQ(WrkMailDoEmailAttachment("", "", "Ann Recipient", "ann@example.com", document.c_str(), title, 0), 0u);
  EXPECT_STREQ(title, "Letter.tif");
  const auto files = outbox();
  ASSERT_EQ(files.size(), 1u);
  // The parser of the system's python: the recipient, and the attachment's name, type and pages.
  const std::string script =
      "import email,sys,io\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
      "print(m['To'])\n"
      "for p in m.walk():\n"
      "  if p.get_filename():\n"
      "    d=p.get_payload(decode=True)\n"
      "    n=0\n"
      "    le=d[:2]==b'II'\n"
      "    o=int.from_bytes(d[4:8],'little' if le else 'big')\n"
      "    while o:\n"
      "      n+=1\n"
      "      c=int.from_bytes(d[o:o+2],'little' if le else 'big')\n"
      "      o=int.from_bytes(d[o+2+12*c:o+6+12*c],'little' if le else 'big')\n"
      "    print(p.get_filename(),p.get_content_type(),n)\n";
  const fs::path py = machine().root() / "read_mail.py";
  FILE* f = std::fopen(py.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.c_str(), f);
  // Closing flushes the buffered script to disk before python opens it.
  std::fclose(f);
  // The script counts pages by following the TIFF directories: the first offset is at byte 4, and
  // each directory has a 2-byte entry count, 12-byte entries and the next offset. With 10 entries
  // that offset lies at o+122; an offset of 0 ends the chain.
  EXPECT_EQ(run("python3 " + py.string() + " " + files[0].string()),
            "\"Ann Recipient\" <ann@example.com>\nLetter.tif image/tiff 3\n");
  // The temporary TIFF file is gone.
  for (const auto& e : fs::directory_iterator(machine().tempDir()))
    EXPECT_NE(e.path().extension(), ".tif") << e.path();
}

TEST_F(Mail, FailuresShowTheirMessage) {
  const std::string document = pageJob(1);
  struct Case {
    const char* name;
    uint32_t mapiAnswer;  // with the mail system replaced by a double answering this
    bool noMail;
    // Answers 14 and 7 share result 1359, so only the message tells them apart.
    uint32_t result;
    const char* message;  // none for a cancel
  } cases[] = {
      {"the user cancels", 1, false, 0, nullptr},
      {"disk full", 4, false, 112, "Disk full. Please free some disk space and try again."},
      {"unknown recipient", 14, false, 1359, "Unknown recipient. The mail can not be sent."},
      {"error 7", 7, false, 1359,
       "An unknown error (19) has been detected.\nThe mail send operation cannot be completed."},
      {"no mail system", 0, true, 1157,
       "The mail interface is not available.\nYou may need to re-install your e-mail system."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's double before this case hides or replaces the module.
    plat::resetModuleSeams();
    g_answer = c.mapiAnswer;
    if (c.noMail)
      plat::hideModule("mapi32.dll");
    else
      plat::registerTestModule("mapi32.dll", {{0, "MAPISendMail", reinterpret_cast<void*>(&fakeSendMail)}});
    // The log keeps growing over the cases, so each one counts from here.
    const size_t before = plat::messageBoxLog().size();
    char title[64] = "Letter";
    EXPECT_EQ(WrkMailDoEmailAttachment("", "", "Ann", "ann@example.com", document.c_str(), title, 0), c.result);
    // The title is renamed even when sending fails; without an extension, "Letter" gets ".tif"
    // appended.
    EXPECT_STREQ(title, "Letter.tif");
    const auto boxes = plat::messageBoxLog();
    // A cancel has no text, and comparing a string with a null pointer is undefined.
    if (!c.message) {
      EXPECT_EQ(boxes.size(), before);
      continue;
    }
    // Must stop the test on a mismatch, since back() needs a non-empty log.
    ASSERT_EQ(boxes.size(), before + 1);
    // For answer 7 the text shows 19, so the number displayed is not the mail system's own.
    EXPECT_EQ(boxes.back().text, c.message);
    EXPECT_EQ(boxes.back().caption, "Sorvana Mail");
  }
  // A document without pages, and a missing text.
  char title[64] = "Empty.PGJ";
  const std::string empty = (machine().root() / "Empty.PGJ").string();
  ASSERT_EQ(CreateIMJob(empty.c_str()), 0u);
  // The last case left the mail system hidden, so 1359 instead of 1157 shows that the empty
  // document is refused before the missing mail system is reported.
  EXPECT_EQ(WrkMailDoEmailAttachment("", "", "Ann", "ann@example.com", empty.c_str(), title, 0), 1359u);
  EXPECT_EQ(WrkMailDoEmailAttachment(nullptr, "", "Ann", "ann@example.com", document.c_str(), title, 0), 87u);
  EXPECT_EQ(plat::messageBoxLog().back().text,
            "An unknown error (0) has been detected.\nThe mail send operation cannot be completed.");
}

}  // namespace
