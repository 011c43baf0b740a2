// The cover-sheet page of the send dialog and the recipients' cover pages: the template chosen,
// the sender's texts and the memo kept through the cover-sheet library, and each recipient's
// cover rendered into a page-job file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "plat/clock.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "resources.h"
#include "send_dialog.h"

namespace svfaxout {

namespace {

namespace fs = std::filesystem;
namespace mfc = plat::mfc;
constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
// These are the nonzero results of renderCover and its helpers. Zero is success, but it comes with
// an empty path when the recipient gets no cover, so a caller has to look at both.
constexpr uint32_t kNoLibrary = 1157;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kNoPrinter = 1797;
constexpr uint32_t kCoverFailed = 82;
constexpr uint32_t kNoTempName = 1359;
// Read status that halfHeight takes as the normal end of a page, not as an error.
constexpr uint32_t kEndOfPage = 38;
constexpr uint32_t kBlock = 4096;
// In bytes, 1 MiB; renderCover refuses to start with less than this free in the temporary folder.
constexpr uint64_t kLeastFree = 1048576;
constexpr int kSenderIds[] = {kIdSenderName, kIdSenderCompany, kIdSenderFax, kIdSenderPhone};

// Copies text into a fixed-width field and writes no terminator. The record must already be
// zero-filled, so that the last byte of the field stays zero: a 100-byte name in an 88-byte field
// is cut to 87 bytes. The offset is not checked against the record size.
void put(std::vector<uint8_t>& record, size_t offset, size_t width, const std::string& text, size_t most) {
  std::memcpy(record.data() + offset, text.data(), std::min({text.size(), most, width - 1}));
}

// Reads a field back. The length is bounded by the width, so a field filled to its last byte does
// not run into the next one.
std::string text(const uint8_t* p, size_t width) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, width));
}

// Builds the record shared by preview and renderCover: the memo cut to 1679 bytes and today's
// local date as month/day/year without padding, such as 3/7/2024.
std::vector<uint8_t> faxRecord(const std::string& memo) {
  std::vector<uint8_t> r(COVER_FAX_RECORD_SIZE, 0);
  put(r, COVER_FAX_COMMENT, 1680, memo, 1679);
  const plat::LocalTime now = plat::Clock::instance().localTime();
  char date[44];
  std::snprintf(date, sizeof date, "%u/%u/%u", unsigned(now.month), unsigned(now.day), unsigned(now.year));
  put(r, COVER_FAX_DATE, 44, date, 43);
  return r;
}

// A temporary name "<prefix>....<extension>" in the folder; empty when none can be had.
std::string temporaryName(const fs::path& folder, const char* prefix, const char* extension) {
  // Creating the file is only a way to get a name. It is removed at once, because the caller's
  // file has the same stem but another extension.
  auto made = plat::files::createTempFile(folder, prefix);
  if (!made)
    return {};
  (void)plat::files::remove(*made);
  fs::path p = *made;
  p.replace_extension(extension);
  return p.string();
}

}  // namespace

