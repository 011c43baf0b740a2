// The print API object of one port: the device it prints to, the job on it and the questions
// to the user while the device needs paper, a closed cover or ink.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "plat/window.h"
#include "svclient.h"

namespace svoutput {

inline constexpr uint16_t kTraceModule = 0x0200;  // SVBASE_TRACE_SVOUTPUT

// svclient's device attributes that the print object reads.
inline constexpr uint16_t kAttrInkState = 5;      // 0 no cartridge, 1 ink empty, 2 ready
inline constexpr uint16_t kAttrModel = 600;       // only the read's success counts
inline constexpr uint16_t kAttrDeviceType = 601;  // 0: no device
inline constexpr uint16_t kAttrPaper = 602;       // 0 none, 1 ready, 2 feeder empty, 3 failed
inline constexpr uint16_t kAttrCover = 603;       // 2: open
inline constexpr uint8_t kValueU32 = 3;

inline constexpr uint32_t kInkNoCartridge = 0, kInkEmpty = 1, kInkReady = 2;
inline constexpr uint32_t kPaperNone = 0, kPaperReady = 1, kPaperFeederEmpty = 2, kPaperFailed = 3;
inline constexpr uint32_t kCoverOpen = 2;

// The job states of svclient's job status words.
inline constexpr uint16_t kMjobPending = 1, kMjobComplete = 2, kMjobFailure = 3;

// svclient's pieces of job data.
inline constexpr uint32_t kPieceSize = 32768;

// What a question to the user is about; also what the status thread watches.
enum class Condition : uint8_t { kPaper = 1, kCover = 2, kInk = 3 };

// The SvOutputError of a svclient result.
uint32_t errorOf(uint32_t svclientResult);
// The reason shown for a device job error, and the text of a reason.
uint32_t reasonOf(uint32_t jobError);
std::string reasonText(uint32_t reason);

// The device name ("MDL") of the device key whose "PrinterDriver" is the printer's driver;
// empty when the printer or such a key is missing.
std::string deviceNameOf(const std::string& printerName);

// Whether the device server's liveness mailslot takes a message.
bool serverAlive();

class SvOutputDevice {
 public:
  SvOutputDevice(std::string portName, std::string printerName);
  ~SvOutputDevice();
  SvOutputDevice(const SvOutputDevice&) = delete;
  SvOutputDevice& operator=(const SvOutputDevice&) = delete;

  // The operations return the call's result (1 or 0); error() is the SvOutputError.
  uint32_t OpenDev();
  uint32_t CloseDev();
  uint32_t StartJob();
  uint32_t EndJob();
  // Null data with a length is refused (error 5) before anything is done.
  uint32_t DataWrite(const uint8_t* data, uint32_t length, uint32_t* written);
  uint32_t DataRead(uint32_t* read);
  uint32_t JobAbort();
  uint32_t JobStatus(uint32_t* status);

  uint32_t error() const { return m_error; }
  const std::string& portName() const { return m_portName; }
  const std::string& printerName() const { return m_printerName; }

 private:
  uint32_t result() const { return m_error == 0 ? 1 : 0; }
  uint32_t readAttribute(uint16_t id, uint32_t* value);
  // readAttribute for a state the job waits on: false, with the result and its error kept, when
  // the attribute cannot be read.
  bool readState(uint16_t id, uint32_t* value);
  // The checks of the device and the job at the first and every 18th write, at JobStatus and
  // after a failed piece.
  void updateJobState();
  // False when the check ends in an abort of the job.
  bool checkInk();
  bool checkPaper();
  bool checkCover();
  void checkJob();

  // The user's answer (true: OK) to the question of the condition: a dialog here, which the
  // status thread closes once the condition has ended, or a message sent to the user's session.
  bool ask(Condition condition);
  bool askHere(Condition condition);
  void statusThread(Condition condition, plat::HWND dialog);
  bool conditionPersists(Condition condition);

  std::string m_portName;
  std::string m_printerName;
  SVSIF_HANDLE m_handle = nullptr;
  uint32_t m_model = 0;
  uint32_t m_deviceType = 0;
  bool m_jobStarted = false;
  bool m_opened = false;
  bool m_aborted = false;
  uint32_t m_inkState = 0;
  uint32_t m_paperStatus = 0;
  uint32_t m_coverState = 0;
  uint32_t m_cassette = 0;
  uint32_t m_jobStatus = 0;
  uint32_t m_error = 0;
  uint32_t m_lastResult = 0;
  uint16_t m_writeCounter = 0;

  // The status thread of the question being asked.
  std::thread m_statusThread;
  std::mutex m_statusLock;
  std::condition_variable m_statusWake;
  bool m_statusStop = false;
  bool m_statusDone = false;
};

// The job-failed message with the reason's text: a message box here, or sent to the user's
// session where this process has no desktop the user sees.
void showJobFailed(uint32_t reason);

}  // namespace svoutput
