// Little- and big-endian loads and stores, and a bounded reader and writer, for every byte layout
// on the wire, in files, in device data and in shared memory. Nothing here casts a struct.
//
// The span forms take the offset of the field inside the span; the caller checks that the field
// lies inside it (a debug build asserts). The pointer forms are for a caller that has already
// checked a whole record's bounds. ByteReader and ByteWriter check every field themselves.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plat {

// --- Loads and stores on a raw pointer ---

constexpr uint16_t loadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Three-byte values: packed pixels and short headers.
constexpr uint32_t loadLe24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
constexpr uint32_t loadBe24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]); }
constexpr uint64_t loadLe64(const uint8_t* p) { return uint64_t(loadLe32(p)) | uint64_t(loadLe32(p + 4)) << 32; }
constexpr uint16_t loadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t loadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
constexpr uint64_t loadBe64(const uint8_t* p) { return uint64_t(loadBe32(p)) << 32 | uint64_t(loadBe32(p + 4)); }

constexpr void storeLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void storeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void storeLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void storeBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
constexpr void storeBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
constexpr void storeBe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// --- Loads and stores at an offset inside a span ---

constexpr uint8_t load8(std::span<const uint8_t> b, size_t off) { return b[off]; }
constexpr uint16_t loadLe16(std::span<const uint8_t> b, size_t off) {
  assert(off + 2 <= b.size());
  return loadLe16(b.data() + off);
}
constexpr uint32_t loadLe32(std::span<const uint8_t> b, size_t off) {
  assert(off + 4 <= b.size());
  return loadLe32(b.data() + off);
}
constexpr uint64_t loadLe64(std::span<const uint8_t> b, size_t off) {
  assert(off + 8 <= b.size());
  return loadLe64(b.data() + off);
}
constexpr uint16_t loadBe16(std::span<const uint8_t> b, size_t off) {
  assert(off + 2 <= b.size());
  return loadBe16(b.data() + off);
}
constexpr uint32_t loadBe32(std::span<const uint8_t> b, size_t off) {
  assert(off + 4 <= b.size());
  return loadBe32(b.data() + off);
}
constexpr uint64_t loadBe64(std::span<const uint8_t> b, size_t off) {
  assert(off + 8 <= b.size());
  return loadBe64(b.data() + off);
}

constexpr void store8(std::span<uint8_t> b, size_t off, uint8_t v) { b[off] = v; }
constexpr void storeLe16(std::span<uint8_t> b, size_t off, uint16_t v) {
  assert(off + 2 <= b.size());
  storeLe16(b.data() + off, v);
}
constexpr void storeLe32(std::span<uint8_t> b, size_t off, uint32_t v) {
  assert(off + 4 <= b.size());
  storeLe32(b.data() + off, v);
}
constexpr void storeLe64(std::span<uint8_t> b, size_t off, uint64_t v) {
  assert(off + 8 <= b.size());
  storeLe64(b.data() + off, v);
}
constexpr void storeBe16(std::span<uint8_t> b, size_t off, uint16_t v) {
  assert(off + 2 <= b.size());
  storeBe16(b.data() + off, v);
}
constexpr void storeBe32(std::span<uint8_t> b, size_t off, uint32_t v) {
  assert(off + 4 <= b.size());
  storeBe32(b.data() + off, v);
}
constexpr void storeBe64(std::span<uint8_t> b, size_t off, uint64_t v) {
  assert(off + 8 <= b.size());
  storeBe64(b.data() + off, v);
}

// --- Field tables ---

// A record that crosses a process or the wire is described once as a table of named fields,
// each its offset, its width and how its bytes read; the encoder and the decoder of both sides
// take the fields from that table instead of writing offsets at their calls.
enum class FieldKind : uint8_t { U8, Le16, Le32, Be16, Be32, Bytes, Text };

struct Field {
  uint32_t offset = 0;
  uint32_t width = 0;
  FieldKind kind = FieldKind::Bytes;

  constexpr size_t end() const { return size_t(offset) + width; }
  // Whether the field lies inside a record of `size` bytes.
  constexpr bool inside(size_t size) const { return end() <= size; }
};

