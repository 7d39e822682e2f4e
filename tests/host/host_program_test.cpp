#include "bell/serial_port.h"
#include "common/fakes.h"
#include "common/postgres_schema.h"
#include "common/test_support.h"
#include "host/app/host_setup.h"
#include "host/collect/collect_texts.h"
#include "host/console/cards_window.h"
#include "host/console/console_texts.h"
#include "host/console/console_window.h"
#include "host/console/employees_window.h"
#include "host/console/help.h"
#include "host/console/meal_chart.h"
#include "host/console/operation_log.h"
#include "host/console/report_window.h"
#include "host/console/settings_dialog.h"
#include "host/console/sign_in.h"
#include "host/console/status_table.h"
#include "host/ledger/ledger.h"
#include "host/ledger/operators.h"
#include "host/link/link.h"
#include "host/settings/settings.h"
#include "host/site/site_layer.h"
#include "platform/clock_guard.h"
#include "platform/language.h"
#include "sim/process.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The console over the same site, once its terminals were read.
    const QString console = home + QStringLiteral("/console.png");
    ASSERT_EQ(runHost({"--sim", "--screenshot-status", console}, home).code, 0);
    EXPECT_GE(QImage(console).width(), 900);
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

// The installed program's first start without --demo or --sim: an empty register, no demo
// operators, and the console says how to begin where the status table would be.
TEST(HostProgram, AFirstStartWithoutTheDemoIsEmptyAndTheConsoleSaysHowToBegin) {
    const QString home = bw::test::tempDir();
    const HostRun r = runHost({"--screenshot-status", home + QStringLiteral("/empty.png")}, home);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    bw::host::registerDefaultComponents();
    bw::host::HostOptions o;
    o.db = home + QStringLiteral("/.local/share/Brackwater/brackwater.db");
    ASSERT_EQ(bw::host::prepareDatabase(o), QString());
    auto cn = bw::host::sharedConnection();
    for (const char* sql : {"SELECT COUNT(*) FROM MachineInfo", "SELECT COUNT(*) FROM CardMapping",
                            "SELECT COUNT(*) FROM Operators WHERE Name IN ('admin', 'guest')"})
        EXPECT_EQ(cn->queryBound(QString::fromLatin1(sql)).value(0).value(0).toInt(), 0) << sql;
    {
        bw::host::console::ConsoleWindow w({QStringLiteral("zhang"), {}, home + "/bw.conf"});
        w.show();
        const QDeadlineTimer deadline(30000);
        while (w.refreshes() == 0 && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(w.findChild<QWidget*>("EmptyRegister")->isVisible());
        EXPECT_FALSE(w.findChild<QTableView*>("SiteStatus")->isVisible());
        EXPECT_TRUE(w.findChild<QLabel*>("EmptyRegisterHint")->text().contains("scan"));
        EXPECT_EQ(w.summary(), QStringLiteral("尚未登记就餐机"));
    }
    bw::host::closeSharedConnection();
}

// Help -> manual: the operator's manual of each language is found beside a program run from
// its build folder, and a manual page's overstrike is shown as plain text.
TEST(Help, FindsTheManualOfEachLanguageAndShowsAManualPageWithoutOverstrike) {
    for (const int lang : {2052, 1028}) {
        const QString page = bw::host::console::manualPage(lang, bw::test::buildDir());
        EXPECT_TRUE(page.endsWith(lang == 1028 ? "zh_TW/index.html" : "zh_CN/index.html"))
            << page.toStdString();
        EXPECT_TRUE(QFileInfo(page).isFile()) << lang;
    }
    EXPECT_TRUE(bw::host::console::manualPage(2052, bw::test::tempDir()).isEmpty());
    bw::host::console::showManual(
        nullptr, bw::test::buildDir()); // the page of the operator's language, as HTML
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("Manual")) {
            EXPECT_TRUE(w->findChild<QTextBrowser*>()->toPlainText().contains("COM1 scan"));
            w->close();
        }
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"N\bNA\bAM\bME\bE", "NAME"}, // bold
        {"_\bf_\bi_\bl_\be", "file"}, // underline
        {"plain text", "plain text"},
        {"\bstart", "start"}, // nothing to strike over
        {"end\b", "end"},     // nothing struck
        {"a\b\bb", "b"},      // two backspaces
        {"__\b_", "__"},      // an underlined underscore
        {"中\b中文", "中文"}, // bold beyond ASCII
    };
    for (const auto& row : rows)
        EXPECT_EQ(bw::host::console::stripOverstrike(QString::fromUtf8(row.in)),
                  QString::fromUtf8(row.out))
            << row.in;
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

TEST(HostProgram, TheExitToolAndThenTheConsoleEndTheProgramWithZero) {
    const QString home = bw::test::tempDir(), settings = home + "/.config/Brackwater";
    EXPECT_EQ(runHost({"--demo", "--press-tool", "exit", "--press-tool", "quit"}, home).code, 0);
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
            // Neither the password nor its tail after an @ of its own ("***@3t@...").
            EXPECT_TRUE(out.contains("database") && !out.contains("s3cr") && !out.contains("3t@"))
                << db << out.data();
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

// The console in this process, on a demo database whose terminals cannot be reached.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = bw::test::tempDir();
        bw::host::registerDefaultComponents();
        bw::host::HostOptions o;
        o.db = home_ + QStringLiteral("/site.db");
        o.demo = true;
        ASSERT_EQ(bw::host::prepareDatabase(o), QString());
    }
    void TearDown() override { bw::host::closeSharedConnection(); }
    QString home_;
};

