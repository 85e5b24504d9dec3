// The framework's string and conversion functions.
#pragma once

#include <map>
#include <memory>

#include "host/iastring.h"
#include "host/unknown.h"

iastringlist stringSplit(const iastring& text, const iastring& separator, bool keepEmpty = false);
iastring stringJoin(const iastringlist& parts, const iastring& separator);
iastring stringTrim(const iastring& text);  // blanks, tabs and line ends at both ends
iastring stringToUpper(const iastring& text);
iastring stringToLower(const iastring& text);
iastring stringRPad(const iastring& text, std::size_t width, char16_t pad = u' ');
bool stringIsNumeral(const iastring& text);  // non-empty, digits only
iastring stringSubstituteAll(const iastring& text, const iastring& from, const iastring& to);
// The same on UTF-8 bytes into `out`; false (and `out` as it was) when `from` is empty or
// not found.
bool stringSubstituteAll(std::string& out, std::string_view text, std::string_view from, std::string_view to);
bool stringStartsWith(const iastring& text, const iastring& prefix);
bool stringEqualsNoCase(const iastring& a, const iastring& b);
// An SQL text literal that stands for exactly `text`: quoted, each ' doubled.
iastring sqlTextLiteral(const iastring& text);

std::string toMbstring(const iastring& text);
iastring fromMbstring(const std::string& text);

iastring long_to_iastring(long long value);
iastring double_to_iastring(double value);
// Throws std::invalid_argument unless the whole text is an optionally signed number.
long long iastring_to_long(const iastring& text);
// "TRUE" "1" "YES" "OK" / "FALSE" "0" "NO" "FAILED", any case; "" counts as true.
// Throws std::invalid_argument for any other text.
bool iastring_to_bool(const iastring& text);
bool isTrueWord(const iastring& text);
bool isFalseWord(const iastring& text);

enum eBreakOnError { BREAK_IMMEDIATELY, BREAK_ATEND, BREAK_NO };
eBreakOnError iastring_to_eBreakOnError(const iastring& text);

class IKdbClientTable;
class IStreamedText;
// Whether a key or column holds a secret: its name contains PASSWORD, in any case.
bool isSecretName(const iastring& name);
bool isSecretName(std::string_view utf8);  // the same on UTF-8 bytes
// A value as every log line, message and report shows it: the value of a secret
// (isSecretName) as "*...", control characters escaped (escapeControls).
iastring shownValue(const iastring& name, const iastring& value);
// Control characters as \n, \r, \t or \xNN: a value never breaks a log line.
iastring escapeControls(const iastring& text);
// KEY=value pairs of a row map, secrets as *...
iastring row_to_iastring(const args_t& map);
// The table text of failure messages: every row with its non-empty fields.
iastring table_to_iastring(IKdbClientTable& table, const iastring& where);
// The same text as a message parameter the log writes row by row, never held whole.
std::shared_ptr<const IStreamedText> tableStreamedText(CIaRef<IKdbClientTable> table, const iastring& where);
// A table's rows, one a line, each marked "  Row[N]" (">>Row[N]" for currentRow) and followed
// by its non-empty fields as name="value", secrets as *...
iastring tableRowsText(IKdbClientTable& table, long currentRow);

// A JavaScript string literal (double-quoted) that evaluates to exactly `text`.
iastring to_jsstring(const iastring& text);
