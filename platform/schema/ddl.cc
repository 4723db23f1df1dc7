/*
 * Compares a declared table with what the catalog says is stored and produces the SQL that brings
 * the stored one into line; nothing is executed here. MigrationStatements chooses between creating
 * the table and altering it, and the altering path emits a statement only for a difference it
 * finds. Types are compared through CanonicalType, defaults through SameDefault and indexes
 * through HasIndex, because PostgreSQL reports them in other spellings than a declaration uses.
 * The remaining functions report what needs attention: type changes that may lose data, undeclared
 * columns and indexes, and index names already taken. Stored columns and indexes that are not
 * declared are never dropped.
 */
#include "platform/schema/ddl.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "platform/schema/quote.h"
#include "platform/schema/text.h"

namespace velmora::schema {
namespace {

using text::Lower;
using text::Trim;
using text::TrimAll;

// Keys are lower case without modifiers, as CanonicalType looks them up. The serial names map to
// plain integers because PostgreSQL stores such a column as an integer with a default.
const std::map<std::string, std::string, std::less<>>& Aliases() {
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"int", "int4"},
      {"integer", "int4"},
      {"serial", "int4"},
      {"int4", "int4"},
      {"bigint", "int8"},
      {"bigserial", "int8"},
      {"int8", "int8"},
      {"smallint", "int2"},
      {"smallserial", "int2"},
      {"int2", "int2"},
      {"decimal", "numeric"},
      {"numeric", "numeric"},
      {"character varying", "varchar"},
      {"varchar", "varchar"},
      {"character", "bpchar"},
      {"char", "bpchar"},
      {"bpchar", "bpchar"},
      {"boolean", "bool"},
      {"bool", "bool"},
      {"real", "float4"},
      {"float4", "float4"},
      {"double precision", "float8"},
      {"float8", "float8"},
      {"timestamptz", "timestamptz"},
      {"timestamp with time zone", "timestamptz"},
      {"timestamp", "timestamp"},
      {"timestamp without time zone", "timestamp"},
      {"timetz", "timetz"},
      {"time with time zone", "timetz"},
      {"time", "time"},
      {"time without time zone", "time"},
  };
  return aliases;
}

std::string Statement(std::string_view table, std::string_view rest) {
  return "ALTER TABLE " + QuoteIdent(table) + " " + std::string(rest);
}

std::string CommentStatement(const Table& table, const Column& c) {
  return "COMMENT ON COLUMN " + QuoteIdent(table.name) + "." + QuoteIdent(c.name) + " IS " +
         QuoteText(c.comment);
}

// IF NOT EXISTS looks at the name alone: when another relation already has it, PostgreSQL skips
// the statement and the index stays missing. IndexNameConflicts finds those cases.
std::string IndexStatement(const Table& table, const Index& index) {
  std::string sql =
      index.unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
  sql += QuoteIdent(index.name) + " ON " + QuoteIdent(table.name) + " (";
  for (size_t i = 0; i < index.columns.size(); ++i)
    sql += (i ? "," : "") + QuoteIdent(index.columns[i]);
  return sql + ")";
}

// The catalog's default without trailing casts: "'[]'::jsonb" -> "'[]'".
std::string StripCasts(std::string_view expr) {
  std::string e(Trim(expr));
  // Casts are removed from the right, one per turn. A quote or closing parenthesis after the last
  // "::" means it may lie inside a literal or call, so nextval('s'::regclass) is left whole.
  for (;;) {
    size_t cast = e.rfind("::");
    if (cast == std::string::npos) break;
    // Only a cast after the closing quote of a literal or after a plain token.
    std::string_view tail = std::string_view(e).substr(cast + 2);
    if (tail.find('\'') != std::string_view::npos || tail.find(')') != std::string_view::npos)
      break;
    e.erase(cast);
  }
  // One enclosing pair goes as well: "(-1)::integer" becomes "(-1)" and then "-1".
  if (e.size() >= 2 && e.front() == '(' && e.back() == ')') e = e.substr(1, e.size() - 2);
  return e;
}

// A column with no stored default counts as different. The caller has already made sure that the
// declaration has one.
bool SameDefault(const Column& declared, const std::optional<std::string>& stored) {
  if (!stored) return false;
  if (declared.default_is_time) {
    // Compared as texts: "0" never matches a stored timestamp, so the
    // default follows the day of each run.
    auto norm = [](std::string_view s) {
      // Case and an empty argument list are ignored, so "NOW()" and "now" compare equal.
      std::string l = Lower(Trim(s));
      if (l.size() >= 2 && l.ends_with("()")) l.resize(l.size() - 2);
      return l;
    };
    return norm(*stored) == norm(declared.default_declared);
  }
  std::string got = StripCasts(*stored);
  if (got == declared.default_declared) return true;
  // Numbers may come back quoted: '-1'::integer.
  if (got.size() >= 2 && got.front() == '\'' && got.back() == '\'')
    return got.substr(1, got.size() - 2) == declared.default_declared;
  return false;
}

