// UTF-8 text: validation, decoding and encoding of code points, and the
// UTF-16 surrogate pairs that "\uXXXX" escapes write characters above
// U+FFFF with.  The one UTF-8 codec of the tree.
//
// Valid means well-formed UTF-8 as Unicode defines it: no overlong forms, no
// encoded surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no sequence
// cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::utf8 {

// The replacement character U+FFFD, which stands for bytes that are not
// valid UTF-8 wherever they cannot be refused.
inline constexpr char32_t kReplacement = 0xFFFD;

// Offset of the first byte that does not begin a valid sequence, or npos
// when the whole text is valid.
std::size_t FindInvalid(std::string_view text);
inline bool IsValid(std::string_view text) { return FindInvalid(text) == std::string_view::npos; }

// Decodes the character at `*pos` and moves `*pos` past it.  On a byte that
// does not begin a valid sequence it returns false and leaves `*pos` alone.
bool Next(std::string_view text, std::size_t* pos, char32_t* code_point);

// Appends the encoding of `code_point`; surrogates and values above
// U+10FFFF, which have none, append U+FFFD instead.
void Append(char32_t code_point, std::string* out);

// `text` with every byte that does not begin a valid sequence replaced by
// U+FFFD.
std::string ReplaceInvalid(std::string_view text);

// Characters in `text`, counting each invalid byte as one.
std::size_t Length(std::string_view text);
// Byte offset of the end of the first `chars` characters (counted as in
// Length), or text.size() when it has fewer.
std::size_t OffsetOfChars(std::string_view text, std::size_t chars);

inline bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The character that a high and a low surrogate stand for together.
inline char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace velmora::utf8
