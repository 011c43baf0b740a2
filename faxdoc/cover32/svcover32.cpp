// svcover32: the cover-sheet exports passed on to svcover, the page-job binding loaded by name,
// and the device's colour and quality settings.
#include "svcover32.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/process_state.h"
#include "plat/registry.h"

namespace {

// The link names of the thunk table: the 16-bit half, its library and ours. The connection
// itself needs the 16-bit partner, which is outside the suite.
struct ThunkTable {
  ThunkTable() {
    const char* names[] = {"thk_ThunkData16", "SVCOVER16.DLL", "svcover32.DLL"};
    size_t at = 0;
    for (const char* n : names) {
      const size_t len = std::strlen(n) + 1;
      std::memcpy(thk_ThunkData32 + at, n, len);
      at += len;
    }
  }
};
const ThunkTable kThunkTable;

// The page-job binding: the library and its twelve entries, and the one current job.
struct Binding {
  plat::HMODULE module = nullptr;
  HIMJOB current = nullptr;
  decltype(&CreateIMJob) create = nullptr;
  decltype(&DeleteIMJob) remove = nullptr;
  decltype(&OpenIMJob) openJob = nullptr;
  decltype(&CloseIMJob) closeJob = nullptr;
  decltype(&OpenIMPage) openPage = nullptr;
  decltype(&CloseIMPage) closePage = nullptr;
  decltype(&WriteIMPage) writePage = nullptr;
};
Binding& binding() { return plat::processState<Binding>(); }
bool bound() { return binding().module != nullptr; }

constexpr uint32_t kNotBound = 1114;    // ERROR_DLL_INIT_FAILED
constexpr uint32_t kNoTempName = 1359;  // ERROR_INTERNAL_ERROR
constexpr char kSvpagesPath[] = "C:\\WINDOWS\\SYSTEM\\svpages.dll";

// The printer whose driver or device name is the name given; the name itself when none is.
std::string mapPrinter(const char* name) {
  if (!name)
    return {};
  auto printers = plat::gdi::enumPrinters();
  if (printers)
    for (const auto& p : *printers) {
      const std::string device = p.name.substr(0, 31);  // the device name of a DEVMODE
      if (plat::equalNoCase(p.driver, name) || plat::equalNoCase(device, name))
        return p.name.substr(0, 260);
    }
  return name;
}

// Today's date in the short form M/d/yyyy.
std::string shortDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900);
}

}  // namespace

