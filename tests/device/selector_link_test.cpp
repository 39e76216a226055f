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

// The window hands images over and never waits, and the link goes straight to the latest:
// while one write is held in its transfer, a burst of images is taken at once, and once the
// write completes only the last of them follows it.
TEST_F(SelectorLinkTest, BurstDuringAHeldWriteGivesOnlyTheLatestImage) {
  StartLink({Selector()});
  fake->HoldWrites(true);
  link->Post(0x16);
  ASSERT_TRUE(fake->WaitForHeldWrite(PATIENCE));
  constexpr int BURST = 50;
  for (int image = 1; image <= BURST; ++image) {
    link->Post(static_cast<std::uint8_t>(image));
  }
  EXPECT_EQ(fake->BytesWritten(), Bytes{0x16}) << "the posts returned during the first write";
  fake->HoldWrites(false);
  ASSERT_TRUE(fake->WaitForBytes(2, PATIENCE));
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_EQ(fake->BytesWritten(), (Bytes{0x16, BURST}));
  EXPECT_TRUE(changes->Told().empty());
}

// Images posted as fast as the caller can, while the link writes on its own: none is written
// after a newer one, and the last posted is the last written.
TEST_F(SelectorLinkTest, FastPostsAreWrittenNewestLastAndNeverOutOfOrder) {
  StartLink({Selector()});
  constexpr int POSTS = 200;
  for (int image = 1; image <= POSTS; ++image) {
    link->Post(static_cast<std::uint8_t>(image));
  }
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while ((fake->BytesWritten().empty() || fake->BytesWritten().back() != POSTS) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(link->Stop(PATIENCE));
  const Bytes written = fake->BytesWritten();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), POSTS);
  for (std::size_t index = 1; index < written.size(); ++index) {
    EXPECT_LT(written[index - 1], written[index]) << "an older image after a newer one";
  }
}

// The selector is pulled and plugged back while a write is in its transfer, and a newer image
// is posted meanwhile, before or after it returns: the returning chip gets that image, and no
// older one, though the port still keeps the image of the held write.
TEST_F(SelectorLinkTest, ChipReturningDuringAWriteGetsOnlyTheLatestImage) {
  struct Order {
    const char* name;
    bool postBeforeReturn;
  };
  for (const Order order :
       {Order{"posted before the return", true}, Order{"posted after the return", false}}) {
    SCOPED_TRACE(order.name);
    StartLink({Selector()});
    fake->HoldWrites(true);
    link->Post(0x61);
    ASSERT_TRUE(fake->WaitForHeldWrite(PATIENCE));
    fake->Pull(0);
    if (order.postBeforeReturn) {
      link->Post(0x67);
      fake->Plug(0);
    } else {
      fake->Plug(0);
      link->Post(0x67);
    }
    fake->HoldWrites(false);
    EXPECT_EQ(changes->WaitFor(2), (std::vector<bool>{false, true}));
    ASSERT_TRUE(fake->WaitForBytes(2, PATIENCE));
    EXPECT_TRUE(link->Stop(PATIENCE));
    EXPECT_EQ(fake->BytesWritten(), (Bytes{0x61, 0x67}));
    TearDown();
    changes = std::make_unique<LinkChanges>();
  }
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
  // Every attempt lists the bus.
  const int attemptsBefore = fake->CallsStartingWith("List");
  fake->Plug(0);
  EXPECT_EQ(changes->WaitFor(2), (std::vector<bool>{false, true}));
  EXPECT_EQ(fake->BytesWritten(), (Bytes{0x16, 0x14}));
  EXPECT_LE(fake->CallsStartingWith("List"), attemptsBefore + 1)
      << "taken back at the first attempt";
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
  EXPECT_EQ(fake->CallsStartingWith("List"), 1) << "the scan's listing, and no attempt after it";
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
  int busesAsked = 0;
  link = std::make_unique<SelectorLink>(
      [&busesAsked]() -> std::unique_ptr<UsbBus> {
        ++busesAsked;
        return nullptr;
      },
      changes->Listener(), report);
  link->Start();
  EXPECT_FALSE(link->WaitForScan().found);
  link->Post(0x16);
  EXPECT_TRUE(link->Stop(PATIENCE));
  EXPECT_EQ(std::ftell(report), 0) << "no report";
  EXPECT_EQ(busesAsked, 1) << "no attempt asks for a bus again";
  EXPECT_TRUE(changes->Told().empty());
}

}  // namespace
}  // namespace device::testing
