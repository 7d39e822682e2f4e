#include "common/fakes.h"
#include "common/test_support.h"
#include "host/app/host_setup.h"
#include "host/cli/host_options.h"
#include "host/ledger/ledger.h"
#include "host/trace/trace_file.h"
#include "platform/language.h"
#include "platform/line_trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <sys/stat.h>

using bw::host::HostOptions;
using bw::host::parseHostOptions;

namespace {

HostOptions parse(QStringList args, const bw::host::Settings& saved = {}) {
    args.prepend(QStringLiteral("brackwater"));
    return parseHostOptions(args, saved);
}

// A settings file written as an operator would, connection string unquoted.
bw::host::Settings savedSettings() {
    const QString path = bw::test::tempDir() + QStringLiteral("/brackwater.conf");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[database]\nconnection=odbc:DSN=kq;UID=bw;PWD=secret\ntimeout=30\n"
            "[operator]\nuser=clerk\nlanguage=1028\nidle-lock=0\n[window]\nbell-section=true\n"
            "[com]\n1=/dev/ttyUSB0\n3=/dev/ttyUSB1\n99=/dev/nothing\n"
            "[tcp-port-map]\n1001=15001\n[clock]\nmax-change=3600\n[site]\nbackup-dir=/srv/bw\n"
            "backup-keep=30\n");
    f.close();
    QStringList problems;
    const bw::host::Settings s = bw::host::readSettings(path, &problems);
    EXPECT_EQ(problems.size(), 1) << problems.join('\n').toStdString(); // COM99
    EXPECT_EQ(bw::host::clockMaxChangeS(s), 3600);
    EXPECT_EQ(bw::host::idleLockMinutes(s), 0); // never
    // The last operator replaces the user line alone; every other line stays as written.
    EXPECT_TRUE(bw::host::keepLastOperator(QStringLiteral("王 \"5\""), path));
    EXPECT_EQ(bw::host::readSettings(path).user, QStringLiteral("王 \"5\""));
    EXPECT_EQ(bw::host::readSettings(path).db, s.db);
    return s;
}

TEST(HostSettings, CommandLineOverridesTheFileForOneRun) {
    const bw::host::Settings saved = savedSettings();
    struct Case {
        QStringList args;
        QString db, user;
        int lang;
        QString com1, com3;
        int tcp1001;
    } cases[] = {
        {{}, "odbc:DSN=kq;UID=bw;PWD=secret", "clerk", 1028, "/dev/ttyUSB0", "/dev/ttyUSB1", 15001},
        {{"--db", "sqlite:/tmp/x.db", "--user", "admin", "--lang", "2052"},
         "sqlite:/tmp/x.db",
         "admin",
         2052,
         "/dev/ttyUSB0",
         "/dev/ttyUSB1",
         15001},
        {{"--com", "3=/dev/pts/7", "--tcp-port-map", "1001=16001"},
         "odbc:DSN=kq;UID=bw;PWD=secret",
         "clerk",
         1028,
         "/dev/ttyUSB0",
         "/dev/pts/7",
         16001},
    };
    for (const Case& c : cases) {
        const HostOptions o = parse(c.args, saved);
        const std::string row = c.args.join(' ').toStdString();
        ASSERT_TRUE(o.error.isEmpty()) << row;
        EXPECT_EQ(o.db, c.db) << row;
        EXPECT_EQ(o.user, c.user) << row;
        EXPECT_EQ(o.lang, c.lang) << row;
        ASSERT_EQ(o.com.size(), 2) << row;
        EXPECT_EQ(o.com[0], qMakePair(1, c.com1)) << row;
        EXPECT_EQ(o.com[1], qMakePair(3, c.com3)) << row;
        ASSERT_EQ(o.tcpPortMap.size(), 1) << row;
        EXPECT_EQ(o.tcpPortMap[0].second, c.tcp1001) << row;
        EXPECT_TRUE(o.bellSection) << row;
    }
    const bw::host::Settings again = bw::host::settingsOf(parse({"--user", "x"}, saved));
    EXPECT_TRUE(again.dbTimeoutS == 30 && again.clockMaxChangeS == 3600); // kept when saved
    const QString copy = bw::test::tempDir() + QStringLiteral("/again.conf");
    ASSERT_TRUE(bw::host::writeSettings(again, copy));
    EXPECT_EQ(bw::host::readSettings(copy).idleLockMin, 0); // "never" is written, not left out
    EXPECT_EQ(bw::host::readSettings(copy).backupDir, "/srv/bw");
    EXPECT_EQ(bw::host::readSettings(copy).backupKeep, 30);
    EXPECT_TRUE(bw::host::describeSettings(again, copy).contains("/srv/bw, the newest 30 kept"));
    bw::host::Settings traced = saved;
    traced.traceLine = QStringLiteral("/tmp/a.trace");
    EXPECT_EQ(parse({}, traced).traceLine, QStringLiteral("/tmp/a.trace"));
    EXPECT_EQ(parse({"--trace-line", "/tmp/b.trace"}, traced).traceLine, "/tmp/b.trace");
}

