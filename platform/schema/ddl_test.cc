/*
 * Checks the schema code as text, without a database: records declared here go through
 * DeriveTable() to a Table, and the statements made from it are compared with the expected SQL.
 * Catalogs are filled in by hand instead of being read from a server. The Outer record feeds most
 * tests, and UpToDate() describes the same table as PostgreSQL would report it, so the two must
 * change together; a difference between them surfaces as a statement in the cases that expect
 * none. Other tests declare small local records or call the type functions directly.
 */
#include "platform/schema/ddl.h"

#include <functional>

#include <gtest/gtest.h>

namespace velmora::schema {
namespace {

// Embedded both by Outer and by Inner, so its two fields reach Outer's table twice. The bare
// "index" setting names no index; the name idx_outer_deleted_at is then built from the table and
// column names.
struct Base {
  uint64_t ID = 0;
  std::optional<TimePoint> DeletedAt;
  // The record is built on the first call and kept in a function-local static, so later calls
  // return a reference to the same object.
  static const Record& Declaration() {
    static const Record r = Declare<Base>("Base")
                                .Field(VELMORA_MEMBER(Base, ID), "primaryKey", "id")
                                .Field(VELMORA_MEMBER(Base, DeletedAt), "index", "deletedAt")
                                .Build();
    return r;
  }
};

// Level's comment setting carries its own quotes, which are kept as part of the text. Written as a
// SQL literal, its four quotes are doubled to eight and two more enclose it, giving '''it''''s'''.
struct Inner {
  Base Common;
  int32_t Level = 0;
  static const Record& Declaration() {
    static const Record r =
        Declare<Inner>("Inner")
            .Embed("Base", &Inner::Common)
            .Field(VELMORA_MEMBER(Inner, Level), "not null;default:0;comment:'it''s'", "level")
            .Build();
    return r;
  }
};

// The base twice (directly and inside Inner, held by reference), a composite
// key, an index over two fields ordered by priority, and a field without a
// column.
struct Outer {
  Base Common;
  // Stays null throughout: tables are derived from the declaration alone, so no Outer object or
  // pointed-to Inner is needed.
  std::shared_ptr<Inner> Nested;
  uint32_t MapID = 0;
  std::string Code;
  std::optional<std::vector<uint32_t>> Tags;
  // A vector has no column type of its own, so the explicit "type:int[]" is required; without one
  // DeriveTable() returns an error, as the Bad record below shows.
  std::vector<int32_t> Days;
  double Scale = 0;
  // The "column:" setting replaces the name "flag" given as the last argument. The quote inside
  // the new name makes each statement that mentions it prove that identifiers are escaped.
  uint8_t Flag = 0;
  int64_t Hidden = 0;
  static const Record& Declaration() {
    static const Record r =
        Declare<Outer>("Outer")
            .Embed("Base", &Outer::Common)
            .Embed("Inner", &Outer::Nested)
            .Field(VELMORA_MEMBER(Outer, MapID),
                   "primaryKey;not null;uniqueIndex:idx_pair,priority:2", "map_id")
            .Field(VELMORA_MEMBER(Outer, Code),
                   "size:16;not null;index:idx_pair,priority:1;comment:code", "code")
            .Field(VELMORA_MEMBER(Outer, Tags), "type:jsonb;not null;default:'[]';comment:\"tags\"",
                   "tags")
            .Field(VELMORA_MEMBER(Outer, Days), "type:int[]", "days")
            .Field(VELMORA_MEMBER(Outer, Scale), "type:decimal(6,2);default:1.00", "scale")
            .Field(VELMORA_MEMBER(Outer, Flag), "column:is\"flag;default:0", "flag")
            .Field(VELMORA_MEMBER(Outer, Hidden), "-", "hidden")
            .Build();
    return r;
  }
};

// EXPECT is used because a fatal ASSERT returns without a value, which a function returning Table
// cannot do. After a failed derivation the calling test therefore still continues with whatever
// value holds.
Table OuterTable() {
  auto t = DeriveTable(Outer::Declaration(), "outer", TimePoint{});
  EXPECT_FALSE(t.err) << t.err.message();
  return t.value;
}

// Columns keep the order of the Embed and Field calls. The id and deleted_at that arrive again
// through Inner are left out, and Hidden adds nothing, which leaves nine names.
TEST(DeriveTableTest, FlattensAndKeepsTheNearestOfDuplicateColumns) {
  Table t = OuterTable();
  std::vector<std::string> names;
  for (const Column& c : t.columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "deleted_at", "level", "map_id", "code", "tags",
                                             "days", "scale", "is\"flag"}));
  // The record itself still lists the duplicates: entries 0 and 1 come from the direct Base, and
  // entry 2 is the ID reached through Inner. Only the derived table drops them.
  EXPECT_EQ(Outer::Declaration().fields()[2].path,
            (std::vector<std::string>{"Inner", "Base", "ID"}));
  EXPECT_EQ(t.primary_key, (std::vector<std::string>{"id", "map_id"}));
  EXPECT_EQ(t.columns[0].type, "bigserial");
  // An unsigned type needs a signed column wide enough for its maximum: 4294967295 does not fit
  // integer, so 32 bits take bigint, while 255 fits smallint.
  EXPECT_EQ(t.columns[3].type, "bigint");  // unsigned 32-bit
  EXPECT_EQ(t.columns[4].type, "varchar(16)");
  EXPECT_EQ(t.columns[8].type, "smallint");  // unsigned 8-bit
}

