// The printer stand-in and printer contexts. The machine's printers are the [devices] entries of
// win.ini ("name=driver,port"); the sheet of each is the section of its name in printers.ini:
//   PaperWidth, PaperHeight, MarginLeft, MarginTop, MarginRight, MarginBottom (0.1 mm),
//   DpiX, DpiY, Bits (1, 8 or 24). Missing keys take the PrinterInfo defaults (A4, 300 dpi).
// A document's pages go to a PDF (cairo, each page a picture of the sheet at the printer's
// resolution) and, when the caller asks, to a callback as bitmaps.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "dc_impl.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace plat::gdi {

namespace {

// Keeps printers as entries in two profile files and runs print jobs on contexts built from them.
// PrinterDc::create turns a sheet's measures into pixels and an offset for the margins. A job goes
// through startDoc, then startPage and endPage for its pages, then endDoc, or abortDoc to throw it
// away. Drawing lands in the job's page bitmap, which endPage passes to the callback and paints
// into the PDF with a text layer above it. The PDF reaches the disk through writeToFile, whose
// sticky failure flag is examined by endPage and endDoc.
constexpr const char* kWinIni = "win.ini";
constexpr const char* kPrintersIni = "printers.ini";

// A missing entry and an empty one both come back as an empty string, which the callers treat as
// absent.
std::string profileString(const char* section, const char* key, const char* file) {
  std::vector<char> buffer(32768);
  const uint32_t n = GetPrivateProfileString(section, key, "", buffer.data(), uint32_t(buffer.size()), file);
  return std::string(buffer.data(), n);
}

int32_t profileInt(const std::string& section, const char* key, int32_t fallback) {
  const std::string text = profileString(section.c_str(), key, kPrintersIni);
  if (text.empty())
    return fallback;
  try {
    // stoi reads leading digits and ignores the rest, so "300 dpi" gives 300. Text without a
    // number, or one too large for int, throws and ends in the fallback.
    return std::stoi(text);
  } catch (...) {
    return fallback;
  }
}

std::string trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  // A string of blanks has no first character to find and gives an empty result. For " LPT1: " a
  // is 1 and b is 5, so five characters are kept.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Keeps a printer's numbers within what a sheet can be.
bool plausible(const PrinterInfo& p) {
  // Paper is in 0.1 mm, so 20000 is two metres. Margins must leave some paper between them, and
  // the bit depths are the three that printers.ini may name. Both reading and adding a printer
  // depend on this test.
  return p.paperWidth > 0 && p.paperHeight > 0 && p.paperWidth <= 20000 && p.paperHeight <= 20000 && p.dpiX >= 50 &&
         p.dpiY >= 50 && p.dpiX <= 2400 && p.dpiY <= 2400 && p.marginLeft >= 0 && p.marginTop >= 0 &&
         p.marginRight >= 0 && p.marginBottom >= 0 && p.marginLeft + p.marginRight < p.paperWidth &&
         p.marginTop + p.marginBottom < p.paperHeight && (p.bits == 1 || p.bits == 8 || p.bits == 24);
}

// cairo calls this with pieces of the PDF. The closure is a raw PrinterJob pointer, so the job
// must stay at its address while the surface lives; moving the unique_ptr that owns it does not
// disturb that.
cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* job = static_cast<PrinterJob*>(closure);
  if (!job->file.writeAll(std::span<const uint8_t>(data, length))) {
    // Remembered in the job as well as reported to cairo, so that later steps see the failure even
    // after this call has returned.
    job->failed = true;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Raised before use, so the first id is 1 and 0 stays free as startDoc's failure value. Atomic,
// because contexts on different threads share it.
std::atomic<int> g_jobIds{0};

}  // namespace

// Entries whose numbers fail printerInfo are left out silently, so one bad section does not hide
// the other printers.
Result<std::vector<PrinterInfo>> enumPrinters() {
  std::vector<PrinterInfo> out;
  std::vector<char> names(32768);
  // A null key asks for the names of the whole section, each ended by a zero byte. The loop steps
  // over them by length and stops at an empty name or after n characters.
  const uint32_t n = GetPrivateProfileString("devices", nullptr, "", names.data(), uint32_t(names.size()), kWinIni);
  for (const char* p = names.data(); p < names.data() + n && *p; p += std::strlen(p) + 1) {
    if (Result<PrinterInfo> info = printerInfo(p))
      out.push_back(std::move(*info));
  }
  return out;
}

// The [devices] entry decides whether a printer exists; a missing section in printers.ini just
// leaves the defaults. An unknown name and implausible numbers give different errors.
Result<PrinterInfo> printerInfo(std::string_view name) {
  const std::string key(name);
  if (key.empty())
    return fail(kErrorInvalidPrinterName);
  const std::string entry = profileString("devices", key.c_str(), kWinIni);
  if (entry.empty())
    return fail(kErrorInvalidPrinterName);
  PrinterInfo p;
  p.name = key;
  const size_t comma = entry.find(',');
  p.driver = trim(entry.substr(0, comma));
  // An entry without a comma is all driver and has no port. "pdf, FILE:" gives driver "pdf" and
  // port "FILE:".
  p.port = comma == std::string::npos ? std::string() : trim(entry.substr(comma + 1));
  p.paperWidth = profileInt(key, "PaperWidth", p.paperWidth);
  p.paperHeight = profileInt(key, "PaperHeight", p.paperHeight);
  p.dpiX = profileInt(key, "DpiX", p.dpiX);
  p.dpiY = profileInt(key, "DpiY", p.dpiY);
  p.marginLeft = profileInt(key, "MarginLeft", p.marginLeft);
  p.marginTop = profileInt(key, "MarginTop", p.marginTop);
  p.marginRight = profileInt(key, "MarginRight", p.marginRight);
  p.marginBottom = profileInt(key, "MarginBottom", p.marginBottom);
  // A negative number turns into a large unsigned one here and then fails the test for 1, 8 or 24.
  p.bits = static_cast<uint32_t>(profileInt(key, "Bits", int32_t(p.bits)));
  if (!plausible(p))
    return fail(err::kInvalidData);
  return p;
}

Result<void> addPrinter(const PrinterInfo& p) {
  // The name serves as a key in one file and as a section heading in the other, so characters that
  // delimit either are refused.
  if (p.name.empty() || p.name.find_first_of("=[]\r\n") != std::string::npos || !plausible(p))
    return fail(err::kInvalidParameter);
  // The comma makes the entry non-empty even when driver and port are both empty, which
  // printerInfo needs to recognise the printer.
  const std::string entry = p.driver + "," + p.port;
  const char* section = p.name.c_str();
  const std::pair<const char*, int64_t> values[] = {{"PaperWidth", p.paperWidth},
                                                    {"PaperHeight", p.paperHeight},
                                                    {"DpiX", p.dpiX},
                                                    {"DpiY", p.dpiY},
                                                    {"MarginLeft", p.marginLeft},
                                                    {"MarginTop", p.marginTop},
                                                    {"MarginRight", p.marginRight},
                                                    {"MarginBottom", p.marginBottom},
                                                    {"Bits", p.bits}};
  for (const auto& [key, value] : values) {
    if (!WritePrivateProfileString(section, key, std::to_string(value).c_str(), kPrintersIni))
      return fail(lastError());
  }
  // Written last, so a printer is not listed until its sheet is complete. If a sheet value fails
  // to be written, [devices] is left untouched.
  if (!WritePrivateProfileString("devices", section, entry.c_str(), kWinIni))
    return fail(lastError());
  return {};
}

Result<void> removePrinter(std::string_view name) {
  const std::string key(name);
  if (profileString("devices", key.c_str(), kWinIni).empty())
    return fail(kErrorInvalidPrinterName);
  // A null value deletes the key, and in the next call a null key deletes the whole section. The
  // listing goes first, so the printer is no longer found by the time its sheet disappears.
  WritePrivateProfileString("devices", key.c_str(), nullptr, kWinIni);
  WritePrivateProfileString(key.c_str(), nullptr, nullptr, kPrintersIni);
  return {};
}

// The device entry has the form name,driver,port and the part before the first comma is returned.
// The result is empty when nothing is set, and it is not compared with [devices].
std::string defaultPrinter() {
  const std::string device = profileString("windows", "device", kWinIni);
  return trim(device.substr(0, device.find(',')));
}

std::filesystem::path printerDriverDirectory() {
  const Machine& m = Machine::current();
  if (!m.windowsVersion().isNT())
    return m.systemDir();
  return m.systemDir() / "spool" / "drivers" / "w32x86";
}

namespace {

// Turns every 16-bit unit into exactly one character, which lets drawTextLayer pair glyphs with
// positions. U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC; a surrogate pair becomes two
// question marks.
std::string utf8Of(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c < 0xE000) {
      out += '?';  // a half of a pair: no character of its own
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A font face for the text layer, opened from the font file on a FreeType library of its own:
// cairo keeps and releases its faces when it likes, from any thread, and the drawing layer's
// faces are not for two threads at once. Null when the file cannot be opened.
cairo_font_face_t* textLayerFace(const std::pair<std::string, int>& file) {
  // cairo identifies user data by the address of the key, so it must be static; its content does
  // not matter.
  static const cairo_user_data_key_t kFreeTypeKey{};
  struct Owned {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
  };
  auto owned = std::make_unique<Owned>();
  if (FT_Init_FreeType(&owned->library) != 0)
    return nullptr;
  if (FT_New_Face(owned->library, file.first.c_str(), file.second, &owned->face) != 0) {
    FT_Done_FreeType(owned->library);
    return nullptr;
  }
  // cairo does not take ownership of the FreeType face. Attaching Owned as user data ties both
  // lifetimes together, so the face and its library go when cairo drops its last reference.
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(owned->face, 0);
  auto release = [](void* p) {
    std::unique_ptr<Owned> o(static_cast<Owned*>(p));
    // The face belongs to the library and has to go before it.
    FT_Done_Face(o->face);
    FT_Done_FreeType(o->library);
  };
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(face, &kFreeTypeKey, owned.get(), release) != CAIRO_STATUS_SUCCESS) {
    // No release callback is attached on this path, so the FreeType objects are freed by hand,
    // after the cairo face that refers to them.
    cairo_font_face_destroy(face);
    FT_Done_Face(owned->face);
    FT_Done_FreeType(owned->library);
    return nullptr;
  }
  // From here on the callback owns the object; keeping it in the unique_ptr as well would free it
  // twice.
  owned.release();
  return face;
}

// The text of the page as real PDF text over the page's picture, so that the document can be
// searched and its text extracted. Each character sits at the pen position the picture drew it
// at; the text is all but transparent, so the page shows exactly what the bitmap holds.
void drawTextLayer(cairo_t* cr, PrinterJob& job) {
  constexpr double kTextLayerAlpha = 1.0 / 255;
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, kTextLayerAlpha);
  for (const PageText& run : job.texts) {
    // A face is opened once per file and index and kept for the whole document. A null result is
    // kept too, so a font that cannot be opened is not tried again for later runs.
    auto [it, added] = job.textFonts.try_emplace(run.font, nullptr);
    if (added)
      it->second = textLayerFace(run.font);
    if (!it->second || run.x.empty())
      continue;
    cairo_set_font_face(cr, it->second);
    cairo_matrix_t size;
    // Horizontal size carries the extra xScale, so condensed or widened text covers the same width
    // as in the picture.
    cairo_matrix_init_scale(&size, run.em * run.xScale, run.em);
    cairo_set_font_matrix(cr, &size);
    const std::string utf8 = utf8Of(run.text);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    // Laid out from x = 0, because the horizontal positions are replaced or shifted below. cairo
    // allocates the glyph array, hence the matching cairo_glyph_free.
    if (cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 0, run.baseline, utf8.data(),
                                         static_cast<int>(utf8.size()), &glyphs, &count, nullptr, nullptr,
                                         nullptr) != CAIRO_STATUS_SUCCESS)
      continue;
    // One glyph per character of the run, each where the picture has it.
    if (static_cast<size_t>(count) == run.x.size())
      for (int i = 0; i < count; ++i)
        glyphs[i].x = run.x[static_cast<size_t>(i)];
    else
      for (int i = 0; i < count; ++i)
        glyphs[i].x += run.x.front();
    cairo_show_glyphs(cr, glyphs, count);
    cairo_glyph_free(glyphs);
  }
  cairo_restore(cr);
}

}  // namespace

