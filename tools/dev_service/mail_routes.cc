#include "service.h"

namespace devservice {

void registerMailRoutes(httplib::Server&, Service&) {}

}  // namespace devservice
