// The job parameters (MfdSetParam, MfdGetParam) as {id, member} tables: a row names a parameter's
// id and the member of the job that keeps it, or the job's reading of a value it works out when
// asked. SetParam and GetParam find the row of an id and go through the one encoder below; an id
// without a row is not recognised.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>

#include "devapi.h"

namespace mfd {

// How GetParam hands a value back in the caller's area of `length` bytes.
enum class Form {
  Le32,     // four bytes little-endian; 5 for an area shorter than 4
  Le16,     // two bytes little-endian; 5 for an area shorter than 2
  Small,    // putSmallNumber: as wide as the area, when the number fits it
  Text,     // the text and its terminator; 5 for an area too short for both
  CutText,  // the text cut to the area and its terminator; 5 for an area of 0 bytes
  Bytes,    // the bytes as they are; 5 for an area shorter than them
};

struct Answer {
  Form form = Form::Le32;
  uint32_t number = 0;
  std::string_view bytes = {};  // Text and Bytes
};

constexpr Answer le32(uint32_t v) { return {.form = Form::Le32, .number = v}; }
constexpr Answer le16(uint16_t v) { return {.form = Form::Le16, .number = v}; }
constexpr Answer small(uint32_t v) { return {.form = Form::Small, .number = v}; }
constexpr Answer text(std::string_view t) { return {.form = Form::Text, .bytes = t}; }
constexpr Answer cutText(std::string_view t) { return {.form = Form::CutText, .bytes = t}; }
constexpr Answer bytes(std::string_view b) { return {.form = Form::Bytes, .bytes = b}; }

// The one encoder of GetParam's answers; value is not null (each job checks it first).
Status putAnswer(const Answer& a, void* value, uint32_t length);

// A text member of a job: the characters a caller's text may fill (the member's terminator
// follows them).
template <class Job>
using TextMember = std::span<char> (*)(Job&);

// A setting the job works out from the caller's number.
template <class Job>
using SetFunction = Status (*)(Job&, uint32_t number);

// Where SetParam stores a parameter: a number member (the caller's value cut to the member's
// width), a text member, or the job's own handling.
template <class Job>
using Setting = std::variant<uint32_t Job::*, uint16_t Job::*, uint8_t Job::*, TextMember<Job>, SetFunction<Job>>;

template <class Job>
struct SetRow {
  uint16_t id;
  Setting<Job> into;
};

template <class Job>
struct StoreSetting {
  Job& job;
  uint32_t number;
  const uint8_t* text;
  template <class N>
  Status operator()(N Job::*member) const {
    job.*member = static_cast<N>(number);
    return {};
  }
  Status operator()(TextMember<Job> member) const {
    if (!text)
      return fail(MFDERR_INVALID_PARAMETER);
    const std::span<char> dst = member(job);
    std::fill(dst.begin(), dst.end(), '\0');
    std::memcpy(dst.data(), text, strnlen(reinterpret_cast<const char*>(text), dst.size() - 1));
    return {};
  }
  Status operator()(SetFunction<Job> f) const { return f(job, number); }
};

// The one decoder of SetParam's values: `number` is the caller's value as the job reads numbers,
// `text` the caller's bytes (null: no text, 5 for a text member). A text is copied up to its
// terminator or the member's width, and the rest of the member cleared.
template <class Job>
Status store(Job& job, const Setting<Job>& into, uint32_t number, const uint8_t* text) {
  return std::visit(StoreSetting<Job>{job, number, text}, into);
}

// GetParam's reading of a parameter from the job.
template <class Job>
struct GetRow {
  uint16_t id;
  Answer (*read)(Job&);
};

template <class Row>
const Row* findRow(std::span<const Row> rows, uint16_t id) {
  for (const Row& r : rows)
    if (r.id == id)
      return &r;
  return nullptr;
}

// GetParam of a job that answers from its table of readings alone: 22 for a parameter the table
// does not hold.
template <class Job>
Status answerFromRows(Job& job, std::span<const GetRow<Job>> rows, uint16_t id, void* value, uint32_t length) {
  const GetRow<Job>* row = findRow(rows, id);
  if (!row)
    return fail(MFDERR_PARAM_NOT_RECOGNIZED);
  return putAnswer(row->read(job), value, length);
}

}  // namespace mfd
