// The scanner of the host-file check: literals and comments blanked out, then a token walk.
#include "host_file_calls.h"

#include <cctype>
#include <set>
#include <utility>

namespace plat::check {

namespace {

// Judges C or C++ text by its tokens alone, without parsing it. Each of the two public scans
// blanks the text, splits it into tokens, gathers the functions the text itself declares, and then
// decides on each identifier by the tokens around it. Blanking keeps length and newlines, so a
// token's line is its line in the source. Tokens and name sets are views into the blanked string,
// which must therefore outlive them; findings hold copies and can be returned.
constexpr int kMany = 1 << 16;

struct HostFunction {
  std::string_view name;
  // Both bounds are inclusive. A row from 0 to kMany accepts whatever count a closed call has, but
  // still refuses the -1 that argumentCount gives for an unclosed one.
  int fewestArguments, mostArguments;
};

// Host functions on files, descriptors and file streams, with their argument counts, so that
// a function of our own with the same name and another shape is not taken for them.
const HostFunction kHostFunctions[] = {
    // descriptors
    {"open", 2, 3},
    {"openat", 3, 4},
    {"creat", 2, 2},
    {"close", 1, 1},
    {"read", 3, 3},
    {"write", 3, 3},
    {"pread", 4, 4},
    {"pwrite", 4, 4},
    {"pread64", 4, 4},
    {"pwrite64", 4, 4},
    {"readv", 3, 3},
    {"writev", 3, 3},
    {"preadv", 4, 4},
    {"pwritev", 4, 4},
    {"lseek", 3, 3},
    {"lseek64", 3, 3},
    {"ftruncate", 2, 2},
    {"truncate", 2, 2},
    {"fsync", 1, 1},
    {"fdatasync", 1, 1},
    {"flock", 2, 2},
    {"sendfile", 4, 4},
    {"copy_file_range", 6, 6},
    // names in folders
    {"unlink", 1, 1},
    {"unlinkat", 3, 3},
    {"rename", 2, 2},
    {"renameat", 4, 4},
    {"renameat2", 5, 5},
    {"remove", 1, 1},
    {"mkdir", 2, 2},
    {"mkdirat", 3, 3},
    {"rmdir", 1, 1},
    {"link", 2, 2},
    {"symlink", 2, 2},
    {"readlink", 3, 3},
    {"stat", 2, 2},
    {"lstat", 2, 2},
    {"fstat", 2, 2},
    {"fstatat", 4, 4},
    {"statx", 5, 5},
    {"statvfs", 2, 2},
    {"fstatvfs", 2, 2},
    {"access", 2, 2},
    {"faccessat", 4, 4},
    {"chmod", 2, 2},
    {"fchmod", 2, 2},
    {"chown", 3, 3},
    {"opendir", 1, 1},
    {"fdopendir", 1, 1},
    {"readdir", 1, 1},
    {"closedir", 1, 1},
    {"scandir", 4, 4},
    {"mkstemp", 1, 1},
    {"mkstemps", 2, 2},
    {"mkostemp", 2, 2},
    {"mkdtemp", 1, 1},
    {"tmpnam", 1, 1},
    {"realpath", 2, 2},
    // stdio streams
    {"fopen", 2, 2},
    {"fdopen", 2, 2},
    {"freopen", 3, 3},
    {"fclose", 1, 1},
    {"fread", 4, 4},
    {"fwrite", 4, 4},
    {"fgets", 3, 3},
    {"fgetc", 1, 1},
    {"fputc", 2, 2},
    {"fputs", 2, 2},
    {"fprintf", 0, kMany},
    {"vfprintf", 3, 3},
    {"fscanf", 0, kMany},
    {"fseek", 3, 3},
    {"fseeko", 3, 3},
    {"ftell", 1, 1},
    {"ftello", 1, 1},
    {"rewind", 1, 1},
    {"fflush", 1, 1},
    {"feof", 1, 1},
    {"ferror", 1, 1},
    {"fileno", 1, 1},
    {"setvbuf", 4, 4},
    {"tmpfile", 0, 0},
    {"getline", 3, 3},
    {"printf", 0, kMany},
    {"vprintf", 2, 2},
    {"puts", 1, 1},
    {"perror", 1, 1},
};

// std::filesystem calls and types that touch the disk.
const std::set<std::string_view> kDiskFilesystem = {
    "exists",
    "is_directory",
    "is_regular_file",
    "is_empty",
    "is_symlink",
    "is_other",
    "is_fifo",
    "is_socket",
    "is_block_file",
    "is_character_file",
    "remove",
    "remove_all",
    "rename",
    "copy",
    "copy_file",
    "copy_symlink",
    "create_directory",
    "create_directories",
    "create_hard_link",
    "create_symlink",
    "create_directory_symlink",
    "directory_iterator",
    "recursive_directory_iterator",
    "directory_entry",
    "file_size",
    "status",
    "symlink_status",
    "last_write_time",
    "permissions",
    "resize_file",
    "space",
    "canonical",
    "weakly_canonical",
    "absolute",
    "relative",
    "proximate",
    "current_path",
    "temp_directory_path",
    "equivalent",
    "hard_link_count",
    "read_symlink",
};

// File streams, counted wherever they are named.
const std::set<std::string_view> kStreamTypes = {
    "ifstream", "ofstream", "fstream", "basic_ifstream", "basic_ofstream", "basic_fstream", "filebuf", "basic_filebuf",
};

// Words after which a name followed by "(" is a call and not the name of a declaration.
const std::set<std::string_view> kWordsBeforeCalls = {
    "return",   "throw", "case", "else", "do",     "co_return", "co_await",
    "co_yield", "and",   "or",   "not",  "sizeof", "decltype",
};

// The cast matters: std::isalpha is undefined for negative values other than EOF, and a byte of
// UTF-8 text is negative where char is signed.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments, literals and #include lines replaced by spaces, newlines kept.
std::string blankOut(std::string_view in) {
  // Scanning reads the untouched input and only the copy is changed, so looking back for a
  // literal's prefix still sees the original characters.
  std::string out(in);
  size_t i = 0;
  // True while nothing but spaces and tabs has come since the last newline; a "#" counts as a
  // directive only then.
  bool lineStart = true;
  auto blank = [&](size_t from, size_t to) {
    // Clamping to the size lets a caller pass an end beyond the text, as an unclosed literal on
    // the last line does.
    for (size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n')
        out[k] = ' ';
  };
  while (i < in.size()) {
    char c = in[i];
    if (c == '\n') {
      lineStart = true;
      ++i;
      continue;
    }
    if (lineStart && (c == ' ' || c == '\t')) {
      ++i;
      continue;
    }
    // Header names have to go because stream types count without a "(": the line #include
    // <fstream> would otherwise be a finding. Other directives stay, so the body of a #define is
    // scanned like code.
    if (lineStart && c == '#') {
      size_t end = in.find('\n', i);
      std::string_view line = in.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      std::string_view directive = line.substr(1);
      // After a bare "#" the search returns npos, which the minimum turns into the whole length;
      // remove_prefix must not be given more than the view holds.
      directive.remove_prefix(std::min(directive.find_first_not_of(" \t"), directive.size()));
      if (directive.substr(0, 7) == "include") {
        blank(i, end == std::string_view::npos ? in.size() : end);
        i = end == std::string_view::npos ? in.size() : end;
        continue;
      }
    }
    lineStart = false;
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      size_t end = in.find('\n', i);
      end = end == std::string_view::npos ? in.size() : end;
      blank(i, end);
      // Stops on the newline itself, so that the next round sees it and sets lineStart again.
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      size_t end = in.find("*/", i + 2);
      end = end == std::string_view::npos ? in.size() : end + 2;
      blank(i, end);
      i = end;
      continue;
    }
    if (c == '"' || c == '\'') {
      // The identifier characters just before: a literal's prefix (L, u8, R, ...) or, before a
      // quote, the digits of a number with separators (1'000).
      size_t p = i;
      while (p > 0 && isIdent(in[p - 1]))
        --p;
      std::string_view prefix = in.substr(p, i - p);
      // A single quote after other identifier characters is a digit separator: in 1'000 the prefix
      // is "1", so only the quote is passed over. Taken as an opening quote, it would blank the
      // code behind it.
      if (c == '\'' && !prefix.empty() && prefix != "L" && prefix != "u" && prefix != "U" && prefix != "u8") {
        ++i;
        continue;
      }
      // Looking only at the last letter covers R, LR, uR, UR and u8R alike.
      if (c == '"' && !prefix.empty() && prefix.back() == 'R') {
        size_t open = in.find('(', i);
        if (open != std::string_view::npos) {
          // A raw string ends only at its own delimiter: for R"x(a"b)x" the text between quote and
          // bracket is x, so the closing sequence is )x" and the quote after the a does not end
          // it.
          std::string close = ")" + std::string(in.substr(i + 1, open - i - 1)) + "\"";
          size_t end = in.find(close, open);
          end = end == std::string_view::npos ? in.size() : end + close.size();
          blank(i, end);
          i = end;
          continue;
        }
      }
      size_t k = i + 1;
      // Stopping at the newline limits a stray quote, such as an apostrophe in an #error text, to
      // its own line.
      while (k < in.size() && in[k] != c && in[k] != '\n') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // literal and an escaped newline carries it onto the next line.
        if (in[k] == '\\')
          ++k;
        ++k;
      }
      blank(i, k + 1);
      i = k + 1;
      continue;
    }
    ++i;
  }
  return out;
}

struct Token {
  std::string_view text;
  size_t line;
  // True for keywords too, which is why callers compare the text with words such as "namespace" or
  // "return".
  bool ident;
};

std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t line = 1;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (isIdentStart(c)) {
      size_t k = i;
      while (k < s.size() && isIdent(s[k]))
        ++k;
      out.push_back({s.substr(i, k - i), line, true});
      i = k;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t k = i;
      // Suffixes, hex digits and separators stay inside the number, so 0x1F or 10ms leaves no
      // stray name behind.
      while (k < s.size() && (isIdent(s[k]) || s[k] == '.' || s[k] == '\''))
        ++k;
      out.push_back({s.substr(i, k - i), line, false});
      i = k;
    } else if (std::string_view two = s.substr(i, 2); two == "::" || two == "->" || two == "&&" || two == "||") {
      // Pairs are kept whole because later tests compare single tokens. In "ok && close(fd)" a
      // lone "&" before close would look like a declarator to afterType and hide the call. ">>" is
      // left as two tokens, so a nested template type still ends in ">".
      out.push_back({s.substr(i, 2), line, false});
      i += 2;
    } else {
      out.push_back({s.substr(i, 1), line, false});
      ++i;
    }
  }
  return out;
}

