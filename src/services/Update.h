#pragma once
// The version check: reads the newest published version number and its download address
// from the game server's version file and offers the download when it is newer.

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

    // Fetches url (a cached answer may serve) and reads prefix + "Version" and
    // prefix + "URL". False when nothing could be fetched, the answer is empty or its
    // version is no whole number; the two fields then keep their previous values.
    bool Check(const std::string& prefix, const std::string& url);
};

// True when the server at baseUrl publishes a version newer than this one; its address is
// then in update.DownloadURL.
bool CheckForUpdate(TUpdate& update, const std::string& baseUrl);

// The "check for new version" command. From the menu a failed or fruitless check says so
// (M1); at start-up it stays silent. A newer version asks Q1 and on Yes opens the address.
void RunUpdateCommand(TUpdate& update, const std::string& baseUrl, bool fromMenu);

// True for an absolute http or https address with a host: the only kind handed on.
bool IsWebAddress(const std::string& address);

// Hands an address to the desktop's web browser. Tests install their own to observe it;
// an empty one puts the desktop's back. Returns the one it replaces.
using TUrlOpener = std::function<void(const std::string&)>;
TUrlOpener SetUrlOpener(TUrlOpener opener);
