// The scanner of the host-file check: what counts as a host file call and what does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_file_calls.h"

namespace {

using plat::check::findHostFileCalls;
using plat::check::findWallClockWaits;

// Flattens each finding to "line:what", so that one vector comparison checks the number of calls,
// their order, line and wording. Lines count from 1: "2:close" is a call on the second line of the
// source.
std::vector<std::string> found(std::string_view source) {
  std::vector<std::string> out;
  for (const auto& c : findHostFileCalls(source))
    out.push_back(std::to_string(c.line) + ":" + c.what);
  return out;
}

using V = std::vector<std::string>;

// Each source must yield exactly the listed calls, in that order. The text keeps a qualifier such
// as ::open or stdfs::file_size, but std::filesystem::directory_iterator is expected without its
// std. The line that defines a namespace alias yields nothing itself, while calls through the
// alias do.
TEST(HostFileScan, FindsHostCallsByNameAndShape) {
  struct Case {
    const char* source;
    V calls;
  } cases[] = {
      {"FILE* f = fopen(name, \"rb\");", {"1:FILE*", "1:fopen"}},
      {"int fd = ::open(p.c_str(), O_RDONLY);\nclose(fd);", {"1:::open", "2:close"}},
      {"if (::unlink(path) != 0) return;", {"1:::unlink"}},
      {"std::remove(name);\nstd::fopen(a, b);", {"1:std::remove", "2:std::fopen"}},
      {"n = read(fd, buf, sizeof buf);\nreturn write(fd, p, n);", {"1:read", "2:write"}},
      {"std::ifstream in(path);\nofstream out;", {"1:std::ifstream", "2:ofstream"}},
      {"namespace fs = std::filesystem;\nif (fs::exists(p)) fs::remove(p);", {"2:fs::exists", "2:fs::remove"}},
      {"for (auto& e : std::filesystem::directory_iterator(d)) {}", {"1:filesystem::directory_iterator"}},
      {"namespace stdfs = std::filesystem;\nauto n = stdfs::file_size(p);", {"2:stdfs::file_size"}},
      {"x = a && stat(p, &st) == 0;", {"1:stat"}},
      {"return fstat(fd, &st);", {"1:fstat"}},
      {"bool List::remove(Item* i);\nvoid f() { ::remove(name); }", {"2:::remove"}},  // ours, unless global
  };
  // The source is printed on failure because the cases have no names.
  for (const auto& c : cases)
    EXPECT_EQ(found(c.source), c.calls) << c.source;
}

// Each source here must give an empty list. Several hold a name that the test above expects as a
// call and differ by what stands around it: a dot or arrow, another namespace, a declaration, a
// comment or a literal. The last one declares its own remove, so the bare call in drop belongs to
// it.
TEST(HostFileScan, LeavesMembersOwnFunctionsPathsAndTextAlone) {
  const char* clean[] = {
      "file.read(buffer); f->close(); stream.write(a, b, c);",
      "auto view = RequestView::open(image, length); pm::access(m, e, r, id);",
      "bool remove(Item* item);\nstatic std::optional<View> open(std::span<uint8_t> b, uint32_t n);",
      "int32_t access(const Model& m, Range r);\n~DeviceFile() { close(); }",
      "readData(fd, a, b); openFile(p, m); myclose(fd);",
      "std::remove(v.begin(), v.end(), 0);  // the algorithm",
      "// fopen(a, b) in a comment\n/* ::unlink(p); */",
      "const char* s = \"open(a, b) and fopen(x, y)\"; char c = '(';",
      "auto r = R\"x(unlink(p))x\";",
      "#include <fstream>\n#include <sys/stat.h>",
      "namespace fs = std::filesystem;\nfs::path p = fs::path(a) / \"b\"; auto n = p.filename();",
      "struct stat st{};\nint n = 1'000'000; open(p);",
      "plat::files::remove(p); files::open(p, a, s, d); key.open(root, path);",
      "bool List::remove(Item* i) { return true; }\nvoid List::drop(Item* i) { remove(i); }",
  };
  for (const char* source : clean)
    EXPECT_EQ(found(source), V{}) << source;
}

// Expected names are in a normal form rather than as written: a bare sleep_until after the using
// directive is reported as this_thread::sleep_until, and steady_clock loses std::chrono. A case
// with an empty list must yield nothing.
TEST(WallClockScan, FindsTheHostsWaitsAndClocksAndLeavesTheMachineClockAlone) {
  struct Case {
    const char* source;
    std::vector<std::string> waits;
  } cases[] = {
      {"std::this_thread::sleep_for(std::chrono::milliseconds(1));", {"1:this_thread::sleep_for"}},
      {"using namespace std::this_thread;\nsleep_until(t);", {"2:this_thread::sleep_until"}},
      {"cv.wait_for(l, timeout, [&] { return done; });\nf->wait_until(t);", {"1:wait_for", "2:wait_until"}},
      {"(void)running.wait_for(std::chrono::milliseconds(5));", {"1:wait_for"}},
      {"auto t = std::chrono::steady_clock::now();\nsystem_clock::time_point w;", {"1:steady_clock", "2:system_clock"}},
      {"usleep(100);\n::sleep(1);\nnanosleep(&ts, nullptr);", {"1:usleep", "2:::sleep", "3:nanosleep"}},
      // The machine clock's own waits, a cv's untimed wait, and words in comments and texts.
      {"plat::Clock::instance().sleep(1);\nclock.waitFor(cv, l, 100, pred);\ncv.wait(l);", {}},
      {"// sleep_for(1ms) in a comment\nconst char* s = \"cv.wait_for(l, t)\";", {}},
      {"void sleep(uint32_t ms);\nvoid f() { sleep(5); }\nplat::sleep(3);", {}},
  };
  // The same line:what form as in found, spelled out because that helper runs the other scanner.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& w : findWallClockWaits(c.source))
      got.push_back(std::to_string(w.line) + ":" + w.what);
    EXPECT_EQ(got, c.waits) << c.source;
  }
}

}  // namespace
