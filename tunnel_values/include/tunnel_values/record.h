#pragma once

// The records that cross between the programs, or to a file, as JSON: each
// has one field table, specialised beside the record, and from it alone
// every reader and writer takes the record's keys, their order and which of
// them may be left out.
//
// How a record is read, whichever reader reads the text:
// - an object with the fields' keys in any order: a key that is no field's is
//   skipped together with its value, however often it comes; a field's key
//   that comes a second time is refused before its value is read; when the
//   object closes, every field that is not optional must have come;
// - or an array of exactly one value per field, in field order;
// - an optional field (a std::optional member) may also be null; a nested
//   record and a list are read by the same rules as the whole.
// How a record is written: one object with every field's key in field order,
// an absent optional field as null.
//
// The JSON reader is the caller's (the helper's strict reader, the desktop
// program's guarded parse); read_record asks it, as the `Source` below, only
// for the pieces of the text, and it keeps its own first fault and wording.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tunnel_values {

// One field: its JSON key and the member that holds its value.
template <typename Record, typename Member>
struct Field {
  using Value = Member;
  std::string_view key;
  Member Record::*member;
};
template <typename Record, typename Member>
Field(std::string_view, Member Record::*) -> Field<Record, Member>;

// The field table of a record, specialised beside it:
//   static constexpr std::string_view name;  // the record's name in faults
//   static constexpr std::tuple fields{Field{"key", &Record::member}, ...};
template <typename Record>
struct RecordLayout;

template <typename T>
concept LaidOut = requires {
  RecordLayout<T>::name;
  RecordLayout<T>::fields;
};

namespace record_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};

template <typename Record, typename Visit>
constexpr auto for_fields(Visit&& visit) {
  return std::apply([&](const auto&... field) { return visit(field...); }, RecordLayout<Record>::fields);
}

}  // namespace record_detail

template <LaidOut Record>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordLayout<Record>::fields)>>;

// The keys in field order.
template <LaidOut Record>
inline constexpr std::array<std::string_view, kFieldCount<Record>> kFieldKeys = record_detail::for_fields<Record>(
    [](const auto&... field) { return std::array<std::string_view, kFieldCount<Record>>{field.key...}; });

// Whether each field must be given in the object form: all but the optional ones.
template <LaidOut Record>
inline constexpr std::array<bool, kFieldCount<Record>> kFieldRequired =
    record_detail::for_fields<Record>([](const auto&... field) {
      return std::array<bool, kFieldCount<Record>>{
          !record_detail::IsOptional<typename std::remove_cvref_t<decltype(field)>::Value>::value...};
    });

// ---- reading ----------------------------------------------------------------

// What the reader says of the next piece of the text.
enum class Next {
  kYes,    // there is one (a key, an element, a null), and it was taken
  kNo,     // there is none (the object or array ends here; not a null)
  kFault,  // the text is broken here; the reader has kept the fault
};

enum class Shape { kObject, kArray, kNeither };

// What read_record asks of a JSON reader. Every call that returns false or
// Next::kFault has a fault the reader keeps; the first one it keeps is the
// one it reports.
template <typename S>
concept Source = requires(S& in, std::string& key, std::string_view name, std::size_t count, bool ok, Shape shape) {
  // Opens the record's object or array; kNeither (a fault) for any other value.
  { in.open_record(name) } -> std::same_as<Shape>;
  // A key of the open object, or kNo when the object ends (its end not taken).
  { in.next_key(key) } -> std::same_as<Next>;
  // Passes from the key just read to its value.
  { in.to_value() } -> std::same_as<bool>;
  { in.skip_value() } -> std::same_as<bool>;
  // Whether another element of the open array follows (kNo: it ends, its end not taken).
  { in.next_element() } -> std::same_as<Next>;
  // Takes the end of the object or array; false when it does not end there or `ok` is false.
  { in.close_record(shape, ok) } -> std::same_as<bool>;
  // A null in place of the next value, taken when there.
  { in.null() } -> std::same_as<Next>;
  // The faults of the record rule; each returns false.
  { in.duplicate_key(name) } -> std::same_as<bool>;
  { in.missing_key(name) } -> std::same_as<bool>;
  { in.too_few_elements(name, count, count) } -> std::same_as<bool>;
};

