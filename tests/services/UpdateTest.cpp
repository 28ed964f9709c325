// The version check against the real game server serving a version file from a temporary
// folder (read again at every request, so one server serves every case).

#include "Update.h"
#include "LoopbackPeers.h"
#include "Messages.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The version check, waited for.
bool CheckAndWait(TUpdate& update, const std::string& prefix, const std::string& url) {
    // The answer arrives while RunEventsUntil turns the event loop, so the client has to outlive
    // that wait and is a local of the same function as the wait.
    THttpClient client;
    // Stays empty until the callback has run, which tells an answer of false apart from no answer
    // yet.
    std::optional<bool> read;
    update.Check(client, prefix, url, [&](bool result) { read = result; });
    RunEventsUntil([&] { return read.has_value(); });
    // A wait that ends without an answer counts as a failed check, so the test reports a wrong
    // result instead of reading an empty optional.
    return read.value_or(false);
}

// Waits in the same way for the whole check, which takes the server's base address instead of a
// key prefix and a file address. No result at all is returned as Failed.
TUpdateResult CheckForUpdateAndWait(TUpdate& update, const std::string& baseUrl) {
    THttpClient client;
    std::optional<TUpdateResult> outcome;
    CheckForUpdate(client, update, baseUrl, [&](TUpdateResult result) { outcome = result; });
    RunEventsUntil([&] { return outcome.has_value(); });
    return outcome.value_or(TUpdateResult::Failed);
}

// Folder and server are static and shared by the tests of the suite, so the version file left by
// one test is still there for the next. A test therefore has to call Publish or Withdraw before it
// checks.
class VersionCheck : public testing::Test {
  protected:
    // The folder comes first because the path of the version file inside it is part of the
    // server's command line. The file itself does not exist yet when the server starts.
    static void SetUpTestSuite() {
        Folder = new QTemporaryDir;
        ASSERT_TRUE(Folder->isValid());
        Server = new TServerProcess;
        QString error;
        ASSERT_TRUE(Server->Start({QStringLiteral("--versions"), VersionsPath()}, &error))
            << error.toStdString();
    }
    // Reverse order of the set-up: the server ends before the folder it reads from is removed.
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
        delete Folder;
        Folder = nullptr;
    }
    void SetUp() override { ResetMessages(); }

    // Needs Folder, so it may only be called between SetUpTestSuite and TearDownTestSuite.
    static QString VersionsPath() { return Folder->filePath(QStringLiteral("versions.inf")); }

    // Truncate drops the text of the case before, so a shorter file keeps no old tail. Without the
    // Text flag the line ends reach the file exactly as the case spells them, and the QFile closes
    // on return, before the next request is made.
    static void Publish(const std::string& text) {
        QFile file(VersionsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
    }
    // The result of remove is ignored, so a file that is already gone does no harm.
    static void Withdraw() { QFile::remove(VersionsPath()); }

    static std::string Url() { return Server->BaseUrl() + "/versions.inf"; }

    static inline QTemporaryDir* Folder = nullptr;
    static inline TServerProcess* Server = nullptr;
};

