// MAPISendMail of the stand-in mail system: the message written as a MIME message (a text
// part and each file as a base64 attachment) into the machine's mail outbox.
#include "plat/simple_mapi.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/machine.h"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace plat::mapi;

std::string base64(const std::vector<char>& data) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t b0 = static_cast<uint8_t>(data[i]);
    const uint32_t b1 = i + 1 < data.size() ? static_cast<uint8_t>(data[i + 1]) : 0;
    const uint32_t b2 = i + 2 < data.size() ? static_cast<uint8_t>(data[i + 2]) : 0;
    const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kDigits[v & 63] : '=';
    if ((line += 4) == 76) {
      out += "\r\n";
      line = 0;
    }
  }
  if (line)
    out += "\r\n";
  return out;
}

// A header value without line breaks, so that a text cannot add header lines of its own.
std::string headerText(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\r' || c == '\n')
      c = ' ';
  return s;
}

std::string address(const MapiRecipDesc& r) {
  std::string a = r.address ? r.address : "";
  if (a.rfind("SMTP:", 0) == 0 || a.rfind("smtp:", 0) == 0)
    a = a.substr(5);
  return headerText(a.c_str());
}

// With the mail dialog asked for, a message without recipients is the user's to address there;
// this mail system shows no dialog and files it as it stands.
uint32_t sendMail(MapiMessage* m, uint32_t flags) {
  if (!m)
    return kInvalidMessage;
  if ((m->recipCount == 0 || !m->recips) && !(flags & kMapiDialog))
    return kInvalidRecips;
  if (!m->recips)
    m->recipCount = 0;
  std::ostringstream mime;
  std::string to;
  for (uint32_t i = 0; i < m->recipCount; ++i) {
    const MapiRecipDesc& r = m->recips[i];
    if (r.recipClass < kMapiTo || r.recipClass > kMapiBcc)
      return kBadRecipType;
    if (address(r).empty())
      return kInvalidRecips;
    to += (to.empty() ? "" : ", ") + std::string("\"") + headerText(r.name) + "\" <" + address(r) + ">";
  }
  const std::string boundary = "=_sorvana_part_boundary";
  mime << "MIME-Version: 1.0\r\nTo: " << to << "\r\nSubject: " << headerText(m->subject)
       << "\r\nContent-Type: multipart/mixed; boundary=\"" << boundary << "\"\r\n\r\n";
  mime << "--" << boundary << "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
       << (m->noteText ? m->noteText : "") << "\r\n";
  for (uint32_t i = 0; i < m->fileCount; ++i) {
    const MapiFileDesc& f = m->files[i];
    if (!f.pathName)
      return kAttachmentNotFound;
    std::ifstream in(f.pathName, std::ios::binary);
    if (!in)
      return fs::exists(f.pathName) ? kAttachmentOpenFailure : kAttachmentNotFound;
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = headerText(f.fileName ? f.fileName : fs::path(f.pathName).filename().string().c_str());
    const std::string ext = fs::path(name).extension().string();
    const bool tiff = ext == ".tif" || ext == ".TIF" || ext == ".tiff";
    mime << "--" << boundary << "\r\nContent-Type: " << (tiff ? "image/tiff" : "application/octet-stream")
         << "; name=\"" << name << "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
         << "filename=\"" << name << "\"\r\n\r\n"
         << base64(data);
  }
  mime << "--" << boundary << "--\r\n";
  const fs::path outbox = plat::Machine::current().root() / "mail" / "outbox";
  std::error_code ec;
  fs::create_directories(outbox, ec);
  static std::atomic<uint32_t> counter{0};
  fs::path file;
  for (;;) {
    file = outbox / (std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".eml");
    if (!fs::exists(file))
      break;
  }
  const fs::path partial = file.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary);
    out << mime.str();
    if (!out.flush())
      return kDiskFull;
  }
  fs::rename(partial, file, ec);  // whole or not at all for a reader of the outbox
  return ec ? kFailure : kSuccess;
}

}  // namespace

extern "C" uint32_t MAPISendMail(uintptr_t, uintptr_t, MapiMessage* message, uint32_t flags, uint32_t) {
  return plat::guardExport(kFailure, [&] { return sendMail(message, flags); });
}