// Only the modifiers the declaration names are compared. Declared numeric accepts a stored
// numeric(10,2), but declared varchar(64) differs from a stored varchar without a length.
bool SameType(const Column& declared, const CatalogColumn& stored) {
  TypeName want = CanonicalType(declared.type);
  TypeName have = CanonicalType(stored.type);
  if (want.base != have.base) return false;
  for (size_t i = 0; i < want.args.size(); ++i)
    if (i >= have.args.size() || want.args[i] != have.args[i]) return false;
  return true;
}

bool SameComment(const Column& declared, const std::optional<std::string>& stored) {
  const std::string have = stored.value_or("");
  // An unchanged stored comment is left alone whether or not it kept the
  // declaration's quotes.
  return have == TrimAll(TrimAll(declared.comment, '\''), '"') || have == declared.comment;
}

void AlterColumn(const Table& table, const Column& c, const CatalogColumn& stored,
                 std::vector<std::string>& out) {
  const bool type_differs = !SameType(c, stored);
  // A stored NOT NULL that the declaration lacks is no reason to alter by itself. It is lifted
  // only along with a type or default change, by the second statement below.
  const bool tightens = c.not_null && !stored.not_null;
  const bool default_differs = !c.default_sql.empty() && !SameDefault(c, stored.default_expr);
  if (!(type_differs || tightens || default_differs)) return;
  const std::string column = "ALTER COLUMN " + QuoteIdent(c.name) + " ";
  // The type goes first so that PostgreSQL checks the new default against the new type. SET NOT
  // NULL fails on the server while the column still holds NULLs.
  if (type_differs) out.push_back(TypeChangeStatement(table.name, c.name, stored.type, c.type));
  if (c.not_null != stored.not_null)
    out.push_back(Statement(table.name, column + (c.not_null ? "SET NOT NULL" : "DROP NOT NULL")));
  if (default_differs)
    out.push_back(Statement(table.name, column + "SET DEFAULT " + c.default_sql));
}

bool IsStringBase(std::string_view base) {
  return base == "varchar" || base == "bpchar" || base == "text" || base == "bit" ||
         base == "varbit";
}

// Integer and fractional number types, by how much they hold.
int IntegerRank(std::string_view base) {
  // Zero stands for "not an integer type" and ranks below all three, so comparisons need no
  // separate test.
  if (base == "int2") return 1;
  if (base == "int4") return 2;
  if (base == "int8") return 3;
  return 0;
}

bool IsFractional(std::string_view base) {
  return base == "numeric" || base == "float4" || base == "float8";
}

bool IsTimeStamp(std::string_view base) { return base == "timestamp" || base == "timestamptz"; }

// Same base: fewer characters, digits or fractional digits.  An absent
// modifier means "unbounded".
bool FewerArgs(const TypeName& from, const TypeName& to) {
  // Modifiers are compared by position: numeric(10,2) to numeric(12,1) is fewer because 1 < 2, and
  // varchar to varchar(64) because a limit appears. A target without modifiers is never fewer.
  for (size_t i = 0; i < to.args.size(); ++i) {
    if (i >= from.args.size()) return true;
    if (to.args[i] < from.args[i]) return true;
  }
  return false;
}

}  // namespace

std::string TypeChangeStatement(std::string_view table, std::string_view column,
                                std::string_view from, std::string_view to) {
  const TypeName want = CanonicalType(to);
  // Without USING, PostgreSQL converts by assignment casts, which exist from any type to the
  // string types. Other changes of base spell the cast out: text to bigint adds USING "c"::bigint.
  const bool assignable = want.base == CanonicalType(from).base || IsStringBase(want.base);
  // The type is inserted unquoted because text such as numeric(10,2) is not an identifier, so `to`
  // has to be valid type syntax.
  std::string sql = "ALTER COLUMN " + QuoteIdent(column) + " TYPE " + std::string(to);
  if (!assignable) sql += " USING " + QuoteIdent(column) + "::" + std::string(to);
  return Statement(table, sql);
}