// --- printer contexts -----------------------------------------------------------------------------

PrinterJob::~PrinterJob() {
  if (pdf)
    cairo_surface_destroy(pdf);
  for (auto& [file, face] : textFonts)
    if (face)
      cairo_font_face_destroy(face);
}

Result<std::unique_ptr<PrinterDc>> PrinterDc::create(std::string_view printerName) {
  Result<PrinterInfo> info = printerInfo(printerName);
  if (!info)
    return fail(info.error());
  auto impl = std::make_unique<Impl>();
  impl->technology = caps::kRasPrinter;
  impl->printer = *info;
  impl->dpiX = info->dpiX;
  impl->dpiY = info->dpiY;
  // An inch is 254 units of 0.1 mm. Paper 2100 wide at 300 dpi gives 2100 * 300 / 254 = 2480
  // pixels, and a margin of 50 gives 59, so the printable area ends at 2480 - 59 = 2421.
  impl->surfaceWidth = static_cast<int32_t>(int64_t(info->paperWidth) * info->dpiX / 254);
  impl->surfaceHeight = static_cast<int32_t>(int64_t(info->paperHeight) * info->dpiY / 254);
  const int32_t l = static_cast<int32_t>(int64_t(info->marginLeft) * info->dpiX / 254);
  const int32_t t = static_cast<int32_t>(int64_t(info->marginTop) * info->dpiY / 254);
  const int32_t r = impl->surfaceWidth - static_cast<int32_t>(int64_t(info->marginRight) * info->dpiX / 254);
  const int32_t b = impl->surfaceHeight - static_cast<int32_t>(int64_t(info->marginBottom) * info->dpiY / 254);
  impl->area = {l, t, r, b};
  // Shifts the origin to the corner of the printable area, so drawing at 0,0 starts inside the
  // margins while the bitmap still covers the whole sheet.
  impl->base = {1, 1, double(l), double(t)};
  impl->s.outer = impl->base;
  return std::unique_ptr<PrinterDc>(new PrinterDc(std::move(impl)));
}