extern "C" {

uint8_t thk_ThunkData32[64] = {};

int32_t OpenCSE32(SVCOVER_HWND owner) { return OpenCSE(owner); }
int32_t OpenFSS32(SVCOVER_HWND owner) { return OpenFSS(owner); }
int32_t CloseSession32(int32_t handle) { return CloseSession(handle); }
int32_t GetAllTemplates32(int32_t handle, char* buffer, uint32_t* size) {
  return GetAllTemplates(handle, buffer, size);
}
int32_t GetTemplateName32(int32_t handle, char* buffer, int32_t size) { return GetTemplateName(handle, buffer, size); }
int32_t GetTemplatePath32(int32_t handle, const char* name, char* buffer, int32_t size) {
  return GetTemplatePath(handle, name, buffer, size);
}
int32_t GetTemplateMemoSize32(int32_t handle, const char* name, int32_t* columns, int32_t* rows) {
  int32_t c = 0, r = 0;
  const int32_t result = GetTemplateMemoSize(handle, name, &c, &r);
  if (columns)
    *columns = c;
  if (rows)
    *rows = r;
  return result;
}
int32_t LoadTemplate32(int32_t handle, const char* name) { return LoadTemplate(handle, name); }
int32_t GetTemplateProperties32(int32_t handle, int32_t* size) { return GetTemplateProperties(handle, size); }
int32_t NumTemplatePages32(int32_t handle) { return NumTemplatePages(handle); }

int32_t ReplaceFaxFields32(int32_t handle, const char* printer, const CoverRecipientList* recipients, uint8_t* sender,
                           uint8_t* fax) {
  return plat::guardExport(SVCOVER_E_FAIL, [&]() -> int32_t {
    const std::string mapped = mapPrinter(printer);
    if (fax) {
      const std::string date = shortDate();
      std::memset(fax + COVER_FAX_DATE, 0, 44);
      std::memcpy(fax + COVER_FAX_DATE, date.data(), std::min<size_t>(date.size(), 43));
    }
    return ReplaceFaxFields(handle, printer ? mapped.c_str() : nullptr, recipients, sender, fax);
  });
}

int32_t RenderTemplate32(int32_t handle, SVCOVER_HDC dc, int32_t page, int32_t left, int32_t top, int32_t right,
                         int32_t bottom) {
  const SVCOVER_RECT r{left, top, right, bottom};
  return RenderTemplate(handle, dc, page, &r);
}

int32_t EMFRendering32(int32_t handle, const char* path, int32_t page, const char* printer) {
  return plat::guardExport(SVCOVER_E_FAIL, [&]() -> int32_t {
    const std::string mapped = mapPrinter(printer);
    return EMFRendering(handle, path, page, printer ? mapped.c_str() : nullptr);
  });
}

int32_t AttachBitmap32(int32_t handle, int32_t count, const CoverImageRecord* images) {
  return AttachBitmap(handle, count, images);
}
void Preview32(int32_t handle, char** buffer) { Preview(handle, buffer); }
int32_t GetTemplateInfo32(int32_t* enable, char* name, int32_t size, uint8_t* sender) {
  int32_t flag = 0;
  const int32_t result = GetTemplateInfo(enable ? &flag : nullptr, name, size, sender);
  if (enable && result == 0)
    *enable = flag;
  return result;
}
int32_t SetTemplateInfo32(int32_t enable, const char* name, const uint8_t* sender) {
  return SetTemplateInfo(enable, name, sender);
}

int32_t SvImg_Load32(void) {
  return plat::guardExport(0, [&]() -> int32_t {
    Binding& b = binding();
    if (b.module)
      plat::FreeLibrary(b.module);
    b = Binding{};
    plat::HMODULE m = plat::LoadLibrary(kSvpagesPath);
    if (!m)
      return 0;
    const char* names[] = {"CreateIMJob",    "DeleteIMJob",   "OpenIMJob",       "CloseIMJob",
                           "WriteIMJobInfo", "ReadIMJobInfo", "OpenIMPage",      "CloseIMPage",
                           "WriteIMPage",    "ReadIMPage",    "WriteIMPageInfo", "ReadIMPageInfo"};
    for (const char* n : names)
      if (!plat::GetProcAddress(m, n)) {
        plat::FreeLibrary(m);
        return 0;
      }
    b.create = plat::procAddress<decltype(&CreateIMJob)>(m, "CreateIMJob");
    b.remove = plat::procAddress<decltype(&DeleteIMJob)>(m, "DeleteIMJob");
    b.openJob = plat::procAddress<decltype(&OpenIMJob)>(m, "OpenIMJob");
    b.closeJob = plat::procAddress<decltype(&CloseIMJob)>(m, "CloseIMJob");
    b.openPage = plat::procAddress<decltype(&OpenIMPage)>(m, "OpenIMPage");
    b.closePage = plat::procAddress<decltype(&CloseIMPage)>(m, "CloseIMPage");
    b.writePage = plat::procAddress<decltype(&WriteIMPage)>(m, "WriteIMPage");
    b.module = m;
    return 1;
  });
}

void SvImg_Unload32(void) {
  plat::guardExportVoid([] {
    Binding& b = binding();
    if (b.module)
      plat::FreeLibrary(b.module);
    b = Binding{};
  });
}

uint32_t SvImg_CreateIMJob32(char* path) {
  return plat::guardExport(kNoTempName, [&]() -> uint32_t {
    if (path && path[0] == '\0') {
      auto folder = plat::files::tempFolder();
      if (!folder)
        return kNoTempName;
      auto file = plat::files::createTempFile(*folder, "FAX");
      if (!file)
        return kNoTempName;
      (void)plat::files::remove(*file);
      std::string name = file->string();
      const size_t dot = name.find_last_of('.');
      const size_t slash = name.find_last_of('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name = name.substr(0, dot) + ".PGJ";
      if (name.size() >= 260)
        return kNoTempName;
      std::memcpy(path, name.c_str(), name.size() + 1);
    }
    if (!bound())
      return kNotBound;
    return binding().create(path);
  });
}

uint32_t SvImg_DeleteIMJob32(const char* path) {
  return plat::guardExport(kNotBound, [&]() -> uint32_t { return bound() ? binding().remove(path) : kNotBound; });
}

HIMJOB SvImg_OpenIMJob32(const char* path, const void* memory, uint32_t length, uint32_t* status) {
  return plat::guardExport(static_cast<HIMJOB>(nullptr), [&]() -> HIMJOB {
    if (status)
      *status = kNotBound;
    Binding& b = binding();
    if (!b.module) {
      b.current = nullptr;
      return nullptr;
    }
    b.current = b.openJob(path, memory, length, status);
    return b.current;
  });
}

void SvImg_CloseIMJob32(HIMJOB) {
  plat::guardExportVoid([] {
    Binding& b = binding();
    if (b.module && b.current)
      b.closeJob(b.current);
    b.current = nullptr;
  });
}

uint32_t SvImg_OpenIMPage32(HIMJOB, int32_t page) {
  return plat::guardExport(
      kNotBound, [&]() -> uint32_t { return bound() ? binding().openPage(binding().current, page) : kNotBound; });
}

void SvImg_CloseIMPage32(HIMJOB, int32_t page) {
  plat::guardExportVoid([&] {
    if (bound())
      binding().closePage(binding().current, page);
  });
}

uint32_t SvImg_WriteIMPage32(HIMJOB, int32_t page, const void* data, uint32_t size, const IMPAGEFORMAT* format) {
  return plat::guardExport(kNotBound, [&]() -> uint32_t {
    return bound() ? binding().writePage(binding().current, page, data, size, format) : kNotBound;
  });
}

int32_t GetColorAndQuality32(int32_t* colour, int32_t* quality) {
  return plat::guardExport(0, [&]() -> int32_t {
    int32_t c = 0, q = 1;
    plat::RegKey key;
    if (key.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1") == 0) {
      auto read = [&](const char* name, int32_t& out) {
        if (auto v = key.readString(name)) {
          std::string text = v->substr(0, 31);
          out = std::atoi(text.c_str());
        }
      };
      read("SendColorFax", c);
      read("SupportImageQuality", q);
    }
    if (q == 0)
      c = 0;
    if (colour)
      *colour = c;
    if (quality)
      *quality = q;
    return 0;
  });
}

}  // extern "C"
