#pragma once

// Proxy passwords out of every text we write. A proxy address carries its
// credentials in its user information ("http://user:secret@host:3128"), and
// curl quotes the address as given when it cannot use it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace b2::net {

// The address as it may be shown: the password of the user information
// becomes "****", and user information without a password is hidden whole.
// The last "@" ends the user information, so a password holding "@", ":" or
// "/" is hidden whole too; an address without a scheme is read the same way.
std::string redact_proxy(std::string_view value);

// `text` with every proxy address of `proxies` that it quotes written as
// redact_proxy() shows it, and any password of theirs that is still followed
// by "@" (as in another spelling of the address) written as "****".
std::string redact_proxies(std::string text, std::span<const std::string> proxies);

// The proxy variables that curl reads and that are set, lower and upper case.
std::vector<std::string> proxy_environment_values();

}  // namespace b2::net
