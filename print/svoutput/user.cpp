// What the user sees: the job-failed message and the questions for paper, a closed cover or
// ink, with the status thread that closes a question once the device is ready again. A process
// without a desktop the user sees (the spooler's service, a remote session) never shows them
// itself: they go to the session of the terminal server's active user, or, with nobody there,
// are answered as the user who is not there would (Cancel for a question, OK for the message)
// and traced.
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "device.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/wtsapi.h"
#include "svbase_trace.h"

namespace svoutput {

namespace {

namespace ui = plat::ui;

// Turns a failure code or a device condition into a text, shows it, and reduces the answer to go
// on or cancel. One string and dialog table, registered on first use, feeds both ways of showing
// it: a box or dialog of this process, or a message sent through the terminal-services library. A
// question in a dialog of this process runs beside a thread that polls the device. The two share
// the stop and done flags under m_statusLock, and askHere joins the thread before it returns.
constexpr const char* kComponent = "svoutput";
// Time between two device reads. The wait is on m_statusWake, so a stop request ends it early.
constexpr uint32_t kStatusPollMs = 1000;
// Bounds only the wait for m_statusDone; the join that follows has no limit.
constexpr uint32_t kStatusStopWaitMs = 10000;
// Pause after a dialog of this process has closed, whether by OK or Cancel, before askHere
// returns. Questions sent to another session don't have it.
constexpr uint32_t kAfterQuestionMs = 3000;
// OK is the sole button. The same style serves the local box and the message sent to a session.
constexpr uint32_t kFailedStyle = plat::mb::kOk | plat::mb::kIconHand | plat::mb::kTopmost | plat::mb::kSetForeground;
// Cancel is the default button: a question nobody answers must not count as "the device is ready".
constexpr uint32_t kQuestionStyle = plat::mb::kOkCancel | plat::mb::kIconAsterisk | plat::mb::kDefButton2 |
                                    plat::mb::kTopmost | plat::mb::kSetForeground;

// String ids.
enum : int {
  // The ids are only keys into the table built by resources(), so gaps do no harm, but an id
  // without an entry there makes text() return an empty string.
  kStrInkEmpty = 1,
  kStrInkCaption = 2,
  kStrPaperCaption = 13,
  kStrPaperQuestion = 14,
  kStrBusy = 16,
  kStrGeneralFault = 25,
  kStrNoMemory = 26,
  kStrNoResources = 27,
  kStrInvalidParameter = 28,
  kStrInvalidFunction = 29,
  kStrConflictingSettings = 30,
  kStrJobAborted = 31,
  kStrDeviceError = 32,
  kStrNoContact = 33,
  kStrCoverQuestion = 34,
  kStrNoPaper = 35,
  kStrPaperSize = 37,
  kStrCassette = 38,
  kStrDeviceMemory = 39,
  kStrFailedText = 40,
  kStrFailedCaption = 41,
  kStrPaperJam = 52,
  kStrWriteError = 54,
  kStrInkQuestion = 62,
  kStrOutputTray = 63,
  kStrCoverCaption = 66,
};
// Dialog ids.
enum : int { kDlgPaper = 100, kDlgCover = 101, kDlgInk = 102 };

// Used twice: as the string kStrInkEmpty, which explains a failed job, and as the first half of
// the ink dialog. A change shows in both places.
const char* const kInkDialogText =
    "The device has one or more empty ink tank(s).\n\nPlease choose an option from those listed below:\n\na) Please "
    "replace any ink tanks that may be empty.\n";

// Stacks the texts 40 units apart and puts a centred Cancel button below them. One text gives a
// height of 80 with the button at y = 51; two give 120 and y = 91. The static controls switch
// prefix handling off, so an ampersand in a text is shown as it is.
ui::DialogTemplate questionDialog(const char* caption, std::vector<std::string> texts) {
  ui::DialogTemplate t{caption, 220, 40 + 40 * static_cast<int>(texts.size()), "MS Sans Serif", 8, {}};
  int y = 7;
  for (auto& text : texts) {
    t.controls.push_back({ui::ControlKind::kStatic, -1, std::move(text), 7, y, 206, 36, ui::cf::kNoPrefix});
    y += 40;
  }
  t.controls.push_back({ui::ControlKind::kButton, ui::kIdCancel, "Cancel", 85, y + 4, 50, 14, ui::cf::kDefault});
  return t;
}

// Questions exist in two wordings. The strings go with an OK/Cancel message and tell the user to
// click OK; the dialogs have only Cancel and close by themselves, so their texts must not mention
// an OK button. Keep both in step when one is changed.
ui::ResourceTable resources() {
  ui::ResourceTable r;
  r.strings = {
      {kStrInkEmpty, kInkDialogText},
      {kStrInkCaption, "Replace Ink Tank(s)"},
      {kStrPaperCaption, "Add Paper"},
      {kStrPaperQuestion,
       "The printer is out of paper. \nPlease add paper, press the <Resume> button on the device and click OK to "
       "continue.\nClick Cancel if you want to abort this print job. "},
      {kStrBusy,
       "This document cannot be printed at this time either because the device is busy or the device is not "
       "connected. \nPlease: \ni) Make sure that the device is connected and functioning properly.\nii) Try printing "
       "this job later, when the device is not busy. \niii) Make sure the printer is ready.\n"},
      {kStrGeneralFault, "General fault"},
      {kStrNoMemory, "No more memory available"},
      {kStrNoResources, "No more resources available"},
      {kStrInvalidParameter, "The request contained an invalid parameter"},
      {kStrInvalidFunction, "An invalid function was requested"},
      {kStrConflictingSettings, "The system has detected conflicting print settings."},
      {kStrJobAborted, "Job aborted"},
      {kStrDeviceError,
       "A device error occurred. \nPlease make sure that the device is connected and functioning properly."},
      {kStrNoContact,
       "Unable to communicate with the device. \nThe device may be turned off, or a cable may be disconnected.\nPlease "
       "make sure that the device is turned on, connected and functioning properly. \n"},
      {kStrCoverQuestion,
       "The cover is open or there is no cartridge.\nPlease choose an option from those listed below:\n\na) Please "
       "make "
       "sure that the cartridge is placed and the cover is closed, and then click OK when the device is ready.\nb) "
       "Click Cancel to cancel this print job.\n"},
      {kStrNoPaper, "No paper available"},
      {kStrPaperSize,
       "Paper size does not match. \nPlease check that the paper size used to print matches the setting\nin the "
       "Printer Properties dialog box and on the device operation panel."},
      {kStrCassette, "Cassette error"},
      {kStrDeviceMemory,
       "There is not enough free memory in the device to print this document. \n\nTo print this document, do one of "
       "the following: \n    a) Print the document with a lower resolution. \n    b) Clear the device memory.\nOn the "
       "device operation panel, locate the jobs stored in memory.\nThen, as needed, send faxes, print received faxes, "
       "or delete jobs stored in memory.\n"},
      {kStrFailedText, "The print job failed to complete. \nReason: \n"},
      {kStrFailedCaption, "Print Job Failed"},
      {kStrPaperJam,
       "A paper jam occurred. \n\nPlease clear the paper jam by removing all paper from the device, click OK and press "
       "the <Resume> button on the device."},
      {kStrWriteError,
       "There was an error writing to the device. \nPlease make sure that the device is functioning properly and that "
       "there are no paper jams etc. \nTo clear a paper jam, remove all paper from the device, click OK and press the "
       "<Resume> button on the device."},
      {kStrInkQuestion,
       "\nThe device has one or more empty ink tank(s).\n\nPlease choose an option from those listed below: \n\na) "
       "Please replace any ink tanks that may be empty and click OK when the device is ready.\nb) Press the <Resume> "
       "button on the device and click OK, if you would like to continue printing without replacing the ink "
       "tank(s).\nc) Click Cancel to cancel this print job. \n"},
      {kStrOutputTray, "The output tray is full.\nPlease remove the contents of the output tray."},
      {kStrCoverCaption, "Check cover/cartridge"},
  };
  r.dialogs[kDlgPaper] = questionDialog(
      "Add Paper",
      {"The printer is out of paper. \nPlease add paper, press the <Resume> button on the device to continue.\nClick "
       "Cancel if you want to abort this print job."});
  r.dialogs[kDlgCover] = questionDialog(
      "Check cover/cartridge",
      {"The cover is open or there is no cartridge.\nPlease choose an option from those listed below:\n\na) Please "
       "make sure that the cartridge is placed and the cover is closed.\nb) Click Cancel to cancel this print job.\n"});
  r.dialogs[kDlgInk] = questionDialog(
      "Replace Ink Tank(s)",
      {kInkDialogText,
       "b) Press the <Resume> button on the device, if you would like to continue printing without replacing the ink "
       "tank(s).\nc) Click Cancel to cancel this print job.\n"});
  return r;
}

// Registers the table before the first lookup, exactly once even when several threads get here
// together. An unknown id gives an empty string rather than an error.
std::string text(int id) {
  static std::once_flag once;
  std::call_once(once, [] { ui::registerResources(kComponent, resources()); });
  return ui::loadString(kComponent, id).value_or(std::string());
}

// Points into the registered table, so the caller must not free it. Null when the table or the id
// isn't found, which askHere answers as Cancel.
const ui::DialogTemplate* dialogTemplate(int id) {
  (void)text(kStrGeneralFault);  // registers the resources
  const ui::ResourceTable* r = ui::resourcesOf(kComponent);
  if (!r)
    return nullptr;
  auto it = r->dialogs.find(id);
  return it != r->dialogs.end() ? &it->second : nullptr;
}

// Both forms of one question: the dialog id is for askHere, caption and text are for the message
// sent to a session.
struct Question {
  int dialog;
  int caption;
  int text;
  const char* name;  // for the trace
};
Question questionOf(Condition c) {
  switch (c) {
    case Condition::kPaper:
      return {kDlgPaper, kStrPaperCaption, kStrPaperQuestion, "paper"};
    case Condition::kCover:
      return {kDlgCover, kStrCoverCaption, kStrCoverQuestion, "cover"};
    case Condition::kInk:
      return {kDlgInk, kStrInkCaption, kStrInkQuestion, "ink"};
  }
  return {kDlgPaper, kStrPaperCaption, kStrPaperQuestion, "paper"};  // unreachable: every kind is listed
}

bool isWindowsXp() { return plat::Machine::current().windowsVersion().release == plat::WindowsVersion::Release::XP; }

// The terminal-services library, loaded by name for one message, and the session it goes to.
class TerminalServer {
 public:
  // A missing library or a missing required function leaves m_server null, and the object then
  // tests false. m_free isn't among the required ones, which is why firstActiveSession checks it
  // separately.
  TerminalServer() {
    m_module = plat::LoadLibrary(plat::wtsapi::kLibrary);
    if (!m_module)
      return;
    using namespace plat::wtsapi;
    m_open = plat::procAddress<OpenServerFn>(m_module, kOpenServer);
    m_enumerate = plat::procAddress<EnumerateSessionsFn>(m_module, kEnumerateSessions);
    m_send = plat::procAddress<SendMessageFn>(m_module, kSendMessage);
    m_close = plat::procAddress<CloseServerFn>(m_module, kCloseServer);
    m_free = plat::procAddress<FreeMemoryFn>(m_module, kFreeMemory);
    if (m_open && m_enumerate && m_send && m_close)
      m_server = m_open(nullptr);
  }
  ~TerminalServer() {
    // The server handle is closed before the library is unloaded, because m_close points into that
    // library.
    if (m_server)
      m_close(m_server);
    if (m_module)
      (void)plat::FreeLibrary(m_module);  // loaded above, so it unloads
  }
  // A copy would close the same server handle and release the same module a second time.
  TerminalServer(const TerminalServer&) = delete;
  TerminalServer& operator=(const TerminalServer&) = delete;

