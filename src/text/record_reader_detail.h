#pragma once
// Internals of record_reader.h: how field<>() reaches a field's storage
// through plain function pointers, whatever the field's C++ type. Included by
// record_reader.h, after the declarations it builds on; include that instead.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qb::text {

namespace detail {

template <typename T>
struct IsOptional : std::false_type {
  using Inner = T;
};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};

template <typename T>
struct MemberOf;
template <typename C, typename M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

template <typename R>
consteval RecordSpec make_record_spec() {
  static_assert(std::size(RecordDecl<R>::fields) <= 32, "a record declares at most 32 fields");
  return RecordSpec{RecordDecl<R>::name, RecordDecl<R>::fields};
}
template <typename R>
inline constexpr RecordSpec kRecordSpec = make_record_spec<R>();

template <typename Plain>
constexpr FieldType field_type_of() {
  if constexpr (std::is_same_v<Plain, std::string>) {
    return FieldType::kText;
  } else if constexpr (std::is_same_v<Plain, std::uint64_t>) {
    return FieldType::kU64;
  } else if constexpr (IsVector<Plain>::value) {
    return FieldType::kList;
  } else {
    return FieldType::kRecord;
  }
}

// Storage operations for a field stored as M (plain or std::optional).
template <typename M>
struct Storage {
  static constexpr bool kOptional = IsOptional<M>::value;
  using Plain = typename IsOptional<M>::Inner;

  static void reset(void* storage) {
    M& m = *static_cast<M*>(storage);
    if constexpr (kOptional) {
      m.reset();
    } else if constexpr (std::is_same_v<Plain, std::string> || IsVector<Plain>::value) {
      m.clear();  // keeps capacity for readers that reuse a record
    } else {
      m = Plain{};
    }
  }
  // A value present in `storage` keeps its allocations: the reader assigns
  // every field of an opened record that the text gives and resets the
  // others when the record ends, so a reused record never allocates twice.
  // Lists likewise keep their elements, reused in order, and are cut to the
  // length read when they end.
  static void* open(void* storage) {
    M& m = *static_cast<M*>(storage);
    if constexpr (kOptional) {
      return m ? &*m : &m.emplace();
    } else {
      return &m;
    }
  }
  static void* item(void* list, std::size_t index) {
    if constexpr (IsVector<Plain>::value) {
      Plain& v = *static_cast<Plain*>(list);
      return index < v.size() ? &v[index] : &v.emplace_back();
    } else {
      return nullptr;
    }
  }
  static void truncate(void* list, std::size_t size) {
    if constexpr (IsVector<Plain>::value) {
      Plain& v = *static_cast<Plain*>(list);
      if (size < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(size), v.end());
    }
  }
  static constexpr const RecordSpec* element() {
    if constexpr (IsVector<Plain>::value) {
      return &kRecordSpec<typename IsVector<Plain>::Element>;
    } else if constexpr (field_type_of<Plain>() == FieldType::kRecord) {
      return &kRecordSpec<Plain>;
    } else {
      return nullptr;
    }
  }
};

template <auto Member>
void* member_of(void* record) {
  using Class = typename MemberOf<decltype(Member)>::Class;
  return &(static_cast<Class*>(record)->*Member);
}
template <auto Member>
void reset_member(void* record) {
  Storage<typename MemberOf<decltype(Member)>::Type>::reset(member_of<Member>(record));
}
template <auto Member>
void* open_member(void* record) {
  return Storage<typename MemberOf<decltype(Member)>::Type>::open(member_of<Member>(record));
}

}  // namespace detail

}  // namespace qb::text
