#pragma once
// This computer's addresses, as the waiting panel lists them for others to join: its own and
// the one the game server sees.

#include "HttpClient.h"

#include <functional>
#include <string>

// The first IPv4 address of this computer that is not a loopback address, or "0.0.0.0".
std::string GetLocalIP();

// This computer's address as the game server at baseUrl sees it: the "IP address" entry of
// its answer at "/ipaddress.php". done receives "0.0.0.0" when the server cannot be reached
// or answers with nothing, and an empty text when it answers without the entry.
THttpClient::TTicket RequestPublicIP(THttpClient& client, const std::string& baseUrl,
                                     std::function<void(const std::string&)> done);
// What that answer says, as above.
std::string ReadPublicIP(const THttpReply& reply);
