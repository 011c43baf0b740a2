// One recipient by e-mail: the document (with the recipient's cover page in front, combined
// into a temporary page-job file) mailed through the e-mail library.
#include <cstring>
#include <filesystem>
#include <string>

#include "fax_binder.h"
#include "plat/files.h"
#include "plat/ui.h"
#include "resources.h"
#include "send_object.h"
#include "svfaxmail.h"

namespace svfaxout {

namespace {

namespace fs = std::filesystem;

void show(int id) { (void)plat::MessageBox(0, loadText(id).c_str(), loadText(kStringCaption).c_str(), plat::mb::kOk); }

// A new temporary page-job file "FAX....PGJ"; empty when none can be had.
std::string temporaryPageJob() {
  auto folder = plat::files::tempFolder();
  if (!folder)
    return {};
  auto made = plat::files::createTempFile(*folder, "FAX");
  if (!made)
    return {};
  (void)plat::files::remove(*made);
  fs::path p = *made;
  p.replace_extension(".PGJ");
  return p.string();
}

}  // namespace

uint32_t sendByEmail(SendObject& send, const Recipient& recipient) {
  if (const uint32_t rc = WrkMailIsMailAvailable(); rc != 0) {
    show(kStringNoMail);
    show(kStringDeliveryError);
    return rc;
  }
  const bool cover = !recipient.coverPath.empty(), document = !send.documentPath.empty();
  if (!cover && !document)
    return 0;
  std::string file = cover ? recipient.coverPath : send.documentPath;
  std::string combined;
  uint32_t rc = 0;
  if (cover && document) {
    combined = temporaryPageJob();
    if (combined.empty() || SvImg_Load() == 0) {
      rc = faxbind::kNotBound;
    } else {
      rc = SvImg_CombineIMJob(recipient.coverPath.c_str(), send.documentPath.c_str(), combined.c_str());
      file = combined;
    }
    SvImg_Unload();
  }
  if (rc == 0) {
    // Room for the title with the ".tif" the library gives it.
    std::string title = fs::path(file).stem().string();
    std::vector<char> buffer(title.size() + 8, 0);
    std::memcpy(buffer.data(), title.data(), title.size());
    rc = WrkMailDoEmailAttachment("", "", recipient.name.c_str(), recipient.email.c_str(), file.c_str(), buffer.data(),
                                  0);
  }
  if (!combined.empty())
    (void)plat::files::remove(combined);
  if (rc != 0)
    show(kStringDeliveryError);
  return rc;
}

}  // namespace svfaxout
