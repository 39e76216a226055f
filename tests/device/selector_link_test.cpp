#include "device/selector_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "fake_usb_bus.h"
#include "link_changes.h"

namespace device::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous: only a fault makes a test wait this long.
constexpr auto PATIENCE = 10s;

using testing_support::LinkChanges;

class SelectorLinkTest : public ::testing::Test {
 protected:
  // A link on a fake bus with `chips`, started, its scan done.
  void StartLink(std::vector<SimulatedChip> chips) {
    auto bus = std::make_unique<FakeUsbBus>();
    fake = bus.get();
    fake->chips = std::move(chips);
    report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    link = std::make_unique<SelectorLink>(std::move(bus), changes->Listener(), report);
    link->Start();
    start = link->WaitForScan();
  }
  void TearDown() override {
    link.reset();
    if (report != nullptr) {
      std::fclose(report);
      report = nullptr;
    }
  }

  static SimulatedChip Selector(std::uint8_t lines = 0x00) {
    SimulatedChip chip{true, "SEL1", "Selector", 0x11, 0x5E1EC701};
    chip.lines = lines;
    return chip;
  }

  std::unique_ptr<LinkChanges> changes = std::make_unique<LinkChanges>();
  FakeUsbBus* fake = nullptr;  // owned by `link`
  std::FILE* report = nullptr;
  std::unique_ptr<SelectorLink> link;
  SelectorLink::StartState start;
};

TEST_F(SelectorLinkTest, ScanResultIsWaitedForAndWritesNothing) {
  StartLink({Selector(0xE4)});
  EXPECT_TRUE(start.found);
  EXPECT_EQ(start.image, 0x64);
  EXPECT_EQ(link->WaitForScan().image, 0x64) << "asked again, the same answer";
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_TRUE(fake->BytesWritten().empty()) << "nothing written at start or at exit";
}

// The window hands images over and never waits: while one write is held in its transfer, more
// images are taken at once, then written in order, one byte each.
TEST_F(SelectorLinkTest, ImagesAreWrittenInOrderWithoutTheCallerWaiting) {
  StartLink({Selector()});
  fake->HoldWrites(true);
  link->Post(0x16);
  ASSERT_TRUE(fake->WaitForHeldWrite(PATIENCE));
  link->Post(0x14);
  link->Post(0x74);
  EXPECT_EQ(fake->BytesWritten(), Bytes{0x16}) << "the posts returned during the first write";
  fake->HoldWrites(false);
  ASSERT_TRUE(fake->WaitForBytes(3, PATIENCE));
  EXPECT_EQ(fake->BytesWritten(), (Bytes{0x16, 0x14, 0x74}));
  EXPECT_TRUE(changes->Told().empty());
}

// The pull lands while a write is in its transfer, and nothing is posted after it: the link
// still goes down, from the news taken in during the transfer.
TEST_F(SelectorLinkTest, PullDuringAWriteTakesTheLinkDownWithoutAnotherImage) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    StartLink({Selector()});
    fake->HoldWrites(true);
    link->Post(0x16);
    ASSERT_TRUE(fake->WaitForHeldWrite(PATIENCE));
    fake->Pull(0);
    fake->HoldWrites(false);
    EXPECT_EQ(changes->WaitFor(1), std::vector<bool>{false});
    TearDown();
    changes = std::make_unique<LinkChanges>();
  }
}

// Nothing queues behind a dead link: when the chip answers again it gets the latest image only.
TEST_F(SelectorLinkTest, ReturningChipGetsOnlyTheLatestImage) {
  StartLink({Selector()});
  fake->SetWriteFails(true);
  link->Post(0x16);
  ASSERT_EQ(changes->WaitFor(1), std::vector<bool>{false});
  link->Post(0x14);
  link->Post(0x74);
  fake->SetWriteFails(false);
  EXPECT_EQ(changes->WaitFor(2), (std::vector<bool>{false, true}));
  EXPECT_EQ(fake->BytesWritten(), Bytes{0x74});
  link->Post(0x70);
  ASSERT_TRUE(fake->WaitForBytes(2, PATIENCE));
  EXPECT_EQ(fake->BytesWritten(), (Bytes{0x74, 0x70}));
}

