// The launcher as its next release: the same program and page with a raised
// version, published by the self-update scenario as the update.
#include "app/startup.hpp"

int main() {
  b2::app::StartOverrides o;
  o.version = "1.3.0";
  b2::app::run(o);
}
