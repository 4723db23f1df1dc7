// One object for equal bases embedded by reference, while a table is read.
//
// Rows of a table often hold the same values behind a base embedded through
// a std::shared_ptr: most map nodes and pits have no event conditions at
// all, and those that do repeat a few.  While rows are read one after
// another, BaseSharing keys each such base of a row by the cells of its
// columns, exactly as read; a later row whose cells are the same gets the
// first row's object instead of a copy of its own.  The rows so read are
// for a read-only set: a caller that changes a shared base changes it for
// every row holding it.
//
// A base that holds the primary key or a unique column is never shared
// (no two rows could match), and keys are kept up to kMaxKeyBytes per base
// and table; rows after that limit get objects of their own as before.
//
//   BaseSharing sharing(record, column_fields);
//   for each row:
//     sharing.Share(row, columns, cell_of);  // cell_of(k): column k's cell
//     for each column k: if (!sharing.Shared(k)) decode cell k into row;
//     sharing.Remember(row);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/schema/record.h"

namespace velmora::schema {

class BaseSharing {
 public:
  // Key bytes kept per base and table (the cells of its distinct values).
  static constexpr size_t kMaxKeyBytes = 8u << 20;

  // `column_fields`: the index in record.fields() of each column, in the
  // order Cell() is given them.
  BaseSharing(const Record& record, const std::vector<size_t>& column_fields);

  // Whether any base may be shared; when not, the calls below do nothing
  // and a caller may skip them.
  bool active() const { return !bases_.empty(); }

  // Points the row's bases at the object of an earlier row with the same
  // cells, where there is one.  `cell_of(k)` gives the cell of column `k`
  // of the `columns` (std::nullopt: NULL), read only when a base may be
  // shared.
  template <typename CellOf>
  void Share(void* row, size_t columns, const CellOf& cell_of) {
    if (!active()) return;
    for (size_t k = 0; k < columns; ++k) {
      const std::optional<std::string_view> cell = cell_of(k);
      Cell(k, cell ? &*cell : nullptr);
    }
    ShareKeyed(row);
  }
  // Whether column `k` of the current row came with a shared base: its
  // cell must not be decoded again.
  bool Shared(size_t k) const;
  // Keeps the row's own bases for the rows after it; starts the next row.
  void Remember(const void* row);

 private:
  // The cell of column `k` of the current row (null: NULL).
  void Cell(size_t k, const std::string_view* cell);
  // Share() once every cell is given.
  void ShareKeyed(void* row);

  struct Base {
    const SharedBase* declared;
    std::vector<size_t> columns;  // the columns behind it
    std::unordered_map<std::string, std::shared_ptr<const void>> seen;
    size_t key_bytes = 0;
    std::string key;  // the current row's cells
    bool hit = false;
  };
  std::vector<Base> bases_;
  std::vector<int> base_of_column_;  // -1: behind no shared base
};

}  // namespace velmora::schema
