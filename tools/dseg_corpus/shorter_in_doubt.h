#pragma once

#include <cmath>
#include <cstdlib>
#include <string>

namespace tessvark {

// How the corpus tools count a value the reader gives with "faint_ink" or "washed_out" in place of
// "ok" or "raw" (a place left empty holds faint ink): the analysis holds it as in doubt while the
// zone just showed more digits and a value ten or more away. Every zone is taken to have just shown
// what it draws.
inline int CorpusDigitCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c >= '0' && c <= '9' ? 1 : 0;
  return n;
}

// A clock's seconds ("m:ss", "s.t") or a number.
inline double CorpusAmount(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::atof(text.c_str());
  return 60.0 * std::atof(text.substr(0, colon).c_str()) + std::atof(text.substr(colon + 1).c_str());
}

inline bool ShorterInDoubt(const std::string& read, const std::string& status, const std::string& expected) {
  const bool faint_place = status == "faint_ink" || status == "washed_out";
  return faint_place && expected != "-" && CorpusDigitCount(read) < CorpusDigitCount(expected) &&
         std::fabs(CorpusAmount(read) - CorpusAmount(expected)) > 9.5;
}

}  // namespace tessvark
