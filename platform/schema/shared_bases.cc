/*
 * Lets rows that are read one after another share one object for a base whose cells are equal. For
 * each row Cell() appends the cells to the key of their base, ShareKeyed() looks the finished keys
 * up, Shared() tells which columns need no decoding, and Remember() stores new objects and resets
 * the keys. The calls must keep that order, because hit and key belong to the current row alone.
 */
#include "platform/schema/shared_bases.h"

namespace velmora::schema {
namespace {

// A base that holds a key column has a different value in every row.
bool HoldsKey(const Record& record, const SharedBase& base) {
  for (size_t i = base.first; i < base.first + base.count; ++i) {
    const Settings& s = record.fields()[i].settings;
    if (s.Has("PRIMARYKEY") || s.Has("UNIQUEINDEX")) return true;
  }
  return false;
}

}  // namespace

BaseSharing::BaseSharing(const Record& record, const std::vector<size_t>& column_fields)
    : base_of_column_(column_fields.size(), -1) {
  for (const SharedBase& declared : record.shared_bases()) {
    if (HoldsKey(record, declared)) continue;
    Base base{&declared, {}, {}, 0, {}, false};
    for (size_t k = 0; k < column_fields.size(); ++k)
      if (column_fields[k] >= declared.first && column_fields[k] < declared.first + declared.count)
        base.columns.push_back(k);
    // With no column its key would stay empty and every row would match the first.
    if (base.columns.empty()) continue;
    for (size_t k : base.columns) base_of_column_[k] = static_cast<int>(bases_.size());
    bases_.push_back(std::move(base));
  }
}

void BaseSharing::Cell(size_t k, const std::string_view* cell) {
  if (k >= base_of_column_.size() || base_of_column_[k] < 0) return;
  std::string& key = bases_[static_cast<size_t>(base_of_column_[k])].key;
  // NULL, or a length and the bytes: no two different rows give one key.
  if (!cell) {
    key += '\0';
    return;
  }
  // The length keeps cell borders apart: "a","bc" and "ab","c" would otherwise both give "abc".
  const size_t n = cell->size();
  key += '\1';
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(*cell);
}

void BaseSharing::ShareKeyed(void* row) {
  for (Base& base : bases_) {
    auto it = base.seen.find(base.key);
    base.hit = it != base.seen.end();
    if (base.hit) base.declared->set(row, it->second);
  }
}

bool BaseSharing::Shared(size_t k) const {
  return k < base_of_column_.size() && base_of_column_[k] >= 0 &&
         bases_[static_cast<size_t>(base_of_column_[k])].hit;
}

void BaseSharing::Remember(const void* row) {
  for (Base& base : bases_) {
    if (!base.hit && base.key_bytes + base.key.size() <= kMaxKeyBytes) {
      if (auto object = base.declared->get(row)) {
        // Counted before the move below, which may leave the key empty.
        base.key_bytes += base.key.size();
        base.seen.emplace(std::move(base.key), std::move(object));
      }
    }
    base.key.clear();
    base.hit = false;
  }
}

}  // namespace velmora::schema
