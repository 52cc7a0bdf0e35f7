/*
 * Reads the text encoding from the locale variables and ends the program unless it is accepted.
 * CheckLocale compares the name from GetEncoding exactly, so "en_US.utf8" gives "UTF8" and fails
 * for want of the hyphen.
 */
#include "selvane/locale/locale.h"

#include <cstdlib>
#include <vector>

#include "toolbelt/logger/logger.h"

namespace selvane::locale {

std::string GetEncoding() {
  const char* v = std::getenv("LC_ALL");
  // An empty LC_ALL counts as unset.
  if (v == nullptr || *v == '\0') v = std::getenv("LANG");
  std::string s = v == nullptr ? "" : v;
  size_t dot = s.find('.');
  if (dot == std::string::npos) return "UTF-8";
  std::string enc = s.substr(dot + 1);
  size_t next = enc.find('.');
  if (next != std::string::npos) enc.resize(next);
  for (char& c : enc)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return enc;
}

bool CheckLocale() {
  const std::vector<std::string> accepted = {"UTF-8"};
  std::string enc = GetEncoding();
  for (const auto& a : accepted) {
    if (a == enc) {
      toolbelt::logger::Infof("Current encoding: %s", enc);
      return true;
    }
  }
  toolbelt::logger::Fatalf("Encoding check failed! Current encoding: %s, Expected %s", enc, accepted);
}

}  // namespace selvane::locale
