// The service client's readers of outside answers: the sign-in answer and HTTP error answers
// (body and "retry-after"). The first byte picks the status. Each must end in its own error
// types; any other exception or a crash is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/api_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int status = 400 + data[0] % 200;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) {
    try {
      const velmorin::LoginResult result = velmorin::decodeLoginResult(json);
      if (result.token != json.at("token").get<std::string>()) std::abort();
    } catch (const velmorin::ApiDecodeException&) {
    }
  }

  // The same text as the body and as the header.
  const std::size_t newline = text.find('\n');
  velmorin::ApiHeaders headers;
  headers["retry-after"] = text.substr(0, newline);
  try {
    velmorin::throwServiceError(status, text, headers);
  } catch (const velmorin::RateLimitedException& error) {
    if (status != 429 || error.error().empty()) std::abort();
  } catch (const velmorin::ApiException& error) {
    if (status == 429 || error.statusCode() != status || error.error().empty()) std::abort();
  }
  return 0;
}
