/*
 * Shows C++ records to scripts as live proxy objects: a property read looks up the field and
 * converts its current value, and a write converts the script's value and stores it in the record.
 * A view holds an anchor that says how to find its record, and handlers resolve it again on each
 * access. Because converting a value can run script, writes of plain values and list elements
 * convert first and resolve afterwards. List changes first move the element views they would
 * disturb onto copies, through a per-thread table, and list growth is charged to the heap limit
 * before it happens.
 */
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include <js/Array.h>
#include <js/Conversions.h>
#include <js/Interrupt.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/Realm.h>
#include <js/String.h>
#include <js/friend/ErrorMessages.h>
#include <js/friend/StackLimits.h>
#include <jsfriendapi.h>

#include "platform/js/engine.h"
#include "platform/js/limit_errors.h"
#include "platform/js/record_view_internal.h"

namespace velmora::js {

// Takes the part of the key before the first comma and accepts it only as an ASCII identifier.
// "name,omitempty" gives "name", while "", "-" and "2x" give an empty string, which keeps the
// field out of scripts.
std::string ScriptName(std::string_view json_key) {
  // Without a comma, find returns npos and substr keeps the whole key.
  std::string_view name = json_key.substr(0, json_key.find(','));
  auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (name.empty() || !letter(name[0])) return {};
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return {};
  }
  return std::string(name);
}

// Builds the list of script-visible fields once, so that lookups and key listings need not parse
// the keys again.
RecordType::RecordType(std::string name, std::initializer_list<FieldDesc> fields, Ops ops)
    : name_(std::move(name)), fields_(fields), ops_(ops) {
  for (const FieldDesc& f : fields_) {
    std::string script_name = ScriptName(f.key);
    if (f.kind != FieldKind::kHidden && !script_name.empty()) {
      // The entry points into fields_, so fields_ must not grow or be reassigned after this loop,
      // or the visible entries would dangle.
      visible_.push_back({std::move(script_name), &f});
    }
  }
}

namespace {

using JS::HandleId;
using JS::HandleObject;
using JS::HandleValue;
using JS::MutableHandleValue;
using JS::ObjectOpResult;

// Where a view's record lives.  A view resolves its anchor on every access,
// so it follows the record as the script reshapes the lists and references
// around it, and finds nothing once the record is gone.
struct Anchor;
using AnchorPtr = std::shared_ptr<Anchor>;

// `kind` decides which of the other members mean anything. It can change during the anchor's life:
// Displace turns a kElement anchor into a kOwned one in place, and whoever shares the anchor
// follows.
struct Anchor {
  enum class Kind { kFixed, kOwned, kShared, kElement };
  Kind kind = Kind::kFixed;
  void* record = nullptr;        // kFixed, kShared
  std::shared_ptr<void> owned;   // kOwned: a record held by the anchor alone
  std::shared_ptr<void> shared;  // kShared: the record behind a reference
  AnchorPtr parent;              // kElement: the record holding the list
  // For kElement, the list field within the parent's record; `index` is the position in that list.
  const FieldDesc* list = nullptr;
  std::size_t index = 0;

  // The record, or null when it is gone; `keep` holds a shared record
  // alive while the caller uses it.
  void* Resolve(std::shared_ptr<void>* keep) const {
    switch (kind) {
      case Kind::kFixed:
        return record;
      case Kind::kOwned:
        return owned.get();
      case Kind::kShared:
        *keep = shared;
        // `record` is the plain pointer that was obtained together with `shared`, so it stays
        // valid as long as `keep` or this anchor holds the reference.
        return record;
      case Kind::kElement: {
        // Climbs through nested lists until it meets an anchor that is not an element. Only
        // element anchors have a parent to climb to, so a chain holds at most one shared reference
        // and a single `keep` is enough.
        void* owner = parent->Resolve(keep);
        if (!owner) return nullptr;
        const RecordType::Ops& ops = list->element().ops();
        void* l = list->address(owner);
        // The list's address and size are read afresh, so a reallocated list is found again and a
        // position past the current end gives null instead of a stale address.
        return index < ops.list_size(l) ? ops.list_at(l, index) : nullptr;
      }
    }
    return nullptr;
  }
};

// Element views address their record by position.  When a position is
// overwritten or removed, the views of the record that was there are moved
// onto a copy of it, as an array's old element object would live on: so
// reverse, sort and shift over a list of records see the records they read.
// Keyed by the list object's address.
class Displacements {
 public:
  static Displacements& Thread() {
    // One table per thread needs no lock, but a list must be changed on the thread where its views
    // were made, or Displace would not find them.
    thread_local Displacements d;
    return d;
  }

  void Track(const void* list, const AnchorPtr& element) {
    auto& views = by_list_[list];
    // The table holds weak references, so it keeps no anchor alive and collects expired ones. From
    // 64 entries on they are cleared out before each addition; if all are still in use, the vector
    // simply grows further.
    if (views.size() >= 64) Prune(views);
    views.push_back(element);
  }

