// How tormex words what went wrong: names made safe for a terminal or a log, and
// libarchive's own text with the OS's text where libarchive leaves it out.
#pragma once

#include <string>
#include <string_view>

struct archive;

namespace tormex {

// The name with control characters and backslashes escaped (\n, \t, \\, \x1b).
std::string printable(std::string_view name);

// The errno of libarchive's last failure when the OS gave one, else 0.
int osErrno(archive* a);

// archive_error_string, followed by strerror when the failure carries an errno.
std::string errorText(archive* a);

// One line "tormex: WHERE: TEXT" on stderr.
void complain(std::string_view where, std::string_view text);

}  // namespace tormex
