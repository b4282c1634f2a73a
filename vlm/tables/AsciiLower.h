#pragma once

// ASCII case folding for names that are matched without regard to case: only 'A' to 'Z' become
// small letters, every other byte stays as it is (whatever the process locale).

#include <string>

namespace VlmTables {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string AsciiLower(std::string text) {
  for (char& c : text) {
    c = AsciiLower(c);
  }
  return text;
}

}  // namespace VlmTables