  // Moves the views of positions [from, to) of `list` onto copies.
  void Displace(void* list, const RecordType& element, std::size_t from, std::size_t to) {
    auto it = by_list_.find(list);
    if (it == by_list_.end()) return;
    const RecordType::Ops& ops = element.ops();
    // Runs while the old elements are still in place, since the copies are taken from them.
    // Callers must therefore displace before they overwrite, shrink or swap the list.
    std::size_t size = ops.list_size(list);
    for (const std::weak_ptr<Anchor>& weak : it->second) {
      AnchorPtr a = weak.lock();
      // Skips anchors that have expired or were already moved, and those outside the half-open
      // range. With from = 2 and to = 3, only views of position 2 move.
      if (!a || a->kind != Anchor::Kind::kElement || a->index < from || a->index >= to) continue;
      std::shared_ptr<void> copy = ops.make();
      // A position past the end has no element to copy, so its view gets the record just as make()
      // returned it.
      if (a->index < size) ops.assign(copy.get(), ops.list_at(list, a->index));
      // Changing the anchor itself carries along each view that shares it, including views of
      // lists inside the record. Reversing [A, B] relies on this: storing B at 0 first moves the
      // view of A onto a copy, and storing that view at 1 then still writes A.
      a->kind = Anchor::Kind::kOwned;
      a->owned = std::move(copy);
      a->parent.reset();
    }
    // The anchors just moved are no longer elements, so they leave the table here together with
    // the expired ones.
    Prune(it->second);
    if (it->second.empty()) by_list_.erase(it);
  }

  // Drops what no view uses any more; called as each call's root view is made.
  void Sweep() {
    for (auto it = by_list_.begin(); it != by_list_.end();) {
      Prune(it->second);
      // erase returns the next valid iterator; advancing an erased one would be undefined.
      it = it->second.empty() ? by_list_.erase(it) : std::next(it);
    }
  }

 private:
  static void Prune(std::vector<std::weak_ptr<Anchor>>& views) {
    // Keeps an entry only while its anchor is alive and still addresses a list position. Copies
    // are independent of the list and need no further tracking.
    std::erase_if(views, [](const std::weak_ptr<Anchor>& w) {
      AnchorPtr a = w.lock();
      return !a || a->kind != Anchor::Kind::kElement;
    });
  }

