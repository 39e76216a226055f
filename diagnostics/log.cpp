/*
 * Builds a complete line in memory and passes it to standard error with write, not through stdio's
 * buffer. The line begins with the program name, held in one static string that SetProgramName
 * replaces and Log reads without a lock. The journal's priority prefix depends on a test made once
 * per process, at the first line logged.
 */
#include "diagnostics/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "program.h"

namespace diagnostics {

namespace {

std::string& Name() {
  static std::string name = QTR57_PROGRAM_NAME;
  return name;
}

// Read once: the stream does not change under a running program.
bool JournalPrefixes() {
  static const bool journal = StandardErrorIsJournal();
  return journal;
}

}  // namespace

void SetProgramName(std::string name) {
  Name() = std::move(name);
}

const std::string& ProgramName() {
  return Name();
}

void Log(Priority priority, std::string_view text) {
  std::string line;
  // The 8 covers what surrounds name and text: at most "<3>", ": " and the line break, 6
  // characters, so the appends need no second allocation.
  line.reserve(text.size() + Name().size() + 8);
  if (JournalPrefixes()) {
    line += '<';
    // Works while priorities have one digit: Error, 3, gives "<3>".
    line += static_cast<char>('0' + static_cast<int>(priority));
    line += '>';
  }
  line += Name();
  line += ": ";
  line += text;
  line += '\n';
  // Whatever stdio holds for standard error goes first, so that lines keep their order.
  std::fflush(stderr);
  std::string_view rest = line;
  // write may take just part of the line, so the loop goes on with the rest. An interrupted call
  // is repeated; after any other failure the rest is dropped.
  while (!rest.empty()) {
    const ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) {
    return false;
  }
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // "8:1234" gives device 8 and inode 1234; a text without both numbers counts as no journal.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
    return false;
  }
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) {
    return false;
  }
  return status.st_dev == device && status.st_ino == inode;
}

}  // namespace diagnostics
