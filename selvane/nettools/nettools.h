#pragma once
// This machine's IPv4 address: interface "eth0" first, then `hostname -I`.
#include <string>

#include "toolbelt/errors/errors.h"

namespace selvane::nettools {

// The first IPv4 address (with a netmask, not loopback) of the interface with
// exactly this name.
toolbelt::Error getIPFromInterface(const std::string& name, std::string& ip);

// The first field of `hostname -I` (found on PATH) longer than 4 characters
// that begins with "192".
toolbelt::Error getDefaultIP(std::string& ip);

// Searches pass after pass (3 tries of the interface, 3 of the command, 100 ms
// between tries) until an address is found; blocks until then.
std::string FindLocalIp(const std::string& iface);

// FindLocalIp("eth0"), memoised.
std::string GetLocalIp();

}  // namespace selvane::nettools