TEST_F(Console, OpensReadsTheSiteAndNamesWhatNeedsAHand) {
    const QString place = QStringLiteral("<h1>ALL TERMINALS OK</h1>");
    bw::host::sharedConnection()->Execute(
        QStringLiteral("UPDATE MachineInfo SET Team = '%1' WHERE MachAddr = 3").arg(place));
    bw::host::console::ConsoleWindow w({QStringLiteral("admin"), {}, home_ + "/bw.conf"});
    w.show();
    const QDeadlineTimer deadline(30000);
    while (w.refreshes() == 0 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(w.statusModel()->rowCount(), 3); // the demo's model-6429 terminals, all silent
    EXPECT_FALSE(w.statusModel()->all().first().answers);
    EXPECT_EQ(w.summary(), QStringLiteral("3 台需要处理"));
    EXPECT_TRUE(w.findChild<QLabel*>("OperatorName")->text().contains("admin"));
    EXPECT_FALSE(w.collectSelected()); // nothing selected
    w.selectTerminals({1, 3});
    EXPECT_EQ(w.selectedTerminals(), QList<int>({1, 3}));
    ASSERT_TRUE(w.lineTestSelected()); // their rows in the note, the place name as written
    while (w.busy() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const auto* note = w.findChild<QLabel*>("Note");
    EXPECT_TRUE(note->text().contains(place) && note->textFormat() == Qt::PlainText);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("线路测试完成：0 台应答，2 台无应答")));
    // The silent serial terminal's line is said: what it is, and what is likely wrong with it.
    EXPECT_TRUE(note->text().contains(QStringLiteral("\n线路：/dev/")))
        << note->text().toStdString();
    // A terminal that answers says why it is marked.
    bw::host::site::TerminalStatus drifted;
    drifted.answers = true;
    drifted.clockOffsetS = 300;
    drifted.namesInStep = false;
    EXPECT_EQ(bw::host::console::statusCell(drifted, bw::host::console::StatusTable::Reason),
              QStringLiteral("时钟偏差过大；名单与卡号对照不一致"));
    // The hint of an empty register goes by itself as soon as a terminal is added.
    auto cn = bw::host::sharedConnection();
    const QString saved = "SELECT * FROM MachineInfo WHERE MachAddr = 3";
    cn->Execute("CREATE TABLE Kept AS " + saved);
    cn->Execute("DELETE FROM MachineInfo");
    const auto hint = [&w] { return w.findChild<QWidget*>("EmptyRegister")->isVisible(); };
    ASSERT_TRUE(w.refresh());
    while (!hint() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(hint());
    cn->Execute("INSERT INTO MachineInfo SELECT * FROM Kept");
    const QDeadlineTimer added(15000);
    while (hint() && !added.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(hint());
}

// The month's meals from the console: the settings' windows, the terminals selected, the
// tables shown, a workbook written, a failure with the system's reason, and a PDF printed.
TEST_F(Console, MonthReportShowsExportsAndPrints) {
    QFile conf(home_ + "/bw.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly) && conf.write("[report]\nlunch=11:00-14:00\n") > 0);
    conf.close();
    auto cn = bw::host::sharedConnection();
    for (const char* at : {"1, 1, '2026-03-02 10:30:00'", "1, 2, '2026-03-02 11:00:00'",
                           "3, 3, '2026-03-02 11:00:00'"})
        cn->Execute(
            QStringLiteral("INSERT INTO MealRecord (MachAddr, RecordNo, RecordTime, CardNo, "
                           "EmpNo) VALUES (%1, '00010001', 'E001')")
                .arg(QString::fromUtf8(at)));
    bw::host::console::ConsoleWindow w({QStringLiteral("admin"), {}, home_ + "/bw.conf"});
    const QDeadlineTimer deadline(30000);
    while (w.refreshes() == 0 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    w.selectTerminals({1});
    auto* r = qobject_cast<bw::host::console::ReportWindow*>(w.openMonthReport());
    ASSERT_TRUE(r && r->showMonth(QDate(2026, 3, 20), true, true));
    // employees, the departments and the one department, cards without one, terminals by day
    EXPECT_EQ(r->tables()->count(), 5);
    auto* employees = qobject_cast<QTableWidget*>(r->tables()->widget(0));
    ASSERT_TRUE(employees && employees->rowCount() == 2); // E001 and the total
    EXPECT_EQ(employees->horizontalHeaderItem(5)->text(), QStringLiteral("午餐 11:00-14:00"));
    // 10:30 falls between breakfast and lunch; 11:00 is lunch; terminal 3 is not counted.
    const QStringList counts{"0", "1", "0", "1", "2"};
    for (int c = 4; c < 9; ++c)
        EXPECT_EQ(employees->item(0, c)->text(), counts[c - 4]) << c;
    EXPECT_TRUE(r->findChild<QLabel*>("MadeMonths")->text().contains(QStringLiteral("尚未")));
    EXPECT_TRUE(r->exportTo(home_ + "/m.xlsx"));
    QFile book(home_ + "/m.xlsx");
    EXPECT_TRUE(book.open(QIODevice::ReadOnly) && book.read(2) == "PK");
    EXPECT_FALSE(r->exportTo(home_ + "/no/m.xlsx"));
    EXPECT_TRUE(r->note().contains(QStringLiteral("无法写入"))) << r->note().toStdString();
    // Printed, every table's head repeats on each page: the site, the month, the headings.
    r->setSiteName(QStringLiteral("北区食堂"));
    EXPECT_EQ(r->html().count(QStringLiteral("align=\"left\">北区食堂 · 月报表 2026-03 · ")), 5);
    EXPECT_EQ(r->html().count(QStringLiteral("<thead>")), 5); // the five tables
    ASSERT_TRUE(r->printTo(home_ + "/m.pdf"));
    QFile pdf(home_ + "/m.pdf");
    EXPECT_TRUE(pdf.open(QIODevice::ReadOnly) && pdf.read(4) == "%PDF");
    r->close();
}

TEST_F(Console, SettingsDialogKeepsASettingAndShowsNoPassword) {
    const QString file = home_ + QStringLiteral("/bw.conf");
    bw::host::Settings s;
    s.db = QStringLiteral("postgresql://bw:secret@127.0.0.1:1/kq");
    ASSERT_TRUE(bw::host::writeSettings(s, file));
    bw::host::console::SettingsDialog d(file);
    auto* db = d.findChild<QLineEdit*>("Database");
    EXPECT_FALSE(db->text().contains("secret")) << db->text().toStdString();
    d.findChild<QLineEdit*>("Operator")->setText(QStringLiteral("li"));
    d.findChild<QCheckBox*>("ClockManual")->setChecked(true);
    d.findChild<QSpinBox*>("ClockMaxChange")->setValue(600);
    d.findChild<QLineEdit*>("SiteName")->setText(QStringLiteral("北区食堂"));
    ASSERT_TRUE(d.keep());
    EXPECT_TRUE(d.keptNote().endsWith(QStringLiteral("已生效"))) << d.keptNote().toStdString();
    const bw::host::Settings kept = bw::host::readSettings(file);
    EXPECT_TRUE(!kept.clockRequireSynchronised && kept.clockMaxChangeS == 600);
    EXPECT_EQ(bw::host::siteName(kept), QStringLiteral("北区食堂"));
    EXPECT_EQ(bw::host::site::clockMaxChangeS(), 600); // in force at once
    bw::trustUnsynchronisedClock(false);
    bw::host::site::setClockMaxChangeS(0);
    EXPECT_EQ(bw::host::readSettings(file).user, QStringLiteral("li"));
    EXPECT_EQ(bw::host::readSettings(file).db, s.db); // the masked field kept the password
    EXPECT_FALSE(bw::host::console::aboutText(s.db, file).contains("secret"));
    EXPECT_EQ(QFile::permissions(file) & 0x0077, 0);
    // A database that cannot be opened is not kept.
    db->setText(QStringLiteral("postgresql://bw:other@127.0.0.1:1/kq"));
    EXPECT_FALSE(d.keep());
    EXPECT_EQ(bw::host::readSettings(file).db, s.db);
    // What the program runs with shows beside the file: its database, its simulator, its COM
    // devices; the password masked there too.
    bw::bell::setDevicePath(2, QStringLiteral("/dev/pts/77"));
    d.showInForce({s.db, home_ + "/default.db", QStringLiteral("COM1 → /dev/pts/76")});
    const QString inForce = d.findChild<QLabel*>("InForce")->text();
    bw::bell::setDevicePath(2, QString());
    EXPECT_TRUE(inForce.contains("COM2 → /dev/pts/77") && inForce.contains("/dev/pts/76") &&
                !inForce.contains("secret"))
        << inForce.toStdString();
    // An operator who is no administrator sees the settings and changes none.
    d.setReadOnly(true);
    EXPECT_FALSE(db->isEnabled() || d.findChild<QCheckBox*>("ClockManual")->isEnabled());
    EXPECT_FALSE(d.keep());
}

// What a kept change of the settings puts in force at once, and what it names as waiting for
// the next start; a mapping the program made itself stays unless that entry changed.
TEST(SettingsInForce, KeptChangesApplyAtOnceOrAreNamed) {
    using bw::host::Settings;
    const auto with = [](const std::function<void(Settings&)>& change) {
        Settings s;
        change(s);
        return s;
    };
    const struct {
        const char* name;
        Settings after;
        int port1001, port1002;
        QString com2;
        QStringList waiting;
    } rows[] = {
        {"nothing", {}, 1001, 16000, "/dev/ttyS1", {}},
        {"ports",
         with([](Settings& s) {
             s.tcpPortMap = {{1001, 15001}};
         }),
         15001,
         16000,
         "/dev/ttyS1",
         {}},
        {"devices",
         with([](Settings& s) {
             s.com = {{2, "/dev/pts/9"}};
         }),
         1001,
         16000,
         "/dev/pts/9",
         {}},
        {"database and language",
         with([](Settings& s) { s.db = "sqlite:/x.db", s.lang = bw::LangTraditional; }),
         1001,
         16000,
         "/dev/ttyS1",
         {"数据库连接", "语言"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        bw::host::clearTcpPortMap();
        bw::bell::clearDevicePaths();
        bw::host::setTcpPortMap(1002, 16000); // the program's own, as its simulator's
        bw::host::console::applyKeptSettings({}, r.after);
        EXPECT_EQ(bw::host::mappedTcpPort(1001), r.port1001);
        EXPECT_EQ(bw::host::mappedTcpPort(1002), r.port1002);
        EXPECT_EQ(bw::bell::devicePath(2), r.com2);
        EXPECT_EQ(bw::host::console::waitingForRestart({}, r.after), r.waiting);
    }
    bw::host::clearTcpPortMap();
    bw::bell::clearDevicePaths();
}

namespace {
// The most a reading may grow the process; the address sanitizer's quarantine of freed memory
// makes it look larger there.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kGrowthBound = qint64(100) << 20;
#else
constexpr qint64 kGrowthBound = qint64(50) << 20;
#endif
qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    return f.open(QIODevice::ReadOnly)
               ? f.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE)
               : 0;
}
} // namespace

TEST_F(Console, LogViewerFiltersByUserNewestFirst) {
    auto cn = bw::host::sharedConnection();
    for (const char* row : {"'a', '2026-03-01 08:00:00', 'Terminal 1', 'collect'",
                            "'b', '2026-03-01 09:00:00', 'Terminal 2', 'collect'",
                            "'a', '2026-03-02 10:00:00', 'Terminal 1', '=HYPERLINK(1)'"})
        cn->Execute(QStringLiteral("INSERT INTO CtrlLog (UserA, TimeA, ObjectA, ActionA, ResultA) "
                                   "VALUES (%1, 'ok')")
                        .arg(QString::fromUtf8(row)));
    bw::host::console::LogViewer v;
    const auto settle = [&v] {
        while (v.reading())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    const auto read = [&](const bw::host::console::LogFilter& filter) {
        v.setFilter(filter);
        settle();
    };
    read({QDate(2026, 3, 1), QDate(2026, 3, 2), QStringLiteral("a"), QString()});
    ASSERT_EQ(v.shown().size(), 2);
    EXPECT_EQ(v.shown()[0].time, QStringLiteral("2026-03-02 10:00:00"));
    read({QDate(2026, 3, 1), QDate(2026, 3, 1), QString(), QStringLiteral("collect")});
    EXPECT_EQ(v.shown().size(), 2);
    const QString csv = home_ + QStringLiteral("/log.csv");
    ASSERT_EQ(bw::host::console::exportLog(bw::host::connectionString(),
                                           {QDate(2026, 3, 2), QDate(2026, 3, 2), {}, {}}, csv),
              1);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("'=HYPERLINK(1)"));

    // A million entries of the last 29 days, many in each second: the viewer reads a page of
    // them, counts them up to its limit, and pages on and back within bounded memory.
    const int n = 1000000;
    cn->Execute(
        QStringLiteral("INSERT INTO CtrlLog (UserA, TimeA, ObjectA, ActionA, ResultA) "
                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                       "WHERE i < %1) SELECT 'u' || (i % 3), datetime('%2', '+' || (i / "
                       "4) || ' seconds'), i, 'x', 'ok' FROM k")
            .arg(n)
            .arg(QDateTime::currentDateTime().addDays(-29).toString("yyyy-MM-dd HH:mm:ss")));
    const qint64 before = residentBytes();
    read({QDate::currentDate().addDays(-29), QDate::currentDate(), QString(), QString()});
    using bw::host::console::LogPageSize;
    ASSERT_EQ(v.shown().size(), LogPageSize);
    EXPECT_EQ(v.count(), bw::host::console::LogCountCap + 1);
    // Newest first; of one second, the one written last first.
    EXPECT_EQ(v.shown()[0].object, QString::number(n));
    EXPECT_EQ(v.shown()[1].object, QString::number(n - 1));
    EXPECT_FALSE(v.showNewer());
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(v.showOlder());
        settle();
        ASSERT_EQ(v.shown().size(), LogPageSize);
        EXPECT_EQ(v.shown().first().object, QString::number(n - page * LogPageSize));
        EXPECT_EQ(v.shown().last().object, QString::number(n - (page + 1) * LogPageSize + 1));
    }
    ASSERT_TRUE(v.showNewer());
    settle();
    EXPECT_EQ(v.pageNumber(), 2);
    EXPECT_EQ(v.shown().first().object, QString::number(n - 2 * LogPageSize));
    EXPECT_LT(residentBytes() - before, kGrowthBound);
    // One user's, through its own index: a third of them.
    read({QDate::currentDate().addDays(-29), QDate::currentDate(), QStringLiteral("u1"), {}});
    int newest = n;
    while (newest % 3 != 1)
        --newest;
    EXPECT_EQ(v.shown().first().object, QString::number(newest));
}

// The sign-in refuses a wrong password with one message and keeps the name of the operator it
// let in; switching to guest takes the admin's rights away; the idle lock asks again.
TEST_F(Console, SignInSwitchAndIdleLock) {
    namespace ops = bw::host::operators;
    using bw::host::console::SignInDialog;
    auto cn = bw::host::sharedConnection();
    ops::setPassword(*cn, "admin", "admin", "adm-pw");
    ops::setPassword(*cn, "admin", "guest", "guest-pw");
    bw::test::RecordingMessageBox boxes;
    const auto signIn = [](SignInDialog* d, const QString& name, const QString& password) {
        d->findChild<QLineEdit*>("Name")->setText(name);
        d->findChild<QLineEdit*>("Password")->setText(password);
        return d->attempt();
    };
    // The desktop account without a password yet is told at once that it signs in for the
    // first time, and only the new password's fields show.
    cn->executeBound("DELETE FROM Operators WHERE Name = ?", {ops::desktopAccount()});
    cn->executeBound("INSERT INTO Operators (Name, PasswordHash, Disabled) VALUES (?, NULL, 0)",
                     {ops::desktopAccount()});
    SignInDialog first(bw::host::connectionString(), ops::desktopAccount());
    EXPECT_TRUE(first.findChild<QLineEdit*>("NewPassword")->isVisibleTo(&first));
    EXPECT_FALSE(first.findChild<QLineEdit*>("Password")->isVisibleTo(&first));
    EXPECT_TRUE(first.findChild<QLabel*>("Note")->text().contains(QStringLiteral("首次登录")));
    SignInDialog d(bw::host::connectionString(), "admin");
    d.setSettingsFile(home_ + "/bw.conf");
    EXPECT_FALSE(signIn(&d, "admin", "wrong"));
    EXPECT_EQ(boxes.lastText(), QStringLiteral("操作员名称或密码不正确，或该操作员已停用"));
    ASSERT_TRUE(signIn(&d, "admin", "adm-pw"));
    EXPECT_EQ(bw::host::readSettings(home_ + "/bw.conf").user, QStringLiteral("admin"));

    bw::host::console::ConsoleWindow w({"admin", QStringLiteral("就餐机管理"), home_ + "/bw.conf"});
    w.show();
    const auto waitFor = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    const auto dialog = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<SignInDialog*>(top); d && d->isVisible())
                return d;
        return static_cast<SignInDialog*>(nullptr);
    };
    EXPECT_TRUE(w.findChild<QAction*>("Operators")->isEnabled());
    w.switchOperator();
    ASSERT_TRUE(dialog() && signIn(dialog(), "guest", "guest-pw"));
    EXPECT_EQ(w.user(), QStringLiteral("guest"));
    EXPECT_FALSE(w.findChild<QAction*>("Operators")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return w.refreshes() > 0 && !w.busy(); }));
    w.selectTerminals({3});
    ASSERT_TRUE(w.assignSelected(true)); // the admin could, the guest may not
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    EXPECT_TRUE(w.findChild<QLabel*>("Note")->text().contains(
        bw::host::collect::text(bw::host::collect::Text::Refused)));

    w.setIdleLockMs(50);
    ASSERT_TRUE(waitFor([&] { return w.locked() && dialog(); }));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialog()->findChild<QLineEdit*>("Name")->text(), QStringLiteral("guest"));
    w.setIdleLockMs(0);
    ASSERT_TRUE(signIn(dialog(), "guest", "guest-pw"));
    EXPECT_TRUE(w.isVisible() && !w.locked());
}

