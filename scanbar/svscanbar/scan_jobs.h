// The scan jobs (one per scan, a TwainLink each) and what they hand the pages to: the image
// output writer (BMP by rename, TIFF appended through the page-job library, JPEG through a
// temporary page job), the e-mail attachment list sent through Simple MAPI, the document
// database's scans folder, and the destination programs' command lines.
//
// The database's document record given to SVDBCreateObject (1,228 bytes, little-endian, all
// other bytes 0):
//
// | offset | size | field                                                        |
// |--------|------|--------------------------------------------------------------|
// | 0      | 24   | key name of the device of the scan source (may be empty)     |
// | 24     | 2    | object type 513 (document)                                   |
// | 26     | 128  | name: empty, the database names it after the stored file     |
// | 154    | 260  | full path of the image file to store                         |
// | 674    | 4    | page count 1                                                 |
// | 678    | 4    | size of the file in bytes                                    |
// | 1218   | 2    | origin 16 (scan)                                             |
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/simple_mapi.h"
#include "scan_twain.h"
#include "settings.h"

namespace scanbar {

// Error codes of the jobs.
namespace joberr {
inline constexpr uint32_t kNoMemory = 8001, kNoPageFile = 8002, kBitDepth = 8004, kNotBitmap = 8010, kUnreadable = 8013,
                          kCannotName = 8014, kCannotStretch = 8091, kCannotStart = 8092, kPrintFailed = 8200,
                          kPrintDocument = 8201, kConvertFailed = 8210, kConvertMemory = 8211, kConvertDisk = 8212;
}

// Windows or host path of this machine as a machine path.
std::filesystem::path machinePath(const std::string& path);
bool fileExists(const std::string& path);
// An existing file opens for reading and writing; else a new one can be made (and is removed).
bool fileUsable(const std::string& path);
// A new temporary name ("<temp><prefix>XXXX.TMP", the empty file removed again); empty on failure.
std::string newTempName(const std::string& prefix);
// The file-name part of a path (after its last separator).
std::string namePart(const std::string& path);

// --- Image output writer ---

class ImageOutputWriter {
 public:
  static constexpr uint32_t kBmp = 1, kJpeg = 2, kTiff = 4;
  static bool validType(uint32_t type) { return (type & 7) != 0; }

  ImageOutputWriter();
  virtual ~ImageOutputWriter();
  ImageOutputWriter(const ImageOutputWriter&) = delete;
  ImageOutputWriter& operator=(const ImageOutputWriter&) = delete;

  bool SetInput(const std::string& path, uint32_t type);
  bool SetOutput(const std::string& path, uint32_t type);
  virtual uint32_t Run(uint32_t type);
  virtual uint32_t Prepare(uint32_t type);
  virtual uint32_t Convert();
  virtual uint32_t Finish();
  const std::string& output() const { return m_output; }

 private:
  uint32_t bind();
  uint32_t makeTempJob();
  uint32_t convertJpeg();

  std::string m_input, m_output, m_temp;
  uint32_t m_inputType = 0, m_outputType = 0;
  bool m_prepared = false, m_converted = false;
  plat::HMODULE m_library = nullptr;
  struct Entries;
  std::unique_ptr<Entries> m_fn;
};

// --- Mail attachment list ---

class MailAttachmentList {
 public:
  static constexpr size_t kMaxFiles = 100;
  MailAttachmentList() = default;
  ~MailAttachmentList() { Clear(); }
  MailAttachmentList(const MailAttachmentList&) = delete;
  MailAttachmentList& operator=(const MailAttachmentList&) = delete;

  bool Add(const std::string& path);
  bool Contains(const std::string& path, bool fromEnd = false) const;
  bool Remove(size_t index);
  bool RemoveLast() { return m_count != 0 && Remove(m_count - 1); }
  void Clear();
  size_t count() const { return m_count; }
  std::string path(size_t index) const { return index < m_count ? m_paths[index] : std::string(); }
  // Simple MAPI with a dialog over the owner; the files are deleted afterwards.
  bool Send(plat::HWND owner);
  static bool MailSystemPresent();

