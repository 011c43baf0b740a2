// DSM_Entry: the manager's own triplets (open and close of the manager, the sources of the
// machine's TWAIN folder, user selection, open and close of a source, status), and every other
// triplet passed to the source it addresses, whose answers are checked before the application
// reads them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/twain.h"
#include "plat/ui_model.h"

namespace {

using namespace plat::twain;
namespace fs = std::filesystem;

struct SourceEntry {
  std::string path;  // a file of the TWAIN folder
  TW_IDENTITY identity{};
};

struct OpenSource {
  plat::HMODULE module = nullptr;
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY identity{};
  TW_UINT32 appId = 0;
  // Set when the manager refused a source's answer: what DAT_STATUS then reports, once.
  TW_UINT16 refusal = TWCC_SUCCESS;
};

struct App {
  bool open = false;
  size_t cursor = 0;  // of MSG_GETNEXT
};

struct State {
  std::recursive_mutex lock;
  TW_UINT32 nextId = 1;
  std::map<TW_UINT32, App> apps;
  std::vector<SourceEntry> sources;
  std::map<TW_UINT32, OpenSource> open;
  std::string defaultName;  // the last source selected by the user in this process
  TW_UINT16 condition = TWCC_SUCCESS;
};

State& state() {
  static State s;
  return s;
}

bool sameName(const char* a, const char* b) { return std::strncmp(a, b, sizeof(TW_STR32)) == 0; }

// What a library said of itself, kept while its file stays the same, so that opening the manager
// loads only libraries that are new or changed.
struct KnownFile {
  fs::file_time_type time;
  uintmax_t size = 0;
  TW_IDENTITY identity{};
};

std::map<std::string, KnownFile>& knownFiles() {
  static std::map<std::string, KnownFile> known;
  return known;
}

// The identity each *.ds library of the TWAIN folder gives for itself. Names come only from the
// folder's own entries, so nothing an application or a registry value says can point the
// manager at a library elsewhere.
std::vector<SourceEntry> findSources(TW_IDENTITY* app) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sourceFolder(), ec))
    if (entry.path().extension() == ".ds" && entry.is_regular_file(ec))
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  std::vector<SourceEntry> found;
  for (const std::string& path : files) {
    const fs::file_time_type time = fs::last_write_time(path, ec);
    const uintmax_t size = fs::file_size(path, ec);
    auto known = knownFiles().find(path);
    if (!ec && known != knownFiles().end() && known->second.time == time && known->second.size == size) {
      found.push_back(SourceEntry{path, known->second.identity});
      continue;
    }
    plat::HMODULE m = plat::LoadLibrary(path.c_str());
    if (!m)
      continue;
    auto entry = plat::procAddress<DSENTRYPROC>(m, "DS_Entry");
    SourceEntry s{path, {}};
    if (entry && entry(app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &s.identity) == TWRC_SUCCESS) {
      s.identity.ProductName[sizeof(TW_STR32) - 1] = 0;
      s.identity.Manufacturer[sizeof(TW_STR32) - 1] = 0;
      s.identity.ProductFamily[sizeof(TW_STR32) - 1] = 0;
      found.push_back(s);
      if (!ec)
        knownFiles()[path] = KnownFile{time, size, s.identity};
    }
    (void)plat::FreeLibrary(m);  // loaded again when opened
  }
  return found;
}

TW_UINT16 failWith(TW_UINT16 condition) {
  state().condition = condition;
  return TWRC_FAILURE;
}

const SourceEntry* defaultSource() {
  State& s = state();
  for (const SourceEntry& e : s.sources)
    if (sameName(e.identity.ProductName, s.defaultName.c_str()))
      return &e;
  return s.sources.empty() ? nullptr : &s.sources.front();
}

// The selection dialog of the UI model: the sources by product name, the default selected.
constexpr int kSourceList = 100;