// Against the simulator: terminal 2 silent, every clock five minutes ahead; the actions on
// the selected terminals.
TEST_F(Console, ActionsOnTheSelectedTerminals) {
    bw::sim::SimProcess sim;
    ASSERT_TRUE(sim.start(bw::test::program("brackwater-sim"),
                          {"--addr", "1,3", "--tcp", "127.0.0.1:0", "--no-pacing", "--reset",
                           "--clock-offset", "300"}));
    bw::bell::setDevicePath(1, sim.ptyPath());
    bw::host::setTcpPortMap(1001, sim.tcpPort());
    bw::host::console::ConsoleWindow w({QStringLiteral("admin"), {}, home_ + "/bw.conf"});
    auto row = [&w](int terminal) {
        for (const auto& s : w.statusModel()->all())
            if (s.terminal == terminal)
                return s;
        return bw::host::site::TerminalStatus();
    };
    auto waitFor = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return w.refreshes() > 0; }));
    EXPECT_FALSE(row(2).answers);
    EXPECT_GE(row(3).clockOffsetS.value_or(0), 290);
    EXPECT_TRUE(row(3).needsHand());

    // With the computer's clock unsynchronised the operator is asked first: No leaves the
    // terminal's clock as it was, Yes sets it anyway.
    bw::test::RecordingMessageBox boxes;
    boxes.answers = {bw::mb::No, bw::mb::Yes};
    bw::setComputerClockQuery([] {
        return bw::ComputerClock{QDateTime::currentDateTime(), false};
    });
    w.selectTerminals({3});
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
        ASSERT_TRUE(w.runOnSelected(bw::host::site::Step::Clock));
        ASSERT_TRUE(waitFor([&] { return boxes.boxes.size() > round && !w.busy(); }));
        EXPECT_TRUE(boxes.lastText().contains(QStringLiteral("同步"))) << round;
    }
    EXPECT_TRUE(waitFor([&] { return std::abs(row(3).clockOffsetS.value_or(300)) <= 2; }));
    bw::test::useSynchronisedComputerClock();
    w.selectTerminals({1});
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    ASSERT_TRUE(w.runOnSelected(bw::host::site::Step::Names));
    EXPECT_TRUE(waitFor([&] { return row(1).namesInStep.value_or(false); }));
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    ASSERT_TRUE(w.lineTestSelected());
    EXPECT_TRUE(waitFor([&] { return !w.busy(); }));
    // The line test's own verdict (the names step had found terminal 1 answering already).
    EXPECT_TRUE(w.findChild<QLabel*>("Note")->text().startsWith(
        QStringLiteral("线路测试完成：1 台应答，0 台无应答")));

    // Through the door: the admin's steps are in the operation log in the operator's language.
    auto cn = bw::host::sharedConnection();
    const auto logged = [&](const QString& action) {
        return cn
            ->queryBound("SELECT COUNT(*) FROM CtrlLog WHERE UserA = 'admin' AND ActionA = ?",
                         {action})
            .value(0)
            .value(0)
            .toInt();
    };
    EXPECT_EQ(logged(QStringLiteral("校时")), 3); // refused twice, then set anyway
    EXPECT_EQ(logged(QStringLiteral("下载名单")), 1);

    // Cards imported in the window (written on the preview's confirmation) put terminal 1's
    // list out of step in the console; the window's download brings it back.
    auto* cards = static_cast<bw::host::console::CardsWindow*>(w.openCards());
    ASSERT_TRUE(cards);
    cards->setSearch("E002");
    EXPECT_EQ(cards->visibleRows(), 1);
    QFile csv(home_ + "/cards.csv");
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly) && csv.write("卡号,工号,姓名\n0077,0042,王五\n"));
    csv.close();
    QTimer::singleShot(0, [] {
        QApplication::activeModalWidget()->findChild<QPushButton*>("WriteCards")->click();
    });
    ASSERT_TRUE(cards->previewAndImport(csv.fileName()));
    EXPECT_EQ(cards->shown().size(), 3);
    EXPECT_TRUE(waitFor([&] { return !row(1).namesInStep.value_or(true); }));
    ASSERT_TRUE(waitFor([&] { return !w.busy(); }));
    cards->findChild<QPushButton*>("CardsDownload")->click();
    EXPECT_TRUE(waitFor([&] { return row(1).namesInStep.value_or(false); }));
    EXPECT_EQ(logged(QStringLiteral("卡号对照")), 1);
    cards->close();

    // HR's list in the 员工 window: the lists follow the register, terminal 1's out of step at
    // once; a lost card leaves the employee without one.
    auto* staff = static_cast<bw::host::console::EmployeesWindow*>(w.openEmployees());
    ASSERT_TRUE(staff);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly) &&
                csv.write("工号,姓名,部门,卡号\nE9,赵六,厨房,99\n"));
    csv.close();
    QTimer::singleShot(0, [] {
        QApplication::activeModalWidget()->findChild<QPushButton*>("WriteEmployees")->click();
    });
    ASSERT_TRUE(staff->previewAndImport(csv.fileName()));
    EXPECT_EQ(staff->shown().value(0).cards, QStringList{"00000099"});
    EXPECT_TRUE(waitFor([&] { return !row(1).namesInStep.value_or(true); }));
    staff->select("E9");
    boxes.answers = {bw::mb::Yes};
    staff->cardLost();
    EXPECT_TRUE(staff->shown().value(0).cards.isEmpty());
    EXPECT_EQ(logged(QStringLiteral("员工登记")), 2);
    staff->close();

    ASSERT_TRUE(w.collectSelected()); // the collection window, terminal 1 chosen
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "DataCollection" && top->isVisible()) {
            EXPECT_EQ(top->findChild<QListWidget*>("Terminals")->selectedItems().size(), 1);
            top->close();
        }
}

} // namespace