  // The address serves only as a key and is not followed from here, so an entry may outlast its
  // list until the next prune or sweep.
  std::unordered_map<const void*, std::vector<std::weak_ptr<Anchor>>> by_list_;
};

void DisplaceFrom(const FieldDesc& list, void* l, std::size_t from,
                  std::size_t to = std::numeric_limits<std::size_t>::max()) {
  // Elements of a kInt8List are handed to scripts as numbers, not views, so there is nothing to
  // move.
  if (list.kind != FieldKind::kRecordList) return;
  Displacements::Thread().Displace(l, list.element(), from, to);
}

// Holds a plain pointer and no ownership. Resolve returns it unconditionally, so the record's
// owner must keep it alive for as long as a script can reach the view.
AnchorPtr FixedAnchor(void* record) {
  auto a = std::make_shared<Anchor>();
  a->record = record;
  return a;
}

// For records that no C++ structure holds yet, such as one being filled from a script object or
// the scratch record of ReplaceList.
AnchorPtr OwnedAnchor(std::shared_ptr<void> record) {
  auto a = std::make_shared<Anchor>();
  a->kind = Anchor::Kind::kOwned;
  a->owned = std::move(record);
  return a;
}

// What a view proxy carries: a record view's record and type, or a list
// view's owning record, its type and the list field.
struct ViewData {
  // For a list view this is the anchor of the record that owns the list, not of the list itself.
  AnchorPtr anchor;
  const RecordType* type = nullptr;
  // Null marks a record view; NewView picks the handler and the prototype by it.
  const FieldDesc* list = nullptr;
};

// Valid only for proxies made by NewView, which stores the pointer; finalize deletes it.
ViewData& Data(JSObject* proxy) {
  return *static_cast<ViewData*>(::js::GetProxyPrivate(proxy).toPrivate());
}

const RecordType::Visible* FindField(const RecordType& type, HandleId id) {
  // Symbols and integer ids cannot name a field, since ScriptName accepts no name that starts with
  // a digit.
  if (!id.isAtom()) return nullptr;
  JSLinearString* s = id.toLinearString();
  for (const RecordType::Visible& v : type.visible()) {
    if (JS_LinearStringEqualsAscii(s, v.name.c_str())) return &v;
  }
  return nullptr;
}

bool IsLength(HandleId id) {
  return id.isAtom() && JS_LinearStringEqualsLiteral(id.toLinearString(), "length");
}

// Recognises array indices in both forms the engine uses: small ones as integer ids, larger ones
// as atoms holding the canonical decimal text. "7" is an index, while "07" and "-1" are not.
bool ToIndex(HandleId id, uint32_t* index) {
  if (id.isInt()) {
    *index = static_cast<uint32_t>(id.toInt());
    return true;
  }
  return id.isAtom() && ::js::StringIsArrayIndex(id.toLinearString(), index);
}

bool PinnedId(JSContext* cx, const char* name, JS::MutableHandleId id) {
  // fromPinnedString requires an atom the collector will not free. Pinned atoms stay for the
  // runtime's life, which suits the small fixed set of field names passed here.
  JSString* atom = JS_AtomizeAndPinString(cx, name);
  if (!atom) return false;
  id.set(JS::PropertyKey::fromPinnedString(atom));
  return true;
}

// A host list may hold at most the call's list length, and its growth is
// charged to the call's heap limit before anything is allocated: by the
// capacity the vector will take, as it at least doubles when it grows.
bool ReportListLimit(JSContext* cx, std::size_t n) {
  return ThrowLimitError(cx, Limit::kSize, JSEXN_ERR,
                         "list length limit of " + std::to_string(CurrentLimits().list_length) +
                             " elements exceeded (" + std::to_string(n) + " asked for)");
}

bool ChargeListGrowth(JSContext* cx, std::size_t n, std::size_t size, std::size_t capacity,
                      std::size_t element_size) {
  // The length limit is checked before the capacity, so it applies even when the vector already
  // has room. A false return means an exception is pending and the caller must leave the list
  // alone.
  if (n > CurrentLimits().list_length) return ReportListLimit(cx, n);
  if (n <= capacity) return true;
  // With size and capacity 10, going to 11 elements of 8 bytes gives grown = max(11, 20) = 20 and
  // a charge of (20 - 10) × 8 = 80 bytes.
  std::size_t grown = std::max(n, 2 * size);
  return ChargeHostBytes(cx, (grown - capacity) * element_size);
}

// fail() returns true: the operation ran and was refused, with no exception pending yet. The
// engine then throws a TypeError in strict code and ignores the assignment in sloppy code, so
// callers must check `result` as well as the return value.
bool FailUnconvertible(ObjectOpResult& result) { return result.fail(JSMSG_NOT_OBJORNULL); }
bool FailGone(ObjectOpResult& result) { return result.failReadOnly(); }

JSObject* NewView(JSContext* cx, ViewData data);

// ---- reading -------------------------------------------------------------

bool ReadField(JSContext* cx, const AnchorPtr& anchor, const RecordType& type,
               const FieldDesc& field, void* record, MutableHandleValue vp) {
  void* p = field.address(record);
  switch (field.kind) {
    case FieldKind::kBool:
      vp.setBoolean(*static_cast<bool*>(p));
      return true;
    case FieldKind::kUint32:
      // Values above 2147483647 do not fit an int32 value; setNumber stores those as doubles.
      vp.setNumber(*static_cast<uint32_t*>(p));
      return true;
    case FieldKind::kInt32:
      vp.setInt32(*static_cast<int32_t*>(p));
      return true;
    case FieldKind::kFloat32:
      // An arbitrary NaN bit pattern could be mistaken for another kind of boxed value, so NaNs
      // are brought to the engine's standard form first.
      vp.set(JS::CanonicalizedDoubleValue(*static_cast<float*>(p)));
      return true;
    case FieldKind::kString: {
      const auto& s = *static_cast<std::string*>(p);
      // The length is passed explicitly, so a zero byte inside the string does not end it.
      JSString* str = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(s.data(), s.size()));
      if (!str) return false;
      vp.setString(str);
      return true;
    }
    case FieldKind::kRecord: {
      const RecordType& element = field.element();
      auto a = std::make_shared<Anchor>();
      a->kind = Anchor::Kind::kShared;
      // The view is anchored to the record behind the reference and not to the field. If the
      // script later points the field elsewhere, a view it already holds stays with the earlier
      // record.
      a->record = element.ops().ref_get(p, &a->shared);
      if (!a->record) {
        vp.setNull();
        return true;
      }
      JSObject* view = NewView(cx, {a, &element, nullptr});
      if (!view) return false;
      vp.setObject(*view);
      return true;
    }
    case FieldKind::kRecordList:
    case FieldKind::kInt8List: {
      // Carries the owner's anchor and the field, not the list's address, so the view follows the
      // owner wherever it moves.
      JSObject* view = NewView(cx, {anchor, &type, &field});
      if (!view) return false;
      vp.setObject(*view);
      return true;
    }
    case FieldKind::kHidden:
      break;
  }
  vp.setUndefined();
  return true;
}

std::size_t ListSize(const FieldDesc& list, void* owner) {
  void* l = list.address(owner);
  if (list.kind == FieldKind::kInt8List) return static_cast<std::vector<int8_t>*>(l)->size();
  return list.element().ops().list_size(l);
}

std::size_t ElementSize(const FieldDesc& list) {
  return list.kind == FieldKind::kInt8List ? 1 : list.element().ops().size;
}

// Charges growing the list `l` (of field `list`) to `n` elements.
bool ChargeListResize(JSContext* cx, const FieldDesc& list, void* l, std::size_t n) {
  // Only reads the sizes and charges for the difference; resizing is left to the caller, after a
  // true return.
  std::size_t size, capacity;
  if (list.kind == FieldKind::kInt8List) {
    auto* v = static_cast<std::vector<int8_t>*>(l);
    size = v->size();
    capacity = v->capacity();
  } else {
    size = list.element().ops().list_size(l);
    capacity = list.element().ops().list_capacity(l);
  }
  return ChargeListGrowth(cx, n, size, capacity, ElementSize(list));
}