namespace field {
constexpr Field u8(uint32_t at) { return {at, 1, FieldKind::U8}; }
constexpr Field le16(uint32_t at) { return {at, 2, FieldKind::Le16}; }
constexpr Field le32(uint32_t at) { return {at, 4, FieldKind::Le32}; }
constexpr Field be16(uint32_t at) { return {at, 2, FieldKind::Be16}; }
constexpr Field be32(uint32_t at) { return {at, 4, FieldKind::Be32}; }
// Raw bytes, copied as they are.
constexpr Field bytes(uint32_t at, uint32_t width) { return {at, width, FieldKind::Bytes}; }
// A zero-terminated text of at most width - 1 characters, zero-filled to its width.
constexpr Field text(uint32_t at, uint32_t width) { return {at, width, FieldKind::Text}; }
// A field of a record that lies at `base` inside another record.
constexpr Field within(size_t base, Field f) { return {static_cast<uint32_t>(base + f.offset), f.width, f.kind}; }
// The field that follows `first` by `count` equal fields: the members of a run of values.

constexpr Field next(Field first, size_t count) {
  return {static_cast<uint32_t>(first.offset + count * first.width), first.width, first.kind};
}
}  // namespace field

// The value of a number field; the caller has checked that the record holds it.
constexpr uint32_t readField(std::span<const uint8_t> record, Field f) {
  switch (f.kind) {
    case FieldKind::U8:
      return load8(record, f.offset);
    case FieldKind::Le16:
      return loadLe16(record, f.offset);
    case FieldKind::Le32:
      return loadLe32(record, f.offset);
    case FieldKind::Be16:
      return loadBe16(record, f.offset);
    case FieldKind::Be32:
      return loadBe32(record, f.offset);
    case FieldKind::Bytes:
    case FieldKind::Text:
      break;
  }
  assert(!"readField of a field that holds no number");
  return 0;
}

// Stores a number field, cut to its width.
constexpr void writeField(std::span<uint8_t> record, Field f, uint32_t v) {
  switch (f.kind) {
    case FieldKind::U8:
      return store8(record, f.offset, static_cast<uint8_t>(v));
    case FieldKind::Le16:
      return storeLe16(record, f.offset, static_cast<uint16_t>(v));
    case FieldKind::Le32:
      return storeLe32(record, f.offset, v);
    case FieldKind::Be16:
      return storeBe16(record, f.offset, static_cast<uint16_t>(v));
    case FieldKind::Be32:
      return storeBe32(record, f.offset, v);
    case FieldKind::Bytes:
    case FieldKind::Text:
      break;
  }
  assert(!"writeField of a field that holds no number");
}

// The bytes of a field, writable when the record is.
template <class Record>
constexpr auto fieldSpan(Record&& record, Field f) {
  const auto all = std::span(record);
  assert(f.inside(all.size()));
  return all.subspan(f.offset, f.width);
}

// The text of a text field: its bytes up to the first zero, at most width - 1 of them.
inline std::string_view readFieldText(std::span<const uint8_t> record, Field f) {
  const auto b = fieldSpan(record, f);
  size_t n = 0;
  while (n + 1 < b.size() && b[n] != 0)
    ++n;
  return {reinterpret_cast<const char*>(b.data()), n};
}

