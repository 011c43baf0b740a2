// The machine's registration program: runs DllRegisterServer (or, with /u, DllUnregisterServer) of
// an in-process server library of the program folder.
//
//   regsvr32 [/u] [/s] <library>
//
// Exit codes: 0 done, 1 bad arguments, 2 initialisation failed, 3 the library is not in the
// program folder or does not load, 4 it has no such entry, 5 the entry failed. Without /s the
// outcome is written to standard output (the machine has no one to show a message box to).
#include <cstdio>
#include <string>
#include <string_view>

#include "plat/ascii.h"
#include "plat/com.h"
#include "plat/module.h"

namespace {

using namespace plat::com;

enum Exit { kDone = 0, kBadArguments = 1, kInitFailed = 2, kLoadFailed = 3, kNoEntry = 4, kEntryFailed = 5 };

struct Options {
  bool unregister = false;
  bool silent = false;
  std::string library;
};

bool parse(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.size() == 2 && (a[0] == '/' || a[0] == '-')) {
      char c = plat::toLowerAscii(a.substr(1))[0];
      if (c == 'u')
        out->unregister = true;
      else if (c == 's')
        out->silent = true;
      else
        return false;
    } else if (out->library.empty()) {
      out->library = a;
    } else {
      return false;
    }
  }
  return !out->library.empty();
}

int run(const Options& o) {
  auto say = [&](const std::string& text) {
    if (!o.silent)
      std::printf("%s\n", text.c_str());
  };
  if (failed(CoInitialize(nullptr))) {
    say("initialisation failed");
    return kInitFailed;
  }
  int code = kDone;
  const char* entry = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // The library is taken from the program folder only, by its Windows name, so that it can find
  // its own file name as the program folder's.
  ServerLibrary where = serverLibraryOf(o.library);
  plat::HMODULE module = nullptr;
  if (succeeded(where.status)) {
    size_t cut = o.library.find_last_of("\\/");
    module = plat::LoadLibrary(o.library.substr(cut == std::string::npos ? 0 : cut + 1).c_str());
  }
  if (!module) {
    say("LoadLibrary(\"" + o.library + "\") failed");
    code = kLoadFailed;
  } else if (auto fn = plat::procAddress<DllRegisterServerFn>(module, entry); !fn) {
    say(std::string(entry) + " was not found in " + o.library);
    code = kNoEntry;
  } else if (HRESULT h = fn(); failed(h)) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(h));
    say(std::string(entry) + " in " + o.library + " failed: " + text);
    code = kEntryFailed;
  } else {
    say(std::string(entry) + " in " + o.library + " succeeded");
  }
  if (module)
    plat::FreeLibrary(module);
  CoUninitialize();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: regsvr32 [/u] [/s] <library>\n");
    return kBadArguments;
  }
  return run(o);
}
