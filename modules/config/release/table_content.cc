/*
 * Turns configuration tables into JSON text of columns and rows, hashes that text, and builds
 * tables back from it. Outward, ContentOf collects the cells as text, EncodeContent writes them in
 * one fixed byte form, and the checksums are taken over bytes. Inward, IndexContent scans that
 * compact form for row offsets and BuildIndexedTable reads cells straight out of the body at those
 * offsets; text the scanner turns down goes through DecodeContent and BuildTable instead. Both
 * routes meet in LayoutOf, which matches stored column names to declared fields, and in StoreRow.
 * An index holds offsets, so it fits only the body it was made from.
 */
#include "modules/config/release/table_content.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "common/utils/utf8.h"
#include "modules/config/model/register.h"
#include "platform/schema/shared_bases.h"
#include "platform/schema/table.h"

namespace velmora::release {
namespace {

using Json = nlohmann::ordered_json;

Result<schema::Table> Derived(const schema::Record& record, const std::string& table) {
  // The time only renders defaults, which the content never holds.
  return schema::DeriveTable(record, table, std::chrono::system_clock::now());
}

// Linear search by exact name; nullptr when no registration matches, which LayoutOf turns into an
// error.
const model::Registration* RegistrationOf(std::string_view table) {
  for (const model::Registration* entry : model::TableRegistrations())
    if (entry->Table() == table) return entry;
  return nullptr;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // High four bits first, so byte 0xAF gives index 10 then 15, "af"; n bytes always give 2n
  // lower-case digits.
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// Columns follow the derived order, and each row gets one cell per column in that same order,
// which is what DecodeContent and LayoutOf rely on to pair them up again.
Result<TableContent> ContentOf(const model::ConfigTableBase& table) {
  auto derived = Derived(table.record(), table.name());
  if (derived.err) return {{}, derived.err};
  TableContent content{table.name(), {}, {}};
  for (const schema::Column& c : derived.value.columns) content.columns.push_back(c.name);
  const auto& fields = table.record().fields();
  content.rows.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    auto& row = content.rows.emplace_back();
    row.reserve(derived.value.columns.size());
    for (const schema::Column& c : derived.value.columns) {
      const schema::FlatField& f = fields[c.field];
      const void* member = f.get(table.row(i));
      // A member that cannot be reached or counts as absent becomes an empty pg::Cell, written
      // later as null; this keeps NULL apart from an empty string, which is written as "".
      row.push_back(member && !f.ops->absent(member) ? f.ops->to_cell(member, c.form) : pg::Cell());
    }
  }
  return {std::move(content), Error()};
}

namespace {

// Appends `text` as a JSON string in exactly the bytes the JSON library
// writes (stored checksums depend on them), without building a document of
// every cell first: most cells need no escaping and are copied as they are;
// the others, and any that is not UTF-8, are left to the library (which
// replaces invalid bytes rather than throwing).
void AppendJsonString(std::string& out, std::string_view text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without this cast.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '"' || c == '\\';
  });
  if (plain && utf8::IsValid(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Columns id and name with one row of "1" and NULL give
// {"columns":["id","name"],"rows":[["1",null]]}. BodyReader accepts exactly this spacing and key
// order, so a change here sends every body down the slower general route and alters the checksums.
std::string EncodeContent(const TableContent& content) {
  std::string out = "{\"columns\":[";
  for (size_t c = 0; c < content.columns.size(); ++c) {
    if (c) out += ',';
    AppendJsonString(out, content.columns[c]);
  }
  out += "],\"rows\":[";
  for (size_t r = 0; r < content.rows.size(); ++r) {
    out += r ? ",[" : "[";
    const auto& row = content.rows[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) out += ',';
      if (row[c])
        AppendJsonString(out, *row[c]);
      else
        out += "null";
    }
    out += ']';
  }
  out += "]}";
  return out;
}

Result<TableContent> DecodeContent(std::string_view table, std::string_view body) {
  const std::string where = "release table " + std::string(table);
  // With exceptions turned off, malformed text yields a discarded value. The object test has to
  // precede the key lookups, since indexing another kind of value by key can throw; a missing key
  // reads as null here and so fails is_array.
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc["columns"].is_array() ||
      !doc["rows"].is_array())
    return {{}, Error::InvalidInput(where + ": stored content is not a table")};
  TableContent content{std::string(table), {}, {}};
  for (const Json& c : doc["columns"]) {
    if (!c.is_string()) return {{}, Error::InvalidInput(where + ": a column name is not text")};
    content.columns.push_back(c.get<std::string>());
  }
  content.rows.reserve(doc["rows"].size());
  for (const Json& r : doc["rows"]) {
    // BuildTable indexes each row by column position, so a row of another width has to be stopped
    // here.
    if (!r.is_array() || r.size() != content.columns.size())
      return {{}, Error::InvalidInput(where + ": a row does not have one cell per column")};
    auto& row = content.rows.emplace_back();
    for (const Json& cell : r) {
      if (!cell.is_null() && !cell.is_string())
        return {{}, Error::InvalidInput(where + ": a cell is neither text nor null")};
      row.push_back(cell.is_null() ? pg::Cell() : pg::Cell(cell.get<std::string>()));
    }
  }
  return {std::move(content), Error()};
}

std::string Checksum(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return Hex(digest, sizeof digest);
}

// Hashes the parts one after another without joining them in memory. Boundaries leave no trace:
// "ab","c" gives the same result as "a","bc", and both equal the checksum of "abc".
std::string Checksum(const std::vector<std::string_view>& parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // `ok` carries the first failure through the remaining steps, so no digest is finalised after a
  // failed update; the context is freed on every path.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (size_t i = 0; ok && i < parts.size(); ++i)
    ok = EVP_DigestUpdate(ctx.get(), parts[i].data(), parts[i].size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &n) == 1;
  // Without a digest nothing can match a stored checksum.
  return ok ? Hex(digest, n) : std::string();
}

// One "table checksum" line per entry, hashed in the order given. Nothing is sorted here, so the
// same tables in another order give another checksum.
std::string ReleaseChecksum(const std::vector<TableChecksum>& tables) {
  std::string text;
  for (const TableChecksum& t : tables) text += t.table + " " + t.checksum + "\n";
  return Checksum(text);
}

namespace {

// How the columns of a stored table reach the fields of its record.
struct Layout {
  const model::Registration* entry = nullptr;
  schema::Table derived;
  std::vector<const schema::Column*> columns;  // in the stored order
  int id_column = -1;
};

// Matching is by name, so the stored order may differ from the declared one. An undeclared stored
// name is an error, while a declared column missing from `names` is not reported and simply gets
// no cell.
Result<Layout> LayoutOf(const std::string& table, const std::vector<std::string>& names) {
  Layout layout;
  layout.entry = RegistrationOf(table);
  if (!layout.entry) return {{}, Error::InvalidInput("no configuration table " + table)};
  auto derived = Derived(*layout.entry->declaration, table);
  if (derived.err) return {{}, derived.err};
  // The table is moved into the layout before the lookups because `columns` keeps pointers that
  // FindColumn returns from it; the two have to stay together.
  layout.derived = std::move(derived.value);
  for (const std::string& name : names) {
    const schema::Column* c = layout.derived.FindColumn(name);
    if (!c)
      return {{},
              Error::InvalidInput("release table " + table + " has column " + name +
                                  ", which this build does not declare")};
    // This is a position in the stored order, the same numbering as a row's cells, not a field
    // number.
    if (name == "id") layout.id_column = static_cast<int>(layout.columns.size());
    layout.columns.push_back(c);
  }
  return {std::move(layout), Error()};
}

// Stores one non-NULL cell of row `id` (its text, or "?").
Error StoreCell(const std::string& table, const Layout& layout, void* row, size_t k,
                std::string_view text, const std::function<std::string()>& id) {
  const schema::FlatField& f = layout.entry->declaration->fields()[layout.columns[k]->field];
  Error err = f.ops->from_text(f.get_mut(row), text, layout.columns[k]->form);
  if (!err) return Error();
  // `id` is a function so that the row's id text is built only when a cell fails, not for every
  // cell stored.
  return Error::Wrap(
      "release table " + table + " row " + id() + " column " + layout.columns[k]->name, err);
}

// Reads the text EncodeContent writes: {"columns":[...],"rows":[[...],...]}
// with nothing between the tokens.  Every method returns false on
// anything else (blanks, other keys, other values, malformed or invalid
// UTF-8 text); the caller then reads the text as general JSON instead, which
// accepts what is still JSON and reports what is not.
class BodyReader {
 public:
  // `at` lets a reader start inside the body, as RowReader does. The text is only viewed, so it
  // must outlive the reader and the views it hands out.
  explicit BodyReader(std::string_view body, size_t at = 0) : s_(body), at_(at) {}
  size_t at() const { return at_; }
  bool End() const { return at_ == s_.size(); }