// The monthly report's meal windows: a malformed or overlapping entry is a problem and the
// defaults stay; a good one is written back as read.
TEST(HostSettings, MealWindowsAreCheckedAndKept) {
    const struct {
        const char* file;
        int problems;
        const char* lunch; // in force
    } cases[] = {
        {"", 0, "10:00-15:00"},
        {"[report]\nlunch=10:30-14:00\n", 0, "10:30-14:00"},
        {"[report]\nlunch=14:00-10:00\n", 1, "10:00-15:00"},
        {"[report]\nlunch=10:00-25:00\n", 1, "10:00-15:00"},
        {"[report]\nlunch=10-15\n", 1, "10:00-15:00"},
        {"[report]\nlunch=09:00-15:00\n", 1, "10:00-15:00"}, // into breakfast
        {"[report]\nbreakfast=00:00-10:00\ndinner=15:00-24:00\n", 0, "10:00-15:00"},
    };
    const QString path = bw::test::tempDir() + QStringLiteral("/meals.conf");
    for (const auto& c : cases) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(c.file) >= 0);
        f.close();
        QStringList problems;
        const bw::host::Settings s = bw::host::readSettings(path, &problems);
        EXPECT_EQ(problems.size(), c.problems) << c.file << problems.join('\n').toStdString();
        EXPECT_EQ(bw::host::mealWindowText(bw::host::mealWindows(s)[1]), c.lunch) << c.file;
        const QString copy = path + QStringLiteral(".copy");
        ASSERT_TRUE(bw::host::writeSettings(s, copy));
        EXPECT_EQ(bw::host::readSettings(copy).meals, s.meals) << c.file;
    }
}

TEST(HostSettings, PasswordsAreNeverShown) {
    const char* cases[][2] = {
        {"postgresql://bw:secret@dbhost:5432/kq", "postgresql://bw:***@dbhost:5432/kq"},
        {"postgresql://bw@dbhost/kq", "postgresql://bw@dbhost/kq"},
        {"odbc:DSN=kq;UID=bw;PWD=secret", "odbc:DSN=kq;UID=bw;PWD=***"},
        {"odbc:PWD={se;cr}}et};DSN=kq", "odbc:PWD=***;DSN=kq"},
        {"Provider=SQLOLEDB.1;Password=secret;User ID=sa",
         "Provider=SQLOLEDB.1;Password=***;User ID=sa"},
        {"Provider=PostgreSQL;password = secret", "Provider=PostgreSQL;password = ***"},
        {"postgresql://bw:se@c/r@dbhost/kq", "postgresql://bw:***@dbhost/kq"},
        {"postgresql://bw:pa@ss@3t@dbhost/kq", "postgresql://bw:***@dbhost/kq"},
        {"postgresql://bw@dbhost/kq?sslmode=require&password=secret",
         "postgresql://bw@dbhost/kq?sslmode=require&password=***"},
        {"Password=\"SEC;RET6\";Host=h", "Password=***;Host=h"},
        {"Password='a;''b';X=1;PWD=\"c;\"\"d\"e", "Password=***;X=1;PWD=***"},
        {"odbc:DSN=kq;PWD={a;b}", "odbc:DSN=kq;PWD=***"},
        {"postgresql://bw@h/kq?sslpassword=s;x&a=b", "postgresql://bw@h/kq?sslpassword=***"},
        {"postgres://h/kq?password=s&sslpassword=t", "postgres://h/kq?password=***"},
        {"SSLPassword = k;Password=p", "SSLPassword = ***;Password=***"},
    };
    for (const auto& [connection, shown] : cases)
        EXPECT_EQ(bw::host::maskPassword(QString::fromUtf8(connection)), QString::fromUtf8(shown));
}