// Each case is checked twice against the same file: once with the prefix and address given, where
// the fields are compared, and once through CheckForUpdate, where the three-way result is
// compared.
TEST_F(VersionCheck, ReadsTheTwoKeysOfItsOwnProgram) {
    struct TCase {
        const char* Name;
        std::string File;
        bool Result;
        int32_t Version; // the previous 123 when the check fails
        // Empty when the version was read but the file names no address; "kept" when the check
        // fails.
        std::string Address;
        // The rows put the border between 200 and 201, so they depend on the program's own version
        // and have to move along with it.
        bool Newer;
    };
    // The first place where the key's text stands counts, even inside a longer key:
    // OtherTintafallVersion=150 gives 150, not the 201 after it. A value ends at CR LF or at the
    // end of the file, so 201 followed by LF alone is refused. 4294967497 is 2^32 + 201 and would
    // pass as 201 if it were cut to 32 bits.
    const TCase cases[] = {
        {"201 with address", "TintafallVersion=201\r\nTintafallURL=http://dl.invalid/t.zip\r\n",
         true, 201, "http://dl.invalid/t.zip", true},
        {"address first", "TintafallURL=https://dl.invalid/\r\nTintafallVersion=305", true, 305,
         "https://dl.invalid/", true},
        {"200 is not newer", "TintafallVersion=200\r\nTintafallURL=http://dl.invalid/\r\n", true,
         200, "http://dl.invalid/", false},
        {"no final CR LF", "TintafallVersion=201", true, 201, "", true},
        {"no address", "TintafallVersion=202\r\n", true, 202, "", true},
        {"negative", "TintafallVersion=-1\r\n", true, -1, "", false},
        {"another program's key ending in ours stands first",
         "OtherTintafallVersion=150\r\nTintafallVersion=201\r\n", true, 150, "", false},
        {"other programs around",
         "GameAVersion=900\r\nTintafallVersion=204\r\nGameAURL=http://a.invalid/\r\n", true, 204,
         "", true},
        {"letters", "TintafallVersion=2O1\r\nTintafallURL=http://dl.invalid/\r\n", false, 123,
         "kept", false},
        {"LF alone", "TintafallVersion=201\nTintafallURL=http://dl.invalid/\n", false, 123, "kept",
         false},
        {"empty value", "TintafallVersion=\r\nTintafallURL=http://dl.invalid/\r\n", false, 123,
         "kept", false},
        {"no version key", "TintafallURL=http://dl.invalid/\r\n", false, 123, "kept", false},
        {"leading blank", "TintafallVersion= 201\r\n", false, 123, "kept", false},
        {"beyond 32 bits", "TintafallVersion=4294967497\r\n", false, 123, "kept", false},
        {"empty file", "", false, 123, "kept", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Publish(c.File);
        TUpdate update;
        // Marks that no case publishes: if they are still there afterwards, a failed check has
        // left both fields alone.
        update.LatestVersion = 123;
        update.DownloadURL = "kept";
        EXPECT_EQ(CheckAndWait(update, "Tintafall", Url()), c.Result);
        EXPECT_EQ(update.LatestVersion, c.Version);
        EXPECT_EQ(update.DownloadURL, c.Address);
        // The text is stored even when no version could be read from it.
        EXPECT_EQ(update.ResponseText, c.File);

        // A new object, so nothing read by the first check can decide the second result.
        TUpdate fresh;
        // Failure is tested first because Newer means nothing without a version: 201 gives Newer,
        // 200 gives Current, 2O1 gives Failed.
        const TUpdateResult expected = !c.Result  ? TUpdateResult::Failed
                                       : c.Newer ? TUpdateResult::Newer
                                                 : TUpdateResult::Current;
        EXPECT_EQ(CheckForUpdateAndWait(fresh, Server->BaseUrl()), expected);
    }
}

// Two ways to fail: a server that answers without having the file, and an address where no server
// listens.
TEST_F(VersionCheck, MissingFileOrServerFails) {
    Withdraw();
    TUpdate update;
    EXPECT_FALSE(CheckAndWait(update, "Tintafall", Url()));
    // Still the value a new TUpdate starts with.
    EXPECT_EQ(update.LatestVersion, 0);
    EXPECT_EQ(update.ResponseText, "Not found"); // the error page, which holds no keys

    // Zero means that no port was found, and the second half would then prove nothing.
    const int port = FreeTcpPort();
    ASSERT_NE(port, 0);
    TUpdate unreachable;
    EXPECT_EQ(CheckForUpdateAndWait(unreachable, "http://127.0.0.1:" + std::to_string(port)),
              TUpdateResult::Failed);
    EXPECT_EQ(unreachable.LatestVersion, 0);
    EXPECT_TRUE(unreachable.DownloadURL.empty());
}

// One object goes through three checks, to show which fields an answer replaces and which it
// leaves.
TEST_F(VersionCheck, SecondCheckReadsOnlyItsOwnAnswer) {
    TUpdate update;
    Publish("TintafallVersion=201\r\nTintafallURL=http://first.invalid/\r\n");
    ASSERT_TRUE(CheckAndWait(update, "Tintafall", Url()));
    EXPECT_EQ(update.DownloadURL, "http://first.invalid/");

    const std::string second = "TintafallVersion=202\r\n";
    Publish(second);
    ASSERT_TRUE(CheckAndWait(update, "Tintafall", Url()));
    EXPECT_EQ(update.LatestVersion, 202);
    EXPECT_EQ(update.DownloadURL, ""); // not the first answer's address
    EXPECT_EQ(update.ResponseText, second);

    // The address is well formed but the version is not, so neither may be taken: 202 and the
    // empty address of the second answer stay, while the response text is already the third.
    const std::string third = "TintafallVersion=oops\r\nTintafallURL=http://third.invalid/\r\n";
    Publish(third);
    EXPECT_FALSE(CheckAndWait(update, "Tintafall", Url()));
    EXPECT_EQ(update.LatestVersion, 202);
    EXPECT_EQ(update.DownloadURL, "");
    EXPECT_EQ(update.ResponseText, third);
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHostPass) {
    struct TCase {
        std::string Address;
        bool Web;
    };
    // The scheme matches in any letter case and needs two slashes and a host after it. Names under
    // .invalid are reserved and never resolve, so no row can reach a real site.
    const TCase cases[] = {
        {"http://dl.invalid/tintafall.zip", true},
        {"https://dl.invalid/", true},
        {"HTTPS://dl.invalid/", true},
        {"http://192.0.2.1:8080/get?v=201", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://dl.invalid/", false},
        {"mailto:someone@dl.invalid", false},
        {"http:/no-host", false},
        {"http://", false},
        {"dl.invalid/tintafall.zip", false},
        {"", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(IsWebAddress(c.Address), c.Web);
    }
}

// Records every address handed to the browser instead of opening it.
class TRecordingOpener {
  public:
    // SetUrlOpener hands back the opener it replaces, which is kept for the destructor. Opened is
    // declared before FPrevious and so is already built when the lambda that fills it is
    // installed. The lambda holds this, so the object must stay where it was made.
    TRecordingOpener()
        : FPrevious(SetUrlOpener([this](const std::string& url) { Opened.push_back(url); })) {}
    // Puts the former opener back before Opened is destroyed, so no later call lands in a dead
    // object.
    ~TRecordingOpener() { SetUrlOpener(FPrevious); }
    std::vector<std::string> Opened;

  private:
    TUrlOpener FPrevious;
};

TEST(Download, OnlyWebAddressesAreOpened) {
    const struct {
        const char* Address;
        bool Opens;
    } cases[] = {
        {"http://dl.invalid/tintafall.zip", true},  {"https://dl.invalid/t.zip", true},
        {"file:///etc/passwd", false},              {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        // A new recorder for each case, so the list starts empty and holds this case's calls
        // alone.
        TRecordingOpener opener;
        TUpdate update;
        update.DownloadURL = c.Address;
        EXPECT_EQ(OpenDownload(update), c.Opens);
        // Compares the whole list: an accepted address is passed on once and unchanged, and a
        // refused one never reaches the opener, whatever OpenDownload returns.
        EXPECT_EQ(opener.Opened, c.Opens ? std::vector<std::string>{c.Address}
                                         : std::vector<std::string>{});
    }
}

} // namespace
