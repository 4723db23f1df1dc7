// Live script views of plain C++ records.
//
// A record type is declared once as a list of fields, each with its JSON key
// and the member it maps to:
//
//   const js::RecordType& ScriptRecordType(const Pet*) {
//     static const auto type = js::DescribeRecord<Pet>("Pet", {
//         js::Field<&Pet::Hp>("hp"),
//         js::Field<&Pet::Skills>("skills"),
//     });
//     return type;
//   }
//
// The field's kind follows from the member's C++ type (bool, uint32_t,
// int32_t, float, std::string, std::shared_ptr<Record> as an optional
// reference, std::vector<Record>, std::vector<int8_t>; a std::function is a
// callback and never visible).  Records used in references or lists declare
// their own ScriptRecordType overload, found by argument-dependent lookup.
//
// Naming rule: a field is visible under its JSON key up to the first comma
// when that part is an identifier ([A-Za-z_$][A-Za-z0-9_$]*); otherwise
// (for example the key "-") the field is hidden.
//
// What a script sees:
//   - a record is an object inheriting from Object.prototype whose own
//     properties are its visible fields in declaration order (keys, for-in
//     and JSON.stringify follow that order);
//   - reads are live: numbers for every integer and the float, booleans,
//     strings; an absent reference reads null; a list reads as an array
//     (Array.isArray is true, array methods work), empty lists as [];
//   - writes convert and store at once: ToUint32/ToInt32 wrapping, signed
//     8-bit list elements wrapped the same way, ToBoolean, the string form
//     (every character, NULs included), floats rounded to 32 bits; null and
//     undefined store the zero value; an object assigned to a reference
//     fills that record by field name (making a zero record first when the
//     reference was absent); an array assigned to a list replaces it with
//     its values (a list view is an array too); list views grow and shrink
//     through their elements, `length` and array methods;
//   - a list holds at most the call's `list_length` elements, and what lists
//     and strings grow by is charged to the call's heap limit before it is
//     allocated (limits.h);
//   - the view is not extensible: assigning an unknown name or deleting a
//     field fails, which strict code sees as a TypeError and sloppy code
//     ignores.  A value that cannot be converted at all (a number for a
//     reference, a non-array for a list) fails the same way.
// Assigning the view of one record to a reference copies it field by field:
// records are never shared between two fields.
//
// A view of a referenced record keeps that record alive, as a script object
// would.  List element views address their record by position; when the
// position is overwritten or removed, the view moves onto a copy of the
// record it showed (so reverse, sort or shift over a list of records work).
//
// Declaring records needs no engine header; making views does, and lives in
// record_view_internal.h, for the code that hands records to scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora::js {

enum class FieldKind {
  kBool,
  kUint32,
  kInt32,
  kFloat32,
  kString,
  kRecord,      // std::shared_ptr<Record>: optional reference
  kRecordList,  // std::vector<Record>
  kInt8List,    // std::vector<int8_t>
  kHidden,      // never visible (callbacks)
};

class RecordType;

struct FieldDesc {
  std::string_view key;  // JSON key
  FieldKind kind = FieldKind::kHidden;
  void* (*address)(void* record) = nullptr;
  const RecordType& (*element)() = nullptr;  // kRecord, kRecordList
};

// A field's script name under the naming rule; empty when hidden.
std::string ScriptName(std::string_view json_key);

class RecordType {
 public:
  // Type-erased operations on the record, on a std::shared_ptr of it and on
  // a std::vector of it; DescribeRecord fills them in.
  struct Ops {
    std::shared_ptr<void> (*make)();
    void (*assign)(void* dst, const void* src);
    void* (*ref_get)(void* ref, std::shared_ptr<void>* owner);
    void* (*ref_make)(void* ref, std::shared_ptr<void>* owner);
    void (*ref_reset)(void* ref);
    std::size_t (*list_size)(const void* list);
    std::size_t (*list_capacity)(const void* list);
    void (*list_resize)(void* list, std::size_t n);
    void* (*list_at)(void* list, std::size_t i);
    void (*list_swap)(void* a, void* b);
    std::size_t size;
  };

  struct Visible {
    std::string name;
    const FieldDesc* field;
  };