TEST(HostSettings, ConnectionReadsBackAsSavedAndSavingAgainChangesNothing) {
    const QString path = bw::test::tempDir() + QStringLiteral("/b.conf");
    bw::host::Settings s;
    for (const char* value : {"C:\\kq\\bw.db", "\\\\srv\\share\\", "Password=\"a\";UID=\"\"", " x ",
                              "postgresql://bw:p\"w@h/kq", "PWD=a,b;c=d#e%U0041%25", "@String(x)",
                              "@@y", "pw=密码é😀", ""}) {
        s.db = QString::fromUtf8(value);
        ASSERT_TRUE(bw::host::writeSettings(s, path)) << value;
        const qint64 size = QFileInfo(path).size();
        ASSERT_EQ(bw::host::readSettings(path).db, s.db) << value;
        ASSERT_TRUE(bw::host::writeSettings(bw::host::readSettings(path), path)) << value;
        EXPECT_EQ(QFileInfo(path).size(), size) << value;
    }
    s.db = QStringLiteral("a.db\n[operator]\nuser=x");
    EXPECT_FALSE(bw::host::writeSettings(s, path));
}

// Whether anyone but the owner may read, write or enter path.
bool shared(const QString& path) {
    return QFileInfo(path).permissions() & QFile::Permissions(0x0077);
}

TEST(HostSettings, FileIsTheOwnersAloneAndOnlyAWellFormedRegularFileIsRead) {
    const QString dir = bw::test::tempDir(), path = dir + QStringLiteral("/Brackwater/b.conf");
    ASSERT_TRUE(bw::host::writeSettings({}, path));
    QFile f(path); // an unclosed quote, and the file and its folder loosened
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("[database]\nconnection=\"x.db\n[a]\n"));
    f.close();
    ASSERT_TRUE(f.setPermissions(QFile::Permissions(0x7777)) &&
                QFile(dir + QStringLiteral("/Brackwater")).setPermissions(f.permissions()));
    QStringList problems;
    EXPECT_TRUE(bw::host::readSettings(path, &problems).db.isEmpty());
    EXPECT_EQ(problems,
              QStringList("database/connection is malformed (its quote is not closed); not used"));
    ASSERT_TRUE(bw::host::writeSettings({}, path));
    EXPECT_FALSE(shared(path) || shared(dir + QStringLiteral("/Brackwater")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600), 0);
    EXPECT_EQ(bw::host::readSettings(dir + "/fifo", &problems).db, QString()); // at once
    EXPECT_EQ(problems.size(), 2);
}

TEST(HostSettings, SiteFileServesUsersWithoutTheirOwnAndNeverMixes) {
    const QString home = bw::test::tempDir(), site = home + QStringLiteral("/site.conf");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), system = qgetenv("BW_SYSTEM_SETTINGS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    qputenv("BW_SYSTEM_SETTINGS", QFile::encodeName(site));
    EXPECT_EQ(bw::host::settingsFileInUse(), bw::host::settingsFilePath());
    bw::host::Settings s;
    s.user = QStringLiteral("night");
    s.lang = 1028;
    ASSERT_TRUE(bw::host::writeSettings(s, site));
    EXPECT_EQ(bw::host::readSettings().user, QStringLiteral("night"));
    ASSERT_TRUE(bw::host::writeSettings({}, bw::host::settingsFilePath()));
    EXPECT_EQ(bw::host::readSettings().lang, 0);
    qputenv("XDG_CONFIG_HOME", config);
    qputenv("BW_SYSTEM_SETTINGS", system);
}

TEST(HostOptions, DefaultsNameTheDemoOperatorAndCaption) {
    const HostOptions o = parse({});
    EXPECT_TRUE(o.error.isEmpty());
    EXPECT_TRUE(o.user.isEmpty()); // the sign-in offers the last operator or the account
    EXPECT_FALSE(o.userGiven);
    EXPECT_EQ(o.caption, QStringLiteral("就餐机管理"));
    EXPECT_EQ(o.lang, 0);
    EXPECT_TRUE(o.db.isEmpty());
    EXPECT_FALSE(o.sim);
}