// Counts capacity rather than size, since freeing a vector gives back its whole buffer.
std::size_t ListBytes(const FieldDesc& list, void* l) {
  if (list.kind == FieldKind::kInt8List) return static_cast<std::vector<int8_t>*>(l)->capacity();
  return list.element().ops().list_capacity(l) * ElementSize(list);
}

bool ReadElement(JSContext* cx, const ViewData& view, void* owner, uint32_t index,
                 MutableHandleValue vp) {
  void* l = view.list->address(owner);
  // The caller must have checked that `index` is below the list's size; neither branch does so
  // again.
  if (view.list->kind == FieldKind::kInt8List) {
    vp.setInt32((*static_cast<std::vector<int8_t>*>(l))[index]);
    return true;
  }
  // Each read makes a new anchor and a new proxy, so `list[0] === list[0]` is false although both
  // show the same record.
  auto a = std::make_shared<Anchor>();
  a->kind = Anchor::Kind::kElement;
  a->parent = view.anchor;
  a->list = view.list;
  a->index = index;
  // Without this entry a later write to the list could not find the view, which would then show
  // whatever record takes over its position.
  Displacements::Thread().Track(l, a);
  JSObject* element = NewView(cx, {a, &view.list->element(), nullptr});
  if (!element) return false;
  vp.setObject(*element);
  return true;
}

// ---- writing -------------------------------------------------------------

bool WriteField(JSContext* cx, const AnchorPtr& anchor, const RecordType& type,
                const FieldDesc& field, HandleValue v, ObjectOpResult& result);

// Stores a converted value: the record is resolved only after conversion,
// since converting may run script that reshapes the record's surroundings.
template <typename T>
bool Store(const AnchorPtr& anchor, const FieldDesc& field, T value, ObjectOpResult& result) {
  std::shared_ptr<void> keep;
  void* record = anchor->Resolve(&keep);
  // The record may have vanished while the value was being converted. That is a refused
  // assignment, not an exception.
  if (!record) return FailGone(result);
  *static_cast<T*>(field.address(record)) = std::move(value);
  return result.succeed();
}

// Fills `target` from the same-named properties of `source`; absent
// properties leave their fields alone.
bool FillRecord(JSContext* cx, const AnchorPtr& target, const RecordType& type, HandleObject source,
                ObjectOpResult& result) {
  ::js::AutoCheckRecursionLimit recursion(cx);
  // Filling recurses through WriteField for nested objects. A source that contains itself would
  // otherwise run the native stack out when the record type also refers to itself.
  if (!recursion.check(cx)) return false;
  for (const RecordType::Visible& v : type.visible()) {
    bool has = false;
    // Inherited properties count as present. So does a property explicitly set to undefined, which
    // writes the field's zero value instead of leaving the field alone.
    if (!JS_HasProperty(cx, source, v.name.c_str(), &has)) return false;
    if (!has) continue;
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, source, v.name.c_str(), &value)) return false;
    ObjectOpResult field_result;
    if (!WriteField(cx, target, type, *v.field, value, field_result)) return false;
    // Stops at the first refused field and passes its code up. Fields written before it keep their
    // new values, so callers that need all or nothing fill a fresh record and store it afterwards.
    if (!field_result) return result.fail(field_result.failureCode());
  }
  return result.succeed();
}

// Converts `v` into a fresh record of `type` (null and undefined give the
// zero record).  Null result with `result` failed when `v` is no object.
std::shared_ptr<void> MakeRecord(JSContext* cx, const RecordType& type, HandleValue v,
                                 ObjectOpResult& result, bool* ok) {
  *ok = true;
  // Three outcomes: a record; null with `*ok` true and the reason in `result`; or null with `*ok`
  // false and an exception pending.
  std::shared_ptr<void> record = type.ops().make();
  if (v.isNullOrUndefined()) return record;
  if (!v.isObject()) {
    FailUnconvertible(result);
    return nullptr;
  }
  JS::RootedObject source(cx, &v.toObject());
  ObjectOpResult fill;
  if (!FillRecord(cx, OwnedAnchor(record), type, source, fill)) {
    *ok = false;
    return nullptr;
  }
  if (!fill) {
    result.fail(fill.failureCode());
    return nullptr;
  }
  return record;
}