 private:
  std::array<std::string, kMaxFiles> m_paths;
  size_t m_count = 0;
};

// --- The document database's scans folder ---

struct DocumentRecord {
  static constexpr size_t kSize = 1228;
  std::string deviceKey, path;
  uint32_t fileSize = 0;
  std::array<uint8_t, kSize> bytes() const;
};

class ScanDatabase {
 public:
  ~ScanDatabase();
  bool Bind();
  // The folder's id (0 when none), or the error.
  uint32_t FindScansFolder(uint32_t* id);
  // A name the folder has no child of, with its number; nothing after 10,000 tries.
  std::optional<std::pair<std::string, uint32_t>> FreeName(uint32_t folder, const std::string& name, uint32_t number);
  uint32_t CreateDocument(uint32_t folder, const std::string& path, const std::string& deviceKey);
  uint32_t Initialize();
  void Shutdown();

 private:
  plat::HMODULE m_library = nullptr;
  uint32_t (*m_init)() = nullptr;
  uint32_t (*m_shutdown)() = nullptr;
  uint32_t (*m_wellKnown)(uint32_t, uint32_t, uint32_t*) = nullptr;
  uint32_t (*m_create)(uint16_t, uint32_t, uint32_t*, const void*) = nullptr;
  uint32_t (*m_checkName)(uint32_t, const char*, uint32_t*) = nullptr;
};

// --- Scan jobs ---

// What the jobs ask of the program around them.
struct JobContext {
  const ToolbarSettings* settings = nullptr;
  std::function<void(int id)> warn;                // a message box over the job's parent
  std::function<bool(int id, bool okCancel)> ask;  // a question; true for OK / Yes
  std::function<bool(const DestinationBlock&)> presetDriver;
};

class ScanJob : public TwainLink {
 public:
  enum Kind : uint32_t { kFax = 1, kEmail = 2, kSave = 4, kCustom = 5, kText = 6, kPhoto = 7 };

  ScanJob(plat::HWND parent, Kind kind, DestinationBlock& block, bool firstPage, JobContext context);
  ~ScanJob() override;

  Kind kind() const { return m_kind; }
  uint32_t pagesDone() const { return m_pagesDone; }
  const std::vector<std::string>& pageFiles() const { return m_pageFiles; }
  bool onePageOnly() const override;
  // The command line of a program start, or nothing when too long.
  static std::optional<std::string> commandLine(const std::string& program, const std::string& arguments,
                                                const std::vector<std::string>& files);

 protected:
  uint32_t Negotiate() override;
  uint32_t PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes) override;
  uint32_t PageEnd(bool cancelled) override;
  uint32_t PrepareNextFile() override;

  uint32_t NegotiateSource(int16_t count, uint16_t pixelType, uint32_t xRes, uint32_t yRes, double width,
                           double height);
  uint32_t NamePageFile();
  uint32_t SetTransferFile();
  void PageAccepted();
  void PageRejected();
  uint32_t CommonPageEnd(bool cancelled);
  uint32_t Convert();
  uint32_t StartProgram();
  void SendProgress();
  virtual std::string progressName() const;

  Kind m_kind;
  DestinationBlock& m_block;
  JobContext m_ctx;
  uint32_t m_format = 0;  // 0 BMP, 1 JPEG, 2 TIFF
  int32_t m_width = 0, m_length = 0;
  int m_bits = 0, m_xRes = 0, m_yRes = 0;
  bool m_firstPage = false, m_programPending = false, m_pageOpen = false;
  uint32_t m_pagesDone = 0, m_number = 0;
  std::vector<std::string> m_pageFiles;
  std::string m_transfer;
  std::unique_ptr<ImageOutputWriter> m_writer;
};

class SaveScanJob : public ScanJob {
 public:
  SaveScanJob(plat::HWND parent, DestinationBlock& block, bool firstPage, JobContext context);

 protected:
  uint32_t PrepareNextFile() override;
  uint32_t PageEnd(bool cancelled) override;
  uint32_t TransferEnded() override;
  std::string progressName() const override;

 private:
  bool toDatabase() const { return m_block.text(block::kFolder, block::kTextSize).empty(); }
  uint32_t Store(const std::string& path);
  ScanDatabase m_db;
};

class ProgramScanJob : public ScanJob {
 public:
  ProgramScanJob(plat::HWND parent, Kind kind, DestinationBlock& block, JobContext context);

 protected:
  uint32_t PageEnd(bool cancelled) override;
  uint32_t TransferEnded() override;
};

class EMailScanJob : public ScanJob {
 public:
  EMailScanJob(plat::HWND parent, DestinationBlock& block, bool firstPage, MailAttachmentList* list,
               JobContext context);

 protected:
  uint32_t PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes) override;
  uint32_t PageEnd(bool cancelled) override;
  uint32_t TransferEnded() override;

 private:
  MailAttachmentList* m_list;
};

}  // namespace scanbar
