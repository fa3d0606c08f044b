// Shell patterns without the C library's fnmatch, for systems that lack it:
// '*' any run of characters, '?' any one, "[...]" one of a set with ranges,
// "[!...]" or "[^...]" one not in it, '\' takes the next character as it is.
// ASCII letters match either case; a malformed set ("[" without its "]")
// matches a literal '['. The result is fnmatch's with FNM_CASEFOLD and no
// other flag, byte by byte as in the C locale.
#pragma once

#include <string>

namespace ctl {

bool WildcardMatch(const std::string& pattern, const std::string& text);

}  // namespace ctl