// The console's steps pass the door: guest may not download name lists and is refused without
// a word sent; a silent terminal's clock step and reason are in the operator's language.
TEST_F(Console, RefusesWithoutTheRightAndSpeaksTheOperatorsLanguage) {
    for (int lang : {2052, 1028}) {
        SCOPED_TRACE(lang);
        bw::setUiLanguage(lang);
        bw::host::console::ConsoleWindow w(
            {QStringLiteral("guest"), QStringLiteral("就餐机管理"), home_ + "/bw.conf"});
        const auto idle = [&w] { // the action and the reading of its rows that follows
            const QDeadlineTimer deadline(30000);
            for (int settled = 0; settled < 5 && !deadline.hasExpired();) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                settled = w.busy() || w.refreshes() == 0 ? 0 : settled + 1;
            }
            return !w.busy();
        };
        ASSERT_TRUE(idle());
        EXPECT_FALSE(w.findChild<QAction*>("Cards")->isEnabled());
        EXPECT_EQ(w.openCards(), nullptr);
        const auto note = [&w] { return w.findChild<QLabel*>("Note")->text(); };
        // Terminal 3 is on TCP/IP, where nothing listens: silent. Its address and the system's
        // reason are data; every other word is the operator's.
        const bw::host::site::TerminalStatus silent = w.statusModel()->all().value(2);
        ASSERT_EQ(silent.terminal, 3);
        const auto noLetters = [&silent](QString text) {
            text.remove(silent.fault.where).remove(silent.fault.cause);
            return std::none_of(text.cbegin(), text.cend(),
                                [](QChar c) { return c.isLetter() && c.unicode() < 128; });
        };
        EXPECT_TRUE(noLetters(
            bw::host::console::statusCell(silent, bw::host::console::StatusTable::Reason)));
        w.selectTerminals({3});
        // The action guest may not take is greyed, and taken all the same it is a refusal.
        EXPECT_FALSE(w.findChild<QAction*>("DownloadNames")->isEnabled() ||
                     w.findChild<QPushButton*>("ButtonDownloadNames")->isEnabled());
        ASSERT_TRUE(w.runOnSelected(bw::host::site::Step::Names));
        ASSERT_TRUE(idle());
        EXPECT_TRUE(
            note().contains(bw::host::collect::text(bw::host::collect::Text::Refused, lang)))
            << note().toStdString();
        EXPECT_FALSE(note().contains(lang == 2052 ? u"失败"_qs : u"失敗"_qs))
            << note().toStdString();
        ASSERT_TRUE(w.runOnSelected(bw::host::site::Step::Clock));
        ASSERT_TRUE(idle());
        EXPECT_TRUE(noLetters(note())) << note().toStdString();
        ASSERT_TRUE(w.assignSelected(true)); // a change of the register, which guest may not make
        ASSERT_TRUE(idle());
        EXPECT_TRUE(
            note().contains(bw::host::collect::text(bw::host::collect::Text::Refused, lang)))
            << note().toStdString();
    }
    bw::setUiLanguage(0);
    auto cn = bw::host::sharedConnection();
    EXPECT_EQ(
        cn->queryBound("SELECT COUNT(*) FROM CtrlLog WHERE UserA = 'guest'").value(0).value(0),
        2); // the two clock steps; the refused downloads sent nothing
    // An operator who may not test the line: the test is greyed and refused, the rows stay.
    bw::host::operators::addOperator(*cn, "admin", "cook", {"collect"}, "cook-pw", "就餐机管理");
    bw::host::console::ConsoleWindow cook({"cook", "就餐机管理", home_ + "/bw.conf"});
    EXPECT_FALSE(cook.findChild<QAction*>("LineTest")->isEnabled());
    EXPECT_FALSE(cook.lineTestSelected());
    EXPECT_EQ(cook.findChild<QLabel*>("Note")->text(),
              QStringLiteral("没有“线路测试”的权限，未执行"));
    EXPECT_EQ(cn->queryBound("SELECT COUNT(*) FROM TerminalStation").value(0).value(0), 0);
}

