#pragma once
// Included by a test that talks HTTP(S): before any test runs, a write to a
// closed socket stops raising SIGPIPE and the HTTP library is set up once.
#include <gtest/gtest.h>

#include "base/platform.hpp"
#include "net/http_client.hpp"

namespace velk::testing {

class HttpEnvironment : public ::testing::Environment {
  void SetUp() override {
    platform::ignore_sigpipe();
    ASSERT_TRUE(net::init_http_library());
  }
};
inline const auto* const kHttpEnvironment =
    ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

}  // namespace velk::testing
