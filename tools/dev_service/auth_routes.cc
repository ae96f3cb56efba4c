#include "service.h"

namespace devservice {

void registerAuthRoutes(httplib::Server&, Service&) {}

}  // namespace devservice