// The number of arguments of the call whose "(" is at `open`, or -1 when it is not closed.
int argumentCount(const std::vector<Token>& t, size_t open) {
  // Depth 1 is the inside of the call itself, and only commas there separate arguments: open(p,
  // f(a, b), {1, 2}) has two such commas and so three arguments.
  int depth = 0, commas = 0;
  for (size_t k = open; k < t.size(); ++k) {
    std::string_view x = t[k].text;
    if (x == "(" || x == "[" || x == "{") {
      ++depth;
    } else if (x == ")" || x == "]" || x == "}") {
      if (--depth == 0)
        return k == open + 1 ? 0 : commas + 1;
    } else if (x == "," && depth == 1) {
      ++commas;
    }
  }
  return -1;
}

// Names that stand for std::filesystem here: the namespace itself and its aliases.
std::set<std::string_view> filesystemNames(const std::vector<Token>& t) {
  // Only the name directly before "::" is compared later, so this entry also covers
  // std::filesystem::exists.
  std::set<std::string_view> names = {"filesystem"};
  for (size_t k = 0; k + 5 < t.size(); ++k) {
    if (t[k].text != "namespace" || !t[k + 1].ident || t[k + 2].text != "=")
      continue;
    size_t end = k + 3;
    while (end < t.size() && t[end].text != ";")
      ++end;
    // The last token before the semicolon decides, so in "namespace fs = std::filesystem;" the
    // name fs is added however the right side is qualified.
    if (end > k + 3 && t[end - 1].text == "filesystem")
      names.insert(t[k + 1].text);
  }
  return names;
}