// Loads the library and opens the session that the other methods test through m_cover.session. If
// either step fails, the template list stays empty and the page works without covers.
CFaxCoverSheet::CFaxCoverSheet(CFaxPropertySheet& sheet) : CPropertyPage(kDialogCover), m_owner(sheet) {
  if (SvCover_Load(&m_cover) && SvCover_OpenSession(&m_cover, 0) == 0) {
    uint32_t size = 0;
    (void)SvCover_GetAllTemplates(&m_cover, nullptr, &size);
    // The first call, with a null buffer, only asks for the size. The extra zero byte keeps the
    // text terminated when it is turned into a string.
    std::vector<char> buffer(size + 1, 0);
    if (size && SvCover_GetAllTemplates(&m_cover, buffer.data(), &size) >= 0) {
      std::string all(buffer.data());
      size_t start = 0;
      // Splits the list at semicolons and skips empty entries, so "A;;B;" gives A and B.
      while (start < all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
          end = all.size();
        if (end > start)
          m_templates.push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
    // Used by renderCover when no template name has been stored.
    if (!m_templates.empty())
      m_defaultTemplate = m_templates.front();
  } else {
    SvCover_Unload(&m_cover);
  }
}

// The session has to be closed while the library is still loaded, so the unload comes last.
CFaxCoverSheet::~CFaxCoverSheet() {
  closed();
  if (m_cover.session)
    (void)SvCover_CloseSession(&m_cover);
  SvCover_Unload(&m_cover);
}

void CFaxCoverSheet::closed() {
  for (FilteredEdit* e : {&m_memoEdit, &m_senderName, &m_senderCompany, &m_senderFax, &m_senderPhone})
    e->detach();
}

// An index of -1 or one past the list gives an empty name, which callers treat as no template
// chosen.
std::string CFaxCoverSheet::selectedTemplate() const {
  return m_selected >= 0 && m_selected < static_cast<int>(m_templates.size()) ? m_templates[m_selected] : "";
}

BOOL CFaxCoverSheet::OnInitDialog() {
  m_senderName.attach(m_dialog, kIdSenderName, 1, 0);
  m_senderCompany.attach(m_dialog, kIdSenderCompany, 1, 0);
  m_senderFax.attach(m_dialog, kIdSenderFax, 1, 0);
  m_senderPhone.attach(m_dialog, kIdSenderPhone, 1, 0);
  m_memoEdit.attach(m_dialog, kIdMemo, 1, 0);
  // Without a session every control is disabled and m_opened stays false, so saveSettings will not
  // store anything from this page.
  if (!m_cover.session) {
    for (const auto& c : m_dialog->controls())
      m_dialog->enable(c.id, false);
    return TRUE;
  }
  int32_t use = 0;
  char name[64] = {};
  std::vector<uint8_t> sender(COVER_PARTY_RECORD_SIZE, 0);
  if (SvCover_GetTemplateInfo(&m_cover, &use, name, sizeof name, sender.data()) >= 0) {
    m_radio = use ? 1 : 0;
    m_savedTemplate = std::string(name, strnlen(name, sizeof name));
    m_senderName.set(text(sender.data() + COVER_PARTY_NAME, 88));
    m_senderCompany.set(text(sender.data() + COVER_PARTY_COMPANY, 64));
    m_senderFax.set(text(sender.data() + COVER_PARTY_FAX, 48));
    m_senderPhone.set(text(sender.data() + COVER_PARTY_PHONE, 48));
  }
  // With no document the cover is all there is to send, so it is forced on and the other choice is
  // disabled. The stored choice is kept in m_savedRadio: if it was 0, the page shows 1 but
  // saveSettings still writes 0.
  if (m_owner.send.documentPath.empty()) {
    m_savedRadio = m_radio;
    m_radio = 1;
    m_dialog->enable(kIdNoCover, false);
  } else if (m_owner.send.reloadJob) {
    m_radio = 0;
  }
  CheckRadioButton(kIdNoCover, kIdUseCover, m_radio ? kIdUseCover : kIdNoCover);
  if (auto combo = m_dialog->edit(kIdTemplates)) {
    combo->items = m_templates;
    // Selects the stored template by name. If it is no longer in the list the first one is taken,
    // and with an empty list the selection stays -1.
    m_selected = -1;
    for (size_t i = 0; i < m_templates.size(); ++i)
      if (m_templates[i] == m_savedTemplate)
        m_selected = static_cast<int>(i);
    if (m_selected < 0 && !m_templates.empty())
      m_selected = 0;
    combo->selection = m_selected;
    combo->text = selectedTemplate();
  }
  // Set only once the fields hold the stored values. From here on saveSettings may write them back
  // and OnSetActive may draw.
  m_opened = true;
  enableFields();
  return TRUE;
}

BOOL CFaxCoverSheet::OnSetActive() {
  // No reload is needed here, because enableFields or a change of selection has already loaded the
  // template into the session.
  if (m_opened)
    drawThumbnail(false);
  return TRUE;
}

// Brings the controls into line with m_radio and redraws the thumbnail. It must run after every
// change of that choice.
void CFaxCoverSheet::enableFields() {
  if (!m_dialog || !m_cover.session)
    return;
  const bool on = m_radio == 1;
  for (int id : {kIdTemplates, kIdThumbnail, kIdSenderName, kIdSenderCompany, kIdSenderFax, kIdSenderPhone, kIdMemo,
                 kIdMemoLabel, 1010, 1011, 1012, 1013, 1014})
    m_dialog->enable(id, on);
  // Preview depends on an external viewer named in the registry. Without that value the button is
  // hidden; with it, the button is enabled only while a cover is in use.
  plat::RegKey k;
  const bool viewer =
      k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyRead) == 0 && k.readString("Viewer").has_value();
  m_dialog->enable(kIdPreview, on && viewer);
  m_dialog->show(kIdPreview, viewer);
  drawThumbnail(true);
}

// Draws the chosen template into a new bitmap and hands it to the thumbnail control.
// SvCover_RenderTemplate gets no template name and draws what the session holds, so load must be
// true whenever the selection may have changed.
void CFaxCoverSheet::drawThumbnail(bool load) {
  if (!m_dialog)
    return;
  const plat::gdi::Rect rect = m_dialog->pixelRect(kIdThumbnail);
  // At least one pixel each way, so that a collapsed control does not ask for an empty bitmap.
  const int w = std::max(1, static_cast<int>(rect.right - rect.left)),
            h = std::max(1, static_cast<int>(rect.bottom - rect.top));
  auto bitmap = plat::gdi::Bitmap::create(w, h, 24);
  if (!bitmap)
    return;
  auto picture = std::make_shared<plat::gdi::Bitmap>(std::move(*bitmap));
  {
    // The inner block ends the drawing context before the bitmap is passed to the control.
    auto dc = plat::gdi::Dc::onBitmap(*picture);
    if (!dc)
      return;
    plat::gdi::LogBrush brush;
    // The background is filled first, so with no cover in use the thumbnail is a plain area in the
    // dialog's button colour.
    brush.color = plat::ui::getSysColor(plat::ui::sys_color::kBtnFace);
    (void)dc->fillRect(plat::gdi::Rect{0, 0, w, h}, brush);
    const std::string name = selectedTemplate();
    if (m_radio == 1 && !name.empty() && m_cover.session) {
      int32_t columns = 0, rows = 0;
      // The memo area differs between templates, so the memo edit is given the new column count
      // each time.
      if (SvCover_GetTemplateMemoSize(&m_cover, name.c_str(), &columns, &rows) >= 0) {
        m_columns = columns;
        m_rows = rows;
        m_memoEdit.setColumns(columns);
      }
      plat::ui::setCursor(plat::ui::kIdcWait);
      if (load)
        (void)SvCover_LoadTemplate(&m_cover, name.c_str());
      const SVCOVER_RECT r{0, 0, w, h};
      (void)SvCover_RenderTemplate(&m_cover, dc.get(), 1, &r);
      plat::ui::setCursor(plat::ui::kIdcArrow);
    }
  }
  if (auto c = m_dialog->edit(kIdThumbnail))
    c->picture = std::move(picture);
}

void CFaxCoverSheet::preview() {
  const std::string name = selectedTemplate();
  if (name.empty())
    return;
  auto temp = plat::files::tempFolder();
  if (!temp)
    return;
  const fs::path folder = *temp / "_SV4SH_" / "_SendFax";
  if (!plat::files::createDirectories(folder))
    return;
  const std::string emf = temporaryName(folder, "CSE", ".emf");
  const std::string printer = faxPrinterOf(m_owner.send.deviceKey);
  plat::RegKey k;
  std::string viewer;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyRead) == 0)
    viewer = k.readString("Viewer").value_or("");
  if (emf.empty() || printer.empty() || viewer.empty())
    return;
  std::vector<uint8_t> sender = senderRecord();
  const std::vector<uint8_t> fax = faxRecord(m_memoEdit.text());
  CoverRecipientList none{0, {nullptr}};
  if (SvCover_ReplaceFaxFields(&m_cover, printer.c_str(), &none, sender.data(), fax.data()) < 0 ||
      SvCover_EMFRendering(&m_cover, emf.c_str(), 1, printer.c_str()) < 0)
    return;
  const std::string command = "\"" + viewer + "\"  /noedit /delete  \"" + emf + "\"";
  plat::ProcessInformation info;
  (void)plat::CreateProcess(nullptr, command.c_str(), 0, nullptr, &info);
}

