// The program's real start-up for the self-update test, built twice: as it
// ships, and with a raised version (B2_TEST_APP_VERSION) to be published as
// the update. The update endpoints' bases come from B2_TEST_UPDATE_BASES
// (";"-separated), since the test's mirror listens on a port it picks.
#include <cstdlib>
#include <string_view>

#include "app/startup.hpp"

int main() {
  b2::app::StartOverrides o;
#ifdef B2_TEST_APP_VERSION
  o.version = B2_TEST_APP_VERSION;
#endif
  if (const char* bases = std::getenv("B2_TEST_UPDATE_BASES")) {
    std::string_view rest = bases;
    while (!rest.empty()) {
      auto at = rest.find(';');
      if (at != 0) o.mirror_bases.emplace_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest = rest.substr(at + 1);
    }
  }
  b2::app::run(o);
}
