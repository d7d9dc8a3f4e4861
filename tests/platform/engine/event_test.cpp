#include "platform/engine/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(Events, HandlersMayUnsubscribeWhileRaised) {
  engine::Event<int> e;
  std::vector<int> seen;
  engine::Subscription second;
  engine::Subscription first = e.Subscribe([&](int v) {
    seen.push_back(v);
    second.Reset();
  });
  second = e.Subscribe([&](int v) { seen.push_back(100 + v); });
  e.Invoke(1);
  e.Invoke(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  first.Reset();
  e.Invoke(3);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(Events, SubscriptionsEndWithTheirHandle) {
  std::vector<std::string> seen;
  engine::Event<> e;
  {
    engine::Subscription scoped = e.Subscribe([&] { seen.push_back("scoped"); });
    e.Invoke();
  }
  e.Invoke();
  EXPECT_EQ(seen, (std::vector<std::string>{"scoped"}));

  // Assigning a new subscription ends the old one; a moved-from handle ends nothing.
  seen.clear();
  engine::Subscription held = e.Subscribe([&] { seen.push_back("old"); });
  held = e.Subscribe([&] { seen.push_back("new"); });
  engine::Subscription moved = std::move(held);
  held.Reset();
  e.Invoke();
  EXPECT_EQ(seen, (std::vector<std::string>{"new"}));
  EXPECT_EQ(e.size(), 1u);

  // A copy of the event calls the same handlers but keeps them when the original's end.
  seen.clear();
  engine::Event<> copy = e;
  moved.Reset();
  e.Invoke();
  copy.Invoke();
  EXPECT_EQ(seen, (std::vector<std::string>{"new"}));

  // The event may go first: the handle then does nothing.
  auto shortLived = std::make_unique<engine::Event<>>();
  engine::Subscription outliving = shortLived->Subscribe([&] { seen.push_back("gone"); });
  EXPECT_TRUE(outliving.active());
  shortLived.reset();
  EXPECT_FALSE(outliving.active());
  outliving.Reset();
}

}  // namespace
