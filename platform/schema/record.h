// A record declared once, as data: its fields in order, each with its C++
// member, its metadata settings, its JSON key and its label, and the base
// records it embeds (by value or through a std::shared_ptr, nested to any
// depth).  Tables, statements, JSON and row I/O are all derived from it.
//
//   const schema::Record& PetBaseConfig::Declaration() {
//     static const schema::Record r = schema::Declare<PetBaseConfig>("PetBaseConfig")
//         .Embed(VELMORA_MEMBER(PetBaseConfig, Model))
//         .Field(VELMORA_MEMBER(PetBaseConfig, MonID),
//                "type:int;not null;comment:'BOSS对应的精灵ID'", "mon_id")
//         .Build();
//     return r;
//   }
//
// VELMORA_MEMBER names a member once, as the field's name and its pointer.
// A field whose name differs from its member on purpose is written out:
// .Embed("ServerList", &ServerInfo::Server).
//
// A type whose declaration cannot live in the type itself (it belongs to
// another package) specialises schema::External<T> with a Get() instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/schema/rules.h"
#include "platform/schema/settings.h"
#include "platform/schema/value.h"

// The field name and member pointer of `member` of `record`, for Field()
// and Embed(): VELMORA_MEMBER(BossConfig, MapID) is "MapID", &BossConfig::MapID.
#define VELMORA_MEMBER(record, member) #member, &record::member

namespace velmora::schema {

// One field after embedded bases are replaced by their own fields.
struct FlatField {
  std::string name;               // the member's name, e.g. "MonID"
  std::vector<std::string> path;  // embedding names down to it, its own last
  Settings settings;
  std::string json_key;     // empty: not in JSON
  bool omit_empty = false;  // left out of JSON when absent
  std::string label;
  const ValueOps* ops = nullptr;
  // The member inside a record, or null when an embedded reference on the
  // way is empty.
  std::function<const void*(const void*)> get;
  // The member inside a record, creating empty references on the way.
  std::function<void*(void*)> get_mut;
  std::vector<Rule> rules;  // see rules.h
};

// A base embedded through a std::shared_ptr (the outermost one where such
// embeddings nest), and the fields behind it.  Rows read in bulk point
// equal bases at one object (shared_bases.h).
struct SharedBase {
  std::vector<std::string> path;  // embedding names down to it, its own last
  size_t first = 0;               // its fields are fields()[first, first + count)
  size_t count = 0;
  // The row's object, or null when it (or a reference on the way) is absent.
  std::function<std::shared_ptr<const void>(const void*)> get;
  // Points the row's reference at `object`, one `get` returned for a row of
  // the same record.
  std::function<void(void*, const std::shared_ptr<const void>&)> set;
};

class Record {
 public:
  const std::string& name() const { return name_; }
  const std::vector<FlatField>& fields() const { return fields_; }
  const std::vector<SharedBase>& shared_bases() const { return shared_bases_; }

 private:
  template <typename R>
  friend class Declare;
  std::string name_;
  std::vector<FlatField> fields_;
  std::vector<SharedBase> shared_bases_;
};

template <typename T>
struct External;  // specialise: static const Record& Get();

template <typename T>
concept Declarable = DeclaredRecord<T> || requires {
  { External<T>::Get() } -> std::same_as<const Record&>;
};

template <Declarable T>
const Record& DeclarationOf() {
  if constexpr (DeclaredRecord<T>)
    return T::Declaration();
  else
    return External<T>::Get();
}

// JSON of a declared record: every field with a JSON key, in field order;
// where two fields share a key the one nearer the top counts.  Fields behind
// an empty embedded reference are left out.
Json ToJson(const Record& record, const void* value);
Error FromJson(const Record& record, void* value, const Json& json);

template <Declarable T>
Json ToJson(const T& value) {
  return ToJson(DeclarationOf<T>(), &value);
}
template <Declarable T>
Error FromJson(T& value, const Json& json) {
  return FromJson(DeclarationOf<T>(), &value, json);
}

// A reference to another declared record (a relation): JSON only.
template <Declarable T>
struct Traits<std::shared_ptr<T>> {
  static constexpr ValueType type{Kind::kRelation, 0, true};
  static bool Absent(const std::shared_ptr<T>& v) { return v == nullptr; }
  static Json ToJson(const std::shared_ptr<T>& v) { return v ? schema::ToJson(*v) : Json(); }
  static Error FromJson(std::shared_ptr<T>& v, const Json& j) {
    if (j.is_null()) return v.reset(), Error();
    v = std::make_shared<T>();
    return schema::FromJson(*v, j);
  }
  static Cell ToCell(const std::shared_ptr<T>&, ColumnForm) { return Cell(); }
  static Error FromCell(std::shared_ptr<T>&, const Cell&, ColumnForm) {
    return Error("a relation has no column");
  }
  static Error FromText(std::shared_ptr<T>&, std::string_view, ColumnForm) {
    return Error("a relation has no column");
  }
};

// Builds the declaration of record type R.
template <typename R>
class Declare {
 public:
  explicit Declare(std::string name) { record_.name_ = std::move(name); }