  // Must be checked before firstActiveSession or send: both call through the loaded pointers
  // without testing them.
  explicit operator bool() const { return m_server != nullptr; }

  struct Session {
    uint32_t id;
    // An own copy, since the array the name comes from is released before the session is returned.
    std::string station;
  };
  // The first session in the state active.
  std::optional<Session> firstActiveSession() const {
    plat::wtsapi::SessionInfoA* sessions = nullptr;
    uint32_t count = 0;
    // The 0 is the reserved argument and the 1 the structure version, the values
    // WTSEnumerateSessions requires.
    if (!m_enumerate(m_server, 0, 1, &sessions, &count))
      return std::nullopt;
    std::optional<Session> out;
    for (uint32_t i = 0; i < count && !out; ++i)
      if (sessions[i].state == static_cast<uint32_t>(plat::WtsState::Active))
        out = Session{sessions[i].sessionId, sessions[i].winStationName ? sessions[i].winStationName : ""};
    if (m_free)
      m_free(sessions);
    return out;
  }
  // The answer, waited for without a time-out; nothing when it could not be sent.
  std::optional<int> send(uint32_t session, const std::string& title, const std::string& message,
                          uint32_t style) const {
    // Receives the id of the button pressed. It is filled in because the last argument of the call
    // asks to wait for the answer.
    uint32_t response = 0;
    if (!m_send(m_server, session, title.c_str(), static_cast<uint32_t>(title.size()), message.c_str(),
                static_cast<uint32_t>(message.size()), style, 0, &response, 1))
      return std::nullopt;
    return static_cast<int>(response);
  }

