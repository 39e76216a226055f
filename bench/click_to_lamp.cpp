// Click to lamp on a selector that has stopped taking writes: the real LibFtdiBus, ReceiverModel
// and dialog (offscreen) against one FT232R emulated on the USB wire that accepts bulk transfers
// and never completes them. Times, per click on a channel button, from click() until the button
// carries the lit image and until it is painted with it; then until the red no-connection
// warning is shown, once the write ran out of time. The chip then takes writes again and the link
// comes back before the next round.
//
// Run under umockdev-wrapper (bench/run-benchmarks does this), with QT_QPA_PLATFORM=offscreen.
// usage: click_to_lamp [rounds, default 10]
#include <QAbstractButton>
#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QEvent>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "emulated_panel.h"
#include "ui/panel_dialog.h"
#include "ui/resource_ids.h"

namespace {

constexpr std::chrono::seconds WARNING_PATIENCE{5};
constexpr std::chrono::seconds RECONNECT_PATIENCE{10};

int Run(int rounds) {
  bench::EmulatedPanel panel;
  QWidget& warning = panel.Warning();
  std::vector<double> lit;
  std::vector<double> painted;
  std::vector<double> warned;
  std::printf("round  click() returned  lamp lit  lamp painted  warning shown  (ms after click)\n");
  for (int round = 1; round <= rounds; ++round) {
    QAbstractButton* button = panel.Dialog().Button(round % 2 != 0 ? IDC_RX1_POS3 : IDC_RX1_POS5);
    const bench::EventClock litClock(*button, [button](QEvent& event) {
      return event.type() == QEvent::DynamicPropertyChange &&
             static_cast<QDynamicPropertyChangeEvent&>(event).propertyName() ==
                 ui::PanelDialog::IMAGE_ID_PROPERTY &&
             button->property(ui::PanelDialog::IMAGE_ID_PROPERTY).toInt() == IDB_SLOT_SELECTED;
    });
    const bench::EventClock paintClock(*button, [&litClock](QEvent& event) {
      return event.type() == QEvent::Paint && litClock.At().has_value();
    });
    const bench::EventClock warningClock(
        warning, [](QEvent& event) { return event.type() == QEvent::Show; });

    panel.SetStalled(true);
    const auto clicked = bench::Clock::now();
    button->click();
    const auto returned = bench::Clock::now();
    if (!bench::RunUntil([&] { return warningClock.At().has_value(); }, WARNING_PATIENCE) ||
        !litClock.At() || !paintClock.At()) {
      std::fprintf(stderr, "click_to_lamp: round %d: the lamp or the warning never showed\n",
                   round);
      return 1;
    }
    lit.push_back(bench::Milliseconds(clicked, *litClock.At()));
    painted.push_back(bench::Milliseconds(clicked, *paintClock.At()));
    warned.push_back(bench::Milliseconds(clicked, *warningClock.At()));
    std::printf("%5d  %15.3f  %8.3f  %12.3f  %13.1f\n", round,
                bench::Milliseconds(clicked, returned), lit.back(), painted.back(), warned.back());

    // Taking writes again, the selector is taken back at the next attempt.
    panel.SetStalled(false);
    if (!bench::RunUntil([&] { return !warning.isVisible(); }, RECONNECT_PATIENCE)) {
      std::fprintf(stderr, "click_to_lamp: round %d: the link did not come back\n", round);
      return 1;
    }
  }
  const bench::Summary litSummary = bench::Summarise(lit);
  const bench::Summary paintedSummary = bench::Summarise(painted);
  const bench::Summary warnedSummary = bench::Summarise(warned);
  std::printf("lamp lit:      median %.3f ms, max %.3f ms\n", litSummary.median, litSummary.max);
  std::printf("lamp painted:  median %.3f ms, max %.3f ms\n", paintedSummary.median,
              paintedSummary.max);
  std::printf("warning shown: median %.1f ms, max %.1f ms, %zu of %d rounds\n",
              warnedSummary.median, warnedSummary.max, warned.size(), rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: click_to_lamp [rounds]\n");
    return 2;
  }
  try {
    return Run(rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "click_to_lamp: %s\n", error.what());
    return 1;
  }
}