TEST(HostOptions, LinesAndPortsAreTaken) {
    const HostOptions o =
        parse({"--com", "3=/dev/ttyUSB0", "--com", "16=/dev/pts/4", "--tcp-port-map", "1001=15001",
               "--lang", "1028", "--sim", "--user", "O'Brien"});
    ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
    ASSERT_EQ(o.com.size(), 2);
    EXPECT_EQ(o.com[0].first, 3);
    EXPECT_EQ(o.com[0].second, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(o.com[1].first, 16);
    ASSERT_EQ(o.tcpPortMap.size(), 1);
    EXPECT_EQ(o.tcpPortMap[0].first, 1001);
    EXPECT_EQ(o.tcpPortMap[0].second, 15001);
    EXPECT_EQ(o.lang, 1028);
    EXPECT_TRUE(o.sim);
    EXPECT_EQ(o.user, QStringLiteral("O'Brien"));
}

TEST(HostOptions, MistakesAreRefusedWithAReason) {
    for (const QStringList& args :
         {QStringList{"--lang", "1033"}, QStringList{"--com", "17=/dev/ttyS0"},
          QStringList{"--com", "ttyS0"}, QStringList{"--tcp-port-map", "1001=70000"},
          QStringList{"--no-such-option"}, QStringList{"extra"}}) {
        EXPECT_FALSE(parse(args).error.isEmpty()) << args.join(' ').toStdString();
    }
}

int countRows(const QString& file, const QString& table) {
    int n = -1;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("select count(*) from ") + table) && q.next())
                n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return n;
}

