// svdbwin: the trace viewer. Creates the trace mailslot of the name on its command line and
// prints every line it receives to standard output. The trace facility starts it with the bare
// trace name as its whole command line; from a shell the name is the one argument.
#include <cstdio>
#include <string>

#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/win32.h"

namespace {

constexpr char kMailslotRoot[] = "\\\\.\\mailslot\\Svdbwin\\";
// The longest trace line: its prefix and a formatted message of at most 1024 characters.
constexpr size_t kLineMax = 2048;

}  // namespace

int main(int argc, char** argv) {
  std::string traceName = argc == 2 ? argv[1] : argc == 1 ? plat::GetCommandLine() : "";
  if (argc == 1 && traceName == argv[0])
    traceName.clear();  // started from a shell without a name
  if (traceName.empty() || argc > 2) {
    std::fprintf(stderr, "usage: svdbwin <trace name>\n");
    return 2;
  }
  const std::string name = kMailslotRoot + traceName;
  // Lines come from the processes of the account that started the viewer (the traced program
  // starts it), so the mailslot takes writers of that account only.
  plat::Handle slot = plat::createMailslot(name, 0, plat::kMailslotWaitForever, plat::MailslotAccess::Owner);
  if (!slot) {
    // One viewer per trace name: a second start leaves the running one alone.
    if (plat::lastError() == plat::err::kAlreadyExists)
      return 0;
    std::fprintf(stderr, "svdbwin: cannot create %s (error %u)\n", name.c_str(), plat::lastError());
    return 1;
  }
  std::fprintf(stdout, "svdbwin: reading %s\n", name.c_str());
  std::fflush(stdout);
  std::string line(kLineMax, '\0');
  for (;;) {
    uint32_t read = 0;
    if (!plat::readMailslot(slot, std::span<uint8_t>(reinterpret_cast<uint8_t*>(line.data()), line.size()), &read)) {
      if (plat::lastError() == plat::err::kInsufficientBuffer && read > line.size()) {
        line.resize(read);  // a longer message than any trace line: make room and read it
        continue;
      }
      std::fprintf(stderr, "svdbwin: cannot read %s (error %u)\n", name.c_str(), plat::lastError());
      return 1;
    }
    std::fwrite(line.data(), 1, read, stdout);
    std::fflush(stdout);
  }
}
