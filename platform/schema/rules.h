// Rules a declaration states beside its fields, about the values a table's
// live rows may hold, and the checker that runs them over a set of tables.
//
//   .Field(VELMORA_MEMBER(SignIn, CdkID), "...", "cdk_id")
//   .References("config_gift_cdk")            // the key of a live row there
//   .Field(VELMORA_MEMBER(SignIn, SignType), "...", "sign_type")
//   .OneOf({1, 2})
//
// A rule on a list field applies to each element.  Each field's unique
// indexes are rules too (unique among live rows; the database's index also
// counts soft-deleted rows, and a would-be set has no index at all).
// A custom rule names a check that the caller supplies (the boss script
// check needs the script engine, which this layer does not know).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::schema {

class Record;
using Json = nlohmann::ordered_json;

enum class Severity { kError, kWarning };
enum class RuleKind { kReference, kRange, kOneOf, kNotEmpty, kUnique, kCustom };

struct RuleOptions {
  Severity severity = Severity::kError;
  bool zero_means_none = false;  // a value of 0 stands for "none" and is not checked
};

// The options as declarations write them.
inline constexpr RuleOptions kWarning{Severity::kWarning, false};
inline constexpr RuleOptions kZeroIsNone{Severity::kError, true};
inline constexpr RuleOptions kWarningZeroIsNone{Severity::kWarning, true};

struct Rule {
  RuleKind kind = RuleKind::kNotEmpty;
  RuleOptions options;
  std::string table, column;     // kReference: the target
  int64_t min = 0, max = 0;      // kRange, inclusive
  std::vector<int64_t> allowed;  // kOneOf
  std::string check;             // kCustom: the check's name

  // "reference config_gift_item.id", "range 300..316", "one of 1,2", ...
  std::string Name() const;
};

// A table as the checker sees it.
class RowSet {
 public:
  virtual ~RowSet() = default;
  virtual const std::string& name() const = 0;
  virtual const Record& record() const = 0;
  virtual size_t size() const = 0;
  virtual const void* row(size_t i) const = 0;
  virtual uint64_t id(size_t i) const = 0;
};

struct Violation {
  std::string table;
  uint64_t row_id = 0;
  std::string column;  // a unique key of several columns: "a,b"
  std::string rule;    // Rule::Name()
  Json value;          // the offending value (a list's element, a key's values)
  Severity severity = Severity::kError;
  std::string detail;  // what a custom check said; empty otherwise
};

// Returns the problem with `value`, or an empty text when it passes.
using CustomCheck = std::function<std::string(const Json& value)>;
using CustomChecks = std::map<std::string, CustomCheck>;

// The values of `value` that a rule checks: each element of a list, or the
// value itself; null, and 0 where the rule says 0 means none, left out.
std::vector<Json> CheckedValues(const Rule& rule, const Json& value);
// Which of those a rule that needs no other row (range, one-of) refuses;
// for not-empty, the value itself when it is empty.  Nothing for the kinds
// that look at other rows or at a caller's check.
std::vector<Json> RefusedAlone(const Rule& rule, const Json& value);

// Every violation of every table's rules, by table (in the given order),
// then rule, then row.  A reference to a table not in `tables` is itself
// reported, once per rule; a custom rule without its check is skipped.
std::vector<Violation> CheckRules(const std::vector<const RowSet*>& tables,
                                  const CustomChecks& checks);

// {"table", "id", "column", "rule", "value", "severity", "detail"?}
Json ToJson(const Violation& v);
// "error: config_sign_in row 3 column cdk_id: reference config_gift_cdk.id: 99"
std::string Describe(const Violation& v);

}  // namespace velmora::schema