TEST(HostDatabase, NewSqliteFileOnlyWithDemo) {
    const QString file = bw::test::tempDir() + QStringLiteral("/new.db");
    HostOptions o;
    o.db = QStringLiteral("sqlite:") + file;
    EXPECT_TRUE(bw::host::prepareDatabase(o).contains(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    o.demo = true;
    ASSERT_EQ(bw::host::prepareDatabase(o), QString());
    bw::host::closeSharedConnection();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_GE(countRows(file, QStringLiteral("MachineInfo")), 3);
    EXPECT_GE(countRows(file, QStringLiteral("UserGrants")), 1);
    EXPECT_EQ(countRows(file, QStringLiteral("CtrlLog")), 0);
}

TEST(HostDatabase, ExistingEmptyDatabaseGetsDemoDataOnlyWhenAsked) {
    const QString file = bw::test::tempDir() + QStringLiteral("/empty.db");
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mk"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("create table Other (x int)"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("mk"));

    HostOptions o;
    o.db = QStringLiteral("sqlite:") + file;
    EXPECT_TRUE(bw::host::prepareDatabase(o).contains(QStringLiteral("no table MachineInfo")));
    bw::host::closeSharedConnection();
    EXPECT_EQ(countRows(file, QStringLiteral("MachineInfo")), -1); // not made

    o.demo = true;
    ASSERT_EQ(bw::host::prepareDatabase(o), QString());
    bw::host::closeSharedConnection();
    EXPECT_GE(countRows(file, QStringLiteral("MachineInfo")), 3);
}

TEST(HostDatabase, UnreachableDatabaseIsReportedNotFatal) {
    HostOptions o;
    o.db = QStringLiteral("sqlite:/nonexistent-dir/deeper/host.db");
    EXPECT_FALSE(bw::host::prepareDatabase(o).isEmpty());
    bw::host::closeSharedConnection();

    // The host program's box before any window: masked database, reason, settings file.
    o.db = QStringLiteral("postgresql://bw:s3cr3t@127.0.0.1:1/kq");
    const QString reason = bw::host::prepareDatabase(o);
    for (const int lang : {bw::LangSimplified, bw::LangTraditional}) {
        bw::setUiLanguage(lang);
        bw::test::RecordingMessageBox box;
        EXPECT_EQ(bw::host::reportDatabaseProblem(reason), 1);
        const QString text = box.boxes.value(0).text;
        EXPECT_EQ(text.section('\n', 0, 0),
                  QString::fromUtf8(lang == bw::LangSimplified ? "无法打开数据库："
                                                               : "無法開啟資料庫：") +
                      "postgresql://bw:***@127.0.0.1:1/kq");
        EXPECT_TRUE(text.contains(reason) && text.endsWith(bw::host::settingsFilePath()));
    }
    bw::setUiLanguage(0);
    bw::host::closeSharedConnection();
}

// An installed site: its settings name a database in a folder a group shares; the account's
// own database (the demo's) is offered once and moved whole.
TEST(HostDatabase, SiteDatabaseIsTheGroupsAndTakesTheAccountsOwnOnceWhenAsked) {
    const QString dir = bw::test::tempDir(), site = dir + "/site/brackwater.db";
    const QByteArray system = qgetenv("BW_SYSTEM_SETTINGS"), data = qgetenv("XDG_DATA_HOME");
    qputenv("BW_SYSTEM_SETTINGS", QFile::encodeName(dir + "/site.conf"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + "/data"));
    bw::host::Settings siteSettings;
    siteSettings.db = site;
    ASSERT_TRUE(QDir().mkpath(dir + "/site") &&
                ::chmod(QFile::encodeName(dir + "/site"), 02770) == 0);
    ASSERT_TRUE(bw::host::writeSettings(siteSettings, dir + "/site.conf"));
    HostOptions o = parse({"--demo"}, bw::host::readSettings());
    ASSERT_EQ(bw::host::prepareDatabase(o), QString()); // the demo: the account's own
    EXPECT_NE(bw::host::connectionString(), site);
    o = parse({}, bw::host::readSettings());
    ASSERT_EQ(bw::host::prepareDatabase(o), QString());
    EXPECT_EQ(bw::host::connectionString(), site);
    EXPECT_EQ(QFileInfo(site).permissions() & QFile::Permissions(0x0777),
              QFile::Permissions(0x0660));
    EXPECT_EQ(countRows(site, "Operators"), 2); // the account and the nightly service
    const QString own = bw::host::defaultDatabasePath();
    for (const int round : {0, 1}) { // asked once
        bw::test::RecordingMessageBox box;
        box.answers.push_back(bw::mb::Yes);
        bw::host::offerOwnDatabase(o);
        EXPECT_EQ(box.boxes.size(), 1 - round);
        for (const char* table : {"MachineInfo", "CardMapping", "CtrlLog"})
            EXPECT_EQ(countRows(site, table), countRows(own, table)) << table;
        EXPECT_EQ(countRows(site, "Operators"), countRows(own, "Operators") + 1); // the service
    }
    bw::host::closeSharedConnection();
    qputenv("BW_SYSTEM_SETTINGS", system);
    qputenv("XDG_DATA_HOME", data);
}

} // namespace

namespace {

TEST(LineTrace, FileHoldsAHeadAndOneTimedLinePerFrame) {
    EXPECT_EQ(parse({"--trace-line", "/tmp/t.log"}).traceLine, QStringLiteral("/tmp/t.log"));
    const QString path = bw::test::tempDir() + QStringLiteral("/line.trace");
    QFile looser(path); // left readable by all before
    ASSERT_TRUE(looser.open(QIODevice::WriteOnly) &&
                looser.setPermissions(QFile::Permissions(0x7666)));
    ASSERT_TRUE(bw::host::startLineTrace(path).isEmpty());
    EXPECT_FALSE(shared(path));
    bw::trace::record({"COM3", bw::trace::Frame::Direction::Out, "\x01\x02", QBitArray(2, true)});
    bw::trace::record({"10.0.0.9:1001", bw::trace::Frame::Direction::In, "\xAB", {}});
    bw::host::stopLineTrace();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("# Brackwater line trace from ")) << lines[0].toStdString();
    const QRegularExpression timed("^ +\\d+\\.\\d{3} (.*)$");
    EXPECT_EQ(timed.match(lines[1]).captured(1).toStdString(), "COM3 out 01* 02*");
    EXPECT_EQ(timed.match(lines[2]).captured(1).toStdString(), "10.0.0.9:1001 in  AB");
    EXPECT_FALSE(bw::host::startLineTrace("/nonexistent/dir/x.trace").isEmpty());
}

} // namespace