// A document still open is given up and its file removed; it counts as printed only through
// endDoc.
PrinterDc::~PrinterDc() {
  if (m->job)
    abortDoc();
}

const PrinterInfo& PrinterDc::printer() const { return m->printer; }

// While a job is open the reference points into it and dies with it. Afterwards it gives the path
// of the last document that endDoc closed; abortDoc does not change that.
const std::filesystem::path& PrinterDc::outputPath() const { return m->job ? m->job->output : m->lastOutput; }

// Returns the job id, or 0 with the last error set. The job is attached to the context at the very
// end, so after a failure no document is open and startDoc may be called again.
int PrinterDc::startDoc(const DocInfo& doc) {
  if (m->job) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  auto job = std::make_unique<PrinterJob>();
  job->doc = doc;
  const int id = ++g_jobIds;
  // Without a PDF the output path stays empty and pages go just to the callback.
  if (doc.pdf) {
    job->output = doc.output;
    if (job->output.empty()) {
      const std::filesystem::path folder = Machine::current().windowsDir() / "spool" / "PRINTERS";
      (void)files::createDirectories(folder);
      // Process id and job number together keep names apart, both within this process and between
      // running processes that share the folder.
      job->output = folder / ("job" + std::to_string(::getpid()) + "-" + std::to_string(id) + ".pdf");
    }
    Result<files::File> file =
        files::open(job->output, files::Access::Write, files::Share::Read, files::Disposition::CreateAlways);
    if (!file) {
      setLastError(file.error());
      return 0;
    }
    job->file = std::move(*file);
    // PDF sizes are in points, 72 to the inch: 2100 tenths of a millimetre give about 595.3.
    const double w = m->printer.paperWidth * 72.0 / 254, h = m->printer.paperHeight * 72.0 / 254;
    // The file has to be open by now, because cairo writes through the callback from here on.
    job->pdf = cairo_pdf_surface_create_for_stream(writeToFile, job.get(), w, h);
    if (cairo_surface_status(job->pdf) != CAIRO_STATUS_SUCCESS) {
      setLastError(err::kNotEnoughMemory);
      return 0;
    }
  }
  m->job = std::move(job);
  return id;
}

