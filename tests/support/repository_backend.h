// A mail repository over a client that talks to one address with the token the test sets, and
// counts how often the client reported the session as gone. GTK-free.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/api_client.h"
#include "core/async/task.h"
#include "core/mail_repository.h"

namespace velmorin::testing {

struct RepositoryBackend {
  std::optional<std::string> token;
  int unauthorizedCalls = 0;
  std::unique_ptr<ApiClient> client;
  std::shared_ptr<MailRepository> repository;

  explicit RepositoryBackend(ApiClientOptions options, std::optional<std::string> sessionToken = "test-token")
      : token(std::move(sessionToken)) {
    client = std::make_unique<ApiClient>([this] { return token; },
                                         [this]() -> Task<void> {
                                           ++unauthorizedCalls;
                                           co_return;
                                         },
                                         std::move(options));
    repository = std::make_shared<MailRepository>(*client);
  }
  RepositoryBackend(const std::string& baseUrl, std::optional<std::string> sessionToken)
      : RepositoryBackend(ApiClientOptions{baseUrl}, std::move(sessionToken)) {}
};

}  // namespace velmorin::testing