BOOL CFaxCoverSheet::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(mfc::LOWORD(w));
  const plat::UINT code = mfc::HIWORD(w);
  // Edit changes are handled before the switch and go to the FilteredEdit whose control sent them.
  // Choices and buttons are told apart by id alone.
  if (code == mfc::EN_CHANGE) {
    for (FilteredEdit* e : {&m_memoEdit, &m_senderName, &m_senderCompany, &m_senderFax, &m_senderPhone})
      if (id == (e == &m_memoEdit        ? kIdMemo
                 : e == &m_senderName    ? kIdSenderName
                 : e == &m_senderCompany ? kIdSenderCompany
                 : e == &m_senderFax     ? kIdSenderFax
                                         : kIdSenderPhone))
        (void)e->changed();
    return TRUE;
  }
  switch (id) {
    case kIdNoCover:
    case kIdUseCover:
      m_radio = id == kIdUseCover ? 1 : 0;
      enableFields();
      return TRUE;
    case kIdTemplates:
      if (const plat::ui::Control* c = m_dialog->control(kIdTemplates))
        m_selected = c->selection;
      drawThumbnail(true);
      return TRUE;
    case kIdPreview:
      preview();
      return TRUE;
    default:
      return FALSE;
  }
}

bool CFaxCoverSheet::checkMemo() {
  const std::string name = selectedTemplate();
  if (!m_cover.session || !m_dialog || name.empty())
    return true;
  int32_t columns = 0, rows = 0;
  if (SvCover_GetTemplateMemoSize(&m_cover, name.c_str(), &columns, &rows) < 0)
    return true;
  const auto [lines, longest] = faxedit::memoExtent(m_memoEdit.text());
  if (longest <= static_cast<size_t>(columns) && lines <= static_cast<size_t>(rows))
    return true;
  char message[512];
  std::snprintf(message, sizeof message, loadText(kStringMemoTooLong).c_str(), columns, rows);
  (void)plat::MessageBox(m_owner.GetSafeHwnd(), message, loadText(kStringSendFax).c_str(), plat::mb::kOk);
  m_owner.SetActivePage(1);
  m_dialog->setFocus(kIdMemo);
  return false;
}

