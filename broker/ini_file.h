#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace broker {

// `text` without the spaces, tabs and carriage returns around it.
std::string_view Trimmed(std::string_view text);

// One line of an INI file that says something: a section's header, or a "key = value" line with
// the section it lies in ("" before the first header). Each text is trimmed.
struct IniLine {
  int number = 0;  // from 1
  bool header = false;
  std::string_view section;
  std::string_view key;  // "key = value" lines only
  std::string_view value;
};

// What a reader makes of a line: empty when it is taken, else the problem with it.
using IniTake = std::function<std::string(const IniLine& line)>;

// How every file the programs read says what is wrong with it: "<file>:<line>: <problem>", the
// line left out when the problem is no line's.
std::string FileProblem(const std::string& fileName, int line, const std::string& problem);

// Walks the INI text of every file the programs read: blank lines and comments ('#' or ';')
// skipped, each header and "key = value" line handed to `take` in order. Stops at the first line
// that is neither or that `take` finds a problem with, or that is longer than `longestLine` bytes
// (when not 0), and returns that problem in FileProblem's form; empty when there was none.
std::string ReadIni(std::string_view text, const std::string& fileName, const IniTake& take,
                    std::size_t longestLine = 0);

}  // namespace broker
