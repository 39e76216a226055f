// A pull during a write: the real LibFtdiBus, ReceiverModel and dialog (offscreen) against one
// FT232R emulated on the USB wire. The chip holds a write in its transfer (it accepts the bulk
// transfer and does not complete it), the selector is pulled out, and no further click comes.
// Times, per run, from the pull until the red no-connection warning is shown and until it is
// painted. The selector is then plugged back in, and the link takes it back before the next run.
//
// Run under umockdev-wrapper (bench/run-benchmarks does this), with QT_QPA_PLATFORM=offscreen.
// usage: pull_during_write [runs, default 20]
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include "emulated_panel.h"
#include "ui/resource_ids.h"

namespace {

constexpr std::chrono::seconds SUBMIT_PATIENCE{5};
constexpr std::chrono::seconds WARNING_PATIENCE{5};
constexpr std::chrono::seconds RECONNECT_PATIENCE{10};
constexpr double TARGET_MS = 100;

int Run(int runs) {
  bench::EmulatedPanel panel;
  QWidget& warning = panel.Warning();
  std::vector<double> shown;
  std::vector<double> painted;
  std::printf("run  pull returned  warning shown  warning painted  (ms after the pull began)\n");
  for (int run = 1; run <= runs; ++run) {
    panel.SetStalled(true);
    const int submitted = panel.WritesSubmitted();
    panel.Dialog().Button(run % 2 != 0 ? IDC_RX1_POS3 : IDC_RX1_POS5)->click();
    // The write is in its transfer once the chip has it.
    const auto submitDeadline = bench::Clock::now() + SUBMIT_PATIENCE;
    while (panel.WritesSubmitted() == submitted && bench::Clock::now() < submitDeadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (panel.WritesSubmitted() == submitted) {
      std::fprintf(stderr, "pull_during_write: run %d: the write never reached the chip\n", run);
      return 1;
    }

    const bench::EventClock shownClock(warning,
                                       [](QEvent& event) { return event.type() == QEvent::Show; });
    const bench::EventClock paintClock(warning, [&shownClock](QEvent& event) {
      return event.type() == QEvent::Paint && shownClock.At().has_value();
    });
    const auto pulled = bench::Clock::now();
    panel.Pull();
    const auto pullReturned = bench::Clock::now();
    if (!bench::RunUntil([&] { return paintClock.At().has_value(); }, WARNING_PATIENCE)) {
      std::fprintf(stderr, "pull_during_write: run %d: no warning after the pull\n", run);
      return 1;
    }
    shown.push_back(bench::Milliseconds(pulled, *shownClock.At()));
    painted.push_back(bench::Milliseconds(pulled, *paintClock.At()));
    std::printf("%3d  %13.2f  %13.2f  %15.2f\n", run, bench::Milliseconds(pulled, pullReturned),
                shown.back(), painted.back());

    panel.PlugBackIn();
    if (!bench::RunUntil([&] { return !warning.isVisible(); }, RECONNECT_PATIENCE)) {
      std::fprintf(stderr, "pull_during_write: run %d: the selector was not taken back\n", run);
      return 1;
    }
  }
  int within = 0;
  for (const double value : painted) {
    within += value <= TARGET_MS ? 1 : 0;
  }
  const bench::Summary shownSummary = bench::Summarise(shown);
  const bench::Summary paintedSummary = bench::Summarise(painted);
  std::printf("warning shown:   median %.2f ms, max %.2f ms\n", shownSummary.median,
              shownSummary.max);
  std::printf("warning painted: median %.2f ms, max %.2f ms; within %.0f ms: %d of %d\n",
              paintedSummary.median, paintedSummary.max, TARGET_MS, within, runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  if (runs < 1) {
    std::fprintf(stderr, "usage: pull_during_write [runs]\n");
    return 2;
  }
  try {
    return Run(runs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pull_during_write: %s\n", error.what());
    return 1;
  }
}