std::vector<uint8_t> CFaxCoverSheet::senderRecord() const {
  std::vector<uint8_t> sender(COVER_PARTY_RECORD_SIZE, 0);
  put(sender, COVER_PARTY_NAME, 88, m_senderName.text(), 87);
  put(sender, COVER_PARTY_COMPANY, 64, m_senderCompany.text(), 63);
  put(sender, COVER_PARTY_FAX, 48, m_senderFax.text(), 47);
  put(sender, COVER_PARTY_PHONE, 48, m_senderPhone.text(), 47);
  return sender;
}

void CFaxCoverSheet::saveSettings() {
  if (!m_opened || !m_cover.session)
    return;
  std::vector<uint8_t> sender = senderRecord();
  const int radio = m_owner.send.documentPath.empty() ? m_savedRadio : m_radio;
  const std::string name = selectedTemplate();
  if (SvCover_SetTemplateInfo(&m_cover, radio, name.c_str(), sender.data()) >= 0)
    m_savedTemplate = name;
}

// Renders one recipient's cover into a page-job file. On success the path names a file that is
// left for the caller; on failure, or when no cover is wanted, it stays empty.
uint32_t CFaxCoverSheet::renderCover(const Recipient& r, std::string printer, std::string* path) {
  path->clear();
  if (!m_cover.session)
    return kNoLibrary;
  auto temp = plat::files::tempFolder();
  if (temp) {
    auto space = plat::files::freeSpace(*temp);
    if (!space || space->free < kLeastFree)
      return kDiskFull;
  }
  // A caller without a printer gets the one belonging to the default fax device in the registry.
  if (printer.empty()) {
    plat::RegKey k;
    if (k.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey, plat::access::kKeyRead) == 0)
      printer = faxPrinterOf(k.readString("DefaultFaxDevice").value_or(""));
  }
  if (printer.empty())
    return kNoPrinter;
  const std::string emf = temp ? temporaryName(*temp, "CSE", ".emf") : std::string();
  if (emf.empty())
    return kCoverFailed;
  std::vector<uint8_t> recipient(COVER_PARTY_RECORD_SIZE, 0);
  put(recipient, COVER_PARTY_NAME, 88, r.coverName, 87);
  put(recipient, COVER_PARTY_COMPANY, 64, r.company, 63);
  put(recipient, COVER_PARTY_FAX, 48, r.faxNumber, 47);
  put(recipient, COVER_PARTY_EMAIL, 64, r.email, 63);
  put(recipient, COVER_PARTY_PHONE, 48, r.phone, 47);
  int32_t use = 0;
  char name[64] = {};
  std::vector<uint8_t> sender(COVER_PARTY_RECORD_SIZE, 0);
  if (SvCover_GetTemplateInfo(&m_cover, &use, name, sizeof name, sender.data()) < 0)
    return kCoverFailed;
  std::string templateName(name, strnlen(name, sizeof name));
  if (templateName.empty())
    templateName = m_defaultTemplate;
  const SendObject& send = m_owner.send;
  // The stored choice decides, with two exceptions. Without a document a cover is always made. A
  // reloaded job whose cover page was never opened gets none, even if the stored choice is 1.
  bool wanted = use != 0;
  if (send.documentPath.empty())
    wanted = true;
  else if (!m_opened && send.reloadJob)
    wanted = false;
  if (!wanted)
    return 0;
  const std::vector<uint8_t> fax = faxRecord(m_memoEdit.text());
  CoverRecipientList one{1, {recipient.data()}};
  // The order matters: the template is loaded, its fields are replaced, then the result is
  // rendered. This also replaces the template the session held for the thumbnail.
  if (SvCover_LoadTemplate(&m_cover, templateName.c_str()) < 0 ||
      SvCover_ReplaceFaxFields(&m_cover, printer.c_str(), &one, sender.data(), fax.data()) < 0 ||
      SvCover_EMFRendering(&m_cover, emf.c_str(), 1, printer.c_str()) < 0) {
    (void)plat::files::remove(emf);
    return kCoverFailed;
  }
  std::string pageJob;
  uint32_t rc = emfToPageJob(emf, &pageJob);
  // Resolution 0 needs a page of half the height. The full-height job is removed whether or not
  // the conversion worked, and pageJob then names the new file or nothing.
  if (rc == 0 && send.resolution == 0) {
    std::string half;
    rc = halfHeight(pageJob, &half);
    (void)plat::files::remove(pageJob);
    pageJob = rc == 0 ? half : std::string();
  }
  (void)plat::files::remove(emf);
  if (rc == 0)
    *path = pageJob;
  return rc;
}