 private:
  plat::HMODULE m_module = nullptr;
  plat::wtsapi::OpenServerFn m_open = nullptr;
  plat::wtsapi::EnumerateSessionsFn m_enumerate = nullptr;
  plat::wtsapi::SendMessageFn m_send = nullptr;
  plat::wtsapi::CloseServerFn m_close = nullptr;
  plat::wtsapi::FreeMemoryFn m_free = nullptr;
  void* m_server = nullptr;
};

}  // namespace

// Several codes may share a text, as 6 and 7 do, and a code not listed here becomes "General
// fault". Code 18 reuses the text of the cover question, so editing that string changes the
// failure message too.
std::string reasonText(uint32_t reason) {
  switch (reason) {
    case 5:
      return text(kStrInvalidParameter);
    case 6:
    case 7:
      return text(kStrInvalidFunction);
    case 8:
      return text(kStrConflictingSettings);
    case 10:
      return text(kStrJobAborted);
    case 18:
      return text(kStrCoverQuestion);
    case 22:
      return text(kStrPaperSize);
    case 23:
      return text(kStrCassette);
    case 33:
      return text(kStrDeviceMemory);
    case 35:
      return text(kStrOutputTray);
    case 0x4013:
      return text(kStrNoPaper);
    case 0x4014:
      return text(kStrInkEmpty);
    case 0x4015:
      return text(kStrPaperJam);
    case 0x4018:
      return text(kStrWriteError);
    case 0x8002:
      return text(kStrNoMemory);
    case 0x8003:
      return text(kStrNoResources);
    case 0x8009:
      return text(kStrBusy);
    case 0x800B:
      return text(kStrDeviceError);
    case 0x800F:
      return text(kStrNoContact);
    default:
      return text(kStrGeneralFault);
  }
}

void showJobFailed(uint32_t reason) {
  const std::string caption = text(kStrFailedCaption);
  // The first string ends in a line break after "Reason:", so the reason starts on its own line:
  // code 23 gives "Reason:" and below it "Cassette error".
  const std::string message = text(kStrFailedText) + reasonText(reason);
  // Windows XP sends the message to the active user's session; elsewhere a box of this process
  // shows it, unless nobody can see this process's boxes.
  if (!isWindowsXp() && plat::hasVisibleDesktop()) {
    (void)plat::MessageBox(0, message.c_str(), caption.c_str(), kFailedStyle);  // OK is its only answer
    return;
  }
  TerminalServer server;
  const auto session = server ? server.firstActiveSession() : std::nullopt;
  // Tests only whether the message was delivered; which button came back doesn't matter here.
  if (!session || !server.send(session->id, caption, message, kFailedStyle)) {
    SV_TRACE(kTraceModule, 1, "SvOutput..JobFailed(0x%x): no session to tell, taken as OK.\n",
             static_cast<unsigned>(reason));
  }
}

// True means go on printing, false means cancel. Outside Windows XP a visible desktop leads
// straight to askHere. On XP the active session decides: id 0 at station "Console" gets the
// dialog, while a user in session 1 gets the message. Without a visible desktop the question is
// always sent, never shown here.
bool SvOutputDevice::ask(Condition condition) {
  const Question q = questionOf(condition);
  const bool visible = plat::hasVisibleDesktop();
  if (visible && !isWindowsXp())
    return askHere(condition);
  TerminalServer server;
  const auto session = server ? server.firstActiveSession() : std::nullopt;
  if (!session) {
    SV_TRACE(kTraceModule, 1, "SvOutput..Ask(%s): no session to ask, taken as Cancel.\n", q.name);
    return false;
  }
  // The console's own session sees a dialog of this process, which closes by itself once the
  // device is ready; a process nobody sees sends the question there instead.
  if (visible && session->id == 0 && session->station == "Console")
    return askHere(condition);
  const auto answer = server.send(session->id, text(q.caption), text(q.text), kQuestionStyle);
  if (!answer)
    SV_TRACE(kTraceModule, 1, "SvOutput..Ask(%s): WTSSendMessage failed, taken as Cancel.\n", q.name);
  // An empty optional never equals a value, so a failed send gives false just as Cancel does.
  return answer == plat::idc::kOk;
}

// Runs the dialog on the calling thread while statusThread watches the device. The order matters:
// create the dialog, reset the flags, start the thread with the window handle, run the dialog,
// then stop and join the thread before the dialog goes.
bool SvOutputDevice::askHere(Condition condition) {
  const ui::DialogTemplate* tmpl = dialogTemplate(questionOf(condition).dialog);
  if (!tmpl)
    return false;
  // The only button is Cancel; OK comes from the status thread, as the command IDOK.
  auto dialog = ui::Dialog::create(*tmpl, 0, [](ui::Dialog& d, const ui::Notification& n) {
    // Ends the dialog with OK when the posted command arrives. Everything else, Cancel included,
    // is reported as not handled here.
    if (n.code == ui::Notify::kCommand && n.id == ui::kIdOk) {
      d.end(ui::kIdOk);
      return true;
    }
    return false;
  });
  if (!dialog)
    return false;
  {
    // An earlier question leaves both flags true. With m_statusStop still set, the new thread
    // would leave its loop at once and post OK without having read the device.
    std::lock_guard g(m_statusLock);
    m_statusStop = false;
    m_statusDone = false;
  }
  try {
    // The handle is captured by value, so the thread never touches the dialog object itself.
    m_statusThread = std::thread([this, condition, hwnd = dialog->hwnd()] { statusThread(condition, hwnd); });
  } catch (const std::system_error&) {
    SV_TRACE(kTraceModule, 1, "SvOutput..ThreadCreate failed!.\n");
    return true;  // nothing watches the device: go on as if the user said OK
  }
  const int result = dialog->runModal();
  {
    // If the thread is in the middle of a device read, m_statusDone stays false until that read
    // returns; the wait releases the lock so the thread can take it again.
    std::unique_lock lock(m_statusLock);
    m_statusStop = true;
    m_statusWake.notify_all();
    (void)plat::Clock::instance().waitFor(m_statusWake, lock, kStatusStopWaitMs, [&] { return m_statusDone; });
  }
  // The thread ends after its current read at the latest.
  m_statusThread.join();
  // Only after the join, because the thread posts to this window after it has set m_statusDone.
  // Released before the pause, so the dialog isn't held through it.
  dialog.reset();
  plat::Clock::instance().sleep(kAfterQuestionMs);
  return result == ui::kIdOk;
}

// Waits first and reads afterwards, so the first read comes a second after the start. The loop
// ends on a stop request or once the condition is gone, and both ways run the same closing steps.
void SvOutputDevice::statusThread(Condition condition, plat::HWND dialog) {
  std::unique_lock lock(m_statusLock);
  for (;;) {
    if (plat::Clock::instance().waitFor(m_statusWake, lock, kStatusPollMs, [&] { return m_statusStop; }))
      break;
    // The lock is not held during the device read; otherwise askHere could not set m_statusStop
    // until the read had finished.
    lock.unlock();
    const bool persists = conditionPersists(condition);
    lock.lock();
    if (!persists)
      break;
  }
  // Set under the lock, so askHere can't miss the change between testing the flag and going to
  // sleep.
  m_statusDone = true;
  m_statusWake.notify_all();
  lock.unlock();
  (void)plat::PostMessage(dialog, plat::wm::kCommand, ui::kIdOk, 0);  // a dialog already closed ignores it
}

// True only when the read returns 0 and the value matches the condition. A read that returns
// anything else counts as the condition being over, which makes statusThread close the question
// with OK.
bool SvOutputDevice::conditionPersists(Condition condition) {
  uint32_t value = 0;
  switch (condition) {
    case Condition::kPaper:
      return readAttribute(kAttrPaper, &value) == 0 && value == kPaperFeederEmpty;
    case Condition::kCover: {
      // The cover question stands for two states, so both must be over: with the cover closed but
      // the ink state still kInkNoCartridge, the question stays open.
      if (readAttribute(kAttrCover, &value) == 0 && value == kCoverOpen)
        return true;
      uint32_t ink = 0;
      return readAttribute(kAttrInkState, &ink) == 0 && ink == kInkNoCartridge;
    }
    case Condition::kInk:
      // Only kInkEmpty keeps this question open; a missing cartridge belongs to the cover
      // question.
      return readAttribute(kAttrInkState, &value) == 0 && value == kInkEmpty;
  }
  return false;  // unreachable: every kind is listed
}

}  // namespace svoutput