bool WriteElement(JSContext* cx, const AnchorPtr& owner_anchor, const FieldDesc& list,
                  uint32_t index, HandleValue v, ObjectOpResult& result) {
  // Computed in size_t, so the largest index does not wrap to zero in 32 bits.
  std::size_t new_size = std::size_t{index} + 1;
  if (list.kind == FieldKind::kInt8List) {
    int32_t n = 0;
    // Converts before resolving, because a valueOf may shrink or replace this very list.
    if (!v.isNullOrUndefined() && !JS::ToInt32(cx, v, &n)) return false;
    std::shared_ptr<void> keep;
    void* owner = owner_anchor->Resolve(&keep);
    if (!owner) return FailGone(result);
    auto& l = *static_cast<std::vector<int8_t>*>(list.address(owner));
    // Writing past the end extends the list: with 2 elements and index 5 the size becomes 6, and
    // positions 2 to 4 are zero.
    if (index >= l.size()) {
      if (!ChargeListResize(cx, list, &l, new_size)) return false;
      l.resize(new_size);
    }
    // Keeps the low 8 bits, as an Int8Array does, so 200 is stored as -56.
    l[index] = static_cast<int8_t>(n);
    return result.succeed();
  }
  const RecordType& element = list.element();
  bool ok = true;
  // Builds a separate record even when `v` is a view of this same list, so the later displacement
  // and assignment cannot disturb the value being written.
  std::shared_ptr<void> value = MakeRecord(cx, element, v, result, &ok);
  if (!ok) return false;
  if (!value) return true;  // `result` says why
  std::shared_ptr<void> keep;
  void* owner = owner_anchor->Resolve(&keep);
  if (!owner) return FailGone(result);
  void* l = list.address(owner);
  if (index >= element.ops().list_size(l)) {
    if (!ChargeListResize(cx, list, l, new_size)) return false;
    element.ops().list_resize(l, new_size);
  }
  // Must come after the value was read and before the assignment: views of the old element take
  // their copy here, and afterwards its contents are lost.
  DisplaceFrom(list, l, index, new_size);
  element.ops().assign(element.ops().list_at(l, index), value.get());
  return result.succeed();
}

bool ResizeList(JSContext* cx, const AnchorPtr& owner_anchor, const FieldDesc& list, std::size_t n,
                ObjectOpResult& result) {
  std::shared_ptr<void> keep;
  void* owner = owner_anchor->Resolve(&keep);
  if (!owner) return FailGone(result);
  void* l = list.address(owner);
  // Also enforces the length limit, and returns before anything has changed.
  if (!ChargeListResize(cx, list, l, n)) return false;
  if (list.kind == FieldKind::kInt8List) {
    static_cast<std::vector<int8_t>*>(l)->resize(n);
  } else {
    // Covers the positions about to be cut off, while their records still exist to be copied.
    DisplaceFrom(list, l, n);
    list.element().ops().list_resize(l, n);
  }
  return result.succeed();
}

bool SetLength(JSContext* cx, const AnchorPtr& owner_anchor, const FieldDesc& list, HandleValue v,
               ObjectOpResult& result) {
  double d = 0;
  if (!JS::ToNumber(cx, v, &d)) return false;
  uint32_t n = JS::ToUint32(d);
  // Only a whole number from 0 to 4294967295 survives the round trip. 3.5 becomes 3, -1 becomes
  // 4294967295 and NaN becomes 0; each differs from the original and is an error, as it is for a
  // plain array.
  if (static_cast<double>(n) != d) {
    JS_ReportErrorNumberASCII(cx, ::js::GetErrorMessage, nullptr, JSMSG_BAD_ARRAY_LENGTH);
    return false;
  }
  return ResizeList(cx, owner_anchor, list, n, result);
}

// Replaces a whole list with an array's elements, built aside first so a
// failing element leaves the list as it was.
bool ReplaceList(JSContext* cx, const AnchorPtr& owner_anchor, const RecordType& owner_type,
                 const FieldDesc& list, HandleValue v, ObjectOpResult& result) {
  // Null and undefined empty the list and do not fail.
  if (v.isNullOrUndefined()) return ResizeList(cx, owner_anchor, list, 0, result);
  if (!v.isObject()) return FailUnconvertible(result);
  // An array by the language's test: a list view is one too.
  JS::RootedObject source(cx, &v.toObject());
  bool is_array = false;
  if (!JS::IsArray(cx, source, &is_array)) return false;
  if (!is_array) return FailUnconvertible(result);
  uint32_t length = 0;
  // The length is taken once. If a getter shortens the source during the loop, the missing
  // positions read as undefined and become zero elements.
  if (!JS::GetArrayLength(cx, source, &length)) return false;
  // A whole record of the owner's type is made, because the list can only be reached through a
  // record's field address.
  AnchorPtr scratch = OwnedAnchor(owner_type.ops().make());
  ObjectOpResult step;
  // Charges the full length before any element is read, so an array over the limit is refused at
  // once.
  if (!ResizeList(cx, scratch, list, length, step)) return false;
  for (uint32_t i = 0; i < length; ++i) {
    // Reading holes runs no script, so the engine would never stop here.
    if (i % 4096 == 4095 && !JS_CheckForInterrupt(cx)) return false;
    JS::RootedValue element(cx);
    if (!JS_GetElement(cx, source, i, &element)) return false;
    if (!WriteElement(cx, scratch, list, i, element, step)) return false;
    if (!step) return result.fail(step.failureCode());
  }
  std::shared_ptr<void> keep;
  // Resolved only now, since reading and converting the elements may have run script that moved or
  // removed the owner.
  void* owner = owner_anchor->Resolve(&keep);
  if (!owner) return FailGone(result);
  void* target = list.address(owner);
  void* built = list.address(scratch->owned.get());
  ReleaseHostBytes(ListBytes(list, target));  // freed with the scratch record
  if (list.kind == FieldKind::kInt8List) {
    static_cast<std::vector<int8_t>*>(target)->swap(*static_cast<std::vector<int8_t>*>(built));
  } else {
    // Views address positions of `target`, so they must take their copies before the swap puts
    // other records there. In `r.items = r.items.filter(f)`, the views in the filtered array were
    // already copied into the scratch list by WriteElement.
    DisplaceFrom(list, target, 0);
    list.element().ops().list_swap(target, built);
  }
  return result.succeed();
}

