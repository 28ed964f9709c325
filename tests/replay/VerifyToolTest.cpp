// tintafall-bot --verify: one line a file, and an exit code that says whether all held.
#include "ReplayTestSupport.h"

#include "FileBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace replay;

namespace {

struct TRun {
    int ExitCode = -1;
    QString Output;
};

TRun RunVerify(const QStringList& files) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"--verify"};
    arguments << files;
    process.start(QDir(QCoreApplication::applicationDirPath()).filePath("tintafall-bot"),
                  arguments);
    TRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.ExitCode = process.exitCode();
    run.Output = QString::fromUtf8(process.readAll());
    return run;
}

TEST(VerifyTool, SaysOkOnlyWhenEveryFileHolds) {
    QTemporaryDir folder;
    const TPlayedGame first = PlayRecordedGame(3, folder.path());
    const TPlayedGame second = PlayRecordedGame(4, folder.path());
    const std::string bytes = ReadAll(second.Path);
    std::string error;
    const auto parsed = Parse(bytes, &error);
    ASSERT_TRUE(parsed) << error;
    // The tenth drop's check byte changed.
    std::string altered;
    for (const TEvent& event : parsed->Events) {
        if (event.Type == rtDrop && event.DropsBefore == 9) {
            const std::size_t last = event.Offset + 2 + (bytes[event.Offset + 1] - 1);
            altered = WithByte(bytes, last, static_cast<uint8_t>(bytes[last] ^ 0x33));
        }
    }
    ASSERT_FALSE(altered.empty());
    const QString alteredPath = folder.filePath("altered.tfreplay");
    const QString noisePath = folder.filePath("noise.tfreplay");
    ASSERT_TRUE(WriteAll(alteredPath, altered));
    ASSERT_TRUE(WriteAll(noisePath, "not a recording at all"));

    struct TCase {
        QStringList Files;
        int ExitCode;
        QStringList Said;
    };
    const TCase cases[] = {
        {{first.Path, second.Path}, 0, {": ok, " + QString::number(first.DropCount) + " drops"}},
        {{alteredPath}, 1, {"altered.tfreplay: MISMATCH at drop 10"}},
        {{noisePath}, 1, {"noise.tfreplay: unreadable", "byte 0"}},
        {{folder.filePath("missing.tfreplay")}, 1, {"missing.tfreplay: unreadable"}},
        {{first.Path, alteredPath, second.Path}, 1, {"MISMATCH", ": ok"}},
        {{}, 2, {"--verify needs"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Files.join(' ').toStdString());
        const TRun run = RunVerify(c.Files);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output.toStdString();
        for (const QString& said : c.Said) {
            EXPECT_TRUE(run.Output.contains(said)) << run.Output.toStdString();
        }
        if (!c.Files.isEmpty()) {
            EXPECT_EQ(run.Output.count('\n'), c.Files.size()) << run.Output.toStdString();
        }
    }
}

} // namespace
