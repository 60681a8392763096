#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessvark {

// ASCII-only helpers: bytes from 0x80 up are never changed or treated as white space.
std::string ToLowerAscii(std::string_view text);
// Removes leading and trailing space, tab, line feed, vertical tab, form feed and carriage return.
std::string TrimAsciiWhitespace(std::string_view text);

// Text from outside made safe to show in a terminal or to write as one line of a log: every
// control character is written as a visible escape, so that no line end, carriage return or
// terminal escape sequence takes effect. Line feed, carriage return and tab become "\n", "\r" and
// "\t", every other byte below 0x20 and 0x7f "\x" and two hexadecimal digits, the C1 controls
// U+0080 to U+009F "\u" and four; a byte that is not part of a valid UTF-8 character becomes "\x"
// and its two digits. Every other character passes unchanged.
std::string EscapeControlCharacters(std::string_view text);

// The same, never longer than `limit` bytes: a text whose escaped form is longer ends after the
// last whole character or escape that leaves room for `mark`, followed by `mark` (shorter than
// `limit`).
std::string EscapeControlCharactersWithin(std::string_view text, std::size_t limit,
                                          std::string_view mark);

// `text` between double quotes for a message that an operator reads in a reply, the log or a
// terminal: the double quote and the backslash get a backslash before them, and every control
// character is escaped as EscapeControlCharacters does, so that text from a file can neither end
// the quotes, nor break the line, nor start a terminal's control sequence.
std::string QuotedText(std::string_view text);

}  // namespace tessvark
