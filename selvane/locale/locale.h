#pragma once
// The text encoding of the environment (LC_ALL, else LANG) and its check.
#include <string>

namespace selvane::locale {

// "UTF-8" when the value holds no "."; otherwise the text between the first
// "." and the next "." (or the end), upper-cased.
std::string GetEncoding();

// true (with an info line) when the encoding is UTF-8; otherwise a fatal line
// and exit status 1.
bool CheckLocale();

}  // namespace selvane::locale