// Whether the token before position k makes the name at k the name of a declaration: a type
// name (not a keyword that comes before calls) or a declarator.
bool afterType(const std::vector<Token>& t, size_t k) {
  if (k == 0)
    return false;
  // In "int close(" the word int marks a declaration; in "return close(" the keyword marks a call.
  // After "=", "(", ";" or "{" the name is taken as a call as well.
  const Token& b = t[k - 1];
  return (b.ident && !kWordsBeforeCalls.count(b.text)) || b.text == ">" || b.text == "*" || b.text == "&" ||
         b.text == "~";
}

// Names of functions this file declares or defines itself ("bool remove(Item* i);",
// "bool List::remove(Item* i) {"): an unqualified call of one of them is a call of ours.
std::set<std::string_view> ownFunctions(const std::vector<Token>& t) {
  std::set<std::string_view> names;
  for (size_t k = 0; k + 1 < t.size(); ++k) {
    if (!t[k].ident || t[k + 1].text != "(")
      continue;
    // For a qualified name the type stands before the qualifier: in "bool List::remove(" the token
    // tested is bool. A plain call "List::remove(x)" after a semicolon has no type there and adds
    // nothing.
    bool qualified = k >= 2 && t[k - 1].text == "::" && t[k - 2].ident;
    if (qualified ? afterType(t, k - 2) : afterType(t, k))
      names.insert(t[k].text);
  }
  return names;
}

}  // namespace

