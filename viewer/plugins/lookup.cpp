// Which plug-in takes an image, a format tag or an extension; the file-dialog filters and the
// status texts.
#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "viewer/plugin_manager.h"

namespace viewer {

namespace ui = plat::ui;

namespace {

// The text after the last dot of the name, without the dot; nullopt when there is no dot.
std::optional<std::string_view> extensionOf(const char* name) {
  // A source without a name is treated like one without a dot, so the decoder search then skips
  // its extension pass.
  if (!name)
    return std::nullopt;
  std::string_view s = name;
  const size_t dot = s.find_last_of('.');
  if (dot == std::string_view::npos)
    return std::nullopt;
  // "photo.tar.gz" gives "gz". A name that ends in its dot gives an empty view, which is not the
  // same as nullopt.
  return s.substr(dot + 1);
}

// Every extension of a NUL-separated list, in order.
std::vector<std::string_view> extensions(const char* list) {
  // The views point into the list itself, so they are good only while the format record that owns
  // it lives.
  std::vector<std::string_view> out;
  // The empty string ends the walk. With "jpg\0jpeg\0\0" p moves on by 4, then by 5, and stops at
  // the last NUL. A null list gives no entries.
  for (const char* p = list; p && *p; p += std::strlen(p) + 1)
    out.emplace_back(p);
  return out;
}

bool listsExtension(const PlugInDecoderFormat& f, std::string_view ext) {
  for (std::string_view e : extensions(f.extensions))
    if (plat::equalNoCase(e, ext))
      return true;
  return false;
}

// Both conditions matter: calls to a disabled module only answer its disabled code, and one
// without information has no formats to search.
bool usable(const PlugInModule* m) { return m->enabled() && m->described(); }

template <class Format>
void sortByShortName(std::vector<const Format*>& formats) {
  // Only pointers are sorted; the records stay in their modules. Formats with equal short names
  // come out in no fixed order.
  if (formats.size() >= 2)
    std::sort(formats.begin(), formats.end(),
              [](const Format* a, const Format* b) { return plat::compareNoCase(a->shortName, b->shortName) < 0; });
}

// The first module (of type Module) that `accept` takes with a format that `match` takes, once
// `claim` has agreed to it, and that format's index in formatIndex when asked for; null when none.
// A module that `claim` refuses is passed over.
template <class Module, class Accept, class Match, class Claim>
Module* firstWithFormat(std::span<PlugInModule* const> modules, int32_t* formatIndex, Accept&& accept, Match&& match,
                        Claim&& claim) {
  for (PlugInModule* pm : modules) {
    auto* m = static_cast<Module*>(pm);
    if (!accept(m))
      continue;
    const auto formats = m->formats();
    for (size_t i = 0; i < formats.size(); ++i) {
      if (!match(formats[i]))
        continue;
      if (!claim(m))
        break;
      if (formatIndex)
        *formatIndex = int32_t(i);
      return m;
    }
  }
  return nullptr;
}

bool anyModule(const PlugInModule*) { return true; }

// The formats of the usable modules (of type Module), by short name.
template <class Module>
auto usableFormatsByShortName(std::span<PlugInModule* const> modules) {
  std::vector<const typename decltype(std::declval<Module&>().formats())::element_type*> formats;
  for (PlugInModule* pm : modules) {
    auto* m = static_cast<Module*>(pm);
    if (usable(m))
      for (const auto& f : m->formats())
        formats.push_back(&f);
  }
  sortByShortName(formats);
  return formats;
}

// A pattern "*.a;*.b;" as the filter list takes it: its last ";" turned into the NUL that ends
// it, or a lone NUL for none.
void endPattern(std::string& pattern) {
  if (!pattern.empty())
    pattern.back() = '\0';
  else
    pattern += '\0';
}

}  // namespace

// Tries decoders in three passes: the caller's choice, those that list the file's extension, then
// the remaining ones that are already loaded. The returned module is the one that opened the
// image, so the handle must go back to that module's CloseImage.
IdpModule* PlugInManager::OpenImageWithDecoder(const PlugInImageSource* source, IdpModule* first, void** handle) {
  if (handle)
    *handle = nullptr;
  if (!source)
    return nullptr;
  const auto ext = extensionOf(source->name);
  std::vector<IdpModule*> candidates;
  auto tryFrom = [&](size_t from) -> IdpModule* {
    for (size_t i = from; i < candidates.size(); ++i) {
      void* h = nullptr;
      // Any non-zero answer moves on to the next candidate. That includes the disabled code the
      // guarded call returns for a plug-in that faulted or did not load.
      if (candidates[i]->OpenImage(source, &h) != 0)
        continue;
      if (handle)
        *handle = h;
      else
        (void)candidates[i]->CloseImage(h);  // only the question whether it opens was asked
      return candidates[i];
    }
    return nullptr;
  };
  if (first) {
    candidates.push_back(first);
    if (IdpModule* m = tryFrom(0))
      return m;
  }
  const auto& decoders = modules(PlugInFamily::Idp);
  if (ext) {
    // Candidates stay in the list after they fail. This mark makes tryFrom start at the ones the
    // extension pass adds.
    const size_t from = candidates.size();
    for (PlugInModule* pm : decoders) {
      auto* m = static_cast<IdpModule*>(pm);
      if (!usable(m))
        continue;
      for (const auto& f : m->formats())
        if (listsExtension(f, *ext)) {
          candidates.push_back(m);
          // One matching format is enough; going on would queue the same module once for each
          // further match.
          break;
        }
    }
    if (IdpModule* m = tryFrom(from))
      return m;
  }
  const size_t from = candidates.size();
  for (PlugInModule* pm : decoders) {
    auto* m = static_cast<IdpModule*>(pm);
    // Load fills the entry table, so this test passes over decoders known only from the cache
    // instead of loading each one for a guess. The search in candidates keeps out those already
    // tried.
    if (m->enabled() && m->HasRequiredEntries() &&
        std::find(candidates.begin(), candidates.end(), m) == candidates.end())
      candidates.push_back(m);
  }
  return tryFrom(from);
}

IdpModule* PlugInManager::FindDecoderByTag(PlugInFormatTag tag, int32_t* formatIndex) {
  return firstWithFormat<IdpModule>(
      modules(PlugInFamily::Idp), formatIndex, usable, [&](const PlugInDecoderFormat& f) { return f.tag == tag; },
      anyModule);
}

IdpModule* PlugInManager::FindDecoderByExtension(const char* extension, int32_t* formatIndex) {
  if (formatIndex)
    *formatIndex = -1;
  if (!extension)
    return nullptr;
  return firstWithFormat<IdpModule>(
      modules(PlugInFamily::Idp), formatIndex, usable,
      [&](const PlugInDecoderFormat& f) { return listsExtension(f, extension); }, anyModule);
}

bool PlugInManager::IsDecodableExtension(const char* extension) {
  return FindDecoderByExtension(extension, nullptr) != nullptr;
}

bool PlugInManager::GetFormatName(std::string& buffer, PlugInFormatTag tag, bool longName) {
  int32_t index = -1;
  IdpModule* m = FindDecoderByTag(tag, &index);
  if (!m)
    return false;
  // The index was found in this same module's formats, so it is in range here.
  const PlugInDecoderFormat& f = m->formats()[size_t(index)];
  buffer = longName ? f.name : f.shortName;
  return true;
}

// An encoder is taken once its library loads; a disabled encoder whose library is loaded still
// passes (Load answers at once), its calls then answering disabled.
static bool loads(IepModule* m) { return m->Load() == load_result::kOk; }

IepModule* PlugInManager::FindEncoderByTag(PlugInFormatTag tag, int32_t* formatIndex) {
  return firstWithFormat<IepModule>(
      modules(PlugInFamily::Iep), formatIndex, usable, [&](const PlugInEncoderFormat& f) { return f.tag == tag; },
      loads);
}

IepModule* PlugInManager::FindEncoderByExtension(const char* extension, int32_t* formatIndex) {
  if (!extension)
    return nullptr;
  return firstWithFormat<IepModule>(
      modules(PlugInFamily::Iep), formatIndex, [](const PlugInModule* m) { return m->described(); },
      [&](const PlugInEncoderFormat& f) { return plat::equalNoCase(f.extension, extension); }, loads);
}

bool PlugInManager::IsArchiveFile(const char* path) {
  const auto ext = extensionOf(path);
  if (!ext)
    return false;
  for (PlugInModule* m : modules(PlugInFamily::Amp)) {
    if (!usable(m))
      continue;
    // Archive plug-ins share the decoder format table with image decoders. Only the name is
    // judged; the file is not opened.
    for (const auto& f : m->info()->decoderFormats)
      if (listsExtension(f, *ext))
        return true;
  }
  return false;
}

size_t PlugInManager::BuildOpenFilter(const char* resources, std::string& out, bool perFormat) {
  const auto formats = usableFormatsByShortName<IdpModule>(modules(PlugInFamily::Idp));
  const size_t start = out.size();
  // The pattern of extensions "*.a;*.b" with its last ";" replaced by `last`.
  auto pattern = [&](const PlugInDecoderFormat& f, std::string& to) {
    for (std::string_view e : extensions(f.extensions)) {
      to += "*.";
      to += e;
      to += ';';
    }
  };
  if (!perFormat) {
    std::string title = ui::loadString(resources ? resources : "", IDS_ALL_IMAGE_FILES).value_or("");
    if (title.size() > 80)
      title.resize(80);
    out += title;
    out += '\0';
    std::string all;
    for (const auto* f : formats)
      pattern(*f, all);
    endPattern(all);
    out += all;
    return out.size() - start;
  }
  for (const auto* f : formats) {
    std::string p;
    pattern(*f, p);
    out += plat::toUpperAscii(f->shortName);
    out += ' ';
    out += f->name;
    out += " (";
    if (!p.empty()) {
      out.append(p, 0, p.size() - 1);
      out += ')';
    }
    out += '\0';
    endPattern(p);
    out += p;
  }
  return out.size() - start;
}

int32_t PlugInManager::BuildSaveFilter(const char* /*resources*/, std::string& out, PlugInFormatTag tag) {
  out.clear();
  const auto formats = usableFormatsByShortName<IepModule>(modules(PlugInFamily::Iep));
  int32_t index = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    const auto* f = formats[i];
    out += f->shortName;
    out += " - ";
    out += f->name;
    out += '\0';
    out += "*.";
    out += f->extension;
    out += '\0';
    if (f->tag == tag)
      index = int32_t(i);
  }
  out += '\0';
  out += '\0';
  return index;
}