TEST(DeriveTableTest, CollectsIndexesOverDuplicatesAndByPriority) {
  Table t = OuterTable();
  ASSERT_EQ(t.indexes.size(), 2u);
  EXPECT_EQ(t.indexes[0].name, "idx_outer_deleted_at");
  EXPECT_FALSE(t.indexes[0].unique);
  // Both DeletedAt fields contribute to the index although the table has a single such column, so
  // the name appears twice. The catalog comparison relies on this exact list.
  EXPECT_EQ(t.indexes[0].columns, (std::vector<std::string>{"deleted_at", "deleted_at"}));
  EXPECT_EQ(t.indexes[1].name, "idx_pair");
  // A uniqueIndex setting on one of the fields is enough to make the shared index unique; Code
  // only says "index". Priority 1 puts code first even though MapID is declared earlier.
  EXPECT_TRUE(t.indexes[1].unique);
  EXPECT_EQ(t.indexes[1].columns, (std::vector<std::string>{"code", "map_id"}));
}

TEST(DeriveTableTest, TypesFollowTheGenericRules) {
  struct Widths {
    int8_t I8 = 0;
    int16_t I16 = 0;
    int32_t I32 = 0;
    int64_t I64 = 0;
    uint16_t U16 = 0;
    uint64_t U64 = 0;
    // "type:int" leaves the width to the member: 32 bits give integer and 64 bits give bigint, in
    // either letter case. It also changes the unsigned rule, since a plain uint32_t such as MapID
    // becomes bigint. A type like varchar(255) passes through as written.
    uint32_t AsInt = 0;
    int64_t AsInt64 = 0;
    float F = 0;
    bool B = false;
    std::string S;
    TimePoint T;
    std::string V;
    static const Record& Declaration() {
      static const Record r = Declare<Widths>("Widths")
                                  .Field(VELMORA_MEMBER(Widths, I8), "", "")
                                  .Field(VELMORA_MEMBER(Widths, I16), "", "")
                                  .Field(VELMORA_MEMBER(Widths, I32), "", "")
                                  .Field(VELMORA_MEMBER(Widths, I64), "", "")
                                  .Field(VELMORA_MEMBER(Widths, U16), "", "")
                                  .Field(VELMORA_MEMBER(Widths, U64), "", "")
                                  .Field(VELMORA_MEMBER(Widths, AsInt), "type:int", "")
                                  .Field(VELMORA_MEMBER(Widths, AsInt64), "type:INT", "")
                                  .Field(VELMORA_MEMBER(Widths, F), "", "")
                                  .Field(VELMORA_MEMBER(Widths, B), "", "")
                                  .Field(VELMORA_MEMBER(Widths, S), "", "")
                                  .Field(VELMORA_MEMBER(Widths, T), "", "")
                                  .Field(VELMORA_MEMBER(Widths, V), "type:varchar(255)", "")
                                  .Build();
      return r;
    }
  };
  auto t = DeriveTable(Widths::Declaration(), "w", TimePoint{});
  ASSERT_FALSE(t.err) << t.err.message();
  std::vector<std::string> types;
  for (const Column& c : t.value.columns) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"smallint", "smallint", "integer", "bigint", "integer",
                                             "bigint", "integer", "bigint", "decimal", "boolean",
                                             "text", "timestamptz", "varchar(255)"}));
}