template <Source S, LaidOut Record>
bool read_record(S& in, Record& record);

// One value of a field: a null for an optional, a nested record by the same
// rules, a list between the reader's open_list() and close_list(ok) with
// next_element() before each element, anything else (a text, a number) by
// the reader's own read(value).
template <Source S, typename T>
bool read_value(S& in, T& out) {
  if constexpr (record_detail::IsOptional<T>::value) {
    const Next null = in.null();
    if (null == Next::kFault) return false;
    if (null == Next::kYes) {
      out.reset();
      return true;
    }
    typename T::value_type value{};
    if (!read_value(in, value)) return false;
    out = std::move(value);
    return true;
  } else if constexpr (LaidOut<T>) {
    return read_record(in, out);
  } else if constexpr (record_detail::IsList<T>::value) {
    if (!in.open_list()) return false;
    bool ok = true;
    while (ok) {
      const Next next = in.next_element();
      if (next != Next::kYes) {
        ok = next == Next::kNo;
        break;
      }
      typename T::value_type value{};
      ok = read_value(in, value);
      if (ok) out.push_back(std::move(value));
    }
    return in.close_list(ok);
  } else {
    return in.read(out);
  }
}

namespace record_detail {

template <Source S, LaidOut Record>
bool read_field(S& in, Record& record, std::size_t index) {
  return for_fields<Record>([&](const auto&... field) {
    std::size_t i = 0;
    bool ok = false;
    (void)((i++ == index && (ok = read_value(in, record.*field.member), true)) || ...);
    return ok;
  });
}

template <Source S, LaidOut Record>
bool read_elements(S& in, Record& record) {
  constexpr std::size_t count = kFieldCount<Record>;
  for (std::size_t index = 0; index < count; ++index) {
    const Next next = in.next_element();
    if (next == Next::kFault) return false;
    if (next == Next::kNo) return in.too_few_elements(RecordLayout<Record>::name, index, count);
    if (!read_field(in, record, index)) return false;
  }
  return true;
}

template <Source S, LaidOut Record>
bool read_members(S& in, Record& record) {
  constexpr auto& keys = kFieldKeys<Record>;
  std::array<bool, keys.size()> seen{};
  std::string key;
  while (true) {
    const Next next = in.next_key(key);
    if (next == Next::kFault) return false;
    if (next == Next::kNo) break;
    const auto index = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    if (index < keys.size()) {
      if (seen[index]) return in.duplicate_key(key);
      seen[index] = true;
    }
    if (!in.to_value()) return false;
    if (!(index < keys.size() ? read_field(in, record, index) : in.skip_value())) return false;
  }
  for (std::size_t index = 0; index < keys.size(); ++index) {
    if (kFieldRequired<Record>[index] && !seen[index]) return in.missing_key(keys[index]);
  }
  return true;
}

}  // namespace record_detail

// Reads one record at the reader's position by the rules at the top.
template <Source S, LaidOut Record>
bool read_record(S& in, Record& record) {
  const Shape shape = in.open_record(RecordLayout<Record>::name);
  if (shape == Shape::kNeither) return false;
  const bool read =
      shape == Shape::kArray ? record_detail::read_elements(in, record) : record_detail::read_members(in, record);
  return in.close_record(shape, read);
}

// ---- writing ----------------------------------------------------------------

// What write_record asks of a JSON writer: begin_object, key, end_object,
// begin_array, end_array, null, and value for a text or a number.
template <typename Sink, typename T>
void write_value(Sink& out, const T& value);

template <typename Sink, LaidOut Record>
void write_record(Sink& out, const Record& record) {
  out.begin_object();
  record_detail::for_fields<Record>([&](const auto&... field) {
    ((out.key(field.key), write_value(out, record.*field.member)), ...);
    return true;
  });
  out.end_object();
}

template <typename Sink, typename T>
void write_value(Sink& out, const T& value) {
  if constexpr (record_detail::IsOptional<T>::value) {
    if (value) {
      write_value(out, *value);
    } else {
      out.null();
    }
  } else if constexpr (LaidOut<T>) {
    write_record(out, value);
  } else if constexpr (record_detail::IsList<T>::value) {
    out.begin_array();
    for (const auto& element : value) write_value(out, element);
    out.end_array();
  } else {
    out.value(value);
  }
}

}  // namespace tunnel_values
