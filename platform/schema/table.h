// The table a declared record becomes: its columns in order with their SQL
// types, NOT NULL, defaults and comments, its primary key and its indexes.
// Pure: nothing here talks to a database.
#pragma once

#include <string>
#include <vector>

#include "common/utils/error.h"
#include "platform/schema/record.h"

namespace velmora::schema {

struct Column {
  std::string name;
  std::string type;  // as written in statements: "bigint", "varchar(16)"
  bool not_null = false;
  std::string default_sql;  // rendered DEFAULT value; empty for none
  // What the catalog's default is compared with: the rendered value, or for
  // time fields the declared text itself.
  std::string default_declared;
  bool default_is_time = false;
  // The rendered default depends on the day (a time of day alone, "0"):
  // every run on a later day sets it again.
  bool default_moves_daily = false;
  std::string comment;  // as declared, quotes included
  bool primary_key = false;
  bool auto_increment = false;  // serial types: no NOT NULL, no DEFAULT
  size_t field = 0;             // index into Record::fields()
  ColumnForm form = ColumnForm::kText;
};

struct Index {
  std::string name;
  bool unique = false;
  std::vector<std::string> columns;  // by priority, then field order
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primary_key;
  std::vector<Index> indexes;

  const Column* FindColumn(std::string_view column) const;
};

// Derives the table `table_name` from `record`.  `now` fixes the date that
// time defaults such as "0" (midnight of today) are rendered with.
Result<Table> DeriveTable(const Record& record, std::string table_name, TimePoint now);

// The column definition: type, then NOT NULL, then DEFAULT.
std::string ColumnDefinition(const Column& column);

}  // namespace velmora::schema