// Both refusals come back as an error in the result, not as an exception. A declared type goes
// into the SQL unquoted, so text that closes the parenthesis and adds clauses would alter the
// statement and has to be rejected.
TEST(DeriveTableTest, RefusesUnsafeOrMissingTypes) {
  struct Bad {
    std::vector<int32_t> List;
    static const Record& Declaration() {
      static const Record r = Declare<Bad>("Bad").Field(VELMORA_MEMBER(Bad, List), "", "").Build();
      return r;
    }
  };
  struct Injected {
    int32_t N = 0;
    static const Record& Declaration() {
      static const Record r = Declare<Injected>("Injected")
                                  .Field(VELMORA_MEMBER(Injected, N), "type:int) DEFAULT 1 --", "")
                                  .Build();
      return r;
    }
  };
  EXPECT_TRUE(DeriveTable(Bad::Declaration(), "b", TimePoint{}).err);
  EXPECT_TRUE(DeriveTable(Injected::Declaration(), "i", TimePoint{}).err);
}

// Unlike a bad type, an unknown setting throws while the record is being declared, before any
// table is derived. The message names the first bad setting, "not nul", and does not mention
// "idnex".
TEST(DeclareTest, AMisspeltSettingStopsTheDeclaration) {
  struct Typo {
    int32_t Level = 0;
  };
  try {
    Declare<Typo>("Typo").Field(VELMORA_MEMBER(Typo, Level), "not nul;idnex", "level").Build();
    FAIL() << "declared";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "record Typo: field Level: unknown setting \"not nul\"");
  }
}

TEST(CreateStatementsTest, NewTableInOrderWithQuoting) {
  // Most declared types appear as written (int[], decimal(6,2)), but the numeric default 1.00 is
  // reduced to 1, the form the catalog also reports. The quoted default '[]' keeps its quotes.
  const std::vector<std::string> want = {
      "CREATE TABLE \"outer\" (\"id\" bigserial,\"deleted_at\" timestamptz,"
      "\"level\" integer NOT NULL DEFAULT 0,\"map_id\" bigint NOT NULL,\"code\" varchar(16) NOT "
      "NULL,"
      "\"tags\" jsonb NOT NULL DEFAULT '[]',\"days\" int[],\"scale\" decimal(6,2) DEFAULT 1,"
      "\"is\"\"flag\" smallint DEFAULT 0,PRIMARY KEY (\"id\",\"map_id\"))",
      "CREATE INDEX IF NOT EXISTS \"idx_outer_deleted_at\" ON \"outer\" "
      "(\"deleted_at\",\"deleted_at\")",
      "CREATE UNIQUE INDEX IF NOT EXISTS \"idx_pair\" ON \"outer\" (\"code\",\"map_id\")",
      "COMMENT ON COLUMN \"outer\".\"level\" IS '''it''''s'''",
      "COMMENT ON COLUMN \"outer\".\"code\" IS 'code'",
      "COMMENT ON COLUMN \"outer\".\"tags\" IS '\"tags\"'",
  };
  EXPECT_EQ(CreateStatements(OuterTable()), want);
}

