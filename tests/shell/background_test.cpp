// The background channel under many producers, its end, and worker threads
// whose body throws.

#include "shell/background.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace velk::shell {
namespace {

// Checks that a channel keeps each producer's order while eight threads send, that it closes only
// once every sender is gone and the queue is drained, and that sends fail once the receiver is
// gone. A throwing worker body is then followed through its final callback into such a channel,
// and a job handle is begun twice to see the earlier run cancelled.
struct Item {
  int producer;
  int seq;
};

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 8;
  constexpr int kEach = 10000;
  auto [tx, rx] = make_channel<Item>();
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([sender = tx, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send(Item{p, i}));
    });
  // The threads hold their own copies. If this sender stayed alive, closed() would never turn true
  // and the drain loop would not end.
  tx.reset();
  std::vector<int> next(kProducers, 0);
  int received = 0;
  // Drain while the producers still run, then what is left after they end.
  while (!rx.closed()) {
    while (auto item = rx.try_recv()) {
      // Items of different producers may interleave freely, so the expected number is kept per
      // producer.
      ASSERT_EQ(item->seq, next[item->producer]) << "producer " << item->producer;
      ++next[item->producer];
      ++received;
    }
    std::this_thread::yield();
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_FALSE(rx.try_recv());
}

TEST(Channel, ClosedOnlyAfterTheLastSenderAndDrained) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(rx.try_recv()) << "an empty open channel gives nothing at once";
  EXPECT_FALSE(rx.closed());
  ChannelSender<int> copy = tx;
  EXPECT_EQ(rx.sender_count(), 2u);
  tx.reset();
  EXPECT_FALSE(rx.closed());
  EXPECT_TRUE(copy.send(5));
  copy.reset();
  EXPECT_FALSE(rx.closed()) << "an event is still queued";
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_TRUE(rx.closed());
  EXPECT_FALSE(copy.send(6)) << "an empty sender sends nothing";
}

TEST(Channel, SendsAfterTheReceiverIsGoneFailQuietly) {
  auto [tx, rx] = make_channel<std::string>();
  tx.send("queued");
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("late"));
}

TEST(Worker, AThrowingBodyHandsItsTextToTheFinalEvent) {
  auto [tx, rx] = make_channel<BackgroundEvent>();
  std::thread t = start_worker(
      [] { throw std::runtime_error("디스크 가득 참"); },
      [tx = tx](std::string text) { tx.send(bg::Job{event::Finished{std::move(text)}}); });
  // After the join the final event is already queued, so a single try_recv is enough.
  t.join();
  auto ev = rx.try_recv();
  ASSERT_TRUE(ev);
  const auto& finished = std::get<event::Finished>(std::get<bg::Job>(*ev).event);
  EXPECT_EQ(std::get<std::string>(finished.outcome), "디스크 가득 참");
}

TEST(JobHandleBegin, FreshFlagNextIdAndThePreviousRunCancelled) {
  JobHandle h;
  CancelFlag first = h.begin(false).first;
  // The second begin sets the flag handed out by the first, and the id counts the runs from 1.
  auto [second, id] = h.begin(true);
  EXPECT_TRUE(first.is_set());
  EXPECT_FALSE(second.is_set());
  EXPECT_EQ(id, 2u);
  EXPECT_TRUE(h.running);
}

}  // namespace
}  // namespace velk::shell
