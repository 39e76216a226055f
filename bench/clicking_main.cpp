/*
 * Sets up an offscreen Qt application around a benchmark's run and turns the outcome into an exit
 * code.
 */
#include "clicking_main.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace bench {

int RunClicking(int argc, char** argv, const char* program, const std::function<int(int)>& run) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // Text that is no number gives 0 here and so ends in the usage line.
  const int clicks = argc > 1 ? std::atoi(argv[1]) : 50;
  if (clicks < 1) {
    std::fprintf(stderr, "usage: %s [clicks]\n", program);
    return 2;
  }
  try {
    return run(clicks);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
}

}  // namespace bench
