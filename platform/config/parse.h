// Parsers of the configuration file formats.
//
// Every format yields the same Value tree: a section at the top whose
// members are the file's top-level keys.  A parser either returns the whole
// tree or an error whose message starts with "line N: " (the first line is
// 1); it never returns part of a file.
//
// How each format maps to the tree:
// - TOML, JSON: their own types (texts, integers, floats, booleans, arrays,
//   tables/objects); TOML dates and times are kept as their text.
// - YAML: mappings, sequences and scalars; a plain scalar that reads as a
//   boolean or a number becomes one (see InferScalar), "~"/"null" is null,
//   a quoted scalar stays text.
// - INI: "[a.b]" sections nest as a -> b; "key = value" or "key: value";
//   lines starting with ";" or "#" are comments.
// - properties: "key=value", "key: value" or "key value" lines; dotted keys
//   nest; "#" and "!" start comments; a line ending in "\" continues.
// - In INI and properties, numbered keys form lists: "tags.0 = a" and
//   "tags.1 = b" give tags = [a, b].
// - XML: the root element stands for the whole document; an element with
//   child elements (or attributes) is a section, repeated child elements
//   form a list, an element holding only text is a scalar.
// INI, properties and XML values are scalars by InferScalar unless written
// in double quotes, which keeps them as text.
//
// Limits, so that no file, however deep, large or hostile, crashes the
// process or exhausts its memory:
// - Content that is not valid UTF-8 is an error naming its line, and so is
//   an escape that stands for no character (a lone surrogate).
// - Sections and lists nest at most kMaxDepth (256) levels deep, counting
//   the parts of dotted keys and INI section names.
// - YAML aliases may add at most kMaxAliasValues values and
//   kMaxAliasTextBytes bytes of text to the tree, however often they are
//   nested.
// Parsing takes time linear in the size of the content.
#pragma once

#include <optional>
#include <string_view>

#include "common/utils/error.h"
#include "platform/config/tree_builder.h"
#include "platform/config/value.h"

namespace velmora::config {

enum class Format { kToml, kYaml, kJson, kIni, kXml, kProperties };

struct ExtensionFormat {
  std::string_view extension;
  Format format;
};

// Supported file extensions, in the order the search tries them.
inline constexpr ExtensionFormat kExtensions[] = {
    {"toml", Format::kToml},
    {"yaml", Format::kYaml},
    {"yml", Format::kYaml},
    {"json", Format::kJson},
    {"ini", Format::kIni},
    {"xml", Format::kXml},
    {"properties", Format::kProperties},
};

// The format of a file name's extension, if it is a supported one.
std::optional<Format> FormatForFileName(std::string_view file_name);

// Guesses the format of a file without a known extension from its content.
Format DetectFormat(std::string_view content);

// Parses `content` of the given format into a tree.  Checks that the
// content is UTF-8 first; the parsers of each format below assume it.
Result<Value> Parse(Format format, std::string_view content);

Result<Value> ParseToml(std::string_view content);
Result<Value> ParseYaml(std::string_view content);
Result<Value> ParseJson(std::string_view content);
Result<Value> ParseIni(std::string_view content);
Result<Value> ParseXml(std::string_view content);
Result<Value> ParseProperties(std::string_view content);

// A bare scalar written without type: "true"/"false" (also "True",
// "TRUE", ...) become booleans, decimal integers without a leading zero
// become integers, decimal floats become floats, anything else stays text.
Value InferScalar(std::string_view text);

// Texts in double quotes lose the quotes and stay text ("\"" and "\\"
// unescaped); anything else goes through InferScalar.
Value ScalarFromSource(std::string_view text);

// Values and bytes of text that YAML aliases may copy into one tree.
inline constexpr std::size_t kMaxAliasValues = 100000;
inline constexpr std::size_t kMaxAliasTextBytes = std::size_t{16} << 20;

// The line (from 1) that byte `offset` of `content` is on.
std::size_t LineOfOffset(std::string_view content, std::size_t offset);

// "line N: message", the common form of a parser's error.
Error LineError(size_t line, std::string_view message);

}  // namespace velmora::config
