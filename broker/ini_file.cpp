/*
 * Cuts INI text into lines and hands each header or key line to a callback, which judges the
 * content. The views in IniLine point into the caller's text, so a callback must copy what it
 * keeps beyond that text's life. The first problem, found here or by the callback, ends the walk
 * and comes back with the file name and line number.
 */
#include "broker/ini_file.h"

namespace broker {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string FileProblem(const std::string& fileName, int line, const std::string& problem) {
  return fileName + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + problem;
}

std::string ReadIni(std::string_view text, const std::string& fileName, const IniTake& take,
                    std::size_t longestLine) {
  IniLine taken;
  std::string_view section;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++taken.number;
    if (longestLine > 0 && raw.size() > longestLine) {
      // Refused before anything looks into it.
      return FileProblem(fileName, taken.number,
                         "line longer than " + std::to_string(longestLine) + " bytes");
    }
    const std::string_view line = Trimmed(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      continue;
    }
    if (line.front() == '[') {
      // A lone "[" passes this test as well as "[x]" does only if its last character is ']', so
      // the line holds at least two characters below.
      if (line.back() != ']') {
        return FileProblem(fileName, taken.number, "a section header must end with ']'");
      }
      section = Trimmed(line.substr(1, line.size() - 2));
      taken.header = true;
      taken.key = {};
      taken.value = {};
    } else {
      const std::size_t equals = line.find('=');
      taken.header = false;
      // A line without '=' gets an empty key and is refused below, so equals + 1 is never computed
      // from npos.
      taken.key =
          equals == std::string_view::npos ? std::string_view{} : Trimmed(line.substr(0, equals));
      if (taken.key.empty()) {
        return FileProblem(fileName, taken.number, "not a \"key = value\" line");
      }
      // Only the first '=' divides the line: "a = b=c" gives the value "b=c".
      taken.value = Trimmed(line.substr(equals + 1));
    }
    taken.section = section;
    if (std::string problem = take(taken); !problem.empty()) {
      return FileProblem(fileName, taken.number, problem);
    }
  }
  return {};
}

}  // namespace broker