// Needs an open document and no open page, otherwise it returns 0. The bitmap is made anew for
// each page and covers the full sheet, margins included.
int PrinterDc::startPage() {
  PrinterJob* job = m->job.get();
  if (!job || job->inPage)
    return 0;
  Result<Bitmap> page = Bitmap::create(m->surfaceWidth, m->surfaceHeight, m->printer.bits);
  if (!page) {
    setLastError(page.error());
    return 0;
  }
  job->page = std::move(*page);
  job->page.setDpi(m->dpiX, m->dpiY);
  // Paper starts out white, whatever a new bitmap holds.
  job->page.fill(0xFFFFFF);
  m->target = &job->page;
  // Cairo objects left from earlier drawing are released here, and the pointers cleared so that
  // they are not used again.
  if (m->mask) {
    cairo_destroy(m->cr);
    cairo_surface_destroy(m->mask);
    m->mask = nullptr;
    m->cr = nullptr;
  }
  // The context keeps its objects, colours and mapping from page to page, as the platform's
  // printer contexts do on the NT family.
  job->inPage = true;
  job->texts.clear();
  ++job->pageNumber;
  return 1;
}

// Returns 1 on success and -1 on failure or when no page is open. The page counts as closed from
// the first step, even if output then fails, so it cannot be ended twice.
int PrinterDc::endPage() {
  PrinterJob* job = m->job.get();
  if (!job || !job->inPage)
    return -1;
  job->inPage = false;
  // The drawing calls must not reach the bitmap once it is being handed out.
  m->target = nullptr;
  const Bitmap& page = job->page;
  // Runs before the PDF work, so the callback gets the page even when writing fails. The bitmap
  // belongs to the job and is replaced at the next startPage.
  if (job->doc.onPage)
    job->doc.onPage(page, job->pageNumber);
  if (job->pdf) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, page.width(), page.height());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image);
      return -1;
    }
    cairo_surface_flush(image);
    uint8_t* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < page.height(); ++y) {
      // The stride is in bytes and may be larger than width * 4, so rows are addressed through it.
      auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
      for (int32_t x = 0; x < page.width(); ++x) {
        const COLORREF c = page.colorAt(x, y);
        // RGB24 keeps a pixel as a native 32-bit word with red in bits 16 to 23. COLORREF has red
        // lowest, so 0x0000FF turns into 0xFF0000.
        row[x] = uint32_t{redOf(c)} << 16 | uint32_t{greenOf(c)} << 8 | blueOf(c);
      }
    }
    // cairo must be told that the pixels were changed behind its back, just as the flush above had
    // to come before touching them.
    cairo_surface_mark_dirty(image);
    cairo_t* cr = cairo_create(job->pdf);
    // From here one unit is one printer pixel: at 300 dpi it is 0.24 points, and 2480 pixels cover
    // 595.2. The text layer relies on this scale.
    cairo_scale(cr, 72.0 / m->dpiX, 72.0 / m->dpiY);
    cairo_set_source_surface(cr, image, 0, 0);
    // Keeps the pixels sharp instead of blending neighbours when the page is shown at another
    // scale.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    drawTextLayer(cr, *job);
    job->texts.clear();
    cairo_show_page(cr);
    // The status has to be read before the context is destroyed.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    if (!ok || job->failed)
      return -1;
  }
  return 1;
}

