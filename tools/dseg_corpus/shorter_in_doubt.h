#pragma once

#include <string>

namespace tessvark {

// How the corpus tools count a value the reader gives with "faint_ink" or "washed_out" in place of
// "ok" or "raw" (a place left empty holds faint ink): the analysis holds it as in doubt while the
// zone just showed more digits. Every zone is taken to have just shown what it draws.
inline int CorpusDigitCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c >= '0' && c <= '9' ? 1 : 0;
  return n;
}

inline bool ShorterInDoubt(const std::string& read, const std::string& status, const std::string& expected) {
  const bool faint_place = status == "faint_ink" || status == "washed_out";
  return faint_place && expected != "-" && CorpusDigitCount(read) < CorpusDigitCount(expected);
}

}  // namespace tessvark
