#pragma once
// Talking to the game server over HTTP and finding this computer's addresses. Every call is
// synchronous and blocks its thread until the server has answered or the attempt has failed.
// None of them throws; failures come back as false, "0.0.0.0" or an empty text.

#include <string>

// Sent as the user agent with every request.
inline constexpr const char* kApplicationTitle = "Tintafall";

enum class TCachePolicy {
    Reload,     // ask every cache on the way to fetch from the origin server
    AllowCache, // a cached answer may serve (the version file)
};

// Fetches url with a GET and returns the whole body in text, whatever the HTTP status
// (a not-found page gives true and its body); status, when given, receives that status (0
// without an answer). False when no answer could be had or the body did not arrive whole;
// text is then not to be used.
bool DownloadText(const std::string& agent, const std::string& url, std::string& text,
                  TCachePolicy cache = TCachePolicy::Reload, long* status = nullptr);

// Sends a GET for url and hangs up as soon as the answer has begun, without reading the
// body. True when the server answered with any HTTP status.
bool CheckUrl(const std::string& agent, const std::string& url);

// The first IPv4 address of this computer that is not a loopback address, or "0.0.0.0".
std::string GetLocalIP();

// This computer's address as the game server sees it: the "IP address" entry of
// baseUrl + "/ipaddress.php". "0.0.0.0" when the server cannot be reached or answers with
// nothing; empty when it answers without the entry.
std::string GetPublicIP(const std::string& baseUrl);

// How long a request may take before it is given up. Tests shorten them.
struct THttpTimeouts {
    long ConnectSeconds = 10;
    long TotalSeconds = 30;
};
THttpTimeouts HttpTimeouts();
// Returns the limits it replaces.
THttpTimeouts SetHttpTimeouts(const THttpTimeouts& timeouts);
