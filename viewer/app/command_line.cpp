// Command lines and DDE execute strings of the viewer, taken apart.
#include "viewer/command_line.h"

#include "plat/ascii.h"

namespace viewer {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

WholeLine ClassifyWholeLine(std::string_view line) {
  if (plat::equalNoCase(line, "/dde"))
    return WholeLine::kDde;
  if (plat::equalNoCase(line, "/kill"))
    return WholeLine::kKill;
  if (line.starts_with("/setassoc"))
    return WholeLine::kSetAssoc;
  if (plat::equalNoCase(line, "/uninstall"))
    return WholeLine::kUninstall;
  return WholeLine::kTokens;
}

uint32_t SetAssocFlagsOf(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return 1;
  const std::string_view rest = line.substr(colon);
  uint32_t flags = 0;
  if (rest.find(":auto") == std::string_view::npos)
    flags |= 1;
  if (rest.find(":unused") != std::string_view::npos)
    flags |= 2;
  if (rest.find(":all") != std::string_view::npos)
    flags |= 4;
  return flags;
}

std::vector<std::string> TokenizeCommandLine(std::string_view line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  while (true) {
    while (at < line.size() && isBlank(line[at]))
      ++at;
    if (at >= line.size())
      return tokens;
    if (line[at] == '"') {
      const size_t end = line.find('"', at + 1);
      tokens.emplace_back(line.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
      at = end == std::string_view::npos ? line.size() : end + 1;
    } else {
      size_t end = at;
      while (end < line.size() && !isBlank(line[end]) && line[end] != '"')
        ++end;
      tokens.emplace_back(line.substr(at, end - at));
      at = end;
    }
  }
}

CommandLineRequest ParseCommandLine(std::string_view line) {
  CommandLineRequest r;
  if (line.size() > kMaxCommandLine)
    return r;
  for (std::string& token : TokenizeCommandLine(line)) {
    if (plat::equalNoCase(token, "/p")) {
      r.print = true;
    } else if (plat::equalNoCase(token, "/p!")) {
      r.print = true;
      r.noDialog = true;
    } else if (plat::equalNoCase(token, "/fullscreen")) {
      r.fullScreen = true;
    } else if (plat::equalNoCase(token, "/noedit")) {
      r.noEdit = true;
    } else if (plat::equalNoCase(token, "/delete")) {
      r.deleteAfterView = true;
    } else if (!token.empty()) {
      r.names.push_back(std::move(token));
    }
  }
  return r;
}

std::optional<DdeExecute> ParseDdeExecute(std::string_view data) {
  if (data.size() > kMaxDdeExecute)
    return std::nullopt;
  if (const size_t zero = data.find('\0'); zero != std::string_view::npos)
    data = data.substr(0, zero);
  const size_t open = data.find('['), paren = data.find('(');
  if (open == std::string_view::npos || paren == std::string_view::npos || paren < open)
    return std::nullopt;
  const size_t close = data.rfind(')');
  if (close == std::string_view::npos || close <= paren + 1)
    return std::nullopt;  // no argument, or an empty one
  const std::string_view name = data.substr(open + 1, paren - open - 1);
  if (name.size() > kMaxDdeName)
    return std::nullopt;
  return DdeExecute{std::string(name), std::string(data.substr(paren + 1, close - paren - 1))};
}

DdeVerb ClassifyDdeVerb(std::string_view name) {
  if (plat::equalNoCase(name, "cmd-line"))
    return DdeVerb::kCmdLine;
  if (plat::equalNoCase(name, "edit"))
    return DdeVerb::kEdit;
  if (name.starts_with("open"))
    return DdeVerb::kOpen;
  return DdeVerb::kOther;
}

std::vector<std::string> DdeOpenNames(std::string_view argument) {
  std::vector<std::string> names;
  size_t at = 0;
  while (true) {
    const size_t open = argument.find('"', at);
    if (open == std::string_view::npos)
      return names;
    const size_t close = argument.find('"', open + 1);
    if (close == std::string_view::npos)
      return names;
    if (close > open + 1)
      names.emplace_back(argument.substr(open + 1, close - open - 1));
    at = close + 1;
  }
}

bool DdeOpenAdds(std::string_view name, uint32_t startupMode) {
  bool add = startupMode == 2;
  const std::string_view words = name.size() > 4 ? name.substr(4) : std::string_view{};
  if (words.find("-add") != std::string_view::npos)
    add = true;
  if (words.find("-noadd") != std::string_view::npos)
    add = false;
  return add;
}

}  // namespace viewer