  // A field.  `json` is the JSON key, optionally followed by ",omitempty".
  template <typename M>
  Declare& Field(std::string name, M R::*member, std::string_view settings, std::string_view json,
                 std::string label = {}) {
    FlatField f;
    f.path = {name};
    f.name = std::move(name);
    Result<Settings> parsed = Settings::Parse(settings);
    if (parsed.err && !error_) error_ = Error::Wrap("field " + f.name, parsed.err);
    f.settings = std::move(parsed.value);
    size_t comma = json.find(',');
    f.json_key = std::string(json.substr(0, comma));
    f.omit_empty = comma != std::string_view::npos && json.substr(comma + 1) == "omitempty";
    f.label = std::move(label);
    f.ops = OpsFor<M>();
    f.get = [member](const void* r) -> const void* { return &(static_cast<const R*>(r)->*member); };
    f.get_mut = [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); };
    record_.fields_.push_back(std::move(f));
    return *this;
  }

  // Rules on the field declared last (see rules.h).
  Declare& References(std::string table, std::string column = "id", RuleOptions options = {}) {
    Rule& r = AddRule(RuleKind::kReference, options);
    r.table = std::move(table);
    r.column = std::move(column);
    return *this;
  }
  Declare& Range(int64_t min, int64_t max, RuleOptions options = {}) {
    Rule& r = AddRule(RuleKind::kRange, options);
    r.min = min;
    r.max = max;
    return *this;
  }
  Declare& OneOf(std::vector<int64_t> allowed, RuleOptions options = {}) {
    AddRule(RuleKind::kOneOf, options).allowed = std::move(allowed);
    return *this;
  }
  Declare& NotEmpty(RuleOptions options = {}) {
    AddRule(RuleKind::kNotEmpty, options);
    return *this;
  }
  Declare& Unique(RuleOptions options = {}) {
    AddRule(RuleKind::kUnique, options);
    return *this;
  }
  Declare& Custom(std::string check, RuleOptions options = {}) {
    AddRule(RuleKind::kCustom, options).check = std::move(check);
    return *this;
  }

  // A base embedded by value: its fields take this place.
  template <Declarable B>
  Declare& Embed(std::string name, B R::*member) {
    const Record& base = DeclarationOf<B>();
    auto outer = [member](const void* r) -> const void* {
      return &(static_cast<const R*>(r)->*member);
    };
    auto outer_mut = [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); };
    // The base's own references stay shareable, reached through it.
    for (const SharedBase& inner : base.shared_bases()) {
      SharedBase s = inner;
      s.path.insert(s.path.begin(), name);
      s.first += record_.fields_.size();
      s.get = [outer, get = inner.get](const void* r) { return get(outer(r)); };
      s.set = [outer_mut, set = inner.set](void* r, const std::shared_ptr<const void>& object) {
        set(outer_mut(r), object);
      };
      record_.shared_bases_.push_back(std::move(s));
    }
    return Splice(name, base, outer, outer_mut);
  }

  // A base embedded by reference: absent until something is stored in it.
  template <Declarable B>
  Declare& Embed(std::string name, std::shared_ptr<B> R::*member) {
    SharedBase s;
    s.path = {name};
    s.first = record_.fields_.size();
    s.count = DeclarationOf<B>().fields().size();
    s.get = [member](const void* r) -> std::shared_ptr<const void> {
      return static_cast<const R*>(r)->*member;
    };
    // Rows of a loaded set are read-only, so their equal bases may be one
    // object; the constness is the set's, not the member's.
    s.set = [member](void* r, const std::shared_ptr<const void>& object) {
      static_cast<R*>(r)->*member =
          std::const_pointer_cast<B>(std::static_pointer_cast<const B>(object));
    };
    record_.shared_bases_.push_back(std::move(s));
    return Splice(
        name, DeclarationOf<B>(),
        [member](const void* r) -> const void* {
          return (static_cast<const R*>(r)->*member).get();
        },
        [member](void* r) -> void* {
          auto& ref = static_cast<R*>(r)->*member;
          if (!ref) ref = std::make_shared<B>();
          return ref.get();
        });
  }

  // Throws Panic when a field's settings were refused: a declaration is
  // fixed in the code, so a mistake in one stops start-up where the
  // registration list is derived, naming the record, the field and the word.
  Record Build() {
    if (error_) throw Panic(Error::Wrap("record " + record_.name_, error_));
    return std::move(record_);
  }

 private:
  Declare& Splice(const std::string& name, const Record& base,
                  std::function<const void*(const void*)> outer,
                  std::function<void*(void*)> outer_mut) {
    for (const FlatField& inner : base.fields()) {
      FlatField f = inner;
      f.path.insert(f.path.begin(), name);
      f.get = [outer, get = inner.get](const void* r) -> const void* {
        const void* base_ptr = outer(r);
        return base_ptr ? get(base_ptr) : nullptr;
      };
      f.get_mut = [outer_mut, get = inner.get_mut](void* r) { return get(outer_mut(r)); };
      record_.fields_.push_back(std::move(f));
    }
    return *this;
  }

  // A rule before any field is a mistake in the declaration: Build()
  // reports it; the rule lands in a scratch slot meanwhile.
  Rule& AddRule(RuleKind kind, RuleOptions options) {
    Rule rule;
    rule.kind = kind;
    rule.options = options;
    if (record_.fields_.empty()) {
      if (!error_) error_ = Error("a rule before any field");
      scratch_ = rule;
      return scratch_;
    }
    return record_.fields_.back().rules.emplace_back(std::move(rule));
  }

  Record record_;
  Rule scratch_;
  Error error_;  // the first refused field or misplaced rule
};

}  // namespace velmora::schema