bool WriteRecordRef(JSContext* cx, const AnchorPtr& anchor, const FieldDesc& field, HandleValue v,
                    ObjectOpResult& result) {
  const RecordType& element = field.element();
  // Refuses a primitive before touching the reference, so the field keeps what it had.
  if (!v.isNullOrUndefined() && !v.isObject()) return FailUnconvertible(result);
  std::shared_ptr<void> keep;
  void* record = anchor->Resolve(&keep);
  if (!record) return FailGone(result);
  void* ref = field.address(record);
  if (v.isNullOrUndefined()) {
    element.ops().ref_reset(ref);
    return result.succeed();
  }
  auto target = std::make_shared<Anchor>();
  target->kind = Anchor::Kind::kShared;
  // The anchor shares the record itself. If a getter on the source points the field elsewhere
  // during the fill, the remaining values still go to this record.
  target->record = element.ops().ref_make(ref, &target->shared);
  JS::RootedObject source(cx, &v.toObject());
  return FillRecord(cx, target, element, source, result);
}

// The string form of `v`, every character kept.  Its size is charged to the
// call's heap limit, checked against the string's length (at least one
// byte a character) before the engine flattens or encodes anything.
bool ToUtf8(JSContext* cx, HandleValue v, std::string* out) {
  JS::RootedString s(cx, JS::ToString(cx, v));
  if (!s) return false;
  std::size_t length = JS_GetStringLength(s);
  if (!ChargeHostBytes(cx, length)) return false;
  if (!EncodeUtf8(cx, s, out)) return false;
  // Charges what encoding added beyond the first charge: "é" is one character and two bytes, so
  // one byte is charged before and one here. The difference cannot be negative, as no character
  // takes less than a byte.
  return ChargeHostBytes(cx, out->size() - length);
}

bool WriteField(JSContext* cx, const AnchorPtr& anchor, const RecordType& type,
                const FieldDesc& field, HandleValue v, ObjectOpResult& result) {
  switch (field.kind) {
    case FieldKind::kBool:
      // ToBoolean runs no script and cannot fail, so there is no error path here.
      return Store(anchor, field, JS::ToBoolean(v), result);
    case FieldKind::kUint32: {
      uint32_t n = 0;
      if (!v.isNullOrUndefined() && !JS::ToUint32(cx, v, &n)) return false;
      return Store(anchor, field, n, result);
    }
    case FieldKind::kInt32: {
      int32_t n = 0;
      if (!v.isNullOrUndefined() && !JS::ToInt32(cx, v, &n)) return false;
      return Store(anchor, field, n, result);
    }
    case FieldKind::kFloat32: {
      double d = 0;
      // The test matters for undefined, which ToNumber would turn into NaN; the field gets 0
      // instead.
      if (!v.isNullOrUndefined() && !JS::ToNumber(cx, v, &d)) return false;
      // Narrowing loses precision that scripts can see: 0.1 reads back as 0.10000000149011612.
      return Store(anchor, field, static_cast<float>(d), result);
    }
    case FieldKind::kString: {
      std::string text;
      // Null and undefined store an empty string, not the words "null" or "undefined".
      if (!v.isNullOrUndefined() && !ToUtf8(cx, v, &text)) return false;
      std::shared_ptr<void> keep;
      if (void* record = anchor->Resolve(&keep)) {
        // Gives back the bytes of the string about to be replaced. This waits until after the
        // conversion, which may itself have changed the field.
        ReleaseHostBytes(static_cast<std::string*>(field.address(record))->size());
      }
      return Store(anchor, field, std::move(text), result);
    }
    case FieldKind::kRecord:
      return WriteRecordRef(cx, anchor, field, v, result);
    case FieldKind::kRecordList:
    case FieldKind::kInt8List:
      return ReplaceList(cx, anchor, type, field, v, result);
    case FieldKind::kHidden:
      break;
  }
  return FailUnconvertible(result);
}

// ---- proxy handlers -------------------------------------------------------

const char kFamily = 0;

class ViewHandler : public ::js::BaseProxyHandler {
 public:
  // With hasPrototype set, the engine looks up properties that are not the proxy's own on its
  // prototype. The handlers therefore answer for own properties only, and list views get map, push
  // and the rest from Array.prototype.
  constexpr ViewHandler() : BaseProxyHandler(&kFamily, /*hasPrototype=*/true) {}