// A reading while the database is gone: the console goes on handling events, says what it
// could not read and keeps the last figures, marked old, within bounded memory.
TEST_F(Console, AReadingThatCannotReadShowsWhyAndKeepsTheLastFigures) {
    using namespace bw::host::console;
    const QString pg = qEnvironmentVariable("BW_PG_CONN");
    struct Row {
        const char* name;
        QString db;
        std::function<void(bw::store::SqlConnection&, const QString& db)> breakIt;
        bool statusFails, logFails;
    };
    const auto drop = [](bw::store::SqlConnection& cn, const QString&) {
        cn.Execute(QStringLiteral("DROP TABLE MealRecord"));
    };
    QList<Row> rows{{"file deleted", home_ + "/gone.db",
                     [](bw::store::SqlConnection&, const QString& db) {
                         for (const char* end : {"", "-wal", "-shm"})
                             QFile::remove(db + QLatin1String(end));
                     },
                     true, true},
                    {"meal table removed", home_ + "/nomeals.db", drop, false, false},
                    {"server stopped", home_ + "/stopped.db",
                     [](bw::store::SqlConnection&, const QString&) {
                         bw::host::setConnectionString("postgresql://postgres@127.0.0.1:1/bwtest");
                     },
                     true, true}};
    if (pg.startsWith(QStringLiteral("postgres")))
        rows << Row{"server tables renamed", pg,
                    [](bw::store::SqlConnection& cn, const QString&) {
                        for (const char* t : {"MachineInfo", "MealRecord", "CtrlLog"})
                            cn.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %1_gone").arg(t));
                    },
                    true, true};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<bw::test::PostgresSchema> server;
        if (row.db == pg)
            server = std::make_unique<bw::test::PostgresSchema>("bw_console");
        bw::host::HostOptions o;
        o.db = server ? server->connectionString() : row.db;
        o.demo = true;
        ASSERT_EQ(bw::host::prepareDatabase(o), QString());
        auto cn = bw::store::SqlConnection::open(bw::host::connectionString());
        cn->Execute("INSERT INTO MealRecord (MachAddr, RecordNo, CardNo, RecordTime, Flag) VALUES "
                    "(1, 1, '00000001', '" +
                    QDateTime::currentDateTime().toString("yyyy-MM-dd 00:00:01") + "', 0)");
        ConsoleWindow w({QStringLiteral("admin"), {}, home_ + "/bw.conf", 3600});
        auto* chart = dynamic_cast<MealChart*>(w.findChild<QWidget*>("Meals"));
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(5);
        const auto settle = [&](const std::function<bool()>& done) {
            const QDeadlineTimer deadline(30000);
            while (!done() && !deadline.hasExpired())
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        };
        ASSERT_TRUE(settle([&] { return w.refreshes() == 1 && !w.busy(); }));
        auto* log = dynamic_cast<LogViewer*>(w.openLog());
        ASSERT_TRUE(settle([&] { return !log->reading(); }));
        ASSERT_EQ(chart->days().lastDay(), 1);
        const qint64 before = residentBytes();
        const int shown = int(log->shown().size());
        row.breakIt(*cn, row.db);
        cn.reset();
        ticks = 0;
        ASSERT_TRUE(w.refresh());
        log->showEntries({QDate::currentDate().addDays(-30), QDate::currentDate(), {}, {}});
        // A reading that fails fast may end before the first tick: the timer must still fire
        // while the window waits, which a frozen event loop never lets it do.
        ASSERT_TRUE(settle(
            [&] { return w.refreshes() == 2 && !w.busy() && !log->reading() && ticks > 2; }));
        EXPECT_LT(residentBytes() - before, kGrowthBound);
        EXPECT_EQ(w.statusModel()->rowCount(), 3);
        EXPECT_EQ(w.statusModel()->old(), row.statusFails);
        EXPECT_EQ(w.findChild<QLabel*>("Note")->text().startsWith("无法读取状态："),
                  row.statusFails);
        EXPECT_EQ(w.findChild<QLabel*>("Summary")->text().contains("截至"), row.statusFails);
        EXPECT_TRUE(w.findChild<QLabel*>("MealsToday")->text().startsWith("无法读取就餐记录："));
        EXPECT_TRUE(chart->old());
        EXPECT_EQ(chart->days().lastDay(), 1);
        EXPECT_EQ(log->old(), row.logFails);
        EXPECT_EQ(log->findChild<QLabel*>("LogStatus")->text().startsWith("无法读取操作日志："),
                  row.logFails);
        EXPECT_EQ(log->shown().size(), shown);
        bw::host::closeSharedConnection();
    }
}

