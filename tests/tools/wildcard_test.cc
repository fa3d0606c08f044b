// The shell-pattern matcher that stands in for fnmatch where the C library
// has none (the Windows tolvanctl): it must give fnmatch's answer, with
// FNM_CASEFOLD, for every pattern form that --node and --source take.
#include "tools/ctl/wildcard.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>

namespace ctl {
namespace {

TEST(Wildcard, AgreesWithFnmatch) {
  const char* patterns[] = {
      "*",           "?",        "studio*",  "*C?",   "STUDIO*c[0-9]", "*[!0-9]",
      "*[^a-z]",     "[]]*",     "[!]]*",    "[a-]x", "x[-a]",         "*\\**",
      "\\?",         "a*b*c",    "*a*a*a*b", "[",     "[ab",           "a[b",
      "*;*",         "198.18.*", "198.18.?", "*.1",   "[A-Z]*",        "[a-z]*",
      "T?ST*0[1-3]", "**x",      "",         "[\\]]", "[*]",           "x*[!x]",
  };
  const char* texts[] = {
      "",           "a",        "x",        "STUDIO C1",  "studio c9",  "Studio; C3",
      "abc",        "aXbYc",    "aaaab",    "aaab",       "aab",        "]x",
      "*",          "a*b",      "?",        "[",          "[ab",        "a[b",
      "198.18.0.1", "198.18.0", "198.18.1", "TEST 00001", "test 00002", "test 00004",
      "-x",         "x-",       "ax",       "xx",         "xy",         "\xc3\xa9t\xc3\xa9",
  };
  for (const char* p : patterns)
    for (const char* t : texts)
      EXPECT_EQ(WildcardMatch(p, t), fnmatch(p, t, FNM_CASEFOLD) == 0)
          << "pattern '" << p << "' text '" << t << "'";
}

TEST(Wildcard, ManyStarsDoNotBacktrackWithoutEnd) {
  // A pattern that backtracks badly in a naive matcher: a long text, many stars.
  std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_FALSE(WildcardMatch(pattern, text));
  EXPECT_TRUE(WildcardMatch(pattern.substr(0, pattern.size() - 2), text));
}

}  // namespace
}  // namespace ctl