// Wraps the metafile in a one-page job beside it, with the same name and the extension .PGJ.
// pageJob is set only on success.
uint32_t CFaxCoverSheet::emfToPageJob(const std::string& emf, std::string* pageJob) {
  fs::path p = emf;
  p.replace_extension(".PGJ");
  int32_t size[2] = {0, 0};
  (void)SvCover_GetTemplateProperties(&m_cover, size);
  IMPAGEFORMAT format{};
  format.kind = IMKIND_METAFILE;
  format.variant = 3;
  format.width = 1728;
  // The height follows the template's proportions at a width of 1728, but only from a first size
  // of 2800 up: 5100 by 6600 gives 1728 * 6600 / 5100 = 2236. Smaller sizes, or zeros left by a
  // failed query, give 2200.
  format.height = size[0] >= 2800 && size[0] > 0 ? static_cast<uint32_t>(1728 * size[1] / size[0]) : 2200;
  format.bits = m_owner.send.colour ? 24 : 1;
  // Here zero means failure, the reverse of the SvImg calls below that return a status.
  if (SvImg_Load() == 0) {
    SvImg_Unload();
    return faxbind::kNotBound;
  }
  uint32_t rc = SvImg_CreateIMJob(p.string().c_str());
  uint32_t error = 0;
  HIMJOB job = rc == 0 ? SvImg_OpenIMJob(p.string().c_str(), nullptr, 0, &error) : nullptr;
  // A failed open may leave error at zero; the fallback code keeps that from passing as success.
  if (!job && rc == 0)
    rc = error ? error : kCoverFailed;
  if (job && (rc = SvImg_OpenIMPage(job, 1)) == 0) {
    auto file = plat::files::open(emf, plat::files::Access::Read, plat::files::Share::All,
                                  plat::files::Disposition::OpenExisting);
    std::vector<uint8_t> block(kBlock);
    // A block shorter than 4096 bytes ends the loop: 10000 bytes go out as 4096, 4096 and 1808. A
    // file of exactly 8192 takes a third pass with zero bytes.
    for (bool more = static_cast<bool>(file); more;) {
      auto got = file->read(std::span<uint8_t>(block.data(), kBlock));
      const uint32_t n = got ? static_cast<uint32_t>(*got) : 0;
      (void)SvImg_WriteIMPage(job, 1, block.data(), n, &format);
      more = n == kBlock;
    }
    (void)SvImg_WriteIMPage(job, 1, nullptr, 0, nullptr);
    SvImg_CloseIMPage(job, 1);
  }
  if (job)
    SvImg_CloseIMJob(job);
  SvImg_Unload();
  if (rc == 0)
    *pageJob = p.string();
  return rc;
}