// The catalog of a table exactly as CreateStatements leaves it.
Catalog UpToDate() {
  Catalog c;
  c.exists = true;
  // Values are positional: name, type, not null, default, comment. Types use the catalog's
  // spelling, so bigserial appears as bigint with a nextval() default and varchar(16) as character
  // varying(16); the comparison has to see through these differences.
  c.columns = {
      {"id", "bigint", true, "nextval('outer_id_seq'::regclass)", std::nullopt},
      {"deleted_at", "timestamp with time zone", false, std::nullopt, std::nullopt},
      {"level", "integer", true, "0", "'it''s'"},
      {"map_id", "bigint", true, std::nullopt, std::nullopt},
      {"code", "character varying(16)", true, std::nullopt, "code"},
      {"tags", "jsonb", true, "'[]'::jsonb", "\"tags\""},
      {"days", "integer[]", false, std::nullopt, std::nullopt},
      {"scale", "numeric(6,2)", false, "1", std::nullopt},
      {"is\"flag", "smallint", false, "0", std::nullopt},
  };
  // Cases below address these by position, 1 for idx_outer_deleted_at and 2 for idx_pair, so
  // reordering them would make those cases alter the wrong index.
  c.indexes = {{"outer_pkey", {"map_id"}, true},
               {"idx_outer_deleted_at", {"deleted_at", "deleted_at"}, false},
               {"idx_pair", {"code", "map_id"}, true}};
  return c;
}

void DropIndex(Catalog& c, const std::string& name) {
  std::erase_if(c.indexes, [&](const CatalogIndex& i) { return i.name == name; });
}

// Returns a reference into the catalog so that a case can edit the column in place; adding or
// erasing columns may invalidate it. An unknown name throws, since a silent miss would leave the
// catalog unchanged and let a case expecting no statements pass.
CatalogColumn& ColumnOf(Catalog& c, const std::string& name) {
  for (CatalogColumn& col : c.columns)
    if (col.name == name) return col;
  throw std::logic_error("no column " + name);
}

// The full statement list is compared, so an empty expectation means that nothing at all is
// issued, and the order of statements counts too.
TEST(AlterStatementsTest, ChangesOnlyWhatDiffers) {
  const std::string t = "ALTER TABLE \"outer\" ALTER COLUMN ";
  const struct {
    const char* name;
    std::function<void(Catalog&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"up to date", [](Catalog&) {}, {}},
      {"other type",
       [](Catalog& c) { ColumnOf(c, "level").type = "bigint"; },
       {t + "\"level\" TYPE integer USING \"level\"::integer"}},
      {"shorter varchar",
       [](Catalog& c) { ColumnOf(c, "code").type = "character varying(8)"; },
       {t + "\"code\" TYPE varchar(16)"}},  // assignment rules: no truncating cast
      {"other precision",
       [](Catalog& c) { ColumnOf(c, "scale").type = "numeric(8,2)"; },
       {t + "\"scale\" TYPE decimal(6,2)"}},
      {"nullable but declared not null",
       [](Catalog& c) { ColumnOf(c, "code").not_null = false; },
       {t + "\"code\" SET NOT NULL"}},
      {"not null but declared nullable: left alone",
       [](Catalog& c) { ColumnOf(c, "days").not_null = true; },
       {}},
      {"not null dropped when the type changes",
       [](Catalog& c) {
         // The extra NOT NULL alone is tolerated, as the case before shows. Once the type differs
         // as well, the column is brought fully in line: first TYPE, then DROP NOT NULL.
         ColumnOf(c, "days").not_null = true;
         ColumnOf(c, "days").type = "bigint[]";
       },
       {t + "\"days\" TYPE int[] USING \"days\"::int[]", t + "\"days\" DROP NOT NULL"}},
      {"changed default",
       [](Catalog& c) { ColumnOf(c, "level").default_expr = "5"; },
       {t + "\"level\" SET DEFAULT 0"}},
      {"missing default",
       [](Catalog& c) { ColumnOf(c, "tags").default_expr.reset(); },
       {t + "\"tags\" SET DEFAULT '[]'"}},
      {"undeclared default stays",
       [](Catalog& c) { ColumnOf(c, "code").default_expr = "'x'::character varying"; },
       {}},
      {"stripped comment counts as equal",
       [](Catalog& c) { ColumnOf(c, "level").comment = "it''s"; },
       {}},
      {"changed comment",
       [](Catalog& c) { ColumnOf(c, "code").comment = "old"; },
       {"COMMENT ON COLUMN \"outer\".\"code\" IS 'code'"}},
      {"primary key column is not compared",
       [](Catalog& c) { ColumnOf(c, "map_id").type = "integer"; },
       {}},
      {"missing column added with its comment",
       [](Catalog& c) { std::erase_if(c.columns, [](auto& col) { return col.name == "code"; }); },
       {"ALTER TABLE \"outer\" ADD \"code\" varchar(16) NOT NULL",
        "COMMENT ON COLUMN \"outer\".\"code\" IS 'code'"}},
      {"undeclared column and index stay",
       [](Catalog& c) {
         c.columns.push_back({"extra", "text", false, std::nullopt, std::nullopt});
         c.indexes.push_back({"idx_extra", {"extra"}, false});
       },
       {}},
      {"missing index created",
       [](Catalog& c) { DropIndex(c, "idx_pair"); },
       {"CREATE UNIQUE INDEX IF NOT EXISTS \"idx_pair\" ON \"outer\" (\"code\",\"map_id\")"}},
      {"the same index under another name counts",
       [](Catalog& c) { c.indexes[2].name = "pair_by_hand"; },
       {}},
      {"an index of that name on other columns does not count",
       [](Catalog& c) {
         // Key order is part of an index's identity: (map_id, code) does not stand in for (code,
         // map_id). AlterStatements() still emits the CREATE although the name is occupied;
         // noticing that is left to IndexNameConflicts().
         c.indexes[2].columns = {"map_id", "code"};
       },
       {"CREATE UNIQUE INDEX IF NOT EXISTS \"idx_pair\" ON \"outer\" (\"code\",\"map_id\")"}},
      {"nor one that is not unique",
       [](Catalog& c) { c.indexes[2].unique = false; },
       {"CREATE UNIQUE INDEX IF NOT EXISTS \"idx_pair\" ON \"outer\" (\"code\",\"map_id\")"}},
  };
  const Table table = OuterTable();
  for (const auto& c : cases) {
    // Each case edits its own fresh catalog, so changes do not carry over; the derived table is
    // const and shared.
    Catalog catalog = UpToDate();
    c.change(catalog);
    EXPECT_EQ(AlterStatements(table, catalog), c.want) << c.name;
  }
}

