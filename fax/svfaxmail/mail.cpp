// One document by e-mail: the page-job file converted into a temporary multi-page TIFF file,
// sent with MAPISendMail, the mail system's answer mapped to a message and a result.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "fax_binder.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/module.h"
#include "plat/simple_mapi.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svfaxmail.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::mapi;

constexpr char kComponent[] = "svfaxmail";
// The first two are Win32's ERROR_DLL_NOT_FOUND and ERROR_INVALID_DLL, for a mail library that
// does not load and one without the MAPISendMail entry. kBadArgument answers null arguments, and
// kGeneral any failure with no closer number.
constexpr uint32_t kNoMail = 1157;
constexpr uint32_t kMailFault = 1154;
constexpr uint32_t kBadArgument = 87;
constexpr uint32_t kGeneral = 1359;

// text() calls this before each lookup, so no export depends on an earlier setup call; call_once
// keeps the table from being registered twice.
void registerStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::ResourceTable t;
    t.strings = {
        {1, "Sorvana Mail"},
        {2, "There is not enough memory to perform the requested function."},
        {3, "There is a fault with the specified document.\nThe mail send operation cannot be completed."},
        {5, "The mail interface is not available.\nYou may need to re-install your e-mail system."},
        {6, "A fault has been detected with your e-mail system.\nYou may need to re-install your e-mail system."},
        {7, "An unknown error (%hd) has been detected.\nThe mail send operation cannot be completed."},
        {17, "A general failure occurred in the messaging system. The mail can not be sent."},
        {18, "Could not log on to the messaging system. The mail can not be sent."},
        {19, "Disk full. Please free some disk space and try again."},
        {20, "Insufficient Memory. Please close one or more applicattions and try again."},
        {21, "Access to the messaging system denied. The mail can not be sent."},
        {22, "Too many mail sessions. The mail can not be sent."},
        {23, "Too many files specified as attachments. The mail can not be sent."},
        {24, "Too many recipients. The mail can not be sent."},
        {25, "Attachment not found. The mail can not be sent."},
        {26, "The attachment could not be opened. The mail can not be sent."},
        {27, "The attachment could not be written. The mail can not be sent."},
        {28, "Unknown recipient. The mail can not be sent."},
        {29, "Invalid recipient type. The mail can not be sent."},
        {30, "No message was specified. The mail can not be sent."},
        {31, "Invalid message. The mail can not be sent."},
        {32, "The specified text is too large. The mail can not be sent."},
        {33, "Invalid session. The mail can not be sent."},
        {34, "The specified attachment type is not supported. The mail can not be sent."},
        {35, "Ambiguous recipient. The mail can not be sent."},
        {36, "The message is currently in use. Please try again later."},
        {37, "Network failure. The mail can not be sent."},
        {38, "The edit fields specified are invalid. The mail can not be sent."},
        {39, "One or more of the recipients are invalid. The mail can not be sent."},
        {40, "The specified MAPI operation is not supported. The mail can not be sent."}};
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

// An id missing from the table gives an empty string, not an error.
std::string text(int id) {
  registerStrings();
  return plat::ui::loadString(kComponent, id).value_or("");
}

// The result of each MAPI error 2 to 26 (0: "any other").
constexpr uint32_t kMapiResults[27] = {0,    0,    1359, 1359, 112, 1359, 14,   0,    69,   4,    68,   2,    110, 29,
                                       1359, 1359, 1359, 1359, 154, 1359, 1359, 1359, 1359, 1359, 1359, 1359, 1359};

void show(const std::string& message) { (void)plat::MessageBox(0, message.c_str(), text(1).c_str(), plat::mb::kOk); }

// String 7 serves as the format here, so it must keep exactly one %hd, matching the short passed
// to it.
std::string unknownError(uint32_t code) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, text(7).c_str(), static_cast<short>(code));
  return buffer;
}

// Shows the message of an internal code and returns its result.
uint32_t finish(uint32_t code) {
  // The value 0 means "no string chosen"; the show() call below then falls back to the numbered
  // unknown-error text.
  int string = 0;
  uint32_t result = kGeneral;
  switch (code) {
    case 0:
    // Code 1 is the user's cancel: it returns 0 without a box, so a caller cannot tell it from a
    // sent mail.
    case 1:
      return 0;
    case 3:
      string = 2, result = 14;
      break;
    case 8:
      string = 3, result = kGeneral;
      break;
    case 10:
      string = 5, result = kNoMail;
      break;
    case 11:
      string = 6, result = kMailFault;
      break;
    default:
      // Codes 14 to 38 are MAPI errors 2 to 26 shifted up by 12. A zero in the table leaves error
      // 7 to the unknown-error text, which shows the shifted number 19.
      if (code >= 14 && code <= 38 && kMapiResults[code - 12] != 0) {
        const uint32_t e = code - 12;  // the strings 17 to 40 follow the errors, 7 left out
        // Error 4 gives string 19 (disk full). From 8 on the offset is one less, because 7 has no
        // string: error 14 gives 28 (unknown recipient).
        string = static_cast<int>(e < 7 ? 15 + e : 14 + e);
        result = kMapiResults[code - 12];
      }
      break;
  }
  show(string ? text(string) : unknownError(code));
  return result;
}

