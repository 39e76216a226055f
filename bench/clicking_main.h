#pragma once

#include <functional>

namespace bench {

// The main() of a benchmark that clicks the panel offscreen: Qt's application on the offscreen
// platform, the number of clicks from the command line (default 50), and a failure as one line
// naming `program`. Returns what `run` returns, 2 on a bad command line, 1 on a failure.
int RunClicking(int argc, char** argv, const char* program, const std::function<int(int)>& run);

}  // namespace bench