// A missing index whose name something else holds would be skipped by
// CREATE INDEX IF NOT EXISTS: the table fails instead, saying what holds it.
TEST(AlterStatementsTest, IndexNameConflicts) {
  // A conflict needs two things at once: the declared index is missing, and its name is held.
  // Changing the columns of idx_outer_deleted_at causes both, because the altered index no longer
  // matches yet keeps the name.
  const struct {
    const char* name;
    std::function<void(Catalog&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"none", [](Catalog&) {}, {}},
      {"missing, name free", [](Catalog& c) { DropIndex(c, "idx_pair"); }, {}},
      {"index of another table",
       [](Catalog& c) {
         DropIndex(c, "idx_pair");
         // The owner text is placed in the message as it stands, so it must read well after
         // "belongs to".
         c.taken.push_back({"idx_pair", "an index of table other"});
       },
       {"unique index idx_pair (code, map_id) is missing and its name belongs to an index of "
        "table other"}},
      {"different index of this table",
       [](Catalog& c) { c.indexes[1].columns = {"level"}; },
       {"index idx_outer_deleted_at (deleted_at, deleted_at) is missing and its name belongs to "
        "a different index of this table"}},
      {"present under another name: the name does not matter",
       [](Catalog& c) {
         // The renamed index still has the declared columns and uniqueness, so nothing is missing
         // and the view holding idx_pair is harmless.
         c.indexes[2].name = "pair_by_hand";
         c.taken.push_back({"idx_pair", "a view"});
       },
       {}},
  };
  const Table table = OuterTable();
  for (const auto& c : cases) {
    Catalog catalog = UpToDate();
    c.change(catalog);
    EXPECT_EQ(IndexNameConflicts(table, catalog), c.want) << c.name;
  }
}