TW_UINT16 userSelect(TW_IDENTITY* out) {
  State& s = state();
  if (s.sources.empty())
    return failWith(TWCC_NODS);
  namespace ui = plat::ui;
  ui::DialogTemplate t;
  t.caption = "Select Source";
  t.cx = 180;
  t.cy = 110;
  t.controls = {
      {ui::ControlKind::kStatic, -1, "Sources:", 7, 7, 120, 8, 0},
      {ui::ControlKind::kListBox, kSourceList, "", 7, 18, 120, 85, 0},
      {ui::ControlKind::kButton, ui::kIdOk, "Select", 133, 18, 40, 14, ui::cf::kDefault},
      {ui::ControlKind::kButton, ui::kIdCancel, "Cancel", 133, 36, 40, 14, 0},
  };
  const SourceEntry* dflt = defaultSource();
  int chosen = -1;
  auto dialog = ui::Dialog::create(t, 0, [&](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit) {
      auto list = d.edit(kSourceList);
      for (size_t i = 0; i < s.sources.size(); ++i) {
        list->addItem(s.sources[i].identity.ProductName);
        if (&s.sources[i] == dflt)
          list->selection = int(i);
      }
      return true;
    }
    if (n.code == ui::Notify::kClicked && n.id == ui::kIdOk)
      chosen = d.control(kSourceList)->selection;
    if (n.code == ui::Notify::kDoubleClick && n.id == kSourceList) {
      chosen = d.control(kSourceList)->selection;
      d.end(ui::kIdOk);
      return true;
    }
    return false;
  });
  if (!dialog)
    return failWith(TWCC_LOWMEMORY);
  if (dialog->runModal() != ui::kIdOk || chosen < 0 || size_t(chosen) >= s.sources.size())
    return TWRC_CANCEL;
  *out = s.sources[size_t(chosen)].identity;
  s.defaultName = out->ProductName;
  return TWRC_SUCCESS;
}

TW_UINT16 openSource(TW_IDENTITY* app, TW_IDENTITY* wanted) {
  State& s = state();
  const SourceEntry* e = nullptr;
  if (wanted->ProductName[0] == 0) {
    e = defaultSource();
  } else {
    for (const SourceEntry& c : s.sources)
      if (sameName(c.identity.ProductName, wanted->ProductName))
        e = &c;
  }
  if (!e)
    return failWith(TWCC_NODS);
  for (const auto& [id, o] : s.open)
    if (o.appId == app->Id && sameName(o.identity.ProductName, e->identity.ProductName))
      return failWith(TWCC_SEQERROR);
  OpenSource o;
  o.module = plat::LoadLibrary(e->path.c_str());
  o.entry = o.module ? plat::procAddress<DSENTRYPROC>(o.module, "DS_Entry") : nullptr;
  if (!o.entry) {
    if (o.module)
      (void)plat::FreeLibrary(o.module);
    return failWith(TWCC_NODS);
  }
  o.identity = e->identity;
  o.identity.Id = s.nextId++;
  o.appId = app->Id;
  const TW_UINT16 rc = o.entry(app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &o.identity);
  if (rc != TWRC_SUCCESS) {
    (void)plat::FreeLibrary(o.module);
    return failWith(TWCC_OPERATIONERROR);
  }
  *wanted = o.identity;
  s.open.emplace(o.identity.Id, o);
  return TWRC_SUCCESS;
}

