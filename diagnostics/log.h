#pragma once

#include <string>
#include <string_view>

namespace diagnostics {

// How much a line matters, as syslog and the journal number it.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// The name every line begins with; the executable's name unless a program sets its own. Set it
// before any thread logs.
void SetProgramName(std::string name);
const std::string& ProgramName();

// One line on standard error, "<name>: <text>", written whole in one call so that lines from
// several threads never interleave. When standard error is the journal's stream (a service under
// systemd), the line carries the journal's priority prefix ("<3>" for an error and so on), so that
// `journalctl -p` can tell a fault from news.
void Log(Priority priority, std::string_view text);

// Whether standard error is the stream the journal gave this process: JOURNAL_STREAM names the
// device and inode of that stream, and a shell's redirection in between makes them differ.
bool StandardErrorIsJournal();

}  // namespace diagnostics
