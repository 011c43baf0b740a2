// svsendfax: the send dialog for a page-job file on this display, as the fax redirector shows it
// for a printed document: the database and device client libraries bound from the machine, then
// the send library's WrkSendDoSend with a request for the file. Without a file it sends one blank
// page. The running redirector is told that its jobs changed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/window.h"
#include "svfaxout.h"
#include "svpages.h"

namespace {

namespace fs = std::filesystem;

// A one-page blank page-job file of the fax width in the temporary folder.
std::string blankPage() {
  auto folder = plat::files::tempFolder();
  if (!folder)
    return {};
  const std::string path = (*folder / "SendFax.PGJ").string();
  if (CreateIMJob(path.c_str()) != 0)
    return {};
  uint32_t error = 0;
  HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &error);
  if (!job)
    return {};
  const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, 2200, 1, 0, 0};
  std::vector<uint8_t> rows(216 * 2200, 0);
  (void)OpenIMPage(job, 1);
  (void)WriteIMPage(job, 1, rows.data(), static_cast<uint32_t>(rows.size()), &form);
  (void)WriteIMPage(job, 1, nullptr, 0, nullptr);
  CloseIMPage(job, 1);
  CloseIMJob(job);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) {
    (void)plat::files::writeStandardOutput("usage: svsendfax [PAGE-JOB FILE] [DEVICE KEY]\n");
    return 2;
  }
  std::string file = argc > 1 ? argv[1] : blankPage();
  if (file.empty() || !plat::files::attributes(file)) {
    (void)plat::files::writeStandardOutput("svsendfax: no page-job file " + file + "\n");
    return 1;
  }
  // The dialog deletes the file it is given, as it does the printed document's.
  auto temp = plat::files::tempFolder();
  if (argc > 1 && temp) {
    const fs::path copy = *temp / ("Send_" + fs::path(file).filename().string());
    if (!plat::files::copy(file, copy, plat::files::IfExists::Overwrite))
      return 1;
    file = copy.string();
  }
  const std::string deviceKey = argc > 2 ? argv[2] : "";
  (void)plat::files::setCurrentDirectory(plat::Machine::current().programDir());
  plat::HMODULE db = plat::LoadLibrary("svdbapi.DLL");
  plat::HMODULE client = plat::LoadLibrary("svclient.dll");
  plat::HMODULE faxout = plat::LoadLibrary("svfaxout.dll");
  auto send = plat::procAddress<decltype(&WrkSendDoSend)>(faxout, "WrkSendDoSend");
  auto release = plat::procAddress<decltype(&WrkSendFreeSendInfo)>(faxout, "WrkSendFreeSendInfo");
  if (!send || !release) {
    (void)plat::files::writeStandardOutput("svsendfax: svfaxout.dll is not installed\n");
    return 1;
  }
  FaxSendRequest request{};
  request.imagePath = file.c_str();
  request.documentName = "Sent from svsendfax";
  request.documentOrigin = "LOCAL";
  request.documentComment = "";
  request.deviceKey = deviceKey.c_str();
  request.resolution = 1;
  request.pageWidth = 1728;
  request.pageHeight = 2200;
  request.databaseModule = db;
  request.clientModule = client;
  svfaxout::CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  const uint32_t rc = send(&sheet, &job, 0, &request);
  if (sheet)
    (void)release(sheet);
  if (plat::HWND redirector = plat::FindWindow("Fax Redirector", "Fax Re-director"); redirector && rc == 0)
    (void)plat::PostMessage(redirector, 1124, 0, 0);
  (void)plat::files::writeStandardOutput("svsendfax: WrkSendDoSend returned " + std::to_string(rc) + "\n");
  plat::FreeLibrary(faxout);
  if (client)
    plat::FreeLibrary(client);
  if (db)
    plat::FreeLibrary(db);
  return rc == 0 ? 0 : 1;
}