// Our own Traditional texts use Taiwan usage; the operation log's keys of a collection stay as
// entries were written.
TEST(ConsoleTexts, TraditionalTextsUseTaiwanWords) {
    namespace c = bw::host::collect;
    const QSet<QString> keys{c::text(c::Text::ActionCollect, 1028),
                             c::text(c::Text::ActionCollectClear, 1028)};
    const std::function<QString(int)> tables[] = {
        [](int id) { return bw::host::console::text(bw::host::console::Text(id), 1028); },
        [](int id) { return c::text(c::Text(id), 1028); },
    };
    for (const auto& table : tables)
        for (int id = 0; id < 400; ++id) {
            const QString t = table(id);
            for (const char* word :
                 {"數據", "保存", "串口", "端口", "用戶", "刷新", "文本", "圖標"})
                EXPECT_TRUE(keys.contains(t) || !t.contains(QString::fromUtf8(word)))
                    << t.toStdString();
        }
}

// Counts that cover other days than the chart's are refused, and nothing runs over their
// dates: the chart keeps what it had.
TEST(MealChart, RefusesCountsOfOtherDaysWithoutLoopingOverThem) {
    using bw::host::console::MealDays;
    const QDate today = QDate::currentDate();
    bw::host::console::MealChart chart;
    const QDateTime now = QDateTime::currentDateTime();
    for (const MealDays& wrong : {MealDays{}, MealDays{today, today.addDays(-13), {}},
                                  MealDays{QDate(), today, {{1, QVector<int>(14)}}},
                                  MealDays{today.addDays(-13), today, {{1, QVector<int>(15)}}}})
        EXPECT_FALSE(chart.showDays(wrong, now));
    chart.showUnread(QStringLiteral("-"));
    EXPECT_FALSE(chart.old()); // nothing was read yet
    EXPECT_TRUE(chart.showDays({today.addDays(-13), today, {{1, QVector<int>(14, 2)}}}, now));
    chart.showUnread(QStringLiteral("-"));
    EXPECT_TRUE(chart.old());
    EXPECT_EQ(chart.days().lastDay(), 2);
}

