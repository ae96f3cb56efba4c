// The stand-in's latency option, which the whole-program figures use to stand for a distant
// service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/dev_service_fixture.h"

namespace velmorin {
namespace {

using namespace std::chrono_literals;

TEST(StandInLatency, EveryAnswerComesNoSoonerThanTheLatency) {
  testing::DevService service({"--latency-ms", "250"});
  // Elapsed time comes from the steady clock, which cannot go backwards, so a wall-clock change
  // during the test cannot make a check pass or fail.
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start;
  };

  auto start = std::chrono::steady_clock::now();
  const std::string token = service.signIn();
  EXPECT_GE(since(start), 250ms);

  start = std::chrono::steady_clock::now();
  const testing::DevService::Answer inbox =
      service.request("GET", "/v1/dashboard/mail/inbox?limit=30", std::nullopt, token);
  EXPECT_GE(since(start), 250ms);
  EXPECT_EQ(inbox.status, 200);
  EXPECT_TRUE(inbox.body.contains("data"));

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(service.request("GET", "/v1/health").status, 200);
  EXPECT_GE(since(start), 250ms);
}

}  // namespace
}  // namespace velmorin
