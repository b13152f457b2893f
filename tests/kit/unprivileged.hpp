#pragma once

// Runs a test's body as an ordinary user. Root writes into read-only folders
// and deletes from them, so the failure paths that a test of such a folder
// checks never happen under root (CI's containers run as root).

#include <functional>

namespace b2::test {

// Under root: runs `body` in a forked child that has dropped to the user and
// group "nobody" (65534, no supplementary groups) and records one failure
// here when the child's assertions failed or it did not end normally; the
// child's failures are printed as it meets them. Otherwise runs `body` in
// this process. Use it for the whole body, folders included, so that the
// child owns what it makes.
void as_unprivileged_user(const std::function<void()>& body);

}  // namespace b2::test
