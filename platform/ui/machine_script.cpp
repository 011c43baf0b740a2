// Dialog scripts for the whole machine: steps that a test queues for a modal dialog of another
// process, and the record of the dialogs that ran them.
//
// run/ui/dialog.script: one script per line, tab-separated: the caption, then one field per
// step: "c<id>" click, "t<id>:<text>" type, "s<id>:<index>" select, "f<id>" focus, "e" Enter,
// "x" Escape, "w<ms>" wait for the dialog to close; fields escaped as the message box log's.
// run/ui/dialog.log: one dialog per line: process id, result, caption.
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model_state.h"
#include "plat/ui_model.h"

namespace fs = std::filesystem;

namespace plat::ui {

namespace {

constexpr const char* kScriptFile = "dialog.script";
constexpr const char* kLogFile = "dialog.log";

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t'))
    out.push_back(f);
  return out;
}

// One field of the script file. Built by appending: a literal before a temporary string trips a
// false warning of the optimiser.
std::string encode(const DialogStep& s) {
  using K = DialogStep::Kind;
  std::string out;
  switch (s.kind) {
    case K::kClick:
      out += 'c';
      out += std::to_string(s.id);
      break;
    case K::kType:
      out += 't';
      out += std::to_string(s.id);
      out += ':';
      out += escapeField(s.text);
      break;
    case K::kSelect:
      out += 's';
      out += std::to_string(s.id);
      out += ':';
      out += std::to_string(s.index);
      break;
    case K::kSetFocus:
      out += 'f';
      out += std::to_string(s.id);
      break;
    case K::kEnter:
      out += 'e';
      break;
    case K::kEscape:
      out += 'x';
      break;
    case K::kWait:
      out += 'w';
      out += std::to_string(s.index);
      break;
  }
  return out;
}

bool parseInt(std::string_view text, int* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool decode(const std::string& field, DialogStep* out) {
  using K = DialogStep::Kind;
  if (field.empty())
    return false;
  DialogStep s;
  const std::string_view rest = std::string_view(field).substr(1);
  const size_t colon = rest.find(':');
  switch (field[0]) {
    case 'e':
      s.kind = K::kEnter;
      return rest.empty() && (*out = s, true);
    case 'x':
      s.kind = K::kEscape;
      return rest.empty() && (*out = s, true);
    case 'w':
      s.kind = K::kWait;
      return parseInt(rest, &s.index) && (*out = s, true);
    case 'c':
    case 'f':
      s.kind = field[0] == 'c' ? K::kClick : K::kSetFocus;
      return parseInt(rest, &s.id) && (*out = s, true);
    case 't':
      s.kind = K::kType;
      if (colon == std::string_view::npos || !parseInt(rest.substr(0, colon), &s.id))
        return false;
      s.text = unescapeField(std::string(rest.substr(colon + 1)));
      *out = s;
      return true;
    case 's':
      s.kind = K::kSelect;
      if (colon == std::string_view::npos || !parseInt(rest.substr(0, colon), &s.id) ||
          !parseInt(rest.substr(colon + 1), &s.index))
        return false;
      *out = s;
      return true;
    default:
      return false;
  }
}

std::vector<std::string> readLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

}  // namespace

void scriptMachineDialog(const std::string& caption, const std::vector<DialogStep>& steps) {
  UiLock lock;
  std::ofstream out(uiDir() / kScriptFile, std::ios::app);
  out << escapeField(caption);
  for (const DialogStep& s : steps)
    out << '\t' << encode(s);
  out << '\n';
}

bool takeMachineDialogScript(const std::string& caption, std::vector<DialogStep>* steps) {
  UiLock lock;
  std::vector<std::string> lines = readLines(uiDir() / kScriptFile);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> fields = fieldsOf(lines[i]);
    if (fields.empty() || unescapeField(fields[0]) != caption)
      continue;
    std::vector<DialogStep> parsed;
    bool readable = true;
    for (size_t f = 1; f < fields.size() && readable; ++f) {
      DialogStep s;
      readable = decode(fields[f], &s);
      parsed.push_back(s);
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    std::ofstream out(uiDir() / kScriptFile, std::ios::trunc);
    for (const auto& l : lines)
      out << l << '\n';
    if (!readable)
      return false;  // a script that cannot be read is used up, not run
    *steps = std::move(parsed);
    return true;
  }
  return false;
}

void recordMachineDialog(const std::string& caption, int result) {
  UiLock lock;
  std::ofstream log(uiDir() / kLogFile, std::ios::app);
  log << getpid() << '\t' << result << '\t' << escapeField(caption) << '\n';
}

std::vector<ModalRecord> machineDialogLog() {
  UiLock lock;
  std::vector<ModalRecord> out;
  for (const std::string& line : readLines(uiDir() / kLogFile)) {
    std::vector<std::string> f = fieldsOf(line);
    int result = 0;
    if (f.size() == 2)
      f.emplace_back();  // an empty caption
    if (f.size() != 3 || !parseInt(f[1], &result))
      continue;
    out.push_back(ModalRecord{unescapeField(f[2]), result, true});
  }
  return out;
}

void resetMachineDialogs() {
  UiLock lock;
  std::error_code ec;
  fs::remove(uiDir() / kScriptFile, ec);
  fs::remove(uiDir() / kLogFile, ec);
}

}  // namespace plat::ui
