// Feeds arbitrary bytes to the image header reader as the contents of a library file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/version.h"
#include "svtest/fuzz_seeds.h"

namespace {

// Each input is written to a single library file under a temporary machine root, and the header
// reader is run on it. The root is created once, on the first input, and removed when the process
// exits; if mkdtemp fails, a fixed directory is used instead. The seeds are small ELF files put
// together by elfWith, one with a matching image note and others that each miss in one respect, so
// that fuzzing starts beyond the first format checks.
const std::filesystem::path& machineFile() {
  static const std::filesystem::path file = [] {
    char tmpl[] = "/tmp/sorvana-imagefuzz-XXXXXX";
    std::string made = mkdtemp(tmpl) ? tmpl : "/tmp/sorvana-imagefuzz";
    plat::Machine::setCurrent(made);
    plat::Machine::current().ensureLayout();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(plat::Machine::current().root(), ec);
    });
    return plat::Machine::current().programDir() / "libfuzz.so";
  }();
  return file;
}

// A small ELF file: the header, the section names, one note section of the notes given and the
// section table (null section, names, notes).
struct Note {
  std::string owner;
  uint32_t type;
  std::vector<uint8_t> desc;
};

svtest::fuzz::Seed elfWith(const std::string& sectionName, const std::vector<Note>& notes) {
  // The leading zero byte makes offset 0 the empty name, which the null section uses. ".shstrtab"
  // then starts at 1 and the note section's name at 11.
  std::vector<uint8_t> names{0};
  const uint32_t shstrtabName = static_cast<uint32_t>(names.size());
  for (char c : std::string(".shstrtab"))
    names.push_back(static_cast<uint8_t>(c));
  names.push_back(0);
  const uint32_t noteName = static_cast<uint32_t>(names.size());
  for (char c : sectionName)
    names.push_back(static_cast<uint8_t>(c));
  names.push_back(0);
  // Padding keeps the notes 4-byte aligned in the file: with the image note section's name the
  // table grows from 31 to 32 bytes, and the notes start at 96.
  while (names.size() % 4)
    names.push_back(0);
  std::vector<uint8_t> body;
  plat::ByteWriter nb(body);
  for (const Note& n : notes) {
    // The owner's size counts its terminator, but neither size counts the padding, which a reader
    // has to work out itself.
    nb.le32(static_cast<uint32_t>(n.owner.size() + 1)).le32(static_cast<uint32_t>(n.desc.size())).le32(n.type);
    for (char c : n.owner)
      nb.u8(static_cast<uint8_t>(c));
    nb.u8(0);
    while (body.size() % 4)
      nb.u8(0);
    nb.bytes(n.desc);
    while (body.size() % 4)
      nb.u8(0);
  }
  const uint64_t namesAt = 64, notesAt = namesAt + names.size(), tableAt = notesAt + body.size();
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  w.u8(0x7F).u8('E').u8('L').u8('F').u8(2).u8(1).u8(1);
  for (int i = 7; i < 16; ++i)
    w.u8(0);
  // The closing values 64, 3 and 1 are the section entry size, the section count and the index of
  // the names section, so they must match the three section() calls below.
  w.le16(3).le16(62).le32(1).le64(0).le64(0).le64(tableAt).le32(0).le16(64).le16(56).le16(0).le16(64).le16(3).le16(1);
  w.bytes(names).bytes(body);
  auto section = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
    w.le32(name).le32(type).le64(0).le64(0).le64(offset).le64(size).le32(0).le32(0).le64(1).le64(0);
  };
  section(0, 0, 0, 0);
  section(shstrtabName, 3, namesAt, names.size());
  section(noteName, 7, notesAt, body.size());
  return out;
}

svtest::fuzz::Seeds seeds() {
  const std::vector<uint8_t> header{0, 0, 1, 0, 0x40, 0xE2, 0x01, 0x00};
  // The first seed puts a foreign note before the matching one, so the reader has to step over it.
  // The others change the owner, cut the description to 2 bytes, or use another section name.
  return {
      {"image-note", elfWith(plat::kImageNoteSection, {{"GNU", 3, {1, 2, 3, 4}}, {"Sorvana", 1, header}})},
      {"other-owner", elfWith(plat::kImageNoteSection, {{"Sorvanb", 1, header}})},
      {"short-desc", elfWith(plat::kImageNoteSection, {{"Sorvana", 1, {1, 0}}})},
      {"other-section", elfWith(".note.gnu.build-id", {{"Sorvana", 1, header}})},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& file = machineFile();
  {
    // The inner scope closes the stream, so the bytes are flushed before the reader opens the
    // file; trunc drops the tail of a longer earlier input.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  plat::ImageHeader header;
  (void)plat::readImageHeader(file, &header);
  return 0;
}