// Judges by types alone, without looking at data. int8 to int4 narrows (3 > 2), as does numeric to
// int8. Any other base to varchar(64) does too, whereas a string type without a length does not.
bool Narrows(std::string_view from, std::string_view to) {
  const TypeName a = CanonicalType(from);
  const TypeName b = CanonicalType(to);
  if (a.base == b.base) return FewerArgs(a, b);
  if (IsStringBase(b.base)) return !b.args.empty();
  if (IntegerRank(b.base) > 0)
    return IntegerRank(a.base) > IntegerRank(b.base) || IsFractional(a.base);
  if (b.base == "date") return IsTimeStamp(a.base);
  if (b.base == "float4") return a.base == "float8" || a.base == "numeric" || a.base == "int8";
  return false;
}

std::vector<TypeChange> TypeChanges(const Table& table, const Catalog& catalog) {
  std::vector<TypeChange> out;
  if (!catalog.exists) return out;
  for (const CatalogColumn& stored : catalog.columns) {
    const Column* c = table.FindColumn(stored.name);
    // Skips primary keys and matching types just as AlterStatements does, so the list covers the
    // same type changes that the migration would emit.
    if (c == nullptr || c->primary_key || SameType(*c, stored)) continue;
    out.push_back({c->name, stored.type, c->type, Narrows(stored.type, c->type),
                   TypeChangeStatement(table.name, c->name, stored.type, c->type)});
  }
  return out;
}

std::string LossQuery(std::string_view table, const TypeChange& change) {
  const std::string c = QuoteIdent(change.column);
  // Casts each value to the new type and back and counts those whose text changed. From
  // numeric(10,2) to numeric(10,1), 1.25 returns as 1.30 and counts, while 1.20 returns unchanged.
  // A value that cannot be cast at all makes the query itself fail.
  return "SELECT count(*) FROM " + QuoteIdent(table) + " WHERE " + c + " IS NOT NULL AND ((" + c +
         "::" + change.to + ")::" + change.from + ")::text IS DISTINCT FROM " + c + "::text";
}

// Splits a type into a base name and numeric modifiers. "character varying(64)[]" gives base
// "varchar[]" with {64}, and "_int4" gives "int4[]". A name without an alias is kept in lower
// case.
TypeName CanonicalType(std::string_view type) {
  std::string t = Lower(Trim(type));
  std::string suffix;
  // Array brackets are set aside first so that the modifier and alias steps see the element type,
  // and are put back on the base at the end.
  while (t.ends_with("[]")) {
    suffix += "[]";
    t = std::string(Trim(std::string_view(t).substr(0, t.size() - 2)));
  }
  TypeName out;
  size_t open = t.find('(');
  if (open != std::string::npos) {
    size_t close = t.find(')', open);
    std::string_view args = std::string_view(t).substr(open + 1, close - open - 1);
    while (!args.empty()) {
      size_t comma = args.find(',');
      std::string_view a = Trim(args.substr(0, comma));
      int n = 0;
      // from_chars accepts no leading blanks, hence the Trim above. Text that is not a number
      // leaves n at 0.
      std::from_chars(a.data(), a.data() + a.size(), n);
      out.args.push_back(n);
      args = comma == std::string_view::npos ? std::string_view{} : args.substr(comma + 1);
    }
    // "timestamp(3) with time zone": the modifier sits inside the name.
    std::string rest = close == std::string::npos ? "" : t.substr(close + 1);
    // Rejoins the name around the modifier: "timestamp(3) with time zone" becomes "timestamp with
    // time zone", which the alias table maps to timestamptz, with 3 kept in args.
    t = std::string(Trim(t.substr(0, open))) + (rest.empty() ? "" : " " + std::string(Trim(rest)));
  }
  if (t.starts_with("_")) {  // the array type's own name: _int4
    t = t.substr(1);
    suffix += "[]";
  }
  auto alias = Aliases().find(t);
  out.base = (alias == Aliases().end() ? t : alias->second) + suffix;
  return out;
}

// The order matters: the table comes first because the index and comment statements refer to it.
std::vector<std::string> CreateStatements(const Table& table) {
  std::vector<std::string> out;
  std::string create = "CREATE TABLE " + QuoteIdent(table.name) + " (";
  for (size_t i = 0; i < table.columns.size(); ++i)
    create += (i ? "," : "") + QuoteIdent(table.columns[i].name) + " " +
              ColumnDefinition(table.columns[i]);
  if (!table.primary_key.empty()) {
    create += ",PRIMARY KEY (";
    for (size_t i = 0; i < table.primary_key.size(); ++i)
      create += (i ? "," : "") + QuoteIdent(table.primary_key[i]);
    create += ")";
  }
  out.push_back(create + ")");
  for (const Index& index : table.indexes) out.push_back(IndexStatement(table, index));
  for (const Column& c : table.columns)
    if (!c.comment.empty()) out.push_back(CommentStatement(table, c));
  return out;
}

