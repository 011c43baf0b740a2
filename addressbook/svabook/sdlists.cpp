// The process's container-list instance and the 77- and 315-byte records of its two lists.
#include <algorithm>
#include <cstring>
#include <memory>

#include "browser.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"

namespace svabook {
namespace {

// One instance per process: the handle it reads through (not owned) and the top-level nodes.
struct SdInstance {
  UABHandle* handle = nullptr;
  ContainerList roots;
  bool hasList = false;
  // Every node handed out, by its reference (index + 1); valid while the instance lives.
  std::vector<const ContainerNode*> references;
};
std::unique_ptr<SdInstance>& instance() {
  static std::unique_ptr<SdInstance> s;
  return s;
}

Reader listReader(UABHandle* h) {
  return Reader(h->addressBook, state().core.freeProws,
                ReadRules{.batch = kListBatch, .contentsColumns = kListContentsColumns, .dropOnFailure = true});
}

void writeText(std::span<uint8_t> record, Field f, const std::string& text) {
  const size_t n = std::min(text.size(), f.width - 1);
  std::memcpy(record.data() + f.offset, text.data(), n);
}

uint32_t referenceOf(SdInstance& s, const ContainerNode* node) {
  for (size_t i = 0; i < s.references.size(); ++i)
    if (s.references[i] == node)
      return static_cast<uint32_t>(i + 1);
  s.references.push_back(node);
  return static_cast<uint32_t>(s.references.size());
}

struct Walked {
  const ContainerNode* node;
  uint32_t level, depth;
};

void walk(SdInstance& s, ContainerList& nodes, uint32_t depth, std::vector<Walked>& out) {
  for (auto& node : nodes) {
    out.push_back({node.get(), depth == 0 ? 1u : 2u, depth});
    if (!node->childrenRead && !node->id.empty()) {
      node->childrenRead = true;
      Reader r(s.handle->addressBook, state().core.freeProws, ReadRules{.batch = kListBatch});
      (void)r.containers(node->id, 2, false, node->children);  // sub-container reads stop silently
    }
    walk(s, node->children, depth + 1, out);
  }
}

int32_t createSdInstance(UABHandle* h) {
  if (!isValid(h))
    return instance() && instance()->hasList ? 1 : 0;
  auto made = std::make_unique<SdInstance>();
  made->handle = h;
  HRESULT st = listReader(h).containers({}, 1, false, made->roots);
  if (failed(st)) {
    h->lastResult = st;
    made->roots.clear();
  } else {
    made->hasList = true;
  }
  instance() = std::move(made);
  return instance()->hasList ? 1 : 0;
}

int32_t getContainerList(uint8_t** records, uint32_t* count) {
  SdInstance* s = instance().get();
  if (!s || !s->hasList || !count || !isValid(s->handle))
    return 0;
  std::vector<Walked> walked;
  walk(*s, s->roots, 0, walked);
  if (!records) {
    *count = static_cast<uint32_t>(walked.size());
    return 1;
  }
  if (*count != walked.size() || !*records)
    return 0;
  std::span<uint8_t> out(*records, walked.size() * contrec::kSize);
  for (size_t i = 0; i < walked.size(); ++i) {
    auto record = out.subspan(i * contrec::kSize, contrec::kSize);
    std::fill(record.begin(), record.end(), uint8_t{0});
    writeText(record, contrec::kName, walked[i].node->name);
    plat::storeLe32(record, contrec::kReference.offset, referenceOf(*s, walked[i].node));
    plat::storeLe32(record, contrec::kLevel.offset, walked[i].level);
    plat::storeLe32(record, contrec::kDepth.offset, walked[i].depth);
  }
  return 1;
}

int32_t getRecipList(uint32_t reference, uint8_t** records, uint32_t* count) {
  SdInstance* s = instance().get();
  if (!s || !reference || !count || !isValid(s->handle))
    return 0;
  // A reference this instance never handed out names nothing.
  if (reference > s->references.size())
    return 0;
  const ContainerNode* node = s->references[reference - 1];
  std::vector<Entry> entries;
  Reader r = listReader(s->handle);
  if (HRESULT st = r.containerRows(node->id, entries); failed(st)) {
    s->handle->lastResult = st;
    entries.clear();
  }
  std::vector<Entry> contents;
  if (HRESULT st = r.contents(node->id, false, contents); failed(st))
    s->handle->lastResult = st;
  for (auto& e : contents)
    entries.push_back(std::move(e));
  const size_t n = std::max<size_t>(entries.size(), 1);
  if (!records || !*records) {
    *count = static_cast<uint32_t>(n);
    return 1;
  }
  // The caller sized its buffer from a count-only call and passes that count back: a container
  // that grew in between fills the buffer and no more, and the count says how many were written.
  const size_t room = std::min<size_t>(n, *count);
  std::span<uint8_t> out(*records, room * sdrec::kSize);
  std::fill(out.begin(), out.end(), uint8_t{0});
  for (size_t i = 0; i < entries.size() && i < room; ++i) {
    auto record = out.subspan(i * sdrec::kSize, sdrec::kSize);
    const Entry& e = entries[i];
    plat::storeLe32(record, sdrec::kKind.offset, e.kind);
    // The second word carries the container's reference: the entries it names are gone when
    // the call returns, so nothing that could dangle is handed out.
    plat::storeLe32(record, sdrec::kSecond.offset, reference);
    writeText(record, sdrec::kName, e.name);
    if (e.kind == kKindMailUser) {
      writeText(record, sdrec::kBusinessFax, e.mail.businessFax);
      writeText(record, sdrec::kHomeFax, e.mail.homeFax);
    }
  }
  *count = static_cast<uint32_t>(room);
  return 1;
}

}  // namespace
}  // namespace svabook

using namespace svabook;

extern "C" {

int32_t CreateSDInstance(UABHandle* handle) {
  return plat::guardExport<int32_t>(0, [&] { return createSdInstance(handle); });
}

void DestroySDInstance() {
  plat::guardExportVoid([] { instance().reset(); });
}

int32_t GetABContainerList(uint8_t** records, uint32_t* count) {
  return plat::guardExport<int32_t>(0, [&] { return getContainerList(records, count); });
}

int32_t GetABRecipList(uint32_t containerReference, uint8_t** records, uint32_t* count) {
  return plat::guardExport<int32_t>(0, [&] { return getRecipList(containerReference, records, count); });
}

}  // extern "C"