// Copies page 1 of the source into a new fax-format job with half the height. The source is left
// for the caller to remove.
uint32_t CFaxCoverSheet::halfHeight(const std::string& source, std::string* out) {
  auto temp = plat::files::tempFolder();
  const std::string target = temp ? temporaryName(*temp, "FAX", ".PGJ") : std::string();
  if (target.empty())
    return kNoTempName;
  if (SvImg_Load() == 0) {
    SvImg_Unload();
    return faxbind::kNotBound;
  }
  uint32_t error = 0;
  uint32_t rc = SvImg_CreateIMJob(target.c_str());
  HIMJOB to = rc == 0 ? SvImg_OpenIMJob(target.c_str(), nullptr, 0, &error) : nullptr;
  HIMJOB from = to ? SvImg_OpenIMJob(source.c_str(), nullptr, 0, &error) : nullptr;
  if (!to || !from) {
    // The first known cause wins: the create status, then the error from opening, then the general
    // code.
    rc = rc ? rc : error ? error : kCoverFailed;
  } else {
    IMJOBINFO info{};
    info.size = sizeof info;
    info.version = 1;
    rc = SvImg_ReadIMJobInfo(from, &info);
    IMPAGEFORMAT format{};
    format.kind = IMKIND_FAX;
    format.variant = 6;
    format.width = info.width;
    // Integer division, so 2200 rows become 1100 and an odd last row is dropped.
    format.height = info.height / 2;
    format.bits = info.bits;
    // Each step runs only if the one before succeeded, and rc keeps the first failure.
    if (rc == 0 && (rc = SvImg_OpenIMPage(from, 1)) == 0 && (rc = SvImg_OpenIMPage(to, 1)) == 0) {
      std::vector<uint8_t> block(kBlock);
      for (;;) {
        uint32_t got = 0;
        // The read is given the target's format, the same one passed on to the write.
        const uint32_t r = SvImg_ReadIMPage(from, 1, block.data(), kBlock, &format, &got);
        if (r != 0 && r != kEndOfPage) {
          rc = r;
          break;
        }
        // The last data may arrive together with the end-of-page status, so it is written before
        // that status ends the loop. A read of zero bytes also ends it, which prevents endless
        // looping.
        if (got)
          (void)SvImg_WriteIMPage(to, 1, block.data(), got, &format);
        if (r == kEndOfPage || got == 0)
          break;
      }
      (void)SvImg_WriteIMPage(to, 1, nullptr, 0, nullptr);
      SvImg_CloseIMPage(to, 1);
      SvImg_CloseIMPage(from, 1);
    }
  }
  // Both jobs are closed before the library is unloaded and before a failed target is deleted.
  if (from)
    SvImg_CloseIMJob(from);
  if (to)
    SvImg_CloseIMJob(to);
  SvImg_Unload();
  if (rc == 0)
    *out = target;
  else
    (void)plat::files::remove(target);
  return rc;
}

}  // namespace svfaxout
