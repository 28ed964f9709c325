/*
 * Fetches a version file, compares its number with this program's and can open the download
 * address. CheckForUpdate wraps TUpdate::Check, whose reply handler runs Read to fill the TUpdate
 * before the outcome is reported. OpenDownload later takes the address from that object and, if
 * IsWebAddress accepts it, passes it to the one opener shared by the whole process, which
 * SetUrlOpener replaces.
 */
#include "Update.h"

#include "TextCodec.h"
#include "TextUtils.h"

#include <QDesktopServices>
#include <QUrl>

#include <charconv>

namespace {

void openWithDesktop(const std::string& address) {
    QDesktopServices::openUrl(QUrl(ToQString(address), QUrl::StrictMode));
}

TUrlOpener& urlOpener() {
    static TUrlOpener opener = openWithDesktop;
    return opener;
}

// A whole decimal number with an optional sign that fits 32 bits, nothing else.
bool parseWholeNumber(const std::string& text, int32_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but no plus, so a plus is stepped over here.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, 10);
    // Leftover text fails, as in "12a", and so does a number out of range, such as 2147483648.
    if (error != std::errc() || end != last)
        return false;
    value = parsed;
    return true;
}

} // namespace

THttpClient::TTicket TUpdate::Check(THttpClient& client, const std::string& prefix,
                                    const std::string& url, std::function<void(bool)> done) {
    return client.Get(
        url,
        [this, prefix, done = std::move(done)](const THttpReply& reply) {
            const bool read = Read(prefix, reply);
            if (done) {
                done(read);
            }
        },
        TCachePolicy::AllowCache);
}

bool TUpdate::Read(const std::string& prefix, const THttpReply& reply) {
    if (!reply.Ok)
        return false;
    // Stored before the checks below, so ResponseText holds this answer even when no version can
    // be read from it.
    ResponseText = reply.Body;
    if (ResponseText.empty())
        return false;
    int32_t version = 0;
    if (!parseWholeNumber(ReadKeyValue(ResponseText, prefix + "Version", "\r\n"), version))
        return false;
    LatestVersion = version;
    // A missing URL entry leaves DownloadURL empty and Read still succeeds; OpenDownload then
    // refuses the empty address.
    DownloadURL = ReadKeyValue(ResponseText, prefix + "URL", "\r\n");
    return true;
}

THttpClient::TTicket CheckForUpdate(THttpClient& client, TUpdate& update,
                                    const std::string& baseUrl,
                                    std::function<void(TUpdateResult)> done) {
    return update.Check(client, "Tintafall", baseUrl + "/versions.inf",
                        [&update, done = std::move(done)](bool read) {
                            // Without done the request still refreshes update.
                            if (!done) {
                                return;
                            }
                            if (!read) {
                                done(TUpdateResult::Failed);
                            } else {
                                done(update.LatestVersion > kProgramVersion
                                         ? TUpdateResult::Newer
                                         : TUpdateResult::Current);
                            }
                        });
}

bool OpenDownload(const TUpdate& update) {
    if (!IsWebAddress(update.DownloadURL) || !urlOpener())
        return false;
    urlOpener()(update.DownloadURL);
    return true;
}

bool IsWebAddress(const std::string& address) {
    const QUrl url(ToQString(address), QUrl::StrictMode);
    // A bare "download/file" is a valid relative URL, so the host test is what turns it away;
    // "//host/file" has a host and fails on its empty scheme below.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

TUrlOpener SetUrlOpener(TUrlOpener opener) {
    TUrlOpener previous = std::move(urlOpener());
    // The slot was just moved from and its state is unspecified, so it is refilled at once.
    urlOpener() = opener ? std::move(opener) : TUrlOpener(openWithDesktop);
    return previous;
}
