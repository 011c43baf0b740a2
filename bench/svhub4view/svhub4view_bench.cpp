// Opening the received faxes folder of 1,000 faxes (one fax page of 1,728 x 1,100 each, a
// page-job file) in the desktop manager's thumbnail view, through its class factory, the folder
// and the view as the shell browser opens them, with a browser that shows nothing:
// - ThumbnailViewCold: the thumbnail cache is emptied before each opening (outside the timing),
//   so that every fax's 120-pixel bitmap is made anew and written to the cache.
// - VipsThumbnails: libvips making the same 120-pixel thumbnails of the same page files (one
//   worker thread, no operation cache), each written as the same 24-bit bitmap file. Target:
//   ours at least 0.5 of its speed.
// - ThumbnailViewWarm: the cache is full and newer than every document: the view reads it.
// - ClientWalk: the database client's own walk of the folder (its list, every member and its
//   record). Target: the warm view within 2 times the walk (a ratio of at least 0.5).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/imaging.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/window.h"
#include "registration.h"
#include "svbench.h"
#include "svbench_database.h"
#include "svbench_desktop.h"
#include "svbench_vips.h"
#include "svdb_record.h"
#include "svdbapi.h"
#include "svhub4.h"
#include "svhub4_model.h"
#include "svtest/machine.h"

namespace {

namespace fs = std::filesystem;
namespace ns = plat::shell::ns;
namespace com = plat::com;
using namespace svhub4;

constexpr int kFaxes = 1000;
constexpr int kThumbnail = 120;

// A browser that hosts the view and shows nothing: its window is a plain top-level window.
class QuietBrowser final : public ns::IShellBrowser {
 public:
  QuietBrowser() {
    plat::WndClass wc;
    wc.className = "BenchBrowser";
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      return plat::DefWindowProc(h, m, w, l);
    };
    (void)plat::RegisterClass(wc);
    m_window = plat::CreateWindowEx(0, "BenchBrowser", "Exploring", 0, 0, 0, 800, 600, 0, 0, nullptr, nullptr);
  }
  ~QuietBrowser() { (void)plat::DestroyWindow(m_window); }
  std::string status;
  com::HRESULT QueryInterface(const com::IID&, void** out) override {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  com::HRESULT GetWindow(plat::HWND* out) override {
    *out = m_window;
    return com::S_OK;
  }
  com::HRESULT ContextSensitiveHelp(plat::BOOL) override { return com::E_NOTIMPL; }
  com::HRESULT InsertMenusSB(ns::HMENU, ns::OLEMENUGROUPWIDTHS*) override { return com::S_OK; }
  com::HRESULT SetMenuSB(ns::HMENU, void*, plat::HWND) override { return com::S_OK; }
  com::HRESULT RemoveMenusSB(ns::HMENU) override { return com::S_OK; }
  com::HRESULT SetStatusTextSB(const char16_t* text) override {
    status.clear();
    for (size_t i = 0; text && text[i]; ++i)
      status.push_back(static_cast<char>(text[i]));
    return com::S_OK;
  }
  com::HRESULT EnableModelessSB(plat::BOOL) override { return com::S_OK; }
  com::HRESULT TranslateAcceleratorSB(plat::MSG*, uint16_t) override { return com::S_FALSE; }
  com::HRESULT BrowseObject(const ns::ITEMIDLIST*, plat::UINT) override { return com::E_NOTIMPL; }
  com::HRESULT GetViewStateStream(uint32_t, com::IUnknown** out) override {
    *out = nullptr;
    return com::E_NOTIMPL;
  }
  com::HRESULT GetControlWindow(plat::UINT, plat::HWND* out) override {
    *out = 0;
    return com::E_FAIL;
  }
  com::HRESULT SendControlMsg(plat::UINT, plat::UINT, plat::WPARAM, plat::LPARAM, plat::LRESULT* r) override {
    if (r)
      *r = 0;
    return com::S_OK;
  }
  com::HRESULT QueryActiveShellView(ns::IShellView** out) override {
    *out = nullptr;
    return com::E_FAIL;
  }
  com::HRESULT OnViewWindowActive(ns::IShellView*) override { return com::S_OK; }
  com::HRESULT SetToolbarItems(void*, plat::UINT, plat::UINT) override { return com::S_OK; }

 private:
  plat::HWND m_window = 0;
};

struct Setup {
  svtest::TemporaryMachine machine{"bench-svhub4view"};
  std::vector<std::string> pages;  // the faxes' stored files
  std::string cacheFolder;
  ns::IShellFolder* received = nullptr;
  QuietBrowser browser;