std::vector<HostFileCall> findHostFileCalls(std::string_view source) {
  const std::string text = blankOut(source);
  const std::vector<Token> t = tokenize(text);
  const std::set<std::string_view> fsNames = filesystemNames(t);
  // Gathered before the walk, so a declaration further down also covers calls above it.
  const std::set<std::string_view> own = ownFunctions(t);
  std::vector<HostFileCall> out;
  // Gives an empty view past the end, so looking ahead needs no bounds check.
  auto at = [&](size_t k) -> std::string_view { return k < t.size() ? t[k].text : std::string_view(); };

  for (size_t k = 0; k < t.size(); ++k) {
    if (!t[k].ident)
      continue;
    std::string_view name = t[k].text;
    std::string_view before = k > 0 ? t[k - 1].text : std::string_view();
    if (before == "." || before == "->")
      continue;
    // The qualifier, when the name is written Q::name.
    std::string_view qualifier;
    bool global = false;
    if (before == "::") {
      if (k >= 2 && t[k - 2].ident)
        qualifier = t[k - 2].text;
      else
        global = true;
    }

    // No "(" is asked for, so members, parameters and base classes of these types count too.
    if (kStreamTypes.count(name) && (qualifier.empty() || qualifier == "std")) {
      out.push_back({t[k].line, qualifier.empty() ? std::string(name) : "std::" + std::string(name)});
      continue;
    }
    if (name == "FILE" && qualifier.empty() && at(k + 1) == "*") {
      out.push_back({t[k].line, "FILE*"});
      continue;
    }
    // Tested before the host table, since names such as remove and rename are in both and the
    // table's path drops qualifiers other than std. No "(" is needed, because directory_iterator
    // can also declare a variable.
    if (!qualifier.empty() && fsNames.count(qualifier) && kDiskFilesystem.count(name)) {
      out.push_back({t[k].line, std::string(qualifier) + "::" + std::string(name)});
      continue;
    }

    if (at(k + 1) != "(")
      continue;
    const HostFunction* fn = nullptr;
    // The lookup goes by name alone and the last match wins, so each name needs a single row whose
    // range covers all its forms, as open does with 2 to 3.
    for (const HostFunction& h : kHostFunctions)
      if (h.name == name)
        fn = &h;
    if (!fn)
      continue;
    if (!qualifier.empty() && qualifier != "std")
      continue;  // another namespace's or class's function of that name
    // Names written with "::" or "std::" skip this test, as they cannot mean a function the file
    // declares in its own scope.
    if (qualifier.empty() && !global && (afterType(t, k) || own.count(name)))
      continue;  // declared here, or a call of the file's own function of that name
    // The count separates namesakes: std::remove(first, last, value) has three arguments, the file
    // function one, so the algorithm is not reported.
    int arity = argumentCount(t, k + 1);
    if (arity < fn->fewestArguments || arity > fn->mostArguments)
      continue;
    std::string what = global              ? "::" + std::string(name)
                       : qualifier.empty() ? std::string(name)
                                           : "std::" + std::string(name);
    out.push_back({t[k].line, what});
  }
  return out;
}