int32_t PlugInManager::GetStatusText(const char* resources, IdpModule* module, int32_t status, std::string& out) {
  // Codes in the plug-in's own range are put to the plug-in first. If it has no text, the search
  // falls through to the general texts.
  if (status <= PLUGIN_ERR_PLUGIN_SPECIFIC && module) {
    char buffer[256] = {};
    if (module->GetError(status, buffer, int32_t(sizeof buffer)) == 0) {
      // strnlen keeps the copy inside the buffer even when the plug-in fills it without a NUL.
      out.assign(buffer, strnlen(buffer, sizeof buffer));
      return 0;
    }
  }
  // The default is the internal error text, for codes that fit no case below. Codes -1 to -10 map
  // to the texts after the first: -6 gives IDS_PLUGIN_STATUS_FIRST + 6, the unrecognised format.
  int id = IDS_PLUGIN_STATUS_FIRST + 1;
  if (status == 0)
    id = IDS_PLUGIN_STATUS_FIRST;
  else if (status <= -1 && status >= -10)
    id = IDS_PLUGIN_STATUS_FIRST - status;
  else if (status == PLUGIN_ERR_CANCELLED)
    id = IDS_PLUGIN_CANCELLED;
  auto text = ui::loadString(resources ? resources : "", id);
  if (!text)
    return -1;
  out = *text;
  return 0;
}

}  // namespace viewer