TEST(AlterStatementsTest, TimeDefaultIsSetOnEveryRun) {
  struct Expiring {
    TimePoint ExpireTime;
    static const Record& Declaration() {
      static const Record r = Declare<Expiring>("Expiring")
                                  .Field(VELMORA_MEMBER(Expiring, ExpireTime), "default:0", "")
                                  .Build();
      return r;
    }
  };
  auto table = DeriveTable(Expiring::Declaration(), "e", TimePoint{});
  ASSERT_FALSE(table.err);
  Catalog catalog;
  catalog.exists = true;
  catalog.columns = {{"expire_time", "timestamp with time zone", false,
                      "'" + std::string("1970-01-01 00:00:00+00") + "'::timestamp with time zone",
                      std::nullopt}};
  auto statements = AlterStatements(table.value, catalog);
  ASSERT_EQ(statements.size(), 1u);
  // Only the start is compared, because the literal after the quote is computed when the table is
  // derived.
  EXPECT_TRUE(
      statements[0].starts_with("ALTER TABLE \"e\" ALTER COLUMN \"expire_time\" SET DEFAULT '"))
      << statements[0];
  // Over a literal of an earlier day it is the daily move; over anything
  // else (another expression, no default) it is a real change.
  EXPECT_EQ(DailyDefaultMoves(table.value, catalog), statements);
  for (std::optional<std::string> other :
       {std::optional<std::string>("now()"), std::optional<std::string>()}) {
    // The statement follows from the declaration, so it is the same whatever default was stored.
    // Only its classification changes: with now() or no default stored, DailyDefaultMoves() must
    // leave it out.
    catalog.columns[0].default_expr = other;
    EXPECT_EQ(AlterStatements(table.value, catalog), statements);
    EXPECT_TRUE(DailyDefaultMoves(table.value, catalog).empty()) << other.value_or("none");
  }
}

TEST(TypeChangeTest, NarrowingsAndTheirStatements) {
  const struct {
    const char* from;
    const char* to;
    bool narrows;
    bool cast;  // written with USING
  } cases[] = {
      {"text", "varchar(1024)", true, false},
      {"character varying(2000)", "varchar(1024)", true, false},
      {"character varying(8)", "varchar(16)", false, false},
      {"numeric(8,2)", "decimal(6,2)", true, false},
      {"numeric(6,4)", "decimal(6,2)", true, false},
      {"numeric", "bigint", true, true},
      {"double precision", "integer", true, true},
      {"bigint", "integer", true, true},
      {"integer", "bigint", false, true},
      {"timestamp with time zone", "date", true, true},
      {"integer", "text", false, false},
      {"text", "integer", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrows(c.from, c.to), c.narrows) << c.from << " -> " << c.to;
    const std::string sql = TypeChangeStatement("t", "c", c.from, c.to);
    // The target type is written as declared, not in canonical form: decimal(6,2) stays
    // decimal(6,2).
    EXPECT_EQ(sql, "ALTER TABLE \"t\" ALTER COLUMN \"c\" TYPE " + std::string(c.to) +
                       (c.cast ? " USING \"c\"::" + std::string(c.to) : ""));
  }
}

// These equalities keep a migrated table quiet: if bigserial and bigint differed, for example, an
// unchanged column could look like a type change. Modifiers are compared apart from the base name,
// so both must agree.
TEST(CanonicalTypeTest, AliasesCompareEqual) {
  const struct {
    const char* a;
    const char* b;
  } same[] = {
      {"int", "integer"},
      {"int4", "integer"},
      {"bigint", "int8"},
      {"decimal(6,2)", "numeric(6,2)"},
      {"varchar(255)", "character varying(255)"},
      {"timestamptz", "timestamp with time zone"},
      {"int[]", "integer[]"},
      {"_int4", "int[]"},
      {"bigserial", "bigint"},
      {"bool", "boolean"},
  };
  for (const auto& c : same) {
    TypeName a = CanonicalType(c.a), b = CanonicalType(c.b);
    EXPECT_EQ(a.base, b.base) << c.a << " vs " << c.b;
    EXPECT_EQ(a.args, b.args) << c.a << " vs " << c.b;
  }
  // Distinct bases matter as much: text against varchar(10) must count as a change, and the array
  // mark stays in the base so that int[] is not taken for int.
  EXPECT_NE(CanonicalType("text").base, CanonicalType("varchar(10)").base);
  EXPECT_NE(CanonicalType("int[]").base, CanonicalType("int").base);
}

}  // namespace
}  // namespace velmora::schema