std::vector<HostFileCall> findWallClockWaits(std::string_view source) {
  static const std::set<std::string_view> kClocks = {"steady_clock", "system_clock", "high_resolution_clock"};
  static const std::set<std::string_view> kThreadSleeps = {"sleep_for", "sleep_until"};
  static const std::set<std::string_view> kTimedWaits = {"wait_for", "wait_until"};
  static const HostFunction kHostSleeps[] = {{"sleep", 1, 1}, {"usleep", 1, 1}, {"nanosleep", 2, 2}};
  const std::string text = blankOut(source);
  const std::vector<Token> t = tokenize(text);
  const std::set<std::string_view> own = ownFunctions(t);
  std::vector<HostFileCall> out;
  auto at = [&](size_t k) -> std::string_view { return k < t.size() ? t[k].text : std::string_view(); };

  for (size_t k = 0; k < t.size(); ++k) {
    if (!t[k].ident)
      continue;
    const std::string_view name = t[k].text;
    const std::string_view before = k > 0 ? t[k - 1].text : std::string_view();
    const bool member = before == "." || before == "->";
    // Comes before the "(" test because a clock is usually followed by "::", as in
    // steady_clock::now(). Aliases and template arguments that name a clock count as well.
    if (kClocks.count(name) && !member) {
      out.push_back({t[k].line, std::string(name)});
      continue;
    }
    if (at(k + 1) != "(")
      continue;
    // Counted under whatever qualifier it is written, or none, and reported with this_thread:: in
    // each case.
    if (kThreadSleeps.count(name) && !member) {
      out.push_back({t[k].line, "this_thread::" + std::string(name)});
      continue;
    }
    // The reverse of the sleeps: only the member form counts, as in cv.wait_for(lock, d).
    if (kTimedWaits.count(name) && member) {
      out.push_back({t[k].line, std::string(name)});
      continue;
    }
    for (const HostFunction& h : kHostSleeps) {
      if (h.name != name || member)
        continue;
      const bool global = before == "::" && !(k >= 2 && t[k - 2].ident);
      if (before == "::" && !global)
        continue;  // another namespace's or class's function of that name
      if (!global && (afterType(t, k) || own.count(name)))
        continue;
      // With its two arguments nanosleep(&ts, nullptr) fits its row; a sleep with no argument or
      // two is some other function and is passed over.
      const int arity = argumentCount(t, k + 1);
      if (arity >= h.fewestArguments && arity <= h.mostArguments)
        out.push_back({t[k].line, (global ? "::" : "") + std::string(name)});
    }
  }
  return out;
}

}  // namespace plat::check
