#pragma once
// The directory of hosted games on the game server: putting this computer's game on the
// list, taking it off, and reading the list the server publishes at "/tintafall.inf".

#include "HttpClient.h"

#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct THostedGame {
    std::string Name;
    std::string Address;
};

// Percent-encodes every byte but the unreserved letters, digits, "-", ".", "_" and "~".
std::string EncodeQueryValue(const std::string& value);

// The addresses that ask the server at baseUrl to list this computer's game under name, and
// to drop it.
std::string RegisterGameUrl(const std::string& baseUrl, const std::string& name);
std::string UnregisterGameUrl(const std::string& baseUrl);

// This computer's entry on the game server's list. Each wish (list it under a name, drop it)
// is sent as it comes, one at a time and in order; a wish made while another is out replaces
// any older one still waiting, so the server ends with the latest. The answers are ignored;
// only a server that cannot be reached counts, and it is reported only for the latest wish
// (an older one that failed is overtaken by the newer that follows). Never waits.
//
// While the game is listed, the latest add is sent again every refresh interval (silently,
// and only when nothing else is out), so that an entry the server dropped (its lifetime up,
// or pushed off a full list) comes back by itself.
class TGameDirectory {
  public:
    // Well below the server's lifetime of an entry (an hour by default).
    static constexpr std::chrono::minutes kRefreshInterval{5};

    TGameDirectory();
    void SetRefreshInterval(std::chrono::milliseconds interval);
    void Register(const std::string& baseUrl, const std::string& name);
    void Unregister(const std::string& baseUrl);
    // Whether a wish is out or waiting.
    bool Busy() const;
    THttpClient& Client() { return FClient; }

    // Run from the event loop when the latest wish reached the server / did not.
    std::function<void()> OnAnswered;
    std::function<void()> OnFailed;

  private:
    void Ask(const std::string& url);
    void SendWaiting();
    void Refresh();

    THttpClient FClient;
    bool FSending = false;
    std::optional<std::string> FWaiting; // the address of the wish not yet sent
    bool FWaitingIsRefresh = false;      // nobody is told how a refresh went
    std::string FListedUrl;              // the add that lists the game; empty when unlisted
    QTimer FRefreshTimer;
};

// A host whose game has started stays listed so that others can find it to watch: its name
// then carries a fixed mark that every language reads alike, and programs that do not know
// the mark show it as part of the name. The server keeps at most kListedNameBytes of a name,
// so the name is shortened first (never inside a UTF-8 character) to keep the mark whole.
inline constexpr const char* kRunningMark = " [running]";
inline constexpr std::size_t kListedNameBytes = 255;
std::string RunningGameName(const std::string& name);
// Whether a listed name carries the mark; name receives the name without it.
bool ReadRunningMark(const std::string& listed, std::string& name);

// One entry a CR LF separated line: the name before the first "|", the address after it.
// A line without "|" is all address; the rest after the last CR LF is always an entry.
std::vector<THostedGame> ParseGameList(const std::string& text);