  Setup() {
    svbench::setUpDesktopMachine(machine);
    const uint32_t folder = GetSystemFolderId(26);
    // One page written once and copied for every fax (the database takes each into its folder).
    const fs::path page = plat::Machine::current().dataDir() / "page.tif";
    plat::imaging::Bitmap bitmap;
    bitmap.create(1728, 1100, 1);
    bitmap.fillWhite();
    for (uint32_t y = 100; y < 400; ++y)
      std::memset(bitmap.imageRow(y), 0, bitmap.bytesPerRow() / 2);
    plat::imaging::SaveOptions options;
    plat::imaging::savePage(page.string(), bitmap, plat::imaging::kFormatTif, 1, 0, plat::imaging::kSaveNewFile,
                            options);
    for (int n = 0; n < kFaxes; ++n) {
      const std::string name = "Fax" + std::to_string(n) + ".PGJ";
      const fs::path file = plat::Machine::current().dataDir() / name;
      (void)plat::files::copy(page, file, plat::files::IfExists::Overwrite);
      std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
      plat::storeLe16(r, 24, 513);
      std::memcpy(r.data() + 26, name.data(), name.size());
      std::memcpy(r.data() + 154, file.string().data(), file.string().size());
      plat::storeLe32(r, 674, 1);
      uint32_t id = 0;
      SVDBCreateObject(513, folder, &id, r.data());
      char path[260] = {};
      if (SVDBGetPathName(id, sizeof path, path) == 0)
        pages.emplace_back(plat::Machine::current().pathFromWindows(path).string());
    }
    SVDBEnableNotify(1);
    char temp[300];
    GetTempFolder(temp, sizeof temp);
    cacheFolder = plat::Machine::current().pathFromWindows(temp).string();
    // The received faxes folder as the browser binds it: the root from the class factory.
    com::CoInitialize(nullptr);
    com::IClassFactory* factory = nullptr;
    DllGetClassObject(kSvhub4Clsid, com::IID_IClassFactory, reinterpret_cast<void**>(&factory));
    ns::IShellFolder* root = nullptr;
    factory->CreateInstance(nullptr, ns::IID_IShellFolder, reinterpret_cast<void**>(&root));
    factory->Release();
    ns::IPersistFolder* persist = nullptr;
    root->QueryInterface(ns::IID_IPersistFolder, reinterpret_cast<void**>(&persist));
    const std::vector<uint8_t> rootItem = ns::rootItemOf(kSvhub4Clsid);
    std::vector<uint8_t> rootList(rootItem);
    rootList.insert(rootList.end(), {0, 0});
    persist->Initialize(rootList.data());
    persist->Release();
    ns::IEnumIDList* items = nullptr;
    root->EnumObjects(0, ns::SHCONTF_FOLDERS, &items);
    ns::ITEMIDLIST* item = nullptr;
    uint32_t fetched = 0;
    while (!received && items->Next(1, &item, &fetched) == com::S_OK && fetched == 1) {
      ns::STRRET name;
      if (root->GetDisplayNameOf(item, ns::SHGDN_NORMAL, &name) == com::S_OK &&
          ns::strretText(&name, item).value_or("").rfind("Received Faxes", 0) == 0)
        root->BindToObject(item, nullptr, ns::IID_IShellFolder, reinterpret_cast<void**>(&received));
      ns::ILFree(item);
    }
    items->Release();
    root->Release();
  }
  ~Setup() {
    if (received)
      received->Release();
    ShutdownDB();
    UnnitializeEnv();
    com::CoUninitialize();
  }
  void emptyCache() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cacheFolder, ec))
      if (e.path().extension() == ".bmp")
        (void)plat::files::remove(e.path());
  }
  // Opens the view in Large Icon (thumbnails), as the browser does, and closes it again; false
  // when it did not show every fax.
  bool openView() {
    ns::IShellView* view = nullptr;
    if (received->CreateViewObject(0, ns::IID_IShellView, reinterpret_cast<void**>(&view)) != com::S_OK)
      return false;
    ns::FOLDERSETTINGS settings{ns::FVM_ICON, 0};
    const ns::RECT rect{0, 0, 640, 480};
    plat::HWND window = 0;
    const bool made = view->CreateViewWindow(nullptr, &settings, &browser, &rect, &window) == com::S_OK;
    if (made)
      (void)view->UIActivate(ns::SVUIA_ACTIVATE_NOFOCUS);
    const bool all = browser.status == std::to_string(kFaxes) + " object(s)";
    (void)view->DestroyViewWindow();
    view->Release();
    return made && all;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// A 24-bit bitmap file of pixels in blue-green-red order, written field by field.
std::vector<uint8_t> bmpFile(const uint8_t* bgr, int width, int height, int bands) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  std::vector<uint8_t> out(54 + size_t{stride} * static_cast<uint32_t>(height), 0);
  out[0] = 'B';
  out[1] = 'M';
  plat::storeLe32(out.data() + 2, static_cast<uint32_t>(out.size()));
  plat::storeLe32(out.data() + 10, 54);
  plat::storeLe32(out.data() + 14, 40);
  plat::storeLe32(out.data() + 18, static_cast<uint32_t>(width));
  plat::storeLe32(out.data() + 22, static_cast<uint32_t>(height));
  plat::storeLe16(out.data() + 26, 1);
  plat::storeLe16(out.data() + 28, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out.data() + 54 + size_t{stride} * static_cast<uint32_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = bgr + (static_cast<size_t>(y) * width + x) * bands;
      const uint8_t r = p[0], g = bands >= 3 ? p[1] : p[0], b = bands >= 3 ? p[2] : p[0];
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
  return out;
}

void BM_ThumbnailViewCold(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    state.PauseTiming();
    s.emptyCache();
    state.ResumeTiming();
    if (!s.openView()) {
      state.SkipWithError("the view did not show every fax");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFaxes);
}

void BM_VipsThumbnails(benchmark::State& state) {
  Setup& s = setup();
  const fs::path out = fs::path(s.cacheFolder) / "vips";
  (void)plat::files::createDirectories(out);
  for (auto _ : state) {
    for (size_t i = 0; i < s.pages.size(); ++i) {
      VipsImage* image = nullptr;
      if (vips_thumbnail(s.pages[i].c_str(), &image, kThumbnail, "height", kThumbnail, nullptr) != 0) {
        state.SkipWithError("vips_thumbnail failed");
        return;
      }
      size_t size = 0;
      auto* pixels = static_cast<uint8_t*>(vips_image_write_to_memory(image, &size));
      const std::vector<uint8_t> file =
          bmpFile(pixels, vips_image_get_width(image), vips_image_get_height(image), vips_image_get_bands(image));
      g_free(pixels);
      g_object_unref(image);
      plat::Result<plat::files::File> f =
          plat::files::open(out / (std::to_string(i) + ".bmp"), plat::files::Access::Write, plat::files::Share::None,
                            plat::files::Disposition::CreateAlways);
      if (!f || !f->writeAll(file)) {
        state.SkipWithError("the bitmap could not be written");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFaxes);
}

void BM_ThumbnailViewWarm(benchmark::State& state) {
  Setup& s = setup();
  if (!s.openView()) {  // fills the cache
    state.SkipWithError("the view did not show every fax");
    return;
  }
  for (auto _ : state)
    if (!s.openView()) {
      state.SkipWithError("the view did not show every fax");
      return;
    }
  state.SetItemsProcessed(state.iterations() * kFaxes);
}

void BM_ClientWalk(benchmark::State& state) {
  (void)setup();
  svbench::clientWalk(state, GetSystemFolderId(26), kFaxes);
}

const bool vipsReady = svbench::startVips("bench_svhub4view");

}  // namespace

BENCHMARK(BM_ThumbnailViewCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VipsThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ThumbnailViewWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
SVBENCH_COMPARE("BM_ThumbnailViewCold", "BM_VipsThumbnails");
SVBENCH_COMPARE("BM_ThumbnailViewWarm", "BM_ClientWalk");