std::vector<std::string> AlterStatements(const Table& table, const Catalog& catalog) {
  // The keys are views into the catalog's own names, so the map must not outlive `catalog`.
  std::map<std::string_view, const CatalogColumn*> stored;
  for (const CatalogColumn& c : catalog.columns) stored.emplace(c.name, &c);
  std::vector<std::string> out;
  for (const Column& c : table.columns) {
    auto it = stored.find(c.name);
    if (it == stored.end()) {
      // A missing column is added with its whole definition. Its comment needs a statement of its
      // own, which can only follow the ADD.
      out.push_back(Statement(table.name, "ADD " + QuoteIdent(c.name) + " " + ColumnDefinition(c)));
      if (!c.comment.empty()) out.push_back(CommentStatement(table, c));
      continue;
    }
    // A primary key column keeps its stored type, nullability and default, but its comment is
    // still brought up to date.
    if (!c.primary_key) AlterColumn(table, c, *it->second, out);
    if (!c.comment.empty() && !SameComment(c, it->second->comment))
      out.push_back(CommentStatement(table, c));
  }
  // Indexes come after the columns because a new index may cover a column added above.
  for (const Index& index : table.indexes)
    if (!HasIndex(catalog, index)) out.push_back(IndexStatement(table, index));
  return out;
}

std::vector<std::string> DailyDefaultMoves(const Table& table, const Catalog& catalog) {
  std::vector<std::string> out;
  if (!catalog.exists) return out;
  for (const CatalogColumn& stored : catalog.columns) {
    const Column* c = table.FindColumn(stored.name);
    // Needs a stored default to move: a column that has none is left to the ordinary migration.
    if (c == nullptr || c->primary_key || !c->default_moves_daily || !stored.default_expr) continue;
    if (!StripCasts(*stored.default_expr).starts_with('\'')) continue;  // not a literal: drift
    // A literal that already matches yields nothing, so a repeated run with the same declaration
    // has no statements for it.
    if (SameDefault(*c, stored.default_expr)) continue;
    out.push_back(Statement(
        table.name, "ALTER COLUMN " + QuoteIdent(c->name) + " SET DEFAULT " + c->default_sql));
  }
  return out;
}

Undeclared UndeclaredObjects(const Table& table, const Catalog& catalog) {
  Undeclared out;
  if (!catalog.exists) return out;
  for (const CatalogColumn& stored : catalog.columns)
    if (table.FindColumn(stored.name) == nullptr) out.columns.push_back(stored.name);
  for (const CatalogIndex& stored : catalog.indexes) {
    // PostgreSQL backs a primary key with a unique index on its columns, which the declaration
    // does not list among its indexes.
    if (stored.unique && stored.columns == table.primary_key) continue;
    bool declared = std::any_of(table.indexes.begin(), table.indexes.end(), [&](const Index& i) {
      return i.unique == stored.unique && i.columns == stored.columns;
    });
    if (!declared) out.indexes.push_back(stored.name);
  }
  return out;
}

bool HasIndex(const Catalog& catalog, const Index& index) {
  // Names play no part: an index matches by uniqueness and by its columns in order, so (a, b) does
  // not stand in for (b, a).
  for (const CatalogIndex& stored : catalog.indexes) {
    if (stored.unique == index.unique && stored.columns == index.columns) return true;
  }
  return false;
}

std::vector<std::string> IndexNameConflicts(const Table& table, const Catalog& catalog) {
  std::vector<std::string> out;
  for (const Index& index : table.indexes) {
    if (HasIndex(catalog, index)) continue;
    std::string owner;
    for (const CatalogIndex& stored : catalog.indexes) {
      if (stored.name == index.name) owner = "a different index of this table";
    }
    // Runs second, so an owner from the taken names replaces the one found among this table's
    // indexes.
    for (const TakenName& taken : catalog.taken) {
      if (taken.name == index.name) owner = taken.owner;
    }
    // The index is missing but its name is free, so the migration can create it and there is no
    // conflict.
    if (owner.empty()) continue;
    std::string columns;
    for (const std::string& c : index.columns) columns += (columns.empty() ? "" : ", ") + c;
    out.push_back(std::string(index.unique ? "unique index " : "index ") + index.name + " (" +
                  columns + ") is missing and its name belongs to " + owner);
  }
  return out;
}

std::vector<std::string> MigrationStatements(const Table& table, const Catalog& catalog) {
  return catalog.exists ? AlterStatements(table, catalog) : CreateStatements(table);
}

}  // namespace velmora::schema
