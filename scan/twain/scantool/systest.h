// The TWAIN test console of scantool ("Systest"): its scroll-back, the 32 commands that send the
// source manager single requests and print every answer, command files, the log, and the event
// processing of an enabled source with its transfers. The window (main.cpp) hands it typed lines
// and messages.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "plat/module.h"
#include "plat/twain.h"
#include "plat/window.h"

namespace scantool {

// The words of a line: every blank outside quotes ends a word (two blanks make an empty word);
// a double quote starts a part running to the next one (or the end), copied without its quotes.
std::vector<std::string> splitWords(std::string_view line);

// A capability's identifier for a name of the table (case-insensitive) or a number ("0x" and hex
// digits, or decimal digits); -1 for anything else.
int32_t capabilityId(std::string_view word);
// The table's name of an identifier, or its number in hexadecimal.
std::string capabilityName(uint32_t id);

const char* returnCodeName(uint16_t rc);
const char* conditionCodeName(uint16_t cc);
const char* itemTypeName(uint16_t type);

class Systest {
 public:
  static constexpr size_t kScrollBack = 8192;
  static constexpr int kMaxRunDepth = 16;

  explicit Systest(plat::HWND window = 0);
  ~Systest();
  Systest(const Systest&) = delete;
  Systest& operator=(const Systest&) = delete;

  // Starts the log ("Log started MM/DD/YY HH:MM:SS").
  void startLog();
  // Runs one line: the command's result (negative: no new prompt).
  int runLine(std::string line);
  // A message of the console's loop while a source is enabled: true when the source took it.
  bool processEvent(const plat::MSG& msg);
  bool enabled() const { return m_enabled; }

  // Console text: the completed lines (oldest first) and the one being written.
  const std::deque<std::string>& lines() const { return m_lines; }
  const std::string& currentLine() const { return m_current; }
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void setWindow(plat::HWND w) { m_window = w; }
  // The images transferred natively, by their bitmap header (width, height, bits).
  struct Transferred {
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
  };
  const std::vector<Transferred>& transferred() const { return m_transferred; }

 private:
  using Words = std::vector<std::string>;
  void printV(const char* format, va_list args);
  void logV(const char* format, va_list args);
  void both(const char* format, ...) __attribute__((format(printf, 2, 3)));
  uint16_t call(TW_IDENTITY* dest, uint32_t dg, uint16_t dat, uint16_t msg, void* data);
  uint16_t toSource(uint32_t dg, uint16_t dat, uint16_t msg, void* data) { return call(&m_source, dg, dat, msg, data); }

  int loadTwain();
  int unloadTwain();
  int openTwain();
  int closeTwain();
  int selectSource();
  int openSource();
  int closeSource();
  int enable();
  int disable();
  int runFile(const Words& w);
  int capabilityRequest(const Words& w, uint16_t msg);
  void requestAndPrint(uint32_t id, uint16_t msg);
  void printContainer(uint32_t id, const TW_CAPABILITY& cap);
  int setCap(const Words& w);
  int setFileXfer(const Words& w);
  int getLayout();
  int setLayout(const Words& w);
  int help();
  void nextFileName();

  plat::HWND m_window = 0;
  plat::HMODULE m_library = nullptr;
  decltype(&DSM_Entry) m_entry = nullptr;
  TW_IDENTITY m_app{};
  TW_IDENTITY m_source{};
  TW_USERINTERFACE m_ui{1, 0, nullptr};
  bool m_enabled = false;
  bool m_fileMode = false;
  std::string m_pattern;
  uint32_t m_fileCounter = 0;
  std::string m_fileName;
  bool m_echo = true;
  std::string m_logPath = "c:/log.fil";
  int m_runDepth = 0;
  std::deque<std::string> m_lines;
  std::string m_current;
  std::vector<Transferred> m_transferred;
};

}  // namespace scantool
