#pragma once
// The version check: reads the newest published version number and its download address
// from the game server's version file and offers the download when it is newer.

#include "HttpClient.h"
#include "TintafallVersion.h"

#include <cstdint>
#include <functional>
#include <string>

// kProgramVersion (TintafallVersion.h) is this program's own version; only a greater
// published number is newer.

struct TUpdate {
    int32_t LatestVersion = 0;
    std::string DownloadURL;
    std::string ResponseText;

    // Fetches url (a cached answer may serve) and reads the answer; done receives what Read
    // gave. The object must outlive the request (or the client, which drops it).
    THttpClient::TTicket Check(THttpClient& client, const std::string& prefix,
                               const std::string& url, std::function<void(bool)> done);
    // Reads prefix + "Version" and prefix + "URL" from an answer of the version file. False
    // when nothing could be fetched, the answer is empty or its version is no whole number;
    // the two fields then keep their previous values.
    bool Read(const std::string& prefix, const THttpReply& reply);
};

// What the game server at baseUrl says of the newest version: nothing usable (unreachable,
// no version file, no number), this version or an older one, or a newer one, whose address
// is then in update.DownloadURL. The window decides what to tell the player.
// done receives the outcome later, from the event loop.
enum class TUpdateResult { Failed, Current, Newer };
THttpClient::TTicket CheckForUpdate(THttpClient& client, TUpdate& update,
                                    const std::string& baseUrl,
                                    std::function<void(TUpdateResult)> done);

// Hands the download address of a newer version to the browser; false, with nothing opened,
// when it is not a web address.
bool OpenDownload(const TUpdate& update);

// True for an absolute http or https address with a host: the only kind handed on.
bool IsWebAddress(const std::string& address);

// Hands an address to the desktop's web browser. Tests install their own to observe it;
// an empty one puts the desktop's back. Returns the one it replaces.
using TUrlOpener = std::function<void(const std::string&)>;
TUrlOpener SetUrlOpener(TUrlOpener opener);
