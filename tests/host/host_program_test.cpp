#include "common/test_support.h"
#include "host/settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct HostRun {
    int code = -1;
    QString err;
    QString out;
};

QProcessEnvironment environment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    return env;
}

HostRun runHost(const QStringList& args, const QString& home) {
    QProcess p;
    p.setProcessEnvironment(environment(home));
    p.start(bw::test::program(QStringLiteral("brackwater")), args);
    HostRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
}

TEST(HostProgram, ScreenshotOfTheWindowOnTheEmbeddedDefaultWithTheSimulator) {
    const QString home = bw::test::tempDir();
    const QString png = home + QStringLiteral("/window.png");
    const HostRun r = runHost({"--sim", "--screenshot", png}, home);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("(COM1)"))) << r.err.toStdString();
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 600);
    EXPECT_GE(img.height(), 400);
    // The embedded default database was made in the user's data folder, which is the user's
    // alone (it holds card numbers), beside the demo terminals' state.
    const QString data = home + QStringLiteral("/.local/share/Brackwater");
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/brackwater.db")));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/demo-terminals.json")));
    EXPECT_EQ(QFile::permissions(data) & 0x7077,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(HostProgram, SavedSettingsSurviveARestartWithoutShowingThePassword) {
    const QString home = bw::test::tempDir();
    const QString file = home + QStringLiteral("/.config/Brackwater/brackwater.conf");
    ASSERT_EQ(runHost({"--db", "postgresql://bw:secret@dbhost/kq", "--com", "2=/dev/ttyUSB0",
                       "--bell-section", "--save-settings"},
                      home)
                  .code,
              0);
    const HostRun r = runHost({"--settings", "--lang", "1028"}, home);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    for (const QString& line :
         {QStringLiteral("settings file: ") + file, QStringLiteral("postgresql://bw:***@dbhost/kq"),
          QStringLiteral("COM2: /dev/ttyUSB0"), QStringLiteral("language: 1028"),
          QStringLiteral("bell section: shown")})
        EXPECT_TRUE(r.out.contains(line)) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("secret")));
}

// The collection window's picture after collecting the demo terminals, and brackwater-collect
// finding the same embedded default database.
TEST(HostProgram, CollectionScreenshotAndTheCollectorOnTheSameDatabase) {
    const QString home = bw::test::tempDir();
    const QString png = home + QStringLiteral("/collect.png");
    const HostRun r = runHost({"--sim", "--screenshot-collect", png}, home);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_GE(QImage(png).width(), 600);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    p.setProcessEnvironment(env);
    p.start(bw::test::program(QStringLiteral("brackwater-collect")), {"--terminal", "4"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1); // terminal 4 is no model-6429 terminal; the database was found
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("terminal 4: failed"));
}

TEST(HostProgram, TheExitToolEndsTheProgramWithZero) {
    const QString home = bw::test::tempDir(), settings = home + "/.config/Brackwater";
    EXPECT_EQ(runHost({"--press-tool", "exit"}, home).code, 0);
    // A FIFO in place of the settings file is not waited on.
    ASSERT_TRUE(QDir().mkpath(settings) &&
                ::mkfifo(QFile::encodeName(settings + "/brackwater.conf"), 0600) == 0);
    EXPECT_EQ(runHost({"--help"}, home).code, 0);
    EXPECT_EQ(runHost({"--save-settings"}, home).code, 1);
}

// Every program on a database that cannot be opened, given on the command line or only in the
// settings file: the reason is printed, the password never (the host program, waiting in its
// box, is stopped then).
TEST(HostProgram, NoProgramPrintsTheDatabasePassword) {
    for (const char* db :
         {"postgresql://bw:s3cr 3t@127.0.0.1:1/kq", "postgresql://bw:s3cr@3t@127.0.0.1:1/kq",
          "postgresql://bw@127.0.0.1:1/kq?password=s3cr3t", "odbc:DSN=none;PWD=s3cr3t",
          "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Password=s3cr3t",
          "Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;Password=s3cr3t"}) {
        const QString home = bw::test::tempDir();
        bw::host::Settings settings;
        settings.db = QString::fromUtf8(db);
        ASSERT_TRUE(
            bw::host::writeSettings(settings, home + "/.config/Brackwater/brackwater.conf"));
        for (QStringList args : {QStringList{"brackwater"},
                                 {"brackwater-collect", "--all"},
                                 {"brackwater-bell", "sync-clocks"},
                                 {"brackwater", "--db", db}}) {
            QProcess p;
            p.setProcessEnvironment(environment(home));
            p.setReadChannel(QProcess::StandardError);
            p.start(bw::test::program(args.takeFirst()), args);
            QByteArray out;
            while (!out.contains("database") && p.waitForReadyRead(20000))
                out += p.readAllStandardError();
            p.kill();
            p.waitForFinished();
            out += p.readAll();
            EXPECT_TRUE(out.contains("database") && !out.contains("s3cr")) << db << out.data();
        }
    }
}

TEST(HostProgram, BadCommandLineExitsTwoWithoutADisplay) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(bw::test::program(QStringLiteral("brackwater")), {"--lang", "7"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains("--lang"));
}

} // namespace
