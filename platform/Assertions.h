// Assertion failures as exceptions that name the source file and line, in the form
// "Assertion failure (UNulContainer.cpp, line 82)", so the program's edge can show them.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline std::string AssertionMessage(const char* file, int line) {
  std::string name(file);
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s (%s, line %d)", "Assertion failure", name.c_str(), line);
  return buffer;
}

#define VEILMARK_ASSERT(condition) \
  ((condition) ? void(0) : throw EAssertionFailed(AssertionMessage(__FILE__, __LINE__)))