  bool getPrototypeIfOrdinary(JSContext*, HandleObject proxy, bool* is_ordinary,
                              JS::MutableHandleObject proto) const override {
    *is_ordinary = true;
    proto.set(::js::GetStaticPrototype(proxy));
    return true;
  }
  bool preventExtensions(JSContext*, HandleObject, ObjectOpResult& result) const override {
    return result.succeed();
  }
  bool isExtensible(JSContext*, HandleObject, bool* extensible) const override {
    *extensible = false;
    return true;
  }
  bool hasOwn(JSContext* cx, HandleObject proxy, HandleId id, bool* bp) const override {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    if (!getOwnPropertyDescriptor(cx, proxy, id, &desc)) return false;
    *bp = desc.isSome();
    return true;
  }
  // Reads through the subclass's descriptor, so a value has one source whether it is fetched by a
  // plain read or by getOwnPropertyDescriptor.
  bool get(JSContext* cx, HandleObject proxy, HandleValue, HandleId id,
           MutableHandleValue vp) const override {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    if (!getOwnPropertyDescriptor(cx, proxy, id, &desc)) return false;
    if (desc.isSome()) {
      vp.set(desc->value());
    } else {
      vp.setUndefined();
    }
    return true;
  }
  // Views may hold the last reference to a caller's record: release it on
  // the owning thread.
  bool finalizeInBackground(const JS::Value&) const override { return false; }
  void finalize(JS::GCContext*, JSObject* proxy) const override {
    // Drops the view's hold on its anchor, which may be the last one on a shared or copied record.
    // NewView's allocation is released here once the proxy exists.
    delete static_cast<ViewData*>(::js::GetProxyPrivate(proxy).toPrivate());
  }
};

class RecordViewHandler final : public ViewHandler {
 public:
  bool getOwnPropertyDescriptor(
      JSContext* cx, HandleObject proxy, HandleId id,
      JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
    return GuardNative(cx, [&] {
      desc.set(mozilla::Nothing());
      const ViewData& view = Data(proxy);
      const RecordType::Visible* v = FindField(*view.type, id);
      // True with an empty descriptor means there is no such own property; false is kept for a
      // pending exception.
      if (!v) return true;
      std::shared_ptr<void> keep;
      void* record = view.anchor->Resolve(&keep);
      // Once the record is gone its fields read as absent instead of raising an error.
      if (!record) return true;
      JS::RootedValue value(cx);
      if (!ReadField(cx, view.anchor, *view.type, *v->field, record, &value)) return false;
      // Not configurable, in agreement with delete_, which refuses to remove a field.
      desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
          value, {JS::PropertyAttribute::Enumerable, JS::PropertyAttribute::Writable})));
      return true;
    });
  }

  bool defineProperty(JSContext* cx, HandleObject proxy, HandleId id,
                      JS::Handle<JS::PropertyDescriptor> desc,
                      ObjectOpResult& result) const override {
    return GuardNative(cx, [&] {
      const ViewData& view = Data(proxy);
      const RecordType::Visible* v = FindField(*view.type, id);
      if (!v) return result.fail(JSMSG_CANT_DEFINE_PROP_OBJECT_NOT_EXTENSIBLE);
      if (desc.isAccessorDescriptor()) return result.failNotDataDescriptor();
      // A descriptor without a value asks only for attribute changes. These are accepted and have
      // no effect, as the attributes are fixed.
      if (!desc.hasValue()) return result.succeed();
      return WriteField(cx, view.anchor, *view.type, *v->field, desc.value(), result);
    });
  }

  bool ownPropertyKeys(JSContext* cx, HandleObject proxy,
                       JS::MutableHandleIdVector props) const override {
    const ViewData& view = Data(proxy);
    std::shared_ptr<void> keep;
    // A view whose record is gone has no keys, matching the absent properties above.
    if (!view.anchor->Resolve(&keep)) return true;
    JS::RootedId id(cx);
    for (const RecordType::Visible& v : view.type->visible()) {
      if (!PinnedId(cx, v.name.c_str(), &id) || !props.append(id)) return false;
    }
    return true;
  }

  bool delete_(JSContext* cx, HandleObject proxy, HandleId id,
               ObjectOpResult& result) const override {
    (void)cx;
    if (FindField(*Data(proxy).type, id)) return result.failCantDelete();
    return result.succeed();
  }

  const char* className(JSContext*, HandleObject) const override { return "Object"; }
};

