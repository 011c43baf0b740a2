// The store unit (60h): memory partitions, files and pages, and the upload and download of
// page data.
#include "sim/store.h"

#include <algorithm>

#include "plat/bytes.h"
#include "reply.h"
#include "units.h"

namespace sim {

uint32_t Store::partitionUsed(uint8_t p) const {
  // Partition 5 holds the pages of the files; the other partitions hold nothing here.
  if (p != 5)
    return 0;
  uint64_t used = 0;
  for (const auto& [id, f] : files)
    for (const auto& pg : f.pages)
      used += pg.data.size();
  // A page the fax unit sends goes out over the line as the host hands it over, so it holds no
  // room in the partition: kept there until its end, a page larger than the partition would
  // fill it and never free it.
  if ((incoming.unitByte & 0xE0) != nexa::unit::kFax)
    used += incoming.page.data.size();
  return static_cast<uint32_t>(std::min<uint64_t>(used, partitionSize(p)));
}

uint16_t Store::addFile(File f) {
  while (files.count(nextFileId) || nextFileId == 0)
    ++nextFileId;
  const uint16_t id = nextFileId++;
  files[id] = std::move(f);
  return id;
}

namespace {

Outcome notFound() { return Outcome::fail(sense::kAborted, sense::kNotFound); }
Outcome sequenceError() { return Outcome::fail(sense::kIllegal, sense::kSequence); }

// Page data of the upload that the upload-page command selected (D4h on the store unit).
Outcome storeImageData(Device& d, const Command& c) {
  namespace h = nexa::image_data_header;
  auto& st = d.store();
  const size_t asked = c.block.length() > h::kSize ? c.block.length() - h::kSize : 0;
  std::vector<uint8_t> r(h::kSize, 0);
  if (!st.upload.active)
    return sequenceError();
  File* f = st.file(st.upload.fileId);
  if (!f || st.upload.page == 0 || st.upload.page > f->pages.size()) {
    st.upload.active = false;
    return notFound();
  }
  const Page& pg = f->pages[st.upload.page - 1];
  const size_t n = std::min(asked, pg.data.size() - st.upload.offset);
  r.insert(r.end(), pg.data.begin() + st.upload.offset, pg.data.begin() + st.upload.offset + n);
  st.upload.offset += n;
  uint8_t flag = 0;
  if (st.upload.offset >= pg.data.size()) {
    flag |= 0x08;  // end of the page
    if (f->fixed && st.upload.page == f->pages.size())
      flag |= 0x10;  // end of the file
    st.upload.active = false;
  }
  r[h::kFlag] = flag;
  plat::storeBe16(r, h::kLength, static_cast<uint16_t>(n));
  return Outcome::ok(std::move(r));
}

}  // namespace

void registerStoreUnit(Device& d) {
  using nexa::Op;
  d.registerHandler(Op::SetMemoryPartition, 0, [](Device& dev, const Command& c) {
    dev.store().partitionSizes[param(c, 10)] = paramBe32(c, 12);
    return Outcome::ok();
  });
  d.registerHandler(Op::InquireMemoryCondition, 0, [](Device& dev, const Command& c) {
    namespace m = nexa::memory_condition_reply;
    auto r = fixedReply(replyLength(c));
    const uint8_t partition = c.block.bytes[3];
    uint32_t total, freeBytes;
    uint8_t state = 0;
    if (const Queue* q = dev.queues().find(partition); q && (c.block.unitByte() & 0xE0) == nexa::unit::kStore) {
      total = Queue::kCapacity;
      freeBytes = q->freeBytes();
      state = q->state;
    } else {
      total = dev.store().partitionSize(partition);
      freeBytes = total - dev.store().partitionUsed(partition);
    }
    plat::storeBe32(r, m::kTotal, total);
    plat::storeBe32(r, m::kFree, freeBytes);
    r[m::kStatus] = state;
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::DeleteFile, 0, [](Device& dev, const Command& c) {
    auto& st = dev.store();
    const uint16_t id = c.block.be16(3);
    File* f = st.file(id);
    if (!f)
      return notFound();
    if (f->locked)
      return Outcome::fail(sense::kNotReady, sense::kCannotDelete);
    st.files.erase(id);
    if (st.upload.fileId == id)
      st.upload = {};
    // A deleted received fax is no longer announced.
    auto& info = dev.fax().receiveInfo;
    if (info.fileId == id)
      info = {};
    return Outcome::ok();
  });
  d.registerHandler(Op::DeletePage, 0, [](Device& dev, const Command& c) {
    File* f = dev.store().file(c.block.be16(3));
    const uint16_t page = c.block.be16(5);
    if (!f || page == 0 || page > f->pages.size())
      return notFound();
    if (f->locked)
      return Outcome::fail(sense::kNotReady, sense::kCannotDelete);
    f->pages.erase(f->pages.begin() + (page - 1));
    return Outcome::ok();
  });
  d.registerHandler(Op::GetFileId, 0, [](Device& dev, const Command& c) {
    const auto category = static_cast<FileCategory>(c.block.bytes[3]);
    std::vector<std::vector<uint8_t>> entries;
    for (const auto& [id, f] : dev.store().files) {
      if (category != FileCategory::Any && f.category != category)
        continue;
      std::vector<uint8_t> e(4);
      plat::storeBe16(e, 0, id);
      plat::storeBe16(e, 2, static_cast<uint16_t>(f.pages.size()));
      entries.push_back(std::move(e));
    }
    return Outcome::ok(listReply(c, entries));
  });
  d.registerHandler(Op::GetFileInfo, 0, [](Device& dev, const Command& c) {
    namespace fi = nexa::file_info_reply;
    const File* f = dev.store().file(c.block.be16(3));
    if (!f)
      return notFound();
    auto r = fixedReply(replyLength(c));
    r[fi::kR0] = static_cast<uint8_t>(f->category);
    plat::storeBe16(r, fi::kR1, static_cast<uint16_t>(f->pages.size()));
    plat::storeBe16(r, fi::kFixedPages, f->completePages());
    plat::storeBe16(r, fi::kCurrentPage, f->currentPage);
    if (r.size() > fi::kFixedFileFlag + 1)
      r[fi::kFixedFileFlag] = f->fixed ? 1 : 0;
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::GetPageInfo, 0, [](Device& dev, const Command& c) {
    namespace pi = nexa::page_info_reply;
    const File* f = dev.store().file(c.block.be16(3));
    const uint16_t page = c.block.be16(5);
    if (!f || page == 0 || page > f->pages.size())
      return notFound();
    const Page& pg = f->pages[page - 1];
    auto r = fixedReply(replyLength(c));
    plat::storeBe16(r, pi::kFormat, pg.format);
    plat::storeBe16(r, pi::kResolutionH, pg.resolutionH);
    plat::storeBe16(r, pi::kResolutionV, pg.resolutionV);
    plat::storeBe16(r, pi::kWidth, pg.width);
    plat::storeBe16(r, pi::kLength, pg.length);
    plat::storeBe32(r, pi::kSize, static_cast<uint32_t>(pg.data.size()));
    return Outcome::ok(std::move(r));
  });
  d.registerHandler(Op::UploadPage, 0, [](Device& dev, const Command& c) {
    auto& st = dev.store();
    const uint16_t id = paramBe16(c, 10);
    const uint16_t page = paramBe16(c, 12);
    const File* f = st.file(id);
    if (!f || page == 0 || page > f->pages.size())
      return notFound();
    st.upload = {id, page, 0, true};
    return Outcome::ok();
  });
  d.registerHandler(Op::SpecifyUploadAttr, 0, [](Device&, const Command&) { return Outcome::ok(); });
  d.registerHandler(Op::DesignatePageAttr, 0, [](Device& dev, const Command& c) {
    auto& in = dev.store().incoming;
    in = {};
    in.unitByte = c.block.unitByte();
    in.fileId = c.block.form() == 1 ? c.block.be16(3) : 0;
    in.page.format = paramBe16(c, 10);
    in.page.resolutionH = paramBe16(c, 12);
    in.page.resolutionV = paramBe16(c, 14);
    in.page.width = paramBe16(c, 16);
    in.page.length = paramBe16(c, 18);
    in.page.complete = false;
    in.active = true;
    return Outcome::ok();
  });
  d.registerHandler(Op::TransferImageData, 0, [](Device& dev, const Command& c) {
    switch (c.block.unitByte() & 0xE0) {
      case nexa::unit::kPrinter:
        return printerImageData(dev, c);
      case nexa::unit::kFax:
        return faxImageData(dev, c);
      case nexa::unit::kStore: {
        auto& st = dev.store();
        if (!st.incoming.active)
          return sequenceError();
        if (c.data.size() > st.partitionSize(5) - st.partitionUsed(5))
          return Outcome::fail(sense::kAborted, sense::kNoMemory);
        st.incoming.page.data.insert(st.incoming.page.data.end(), c.data.begin(), c.data.end());
        if (c.block.bytes[6] & 0x08) {
          st.incoming.page.complete = true;
          File* f = st.file(st.incoming.fileId);
          if (!f) {
            File nf;
            nf.category = FileCategory::Send;
            nf.fixed = false;
            st.incoming.fileId = st.addFile(std::move(nf));
            f = st.file(st.incoming.fileId);
          }
          f->pages.push_back(std::move(st.incoming.page));
          if (c.block.bytes[6] & 0x10)
            f->fixed = true;
          st.incoming.active = false;
        }
        return Outcome::ok();
      }
      default:
        return invalidParameter();
    }
  });
  d.registerHandler(Op::RequestImageData, 0, [](Device& dev, const Command& c) {
    switch (c.block.unitByte() & 0xE0) {
      case nexa::unit::kScanner:
        return scannerImageData(dev, c);
      case nexa::unit::kStore:
        return storeImageData(dev, c);
      default:
        return invalidParameter();
    }
  });
  d.registerHandler(Op::Stop, 0, [](Device& dev, const Command& c) {
    switch (c.block.unitByte() & 0xE0) {
      case nexa::unit::kScanner:
        return scannerStop(dev, c);
      case nexa::unit::kFax:
        return faxStop(dev, c);
      default:
        return Outcome::ok();
    }
  });
}

}  // namespace sim