// Pulled, then plugged back: the arrival starts an attempt without waiting for the next one.
TEST_F(SelectorLinkTest, ReplugIsTakenBackOnArrival) {
  StartLink({Selector()});
  link->Post(0x16);
  ASSERT_TRUE(fake->WaitForBytes(1, PATIENCE));
  fake->Pull(0);
  ASSERT_EQ(changes->WaitFor(1), std::vector<bool>{false});
  link->Post(0x14);
  const int attemptsBefore = link->AttemptsMade();
  fake->Plug(0);
  EXPECT_EQ(changes->WaitFor(2), (std::vector<bool>{false, true}));
  EXPECT_EQ(fake->BytesWritten(), (Bytes{0x16, 0x14}));
  EXPECT_LE(link->AttemptsMade(), attemptsBefore + 1) << "taken back at the first attempt";
}

// Stopping does not wait for a USB call beyond the patience given, and writes nothing itself.
TEST_F(SelectorLinkTest, StopDoesNotOutwaitItsPatience) {
  StartLink({Selector()});
  fake->HoldWrites(true);
  link->Post(0x16);
  ASSERT_TRUE(fake->WaitForHeldWrite(PATIENCE));
  EXPECT_FALSE(link->Stop(1ms)) << "the held write is still in progress";
  fake->HoldWrites(false);
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_EQ(fake->BytesWritten(), Bytes{0x16});
}

TEST_F(SelectorLinkTest, WithoutASelectorNothingIsEverWritten) {
  StartLink({});
  EXPECT_FALSE(start.found);
  link->Post(0x16);
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_TRUE(fake->BytesWritten().empty());
  EXPECT_EQ(link->AttemptsMade(), 0);
  EXPECT_TRUE(changes->Told().empty());
}

// The bus is made on the link's thread, once the source lets it: until then the chip sees no
// call, and the caller of Start goes on.
TEST_F(SelectorLinkTest, BusIsMadeOnTheLinksThreadWhenTheSourceLetsIt) {
  auto bus = std::make_unique<FakeUsbBus>();
  fake = bus.get();
  fake->chips = {Selector()};
  std::promise<void> allowed;
  std::shared_future<void> allowedFuture = allowed.get_future().share();
  std::promise<std::thread::id> madeOn;
  report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  link = std::make_unique<SelectorLink>(
      [&, allowedFuture]() -> std::unique_ptr<UsbBus> {
        allowedFuture.wait();
        madeOn.set_value(std::this_thread::get_id());
        return std::move(bus);
      },
      changes->Listener(), report);
  link->Start();
  EXPECT_TRUE(fake->calls.empty()) << "nothing asked before the source let it";
  allowed.set_value();
  start = link->WaitForScan();
  EXPECT_NE(madeOn.get_future().get(), std::this_thread::get_id());
  EXPECT_TRUE(start.found);
  link->Post(0x16);
  ASSERT_TRUE(fake->WaitForBytes(1, PATIENCE));
}

// No bus: the link ends at once, having found nothing, reported nothing and written nothing.
TEST_F(SelectorLinkTest, WithoutABusTheLinkEndsWithNoUsbCall) {
  report = std::tmpfile();
  ASSERT_NE(report, nullptr);
  link = std::make_unique<SelectorLink>([]() -> std::unique_ptr<UsbBus> { return nullptr; },
                                        changes->Listener(), report);
  link->Start();
  EXPECT_FALSE(link->WaitForScan().found);
  link->Post(0x16);
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_EQ(std::ftell(report), 0) << "no report";
  EXPECT_EQ(link->AttemptsMade(), 0);
  EXPECT_TRUE(changes->Told().empty());
}

}  // namespace
}  // namespace device::testing