class ListViewHandler final : public ViewHandler {
 public:
  bool getOwnPropertyDescriptor(
      JSContext* cx, HandleObject proxy, HandleId id,
      JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
    return GuardNative(cx, [&] {
      desc.set(mozilla::Nothing());
      const ViewData& view = Data(proxy);
      std::shared_ptr<void> keep;
      void* owner = view.anchor->Resolve(&keep);
      if (!owner) return true;
      std::size_t size = ListSize(*view.list, owner);
      uint32_t index = 0;
      if (IsLength(id)) {
        // Writable only, as on a plain array, so Object.keys and for-in leave `length` out.
        desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
            JS::NumberValue(static_cast<double>(size)), {JS::PropertyAttribute::Writable})));
      } else if (ToIndex(id, &index) && index < size) {
        JS::RootedValue value(cx);
        if (!ReadElement(cx, view, owner, index, &value)) return false;
        // Configurable, unlike record fields, because array methods must be able to delete
        // positions.
        desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
            value, {JS::PropertyAttribute::Configurable, JS::PropertyAttribute::Enumerable,
                    JS::PropertyAttribute::Writable})));
      }
      return true;
    });
  }

  bool defineProperty(JSContext* cx, HandleObject proxy, HandleId id,
                      JS::Handle<JS::PropertyDescriptor> desc,
                      ObjectOpResult& result) const override {
    return GuardNative(cx, [&] {
      const ViewData& view = Data(proxy);
      uint32_t index = 0;
      bool is_length = IsLength(id);
      // Any index passes, including one past the end, which WriteElement answers by growing the
      // list; other names are refused.
      if (!is_length && !ToIndex(id, &index)) {
        return result.fail(JSMSG_CANT_DEFINE_PROP_OBJECT_NOT_EXTENSIBLE);
      }
      if (desc.isAccessorDescriptor()) return result.failNotDataDescriptor();
      if (!desc.hasValue()) return result.succeed();
      if (is_length) return SetLength(cx, view.anchor, *view.list, desc.value(), result);
      return WriteElement(cx, view.anchor, *view.list, index, desc.value(), result);
    });
  }

  bool ownPropertyKeys(JSContext* cx, HandleObject proxy,
                       JS::MutableHandleIdVector props) const override {
    const ViewData& view = Data(proxy);
    std::shared_ptr<void> keep;
    void* owner = view.anchor->Resolve(&keep);
    if (!owner) return true;
    std::size_t size = ListSize(*view.list, owner);
    // Reserving room for the indices and `length` up front is what allows infallibleAppend below,
    // which does not check for space.
    if (!props.reserve(size + 1)) return false;
    JS::RootedId id(cx);
    for (std::size_t i = 0; i < size; ++i) {
      if (!JS_IndexToId(cx, static_cast<uint32_t>(i), &id)) return false;
      props.infallibleAppend(id);
    }
    if (!PinnedId(cx, "length", &id)) return false;
    props.infallibleAppend(id);
    return true;
  }

  // Array methods (pop, shift, splice) delete the slots they vacate before
  // shortening `length`; a deleted slot holds the zero value until then.
  bool delete_(JSContext* cx, HandleObject proxy, HandleId id,
               ObjectOpResult& result) const override {
    return GuardNative(cx, [&] {
      const ViewData& view = Data(proxy);
      uint32_t index = 0;
      if (IsLength(id)) return result.failCantDelete();
      if (!ToIndex(id, &index)) return result.succeed();
      std::shared_ptr<void> keep;
      void* owner = view.anchor->Resolve(&keep);
      // Deleting past the end must stop here, since WriteElement would extend the list to reach
      // that position.
      if (!owner || index >= ListSize(*view.list, owner)) return result.succeed();
      return WriteElement(cx, view.anchor, *view.list, index, JS::UndefinedHandleValue, result);
    });
  }

  // Makes Array.isArray true for a list view, and lets ReplaceList accept one as its source.
  bool isArray(JSContext*, HandleObject, JS::IsArrayAnswer* answer) const override {
    *answer = JS::IsArrayAnswer::Array;
    return true;
  }

  const char* className(JSContext*, HandleObject) const override { return "Array"; }
};

// One handler of each kind serves all views; what differs between views lives in ViewData.
const RecordViewHandler kRecordHandler;
const ListViewHandler kListHandler;

JSObject* NewView(JSContext* cx, ViewData data) {
  JS::RootedObject proto(cx);
  if (data.list) {
    proto = JS::GetRealmArrayPrototype(cx);
  } else {
    proto = JS::GetRealmObjectPrototype(cx);
  }
  // Checked before the allocation below, so this early return has nothing to free.
  if (!proto) return nullptr;
  const ViewHandler* handler = data.list ? static_cast<const ViewHandler*>(&kListHandler)
                                         : static_cast<const ViewHandler*>(&kRecordHandler);
  auto* owned = new ViewData(std::move(data));
  // The collector does not look inside a private value. That suffices as ViewData holds no engine
  // objects, but its type and field pointers must outlive the view.
  JS::RootedValue priv(cx, JS::PrivateValue(owned));
  JSObject* view = ::js::NewProxyObject(cx, handler, priv, proto);
  // Without a proxy no finalizer will run, so the data is freed here; otherwise the proxy owns it.
  if (!view) delete owned;
  return view;
}

}  // namespace

// The record stays the caller's and must outlive the script's use of the view. Making a root view
// is also when table entries left by earlier views are cleared.
JSObject* NewRecordView(JSContext* cx, const RecordType& type, void* record) {
  Displacements::Thread().Sweep();
  return NewView(cx, {FixedAnchor(record), &type, nullptr});
}

}  // namespace velmora::js