  RecordType(std::string name, std::initializer_list<FieldDesc> fields, Ops ops);

  const std::string& name() const { return name_; }
  const std::vector<FieldDesc>& fields() const { return fields_; }
  const std::vector<Visible>& visible() const { return visible_; }
  const Ops& ops() const { return ops_; }

 private:
  std::string name_;
  std::vector<FieldDesc> fields_;
  std::vector<Visible> visible_;
  Ops ops_;
};

// ---- declaration helpers ------------------------------------------------

namespace detail {

template <typename T>
struct KindOf {
  static constexpr FieldKind value = FieldKind::kHidden;
  using Element = void;
};
template <>
struct KindOf<bool> {
  static constexpr FieldKind value = FieldKind::kBool;
  using Element = void;
};
template <>
struct KindOf<std::uint32_t> {
  static constexpr FieldKind value = FieldKind::kUint32;
  using Element = void;
};
template <>
struct KindOf<std::int32_t> {
  static constexpr FieldKind value = FieldKind::kInt32;
  using Element = void;
};
template <>
struct KindOf<float> {
  static constexpr FieldKind value = FieldKind::kFloat32;
  using Element = void;
};
template <>
struct KindOf<std::string> {
  static constexpr FieldKind value = FieldKind::kString;
  using Element = void;
};
template <>
struct KindOf<std::vector<std::int8_t>> {
  static constexpr FieldKind value = FieldKind::kInt8List;
  using Element = void;
};
template <typename R>
struct KindOf<std::shared_ptr<R>> {
  static constexpr FieldKind value = FieldKind::kRecord;
  using Element = R;
};
template <typename R>
struct KindOf<std::vector<R>> {
  static constexpr FieldKind value = FieldKind::kRecordList;
  using Element = R;
};

template <typename M>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

}  // namespace detail

// The descriptor of one field: `Member` is a pointer to the data member.
template <auto Member>
FieldDesc Field(std::string_view json_key) {
  using Record = typename detail::MemberOf<decltype(Member)>::Record;
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  using Kind = detail::KindOf<Type>;
  FieldDesc d;
  d.key = json_key;
  d.kind = Kind::value;
  d.address = [](void* r) -> void* { return &(static_cast<Record*>(r)->*Member); };
  if constexpr (!std::is_void_v<typename Kind::Element>) {
    using Element = typename Kind::Element;
    d.element = []() -> const RecordType& {
      return ScriptRecordType(static_cast<const Element*>(nullptr));
    };
  }
  return d;
}

template <typename R>
RecordType DescribeRecord(std::string name, std::initializer_list<FieldDesc> fields) {
  RecordType::Ops ops;
  ops.make = [] { return std::static_pointer_cast<void>(std::make_shared<R>()); };
  ops.assign = [](void* dst, const void* src) {
    *static_cast<R*>(dst) = *static_cast<const R*>(src);
  };
  ops.ref_get = [](void* ref, std::shared_ptr<void>* owner) -> void* {
    auto& p = *static_cast<std::shared_ptr<R>*>(ref);
    *owner = p;
    return p.get();
  };
  ops.ref_make = [](void* ref, std::shared_ptr<void>* owner) -> void* {
    auto& p = *static_cast<std::shared_ptr<R>*>(ref);
    if (!p) p = std::make_shared<R>();
    *owner = p;
    return p.get();
  };
  ops.ref_reset = [](void* ref) { static_cast<std::shared_ptr<R>*>(ref)->reset(); };
  ops.list_size = [](const void* list) { return static_cast<const std::vector<R>*>(list)->size(); };
  ops.list_capacity = [](const void* list) {
    return static_cast<const std::vector<R>*>(list)->capacity();
  };
  ops.list_resize = [](void* list, std::size_t n) {
    static_cast<std::vector<R>*>(list)->resize(n);
  };
  ops.list_at = [](void* list, std::size_t i) -> void* {
    return &(*static_cast<std::vector<R>*>(list))[i];
  };
  ops.list_swap = [](void* a, void* b) {
    static_cast<std::vector<R>*>(a)->swap(*static_cast<std::vector<R>*>(b));
  };
  ops.size = sizeof(R);
  return RecordType(std::move(name), fields, ops);
}

}  // namespace velmora::js
