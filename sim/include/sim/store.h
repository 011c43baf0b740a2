// The device's store unit: memory partitions and the files of pages kept in device memory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace sim {

struct Page {
  uint16_t format = 0;
  uint16_t resolutionH = 0;
  uint16_t resolutionV = 0;
  uint16_t width = 0;
  uint16_t length = 0;
  std::vector<uint8_t> data;
  bool complete = true;  // a page still arriving is not complete
};

// File categories (block byte 3 of the file-id list command).
enum class FileCategory : uint8_t { Any = 0, Scan = 1, Send = 2, Received = 3 };

struct File {
  FileCategory category = FileCategory::Received;
  std::vector<Page> pages;
  bool fixed = true;         // no more pages will arrive
  bool locked = false;       // in use by the device; cannot be deleted
  uint16_t currentPage = 1;  // the page number an upload starts with
  uint16_t completePages() const {
    uint16_t n = 0;
    for (const auto& p : pages)
      n = static_cast<uint16_t>(n + (p.complete ? 1 : 0));
    return n;
  }
};

class Store {
 public:
  static constexpr uint32_t kDefaultPartitionSize = 4u * 1024 * 1024;

  // Memory partitions by number; a partition without a set size has the default size.
  std::map<uint8_t, uint32_t> partitionSizes;
  uint32_t partitionSize(uint8_t p) const {
    auto it = partitionSizes.find(p);
    return it == partitionSizes.end() ? kDefaultPartitionSize : it->second;
  }
  uint32_t partitionUsed(uint8_t p) const;

  std::map<uint16_t, File> files;
  // Adds a file under the next free id (from 1) and returns the id.
  uint16_t addFile(File f);
  File* file(uint16_t id) {
    auto it = files.find(id);
    return it == files.end() ? nullptr : &it->second;
  }

  // The page that the upload commands selected and how far it has been read.
  struct Upload {
    uint16_t fileId = 0;
    uint16_t page = 0;
    size_t offset = 0;
    bool active = false;
  } upload;

  // Attributes of the page the host announces before sending it.
  struct Incoming {
    uint8_t unitByte = 0;
    uint16_t fileId = 0;
    Page page;
    bool active = false;
  } incoming;
  uint16_t nextFileId = 1;
};

}  // namespace sim
