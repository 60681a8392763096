#pragma once

#include <string>
#include <string_view>

namespace tessvark {

// ASCII-only helpers: bytes from 0x80 up are never changed or treated as white space.
std::string ToLowerAscii(std::string_view text);
// Removes leading and trailing space, tab, line feed, vertical tab, form feed and carriage return.
std::string TrimAsciiWhitespace(std::string_view text);

// `text` between double quotes for a message that an operator reads in a reply, the log or a
// terminal: escaped as JSON strings are (EscapeJsonText), and DEL and the C1 controls U+0080 to
// U+009F as \u escapes too, so that text from a file can neither break the line nor start a
// terminal's control sequence. Other bytes from 0x80 up pass unchanged.
std::string QuotedText(std::string_view text);

}  // namespace tessvark
