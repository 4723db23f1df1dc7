// The statements that create a table, or bring an existing one up to date.
// Pure: the caller reads the catalog (migrate.h) and runs the statements.
//
// A new table gets, in order: CREATE TABLE with every column and the
// primary key; CREATE [UNIQUE] INDEX IF NOT EXISTS per index; COMMENT ON
// COLUMN per commented column.  An existing table gets, column by column:
// ADD for a missing column (and its comment); for a column outside the
// primary key whose type, length, precision, nullability or default differ
// from the declaration, ALTER COLUMN ... TYPE (see TypeChangeStatement()),
// SET/DROP NOT NULL and SET DEFAULT as needed; COMMENT ON again when the stored comment
// differs from the declared one with its quotes stripped.  Then missing
// indexes are created.  Nothing is ever dropped or renamed.
//
// Identifiers are double-quoted and texts single-quoted, inner quotes
// doubled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/schema/table.h"

namespace velmora::schema {

// One column as the catalog describes it.
struct CatalogColumn {
  std::string name;
  std::string type;  // format_type(): "character varying(255)", "integer[]"
  bool not_null = false;
  std::optional<std::string> default_expr;  // pg_get_expr() of the default
  std::optional<std::string> comment;
};

// One index on the table as the catalog describes it.
struct CatalogIndex {
  std::string name;
  std::vector<std::string> columns;  // in key order; empty for an expression or partial index
  bool unique = false;
};

// Another object of the target schema under a name the table's indexes
// would need.
struct TakenName {
  std::string name;
  std::string owner;  // what holds it: "an index of table config_talk", "a view"
};

// What the database holds of one table.
struct Catalog {
  bool exists = false;
  std::vector<CatalogColumn> columns;
  std::vector<CatalogIndex> indexes;   // the indexes on the table
  std::vector<TakenName> taken;        // declared index names held by other objects
  std::string schema;                  // the target: the first schema of the search path
  std::vector<std::string> elsewhere;  // other schemas of the search path with this table
};

// A column of an existing table whose stored type differs from the
// declared one.  The migration applies it only when every stored value
// comes back unchanged from the new type (LossQuery()).
struct TypeChange {
  std::string column;
  std::string from;       // the stored type, as the catalog writes it
  std::string to;         // the declared type
  bool narrows = false;   // the new type holds less: shorter, fewer digits, coarser
  std::string statement;  // the ALTER ... TYPE statement among the table's statements
};

std::vector<std::string> CreateStatements(const Table& table);
std::vector<std::string> AlterStatements(const Table& table, const Catalog& catalog);
// CreateStatements or AlterStatements, as the catalog says.
std::vector<std::string> MigrationStatements(const Table& table, const Catalog& catalog);

// The statements of AlterStatements() that only set again a default that
// follows the day (Column::default_moves_daily) over a stored literal of
// an earlier day: expected on every run, not a sign of drift.
std::vector<std::string> DailyDefaultMoves(const Table& table, const Catalog& catalog);

// What an existing table holds beyond its declaration: columns, and indexes
// that match no declared one (the primary key's aside).  Reported, never
// dropped.
struct Undeclared {
  std::vector<std::string> columns;
  std::vector<std::string> indexes;
};
Undeclared UndeclaredObjects(const Table& table, const Catalog& catalog);

// True when the table has an index with the declared columns, in order, and
// uniqueness, whatever its name; only those that lack one are created.
bool HasIndex(const Catalog& catalog, const Index& index);

// Why a missing index cannot be created under its declared name: an index
// of another definition on the table, or another object of the schema,
// holds that name ("index idx_a (a) is missing and its name belongs to an
// index of table t2").  Empty when every missing index can be created.
std::vector<std::string> IndexNameConflicts(const Table& table, const Catalog& catalog);

// A type reduced to a canonical base name and its modifiers, so that
// "int" and "int4", "decimal(6,2)" and "numeric(6,2)" compare equal.
struct TypeName {
  std::string base;       // "int4", "varchar", "numeric", "int4[]"
  std::vector<int> args;  // length, or precision and scale
};
TypeName CanonicalType(std::string_view type);

// The type changes AlterStatements() makes (none for a table to create).
std::vector<TypeChange> TypeChanges(const Table& table, const Catalog& catalog);

// "ALTER TABLE t ALTER COLUMN c TYPE to", with "USING c::to" only where
// PostgreSQL has no assignment conversion from a stored type: never for a
// target of the same base type or a character or bit string type, whose
// explicit casts would silently cut values that assignment refuses.
std::string TypeChangeStatement(std::string_view table, std::string_view column,
                                std::string_view from, std::string_view to);

// True when `to` holds less than `from`: a shorter length, fewer digits or
// a smaller scale of the same base type, a bounded string from an
// unbounded or longer one, a smaller integer, an integer from a fractional
// number, a date from a time stamp.  Other changes of base type count as
// changes, not narrowings.
bool Narrows(std::string_view from, std::string_view to);

// Counts the rows of `table` whose value in `change.column` would not come
// back unchanged (compared as text) from `change.to`.  May fail with the
// conversion's own error when a value does not convert at all.
std::string LossQuery(std::string_view table, const TypeChange& change);

}  // namespace velmora::schema
