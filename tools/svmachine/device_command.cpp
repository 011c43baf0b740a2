// `svmachine device ...`: the requests of the kernel host's control endpoint (sim/control.h),
// a fax's pages coded from a TIFF or page-job file, and a print job through the client library.
#include "device_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "plat/machine.h"
#include "sim/control.h"
#include "svclient.h"
#include "svdevapi.h"
#include "svpages.h"

namespace fs = std::filesystem;

namespace svmachine {

const char kDeviceUsage[] =
    "  device paper PORT in|out       device cover PORT open|closed      device jam PORT on|off\n"
    "  device ink PORT full|low|out   device button PORT (the scan button)\n"
    "  device feeder PORT [IMAGE]     device flatbed PORT [IMAGE]   (a page to scan: raw bytes, else generated)\n"
    "  device ring PORT NUMBER FILE   (a fax from NUMBER with the pages of a TIFF or page-job FILE arrives)\n"
    "  device print PORT FILE         (a print job of FILE's bytes through the client library)\n"
    "  device show PORT               (what the device printed, sent and scanned, as files)\n"
    "  PORT is LPT1..LPT3 or USB1..USB8 as hardware.ini attaches them.\n";

namespace {

constexpr uint32_t kDone = 38;  // ERROR_HANDLE_EOF: the page has been read

std::optional<std::vector<uint8_t>> readWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One request to the kernel host: its reply printed; 0 for "ok".
int send(const std::string& line) {
  const plat::Machine& machine = plat::Machine::current();
  const std::optional<std::string> reply = sim::sendControlRequest(machine.runDir(), line);
  if (!reply) {
    std::fprintf(stderr, "svmachine: no kernel host serves the machine in %s (is `svmachine run` running?)\n",
                 machine.root().string().c_str());
    return 1;
  }
  const bool ok = reply->rfind("ok\n", 0) == 0;
  const std::string text = ok ? reply->substr(3) : *reply;
  std::fputs(text.c_str(), ok ? stdout : stderr);
  return ok ? 0 : 1;
}

// The pages of a TIFF or page-job file coded as T.4 into files beside the device's other files;
// the request's fields for each page (its lines and its file). Empty when the file cannot be read.
std::vector<std::string> codePages(const std::string& source, const std::string& port) {
  const auto image = readWhole(source);
  if (!image || image->empty()) {
    std::fprintf(stderr, "svmachine: cannot read %s\n", source.c_str());
    return {};
  }
  uint32_t error = 0;
  HIMJOB job = OpenIMJob(nullptr, image->data(), static_cast<uint32_t>(image->size()), &error);
  IMJOBINFO info{};
  info.size = sizeof info;
  if (!job || ReadIMJobInfo(job, &info) != 0 || info.pages == 0) {
    std::fprintf(stderr, "svmachine: %s is not a TIFF or page-job file the suite reads (error %u)\n", source.c_str(),
                 job ? 5u : error);
    if (job)
      CloseIMJob(job);
    return {};
  }
  const fs::path dir = plat::Machine::current().simDir() / port / "incoming";
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::vector<std::string> fields;
  for (uint32_t page = 1; page <= info.pages; ++page) {
    IMPAGEINFO pi{};
    pi.size = sizeof pi;
    if (ReadIMPageInfo(job, static_cast<int32_t>(page), &pi) != 0 || pi.height == 0 || OpenIMPage(job, page) != 0) {
      fields.clear();
      break;
    }
    // A fax page is 1728 pixels wide; the coder fits the page's rows to it.
    const IMPAGEFORMAT t4{IMKIND_FAX, IMVARIANT_T4, 1728, pi.height, 1, 0, 0};
    std::vector<uint8_t> coded, buffer(65536);
    uint32_t rc = 0;
    for (int guard = 0; guard < 1 << 16; ++guard) {
      uint32_t count = 0;
      rc =
          ReadIMPage(job, static_cast<int32_t>(page), buffer.data(), static_cast<uint32_t>(buffer.size()), &t4, &count);
      coded.insert(coded.end(), buffer.begin(), buffer.begin() + std::min<size_t>(count, buffer.size()));
      if (rc != 0)
        break;
    }
    CloseIMPage(job, static_cast<int32_t>(page));
    if (rc != kDone || coded.empty()) {
      std::fprintf(stderr, "svmachine: page %u of %s cannot be coded (error %u)\n", page, source.c_str(), rc);
      fields.clear();
      break;
    }
    const fs::path file = dir / ("page-" + std::to_string(page) + ".t4");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(coded.data()), coded.size());
    fields.push_back(std::to_string(pi.height));
    fields.push_back(file.string());
  }
  CloseIMJob(job);
  return fields;
}

int ring(const std::string& port, const std::string& number, const std::string& source) {
  const std::vector<std::string> pages = codePages(source, port);
  if (pages.empty())
    return 1;
  std::string line = "ring\t" + port + "\t" + number;
  for (const std::string& f : pages)
    line += "\t" + f;
  return send(line);
}

// The file's bytes as one print job through the client library, as a print driver's output
// reaches the device: the device server's print object, the device API's print job, the device.
int print(const std::string& port, const std::string& file) {
  const auto data = readWhole(file);
  if (!data) {
    std::fprintf(stderr, "svmachine: cannot read %s\n", file.c_str());
    return 1;
  }
  if (const uint32_t rc = SvsifInitialize(); rc != 0) {
    std::fprintf(stderr, "svmachine: the client library did not initialise (error %u)\n", rc);
    return 1;
  }
  int result = 1;
  SVSIF_HANDLE job = nullptr;
  uint32_t rc = SvsifOpenDevice(SVSIF_CLIENT_PRINT, port.c_str(), &job);
  uint8_t parameters[4] = {};
  SvsifJobStatus status{};
  if (rc == 0)
    rc = SvsifJobStart(job, parameters, &status);
  for (size_t at = 0; rc == 0 && at < data->size();) {
    uint32_t taken = 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(data->size() - at, 30000));
    rc = SvsifJobWrite(job, data->data() + at, n, &taken, 0);
    at += taken;
  }
  if (rc == 0)
    rc = SvsifJobEnd(job);
  if (rc != 0) {
    std::fprintf(stderr, "svmachine: the print job on %s failed (error %u)\n", port.c_str(), rc);
  } else {
    // The device takes the data as its queue drains; the job completes or fails on its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Status 0: the device job has not reported yet.
    while ((rc = SvsifGetJobStatus(job, &status)) == 0 && (status.status == 0 || status.status == MJOBSTAT_PENDING) &&
           status.error == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (rc != 0) {
      std::fprintf(stderr, "svmachine: the print job's status on %s cannot be read (error %u)\n", port.c_str(), rc);
    } else if (status.status == MJOBSTAT_COMPLETE) {
      std::printf("printed %zu bytes of %s on %s\n", data->size(), file.c_str(), port.c_str());
      result = 0;
    } else {
      std::fprintf(stderr, "svmachine: the print job on %s ends with status %u, error %u\n", port.c_str(),
                   unsigned(status.status), unsigned(status.error));
    }
  }
  if (job)
    (void)SvsifCloseDevice(job);  // the job has ended either way
  (void)SvsifShutdown();
  return result;
}

}  // namespace

int deviceCommand(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: svmachine device COMMAND PORT [ARGUMENTS]\n%s", kDeviceUsage);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "ring") {
    if (args.size() != 4) {
      std::fprintf(stderr, "usage: svmachine device ring PORT NUMBER FILE\n");
      return 2;
    }
    return ring(args[1], args[2], args[3]);
  }
  if (command == "print") {
    if (args.size() != 3) {
      std::fprintf(stderr, "usage: svmachine device print PORT FILE\n");
      return 2;
    }
    return print(args[1], args[2]);
  }
  // The rest go to the kernel host as they are; image files by their full path, since the host
  // has a working folder of its own.
  std::vector<std::string> fields = args;
  if ((command == "feeder" || command == "flatbed") && fields.size() == 3) {
    std::error_code ec;
    fields[2] = fs::absolute(fields[2], ec).string();
  }
  std::string line;
  for (const std::string& f : fields) {
    if (f.find_first_of("\t\n") != std::string::npos) {
      std::fprintf(stderr, "svmachine: an argument holds a tab or a line break\n");
      return 2;
    }
    line += (line.empty() ? "" : "\t") + f;
  }
  return send(line);
}

}  // namespace svmachine