// The title with its extension replaced by ".tif" (or ".tif" appended), in place.
void tifTitle(char* title) {
  // Only the last dot counts: "a.b.PGJ" becomes "a.b.tif". Without a dot the text grows by four
  // characters, so "Letter" needs a buffer of 11 bytes.
  char* dot = std::strrchr(title, '.');
  std::strcpy(dot ? dot : title + std::strlen(title), ".tif");
}

// A temporary file name "SV....tif" of the machine's temporary folder; empty when none.
std::string temporaryTiff() {
  auto folder = plat::files::tempFolder();
  if (!folder)
    return {};
  // Only the name is wanted: the file created here is removed again, and the conversion later
  // writes under the same name with the extension .tif.
  auto made = plat::files::createTempFile(*folder, "SV");
  if (!made)
    return {};
  (void)plat::files::remove(*made);
  fs::path p = *made;
  p.replace_extension(".tif");
  return p.string();
}

// Runs the steps in order: check arguments, load the imaging library, rename the title, check the
// page count, convert, mail, clean up. From the rename on, a failing step only sets `code`, and
// the later steps test it, so that the unloading and the removal of the file still happen before
// finish() reports.
uint32_t send(const char* subject, const char* note, const char* name, const char* addressText, const char* path,
              char* title, uint16_t pages) {
  if (!subject || !note || !name || !addressText || !path || !title) {
    // Shown directly because finish(0) would mean success and show nothing.
    show(unknownError(0));
    return kBadArgument;
  }
  // Kept in a named string because the recipient holds a pointer into it until the mail call
  // returns.
  const std::string address = std::string("SMTP:") + addressText;
  MapiRecipDesc recipient;
  recipient.recipClass = kMapiTo;
  recipient.name = name;
  recipient.address = address.c_str();
  if (SvImg_Load() == 0) {
    SvImg_Unload();
    return finish(8);
  }
  // From here on the caller's title stays changed even when a later step fails.
  tifTitle(title);
  uint32_t code = 0;
  // A nonzero count skips this check, and the document is then first opened by the conversion.
  if (pages == 0) {
    uint32_t error = 0;
    IMJOBINFO info{};
    info.size = sizeof info;
    info.version = 1;
    HIMJOB job = SvImg_OpenIMJob(path, nullptr, 0, &error);
    // The order matters: the job is read only if it opened, and info.pages counts only after a
    // successful read.
    if (!job || SvImg_ReadIMJobInfo(job, &info) != 0 || info.pages == 0)
      code = 8;
    if (job)
      SvImg_CloseIMJob(job);
  }
  // Stays empty after an earlier failure, which also tells the cleanup at the end that there is no
  // file to remove.
  const std::string tiff = code ? std::string() : temporaryTiff();
  if (!code && tiff.empty())
    code = 8;
  if (!code)
    (void)SvImg_FileConvertIMJob(path, tiff.c_str());  // a missing TIFF is the mail system's to report
  SvImg_Unload();
  if (!code) {
    MapiFileDesc file;
    file.pathName = tiff.c_str();
    file.fileName = title;
    MapiMessage message;
    message.subject = subject;
    message.noteText = note;
    message.recipCount = 1;
    message.recips = &recipient;
    message.fileCount = 1;
    message.files = &file;
    // Loaded at run time, so a machine without a mail system gets code 10 and its message.
    plat::HMODULE mapi = plat::LoadLibrary("mapi32.dll");
    if (!mapi) {
      code = 10;
    } else if (auto sendMail = reinterpret_cast<MapiSendMailFn>(plat::GetProcAddress(mapi, "MAPISendMail"));
               !sendMail) {
      code = 11;
    } else {
      const uint32_t e = sendMail(0, 0, &message, kMapiLogonUi | kMapiNewSession, 0);
      // 0 (sent) and 1 (cancelled) pass unchanged. The shift keeps other answers clear of the
      // codes used above: MAPI error 8 becomes 20, not the document fault 8.
      code = e <= 1 ? e : 12 + e;
    }
    if (mapi)
      plat::FreeLibrary(mapi);
  }
  // The message names the file by path, so it must exist until MAPISendMail has returned.
  if (!tiff.empty())
    (void)plat::files::remove(tiff);
  return finish(code);
}

}  // namespace

extern "C" {

// Tests only that the library loads, and releases it at once. A library without MAPISendMail still
// gives 0 here and is reported by the sending call.
uint32_t WrkMailIsMailAvailable() {
  return plat::guardExport(kNoMail, []() -> uint32_t {
    plat::HMODULE mapi = plat::LoadLibrary("mapi32.dll");
    if (!mapi)
      return kNoMail;
    plat::FreeLibrary(mapi);
    return 0;
  });
}

uint32_t WrkMailDoEmailAttachment(const char* subject, const char* noteText, const char* recipientName,
                                  const char* emailAddress, const char* pageJobPath, char* attachmentTitle,
                                  uint16_t pages) {
  return plat::guardExport(kGeneral, [&] {
    return send(subject, noteText, recipientName, emailAddress, pageJobPath, attachmentTitle, pages);
  });
}

}  // extern "C"