// A terminal is told once when it comes to need a hand, at the first reading too; one that a
// reading did not read keeps what it had. Each row: the terminals that needed a hand before,
// the reading (terminal, needs a hand, fault), what is told and what needs a hand after.
TEST(ConsoleHands, NewlyNeedingAHandIsToldOnce) {
    using bw::host::site::Failure;
    struct Read {
        int terminal;
        bool hand;
        Failure fault = Failure::None;
    };
    const struct {
        QSet<int> before;
        QList<Read> reading;
        QList<int> told;
        QSet<int> after;
    } rows[] = {
        {{}, {{1, true}, {2, false}}, {1}, {1}},
        {{1}, {{1, true}}, {}, {1}},
        {{1}, {{1, false}}, {}, {}},
        {{2}, {{1, true}, {2, true}, {3, true}}, {1, 3}, {1, 2, 3}},
        {{1}, {{1, true, Failure::Cancelled}, {2, true, Failure::NotAllowed}}, {}, {1}},
        {{}, {{9, true, Failure::NotInRegister}, {4, true, Failure::LineBusy}}, {4}, {4}},
    };
    for (const auto& row : rows) {
        QList<bw::host::site::TerminalStatus> reading(row.reading.size());
        for (qsizetype i = 0; i < reading.size(); ++i) {
            const Read& r = row.reading[i];
            reading[i].terminal = r.terminal, reading[i].answers = !r.hand;
            reading[i].clockOffsetS = 0, reading[i].namesInStep = true;
            reading[i].fault.kind = r.fault;
        }
        QSet<int> needing = row.before;
        EXPECT_EQ(bw::host::console::newlyNeedingHand(needing, reading), row.told);
        EXPECT_EQ(needing, row.after);
    }
}