  // The position moves only on a match. Cell depends on this: after "null" fails to match, String
  // tries again from the same byte.
  bool Literal(std::string_view text) {
    if (s_.substr(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }
  bool Next(char c) {
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A string token; `out` views the body, or `scratch` when it has escapes.
  bool String(std::string_view& out, std::string& scratch) {
    if (!Next('"')) return false;
    const size_t start = at_;
    bool escaped = false;
    while (at_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        if (!escaped) out = s_.substr(start, at_ - start);
        if (escaped) out = scratch;
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        // At the first escape the text so far is copied to `scratch`, and from then on everything
        // is appended there. For a\nb it holds "a", then the line feed, then "b". The resulting
        // view lasts only until `scratch` is next changed.
        if (!escaped) scratch.assign(s_.substr(start, at_ - start));
        escaped = true;
        if (!Escape(scratch)) return false;
        continue;
      }
      // Validating whole characters keeps this route from accepting bytes the general JSON parser
      // would refuse.
      size_t n = Utf8Length(at_);
      if (n == 0) return false;
      if (escaped) scratch.append(s_.substr(at_, n));
      at_ += n;
    }
    return false;
  }

  // A cell: a string (`null` false) or null (`null` true, `out` empty).
  bool Cell(bool& null, std::string_view& out, std::string& scratch) {
    out = {};
    null = Literal("null");
    return null || String(out, scratch);
  }

 private:
  // The bytes of one well-formed UTF-8 character at `i`, or 0.
  size_t Utf8Length(size_t i) const {
    // Past the end this gives 0x100, which is above every byte range tested below, so a character
    // cut off by the end of the body is refused without a separate length check.
    auto byte = [&](size_t k) -> unsigned {
      return i + k < s_.size() ? static_cast<unsigned char>(s_[i + k]) : 0x100;
    };
    auto tail = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return byte(k) >= lo && byte(k) <= hi;
    };
    unsigned c = byte(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    // The narrowed second-byte ranges refuse overlong forms after 0xE0 and 0xF0, surrogates after
    // 0xED, and values above U+10FFFF after 0xF4.
    if (c == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1) && tail(2) ? 3 : 0;
    if (c == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    if (c == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (c == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
  }

  // Reads four hex digits, advancing only if all are valid; 16 marks a non-digit, as no digit
  // reaches it. For 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
  bool Hex4(unsigned& out) {
    if (at_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[at_ + k];
      unsigned d = h >= '0' && h <= '9'   ? h - '0'
                   : h >= 'a' && h <= 'f' ? h - 'a' + 10
                   : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                          : 16;
      if (d == 16) return false;
      out = out * 16 + d;
    }
    at_ += 4;
    return true;
  }

  // One escape after its backslash, appended to `out`.
  bool Escape(std::string& out) {
    ++at_;  // the backslash
    if (at_ >= s_.size()) return false;
    char c = s_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned cp = 0;
    if (!Hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // The lead byte takes the top bits and each following byte six more: 0xE9 becomes 0xC3 (0xE9
      // >> 6 is 3) and 0xA9 (the low bits are 0x29).
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  std::string_view s_;
  size_t at_;
};

// The number of a row id's text, or nullopt.
std::optional<uint64_t> IdNumber(std::string_view text) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text has to be digits within 64 bits: "12x" stops early, "-1" does not parse and too
  // large a number sets `ec`, so all three give nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The cells of one row, after its '[' up to its ']': how many, and the
// first one's number (nullopt when it is null or not a number).
bool ScanRow(BodyReader& in, size_t& cells, std::optional<uint64_t>& first, std::string& scratch) {
  cells = 0;
  first.reset();
  if (in.Next(']')) return true;
  bool null = false;
  std::string_view cell;
  do {
    if (!in.Cell(null, cell, scratch)) return false;
    // The number is taken at once because the next cell may overwrite `scratch`, which `cell` can
    // be viewing.
    if (cells++ == 0 && !null) first = IdNumber(cell);
  } while (in.Next(','));
  return in.Next(']');
}

}  // namespace

// For {"columns":["id"],"rows":[["1"],["2"]]} `rows_at` is 26, the rows span 26 to 31 and 32 to
// 37, and `ids` is 1, 2. Each begin is the row's '[' and each end is one past its ']'. On false
// the index may be partly filled and must not be used.
bool IndexContent(std::string_view body, RowIndex& index) {
  BodyReader in(body);
  std::string scratch;
  index = RowIndex();
  if (!in.Literal("{\"columns\":[")) return false;
  if (!in.Next(']')) {
    do {
      std::string_view name;
      if (!in.String(name, scratch)) return false;
      index.columns.emplace_back(name);
    } while (in.Next(','));
    if (!in.Next(']')) return false;
  }
  if (!in.Literal(",\"rows\":[")) return false;
  index.rows_at = in.at();
  bool numbered = !index.columns.empty() && index.columns[0] == "id";
  if (!in.Next(']')) {
    do {
      index.begin.push_back(in.at());
      if (!in.Next('[')) return false;
      size_t cells = 0;
      std::optional<uint64_t> id;
      if (!ScanRow(in, cells, id, scratch) || cells != index.columns.size()) return false;
      index.end.push_back(in.at());
      // Ids are kept only if "id" is the first column and the numbers strictly rise. One null,
      // non-numeric, repeated or smaller id turns this off for good: 1, 5, 5 leaves `ids` empty,
      // yet the body is still indexed.
      numbered = numbered && id && (index.ids.empty() || *id > index.ids.back());
      if (numbered) index.ids.push_back(*id);
    } while (in.Next(','));
    if (!in.Next(']')) return false;
  }
  if (!numbered) index.ids.clear();
  return in.Next('}') && in.End();
}

namespace {

// One row's cells (std::nullopt: NULL).
using CellViews = std::vector<std::optional<std::string_view>>;

// Stores one row's cells into `row` (NULL: the zeroed field), giving it the
// object of an earlier row for each embedded base whose cells are the same.
Error StoreRow(const std::string& table, const Layout& l, void* row, const CellViews& cells,
               schema::BaseSharing& sharing) {
  auto id = [&]() -> std::string {
    if (l.id_column < 0 || !cells[l.id_column]) return "?";
    return std::string(*cells[l.id_column]);
  };
  // Sharing is settled before any cell is stored, because the loop skips the columns it covers.
  // Remember comes last, so a row that failed on a cell is never offered to later rows.
  sharing.Share(row, cells.size(), [&](size_t k) { return cells[k]; });
  for (size_t k = 0; k < cells.size(); ++k) {
    if (!cells[k] || sharing.Shared(k)) continue;
    if (Error err = StoreCell(table, l, row, k, *cells[k], id)) return err;
  }
  sharing.Remember(row);
  return Error();
}

// The cells of a row of an indexed text, read once; an escaped string is
// unescaped into its column's buffer, so every view holds for the row.
struct RowReader {
  CellViews cells;
  // One buffer per column, since a single one would be overwritten by the next escaped cell while
  // earlier views of the same row are still needed.
  std::vector<std::string> unescaped;

  explicit RowReader(size_t columns) : cells(columns), unescaped(columns) {}

  // `begin` must come from an index of this same body, with as many columns as `cells`; results of
  // the reads are dropped on that ground. Each call replaces the views of the row before.
  void Read(std::string_view body, size_t begin) {
    BodyReader in(body, begin + 1);  // after the row's '['
    for (size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) (void)in.Next(',');
      bool null = false;
      std::string_view cell;
      (void)in.Cell(null, cell, unescaped[k]);  // the index has read the row already
      cells[k] = null ? std::nullopt : std::optional<std::string_view>(cell);
    }
  }
};

// Reads row `i` of an indexed text into `row`.
Error ReadRow(const std::string& name, const Layout& l, std::string_view body,
              const RowIndex& index, size_t i, void* row, RowReader& reader,
              schema::BaseSharing& sharing) {
  reader.Read(body, index.begin[i]);
  return StoreRow(name, l, row, reader.cells, sharing);
}

schema::BaseSharing SharingFor(const Layout& l) {
  std::vector<size_t> column_fields;
  // Listed in stored order, so that position k means the same column to the sharing object as it
  // does in StoreRow.
  for (const schema::Column* c : l.columns) column_fields.push_back(c->field);
  return schema::BaseSharing(*l.entry->declaration, column_fields);
}

}  // namespace

Result<std::shared_ptr<const model::ConfigTableBase>> BuildTable(const TableContent& content) {
  auto layout = LayoutOf(content.table, content.columns);
  if (layout.err) return {nullptr, layout.err};
  const Layout& l = layout.value;
  schema::BaseSharing sharing = SharingFor(l);
  CellViews views(l.columns.size());
  // `views` and `sharing` are reused from row to row, so calls to this function must not overlap.
  // The views point into `content`, which stays alive throughout the build.
  auto fill = [&](void* row, size_t i) -> Error {
    const auto& cells = content.rows[i];
    for (size_t k = 0; k < views.size(); ++k) {
      views[k] = cells[k] ? std::optional<std::string_view>(*cells[k]) : std::nullopt;
    }
    return StoreRow(content.table, l, row, views, sharing);
  };
  return l.entry->build(content.rows.size(), fill, nullptr, {});
}

Result<std::shared_ptr<const model::ConfigTableBase>> BuildTableFromBody(std::string_view table,
                                                                         std::string_view body) {
  RowIndex index;
  // A refusal here is not yet an error: a body with a blank after a colon fails the index but is
  // still valid JSON, and DecodeContent decides whether it is a table.
  if (!IndexContent(body, index)) {
    auto content = DecodeContent(table, body);
    if (content.err) return {nullptr, content.err};
    return BuildTable(content.value);
  }
  return BuildIndexedTable(table, body, index);
}

Result<std::shared_ptr<const model::ConfigTableBase>> BuildIndexedTable(
    std::string_view table, std::string_view body, const RowIndex& index,
    const model::ConfigTableBase* older, const std::vector<int64_t>& from) {
  const std::string name(table);
  auto layout = LayoutOf(name, index.columns);
  if (layout.err) return {nullptr, layout.err};
  const Layout& l = layout.value;
  RowReader reader(l.columns.size());
  schema::BaseSharing sharing = SharingFor(l);
  // Without an older table, row i of the result is row i of the body and `from` is not looked at.
  if (!older) {
    auto fill = [&](void* row, size_t i) {
      return ReadRow(name, l, body, index, i, row, reader, sharing);
    };
    return l.entry->build(index.size(), fill, nullptr, {});
  }
  auto fill = [&](void* row, size_t i) {
    // Negative entries name rows of the body: -1 is row 0, -2 is row 1. Adding one before negating
    // keeps the smallest int64_t from overflowing. An entry such as 3 would become -4, wrap to a
    // huge size_t and end in the error below.
    const auto k = static_cast<size_t>(-(from[i] + 1));
    if (k >= index.size())
      return Error::InvalidInput("release table " + name + ": no such new row");
    return ReadRow(name, l, body, index, k, row, reader, sharing);
  };
  // The result has one row per entry of `from`, not per row of the body.
  return l.entry->build(from.size(), fill, older, from);
}

}  // namespace velmora::release
