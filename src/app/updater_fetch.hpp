#pragma once

// The self-updater's transfers over the program's own HTTP client.

#include "net/http_client.hpp"
#include "shell/updater.hpp"

namespace b2::app {

shell::updater::Fetch http_update_fetch(net::HttpClient client);

// With the production client, made on the first transfer (a failure to make
// it is that transfer's error, and the next one tries again).
shell::updater::Fetch production_update_fetch();

}  // namespace b2::app
