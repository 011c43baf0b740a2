// The table-database reader shared by the halftoning and colour libraries: file, directory and
// item access, the print-mode record search and its unpacking into ModeSettings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plat/files.h"
#include "printmode_settings.h"

namespace tabledb {

// Status codes of both printer libraries.
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNoMemory = -108;
inline constexpr int16_t kBadParameter = -128;
inline constexpr int16_t kFileError = -138;

// Directory slots: the kind number is also the file offset of its directory pointer.
inline constexpr uint32_t kSlotModes = 8;      // "DLDB"
inline constexpr uint32_t kSlotColour = 16;    // "DLWC"
inline constexpr uint32_t kSlotHalftone = 20;  // "DLHT"

inline constexpr size_t kFileNameField = 32;
inline constexpr size_t kPathBuffer = 288;

// Zero-filled block of memory; allocation failure is reported, never thrown.
class Block {
 public:
  Block() = default;
  // Replaces the contents by n zero bytes; false when memory is exhausted.
  bool allocate(size_t n);
  void reset() {
    m_bytes.clear();
    m_bytes.shrink_to_fit();
  }
  bool empty() const { return m_bytes.empty(); }
  size_t size() const { return m_bytes.size(); }
  uint8_t* data() { return m_bytes.data(); }
  const uint8_t* data() const { return m_bytes.data(); }
  std::span<uint8_t> span() { return m_bytes; }
  std::span<const uint8_t> span() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

// An open table-database file; closes itself.
struct TableFile {
  char fileName[kFileNameField] = {};
  const char* directory = nullptr;  // a Windows path (or a host path) of the folder
  plat::files::File file;
  uint64_t fileSize = 0;

  TableFile() = default;
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;
};

struct TableRequest {
  char tag[32] = {};
  uint16_t number = 0;
  uint32_t slot = 0;
  uint32_t reserved = 0;
  uint32_t swapWidth = 1;
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  Block block;
};

// Sets the file name of a TableFile; false (nothing set) when it does not fit in 31 characters.
bool setFileName(TableFile& file, const char* name, size_t maxLength);
// Directory text + "\" + file name, or the file name alone; empty when longer than the buffer.
std::string buildPath(const char* directory, const char* fileName);

// Opens the file (mode 0 for reading, 1 for reading and writing) where the machine puts its
// path; kFileError when it is missing, not a file, or the mode is another.
int16_t openTable(TableFile& file, int mode);
void closeTable(TableFile& file);
// Item size, or kFileError / kNoMemory.
int32_t locateItem(TableFile& file, const TableRequest& request);
int16_t readItem(TableFile& file, TableRequest& request);
void freeItem(TableRequest& request);

// Reads one item of a slot from the settings' table file in one go (open, read, close).
int16_t readItemOf(const PrintModeSettings& settings, uint32_t slot, const char* tag, uint16_t number,
                   TableRequest& request);

enum class ModeLayout { Short, Long };

struct PlaneEntry {
  uint32_t methodOptions = 0;
  uint32_t levelCount = 0;
  uint32_t outputBits = 0;
  uint32_t tableNumber = 0;
  uint32_t methodCode = 0;
  uint32_t matrixVariant = 0;
  uint32_t reserved[10] = {};
};

// The unpacked mode record. Both layouts of the record are held in one structure; the fields a
// layout does not carry stay zero.
struct ModeSettings {
  ModeLayout layout = ModeLayout::Short;
  int32_t C[10] = {};
  int32_t P = 0, Q = 0;
  int32_t R[3] = {};
  int32_t G[4] = {};
  uint32_t S[2] = {};
  uint8_t H[128] = {};
  uint8_t D[24] = {};
  uint8_t E[24] = {};
  uint8_t F[4] = {};
  uint32_t extra = 0;
  uint32_t tableNumber = 0;
  uint32_t planeCount = 0;
  PlaneEntry planes[8];
  char tableFileName[320] = {};
};

inline constexpr size_t kFormat0Body = 160;
inline constexpr size_t kFormat1Body = 292;
inline constexpr size_t kFormat2Body = 276;

// The search key of a record for key kind 0 or 1.
uint32_t modeKey(int keyKind, const PrintModeSettings& settings);
// Unpacks one record body (the bytes after the key) of a format; kFileError for a short body
// or an unknown format.
int16_t unpackModeRecord(uint32_t format, uint32_t extra, std::span<const uint8_t> body,
                         const PrintModeSettings& settings, ModeSettings& out);
// Format code (0 to 65535) of the settings' mode record, or a negative status.
int32_t readModeFormat(const PrintModeSettings& settings);
int16_t readModeSettings(const PrintModeSettings& settings, ModeSettings& out);
// The libraries' sequence: format, mapping to a layout (unknown: kBadParameter), then the record.
int16_t readMode(const PrintModeSettings& settings, ModeSettings& out);

}  // namespace tabledb
