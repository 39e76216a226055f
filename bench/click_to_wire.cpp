/*
 * A second thread posts clicks while the calling thread runs Qt's event loop, so each click queues
 * behind whatever the window already has to handle. The posted call records when the window took
 * it, and the second thread polls the emulated chip's bytes until receiver 1's lines show the new
 * state. The caller gets the times only after that thread is joined.
 */
#include "click_to_wire.h"

#include <QAbstractButton>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "selection/port_codes.h"
#include "ui/resource_ids.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto CLICK_INTERVAL = 40ms;
constexpr auto WIRE_PATIENCE = 30s;

}  // namespace

std::shared_ptr<std::atomic<double>> PostClick(QAbstractButton& button, Clock::time_point posted) {
  auto handled = std::make_shared<std::atomic<double>>(-1.0);
  QMetaObject::invokeMethod(
      &button,
      [handled, &button, posted] {
        *handled = Milliseconds(posted, Clock::now());
        // Clicked only after the time is stored, so the figure is the wait in the queue without
        // the handler's own run.
        button.click();
      },
      Qt::QueuedConnection);
  return handled;
}

ClickTimes ClickRx1Power(EmulatedPanel& panel, int clicks, const std::function<bool()>& going) {
  ClickTimes times;
  std::atomic<bool> done = false;
  std::thread clicker([&] {
    QAbstractButton* toggle = panel.Dialog().Button(IDC_RX1_REMOTE);
    bool remote = panel.Model().Receivers().Remote(1);
    for (int click = 0; click < clicks && going(); ++click) {
      remote = !remote;
      const std::uint8_t expected = remote ? selection::RX1_CODES[selection::RX_CH3] : 0x00;
      // Counted before the click is posted: with 7 bytes received, the search starts at index 7,
      // so an older byte with the same lines cannot pass for this click.
      const std::size_t before = panel.BytesOnTheWire().size();
      const auto posted = Clock::now();
      const auto handled = PostClick(*toggle, posted);
      bool seen = false;
      while (!seen && Clock::now() - posted < WIRE_PATIENCE) {
        const std::vector<std::uint8_t> bytes = panel.BytesOnTheWire();
        for (std::size_t index = before; index < bytes.size() && !seen; ++index) {
          // The mask leaves out receiver 2's lines, which other clients may be switching
          // meanwhile.
          seen = (bytes[index] & selection::RX1_MASK) == expected;
        }
        if (!seen) {
          std::this_thread::sleep_for(100us);
        }
      }
      if (!seen) {
        std::fprintf(stderr, "click %d never reached the wire\n", click + 1);
        break;
      }
      times.wire.push_back(Milliseconds(posted, Clock::now()));
      times.handled.push_back(handled->load());
      std::this_thread::sleep_for(CLICK_INTERVAL);
    }
    done = true;
  });
  // The clicks are handled on this thread, so it must keep running events until the clicker ends;
  // joining straight away would leave them in the queue.
  RunUntil([&] { return done.load(); }, 600s);
  clicker.join();
  return times;
}

void PrintClickTimes(const char* what, const ClickTimes& times) {
  const Summary handled = Summarise(times.handled);
  const Summary wire = Summarise(times.wire);
  std::printf(
      "%-12s %4zu clicks  handled: median %8.2f ms, max %8.2f ms  wire: median %8.2f ms, max "
      "%8.2f ms\n",
      what, times.wire.size(), handled.median, handled.max, wire.median, wire.max);
}

}  // namespace bench
