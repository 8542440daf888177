#pragma once
// The role configuration document the configuration service answers: the six roles of the client's
// built-in document, every one with the Opus codec (4129), the loopback anycast address and the
// default feature flags, as compact JSON.
#include <string>

namespace vyx::server {

// The document; sequence is its update sequence, remoteIp the client's address as seen here.
std::string ConfigDocument(int sequence, const std::string& remoteIp);

}  // namespace vyx::server