TW_UINT16 managerTriplet(TW_IDENTITY* app, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  State& s = state();
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    if (!data)
      return failWith(TWCC_BADVALUE);
    *static_cast<TW_STATUS*>(data) = TW_STATUS{s.condition, 0};
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_PARENT && msg == MSG_OPENDSM) {
    if (!data)
      return failWith(TWCC_BADVALUE);
    if (app->Id != 0 && s.apps.count(app->Id) && s.apps[app->Id].open)
      return failWith(TWCC_SEQERROR);
    app->Id = s.nextId++;
    s.apps[app->Id] = App{true, 0};
    s.sources = findSources(app);
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  auto it = s.apps.find(app->Id);
  if (it == s.apps.end() || !it->second.open)
    return failWith(TWCC_SEQERROR);
  App& a = it->second;
  if (dg == DG_CONTROL && dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
    for (const auto& [id, o] : s.open)
      if (o.appId == app->Id)
        return failWith(TWCC_SEQERROR);
    s.apps.erase(it);
    return TWRC_SUCCESS;
  }
  if (dg != DG_CONTROL || dat != DAT_IDENTITY)
    return failWith(TWCC_BADPROTOCOL);
  auto* id = static_cast<TW_IDENTITY*>(data);
  if (!id)
    return failWith(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETFIRST:
      a.cursor = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      if (a.cursor >= s.sources.size())
        return TWRC_ENDOFLIST;
      *id = s.sources[a.cursor++].identity;
      return TWRC_SUCCESS;
    case MSG_GETDEFAULT: {
      const SourceEntry* e = defaultSource();
      if (!e)
        return failWith(TWCC_NODS);
      *id = e->identity;
      return TWRC_SUCCESS;
    }
    case MSG_USERSELECT:
      return userSelect(id);
    case MSG_OPENDS:
      return openSource(app, id);
    case MSG_CLOSEDS: {
      auto o = s.open.find(id->Id);
      if (o == s.open.end() || o->second.appId != app->Id)
        return failWith(TWCC_BADDEST);
      OpenSource closing = o->second;
      const TW_UINT16 rc = closing.entry(app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &closing.identity);
      if (rc != TWRC_SUCCESS)
        return rc;
      s.open.erase(o);
      (void)plat::FreeLibrary(closing.module);
      return TWRC_SUCCESS;
    }
    default:
      return failWith(TWCC_BADPROTOCOL);
  }
}

// What a source answered, checked before the application reads it: a capability container that
// is no live handle, or holds fewer bytes than it claims, is freed and the get fails; a memory
// strip that claims more bytes than the buffer holds, or than its rows make, fails the
// transfer; a native bitmap whose header claims more than its handle holds is freed and fails.
bool answerIsSound(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16 rc) {
  if (dat == DAT_CAPABILITY && rc == TWRC_SUCCESS && msg != MSG_SET) {
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (readContainer(*cap))
      return true;
    DSM_MemFree(cap->hContainer);
    cap->hContainer = nullptr;
    return false;
  }
  if (dat == DAT_IMAGEMEMXFER && (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)) {
    const auto* x = static_cast<const TW_IMAGEMEMXFER*>(data);
    if (x->BytesWritten > x->Memory.Length)
      return false;
    return x->Compression != 0 || uint64_t(x->BytesPerRow) * x->Rows == x->BytesWritten;
  }
  if (dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE) {
    auto* handle = static_cast<TW_HANDLE*>(data);
    const TW_UINT32 size = DSM_MemSize(*handle);
    const auto* bytes = static_cast<const uint8_t*>(DSM_MemLock(*handle));
    const bool sound = bytes && parseDib(std::span<const uint8_t>(bytes, size)).has_value();
    DSM_MemUnlock(*handle);
    if (sound)
      return true;
    DSM_MemFree(*handle);
    *handle = nullptr;
    return false;
  }
  return true;
}

TW_UINT16 sourceTriplet(TW_IDENTITY* app, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_MEMREF data) {
  State& s = state();
  auto it = s.open.find(dest->Id);
  if (it == s.open.end() || it->second.appId != app->Id)
    return failWith(TWCC_BADDEST);
  OpenSource& o = it->second;
  // Every triplet but the file transfer's carries data.
  if (!data && !(dg == DG_IMAGE && dat == DAT_IMAGEFILEXFER))
    return failWith(TWCC_BADVALUE);
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET && o.refusal != TWCC_SUCCESS) {
    *static_cast<TW_STATUS*>(data) = TW_STATUS{o.refusal, 0};
    o.refusal = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  const TW_UINT16 rc = o.entry(app, dg, dat, msg, data);
  if (answerIsSound(dat, msg, data, rc))
    return rc;
  o.refusal = TWCC_OPERATIONERROR;
  return TWRC_FAILURE;
}

}  // namespace

extern "C" TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                               TW_MEMREF pData) {
  return plat::guardExport<TW_UINT16>(TWRC_FAILURE, [&]() -> TW_UINT16 {
    std::lock_guard g(state().lock);
    if (!pOrigin)
      return failWith(TWCC_BADPROTOCOL);
    return pDest ? sourceTriplet(pOrigin, pDest, DG, DAT, MSG, pData) : managerTriplet(pOrigin, DG, DAT, MSG, pData);
  });
}