// Writes a text field: the text cut to width - 1 characters, the rest of the field zeros.
constexpr void writeFieldText(std::span<uint8_t> record, Field f, std::string_view text) {
  const auto b = fieldSpan(record, f);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = i + 1 < b.size() && i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// --- Bounded reader ---

// Reads fields one after another from a span. A read past the end yields zeros (or an empty
// span), reads nothing and marks the reader failed for good, so a parser reads a whole record
// and checks ok() once.
class ByteReader {
 public:
  constexpr explicit ByteReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

  constexpr bool ok() const { return m_ok; }
  constexpr size_t position() const { return m_pos; }
  constexpr size_t remaining() const { return m_bytes.size() - m_pos; }
  constexpr bool atEnd() const { return m_pos == m_bytes.size(); }
  // The bytes not read yet.
  constexpr std::span<const uint8_t> rest() const { return m_bytes.subspan(m_pos); }

  constexpr uint8_t u8() { return have(1) ? m_bytes[m_pos++] : 0; }
  constexpr uint16_t le16() { return field<uint16_t, 2>(loadLeAt16); }
  constexpr uint32_t le32() { return field<uint32_t, 4>(loadLeAt32); }
  constexpr uint64_t le64() { return field<uint64_t, 8>(loadLeAt64); }
  constexpr uint16_t be16() { return field<uint16_t, 2>(loadBeAt16); }
  constexpr uint32_t be32() { return field<uint32_t, 4>(loadBeAt32); }
  constexpr uint64_t be64() { return field<uint64_t, 8>(loadBeAt64); }

  // The next n bytes, or an empty span (and a failed reader) when fewer are left.
  constexpr std::span<const uint8_t> take(size_t n) {
    if (!have(n))
      return {};
    auto out = m_bytes.subspan(m_pos, n);
    m_pos += n;
    return out;
  }
  // Copies the next out.size() bytes; zero-fills out when fewer are left.
  constexpr bool copyTo(std::span<uint8_t> out) {
    auto in = take(out.size());
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = in.empty() ? 0 : in[i];
    return m_ok;
  }
  constexpr void skip(size_t n) { (void)take(n); }
  // Moves to an absolute offset; past the end fails the reader.
  constexpr void seek(size_t offset) {
    if (offset > m_bytes.size()) {
      m_ok = false;
      m_pos = m_bytes.size();
      return;
    }
    m_pos = offset;
  }

 private:
  static constexpr uint16_t loadLeAt16(const uint8_t* p) { return loadLe16(p); }
  static constexpr uint32_t loadLeAt32(const uint8_t* p) { return loadLe32(p); }
  static constexpr uint64_t loadLeAt64(const uint8_t* p) { return loadLe64(p); }
  static constexpr uint16_t loadBeAt16(const uint8_t* p) { return loadBe16(p); }
  static constexpr uint32_t loadBeAt32(const uint8_t* p) { return loadBe32(p); }
  static constexpr uint64_t loadBeAt64(const uint8_t* p) { return loadBe64(p); }

  constexpr bool have(size_t n) {
    if (m_ok && n <= remaining())
      return true;
    m_ok = false;
    return false;
  }
  template <class T, size_t N>
  constexpr T field(T (*load)(const uint8_t*)) {
    if (!have(N))
      return 0;
    T v = load(m_bytes.data() + m_pos);
    m_pos += N;
    return v;
  }

  std::span<const uint8_t> m_bytes;
  size_t m_pos = 0;
  bool m_ok = true;
};

// --- Writer ---

// Appends fields to a byte vector it does not own. A writer with a limit refuses (and marks
// itself failed) any field that would take the vector past it, writing nothing of that field.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out, size_t limit = SIZE_MAX) : m_out(out), m_limit(limit) {}

  bool ok() const { return m_ok; }
  size_t size() const { return m_out.size(); }

  ByteWriter& u8(uint8_t v) {
    if (room(1))
      m_out.push_back(v);
    return *this;
  }
  ByteWriter& le16(uint16_t v) { return put<2>(v, storeLe16); }
  ByteWriter& le32(uint32_t v) { return put<4>(v, storeLe32); }
  ByteWriter& le64(uint64_t v) { return put<8>(v, storeLe64); }
  ByteWriter& be16(uint16_t v) { return put<2>(v, storeBe16); }
  ByteWriter& be32(uint32_t v) { return put<4>(v, storeBe32); }
  ByteWriter& be64(uint64_t v) { return put<8>(v, storeBe64); }
  ByteWriter& bytes(std::span<const uint8_t> b) {
    if (room(b.size()))
      m_out.insert(m_out.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& text(std::string_view s) {
    return bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  ByteWriter& zeros(size_t n) {
    if (room(n))
      m_out.insert(m_out.end(), n, 0);
    return *this;
  }
  // Reserves n zero bytes and returns their offset, for a length or checksum written later
  // with the span stores.
  size_t reserve(size_t n) {
    size_t at = m_out.size();
    zeros(n);
    return at;
  }

 private:
  bool room(size_t n) {
    if (m_ok && n <= m_limit && m_out.size() <= m_limit - n)
      return true;
    m_ok = false;
    return false;
  }
  template <size_t N, class T>
  ByteWriter& put(T v, void (*store)(uint8_t*, T)) {
    if (!room(N))
      return *this;
    size_t at = m_out.size();
    m_out.resize(at + N);
    store(m_out.data() + at, v);
    return *this;
  }

  std::vector<uint8_t>& m_out;
  size_t m_limit;
  bool m_ok = true;
};

}  // namespace plat