// Ends a page that is still open; if that fails the whole document is aborted and its file
// removed. Returns 0 without a document, 1 on success and -1 on failure.
int PrinterDc::endDoc() {
  PrinterJob* job = m->job.get();
  if (!job)
    return 0;
  if (job->inPage && endPage() <= 0) {
    abortDoc();
    return -1;
  }
  bool ok = !job->failed;
  if (job->pdf) {
    // Finishing writes the rest of the PDF through the callback. The status and the failure flag
    // are therefore read after it, and the file is closed last.
    cairo_surface_finish(job->pdf);
    ok = ok && cairo_surface_status(job->pdf) == CAIRO_STATUS_SUCCESS && !job->failed;
    job->file.close();
  }
  // Copied out, because the path belongs to the job that the next line deletes.
  std::filesystem::path output = job->output;
  m->job.reset();
  m->target = nullptr;
  m->lastOutput = std::move(output);  // still there for the caller after the document
  return ok ? 1 : -1;
}

int PrinterDc::abortDoc() {
  PrinterJob* job = m->job.get();
  if (!job)
    return 0;
  std::filesystem::path output = job->output;
  if (job->pdf) {
    // Destroying the surface may still write, so the file is closed afterwards. The pointer is
    // cleared to keep the job's destructor from destroying it a second time.
    cairo_surface_destroy(job->pdf);
    job->pdf = nullptr;
  }
  job->file.close();
  // An empty path means the document had no PDF, so there is nothing to remove.
  if (!output.empty())
    (void)files::remove(output);
  m->job.reset();
  m->target = nullptr;
  return 1;
}

}  // namespace plat::gdi
