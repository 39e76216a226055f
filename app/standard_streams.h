#pragma once

namespace app {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file or
// connection opened later takes one of them: started with standard output closed, the X
// connection would otherwise land on descriptor 1 and the start-up report would be written into
// it. Returns false when /dev/null cannot be opened. Call first thing in main.
bool OpenStandardStreams();

// The start-up report on standard output is diagnostic only: a reader that has gone (the panel
// piped into a program that ended) makes the writes fail, quietly, instead of ending the
// program with SIGPIPE. Each line goes out as it is printed, so a reader sees the report while
// the window is open.
void MakeReportBestEffort();

}  // namespace app
