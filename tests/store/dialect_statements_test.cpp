#include "host/ledger/ledger.h"
#include "qt_print.h"
#include "store/connection_string.h"
#include "store/ctrl_log.h"
#include "store/dialect.h"
#include "store/sql_connection.h"
#include "store/statements.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>

using namespace bw::store;

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

TEST(Dialect, JetProviderInAnyCaseIsAccess) {
    EXPECT_EQ(recognise("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\kq.mdb"),
              Dialect::Access);
    EXPECT_EQ(recognise("provider=microsoft.jet.oledb.4.0;data source=c:\\kq.mdb"),
              Dialect::Access);
    EXPECT_EQ(recognise("Data Source=x;PROVIDER=MICROSOFT.JET.OLEDB.4.0;"), Dialect::Access);
}

TEST(Dialect, SqlOleDbOneIsSqlServer) {
    EXPECT_EQ(recognise("Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=kq"),
              Dialect::SqlServer);
    EXPECT_EQ(recognise("Persist Security Info=False;provider=sqloledb.1;User ID=sa"),
              Dialect::SqlServer);
}

TEST(Dialect, OtherProvidersAreOther) {
    EXPECT_EQ(recognise("Provider=SQLOLEDB;Data Source=srv"), Dialect::Other);
    EXPECT_EQ(recognise("Provider=SQLOLEDB.2;Data Source=srv"), Dialect::Other);
    EXPECT_EQ(recognise("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=x"), Dialect::Other);
    EXPECT_EQ(recognise("sqlite:/tmp/host.db"), Dialect::Other);
    EXPECT_EQ(recognise("postgresql://u@127.0.0.1:5432/db"), Dialect::Other);
    EXPECT_EQ(recognise(""), Dialect::Other);
}

TEST(Dialect, BothProvidersMeanAccess) {
    EXPECT_EQ(recognise("Provider=SQLOLEDB.1;Provider=Microsoft.Jet.OLEDB.4.0;"), Dialect::Access);
    EXPECT_EQ(recognise("Provider=Microsoft.Jet.OLEDB.4.0;Provider=SQLOLEDB.1;"), Dialect::Access);
}

TEST(Dialect, ProviderAtTheEndWithoutSemicolonIsOther) {
    EXPECT_EQ(recognise("Data Source=c:\\kq.mdb;Provider=Microsoft.Jet.OLEDB.4.0"), Dialect::Other);
    EXPECT_EQ(recognise("Data Source=srv;Provider=SQLOLEDB.1"), Dialect::Other);
}

TEST(Dialect, DateDelimiters) {
    EXPECT_EQ(dateDelimiter(Dialect::Access), "#");
    EXPECT_EQ(dateDelimiter(Dialect::SqlServer), "'");
    EXPECT_EQ(dateDelimiter(Dialect::Other), "");
    // The log writer puts the "other" dialect's time between single quotes.
    EXPECT_EQ(logTimeDelimiter(Dialect::Access), "#");
    EXPECT_EQ(logTimeDelimiter(Dialect::SqlServer), "'");
    EXPECT_EQ(logTimeDelimiter(Dialect::Other), "'");
}

TEST(Statements, ExactTexts) {
    EXPECT_EQ(terminalByAddress("5"),
              "Select * From MachineInfo where machaddr='5' Order By MachAddr");
    EXPECT_EQ(terminalByAddress("12.5"),
              "Select * From MachineInfo where machaddr='12.5' Order By MachAddr");
    EXPECT_EQ(terminalsOfModel(),
              "Select * From MachineInfo Where MachVer='6429' Order By MachAddr");
    EXPECT_EQ(groupsOfModel(), "Select distinct Ver From MachineInfo Where MachVer='6429'");
    EXPECT_EQ(deleteTerminal("7"), "Delete From MachineInfo Where MachAddr='7'");
    EXPECT_EQ(
        backupCardMappings("7"),
        "INSERT INTO CardMappingTmp SELECT CardMapping.* FROM CardMapping where MachAddr='7'");
    EXPECT_EQ(deleteCardMappings("7"), "Delete from CardMapping where MachAddr='7'");
}

TEST(Statements, LogWriterFormExact) {
    EXPECT_EQ(logWriterForm("admin", "#", "2024-03-05 08:09:10", s("增加机器"),
                            s("机器:7增加成功！"), s("成功")),
              s(" insert into CtrlLog (UserA,TimeA,ObjectA,ActionA,ResultA ) values "
                "('admin',#2024-03-05 08:09:10#,'增加机器','机器:7增加成功！','成功')"));
    EXPECT_EQ(logWriterForm("u", "", "T", "o", "c", "r"),
              " insert into CtrlLog (UserA,TimeA,ObjectA,ActionA,ResultA ) values "
              "('u',T,'o','c','r')");
}

TEST(Statements, LogInitialisationFormExact) {
    EXPECT_EQ(logInitialisationForm("admin", s("考勤机初始化"), s("考勤机5"), s("成功"),
                                    "'2024-03-05 08:09:10'"),
              s("Insert Into CtrlLog(UserA,ActionA,ObjectA,ResultA,TimeA) Values('admin',"
                "'考勤机初始化','考勤机5','成功','2024-03-05 08:09:10')"));
    EXPECT_EQ(logInitialisationForm("u", "c", "o", "r", "#2024-01-01 00:00:00#"),
              "Insert Into CtrlLog(UserA,ActionA,ObjectA,ResultA,TimeA) Values('u','c','o','r',"
              "#2024-01-01 00:00:00#)");
}

TEST(Statements, QuotesInValuesAreDoubled) {
    EXPECT_EQ(quoted("O'Brien"), "O''Brien");
    EXPECT_EQ(quoted("''"), "''''");
    EXPECT_EQ(quoted(""), "");
    EXPECT_EQ(terminalByAddress("5' OR '1'='1"),
              "Select * From MachineInfo where machaddr='5'' OR ''1''=''1' Order By MachAddr");
    EXPECT_EQ(deleteTerminal("x'y"), "Delete From MachineInfo Where MachAddr='x''y'");
    EXPECT_EQ(
        backupCardMappings("x'y"),
        "INSERT INTO CardMappingTmp SELECT CardMapping.* FROM CardMapping where MachAddr='x''y'");
    EXPECT_EQ(deleteCardMappings("x'y"), "Delete from CardMapping where MachAddr='x''y'");
    EXPECT_EQ(logWriterForm("a'b", "'", "T", "c'd", "e'f", "g'h"),
              " insert into CtrlLog (UserA,TimeA,ObjectA,ActionA,ResultA ) values "
              "('a''b','T','c''d','e''f','g''h')");
    EXPECT_EQ(logInitialisationForm("a'b", "c'd", "e'f", "g'h", "'T'"),
              "Insert Into CtrlLog(UserA,ActionA,ObjectA,ResultA,TimeA) Values('a''b','c''d',"
              "'e''f','g''h','T')");
}

TEST(CtrlLogStatement, TimeDelimitedPerDialect) {
    const QDateTime t(QDate(2024, 3, 5), QTime(8, 9, 10));
    const QString tail = ",'o','c','r')";
    const QString head = " insert into CtrlLog (UserA,TimeA,ObjectA,ActionA,ResultA ) values ('u',";
    EXPECT_EQ(
        ctrlLogStatement("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x", "u", t, "o", "c", "r"),
        head + "#2024-03-05 08:09:10#" + tail);
    EXPECT_EQ(ctrlLogStatement("Provider=SQLOLEDB.1;Data Source=x", "u", t, "o", "c", "r"),
              head + "'2024-03-05 08:09:10'" + tail);
    EXPECT_EQ(ctrlLogStatement("sqlite:/tmp/x.db", "u", t, "o", "c", "r"),
              head + "'2024-03-05 08:09:10'" + tail);
    EXPECT_EQ(ctrlLogStatement("", "u", t, "o", "c", "r"), head + "'2024-03-05 08:09:10'" + tail);
    // Afternoon hours in 24-hour form, whatever the locale.
    EXPECT_EQ(logTimeText(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 58))),
              "2023-12-31 23:59:58");
}

TEST(DateExchange, LiteralPerConnection) {
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 0, 1));
    EXPECT_EQ(bw::host::dateLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x", t),
              "#2024-03-05 14:00:01#");
    EXPECT_EQ(bw::host::dateLiteral("sqlite:/tmp/x.db", t), "'2024-03-05 14:00:01'");
    EXPECT_EQ(bw::host::dateLiteral("postgresql://u@127.0.0.1/db", t), "'2024-03-05 14:00:01'");
    EXPECT_EQ(bw::host::dateLiteral("odbc:DSN=kq", t), "'2024-03-05 14:00:01'");
}

TEST(ConnectionString, Forms) {
    auto a = parseConnectionString("sqlite:/var/lib/bw/host.db");
    EXPECT_EQ(a.kind, BackendSettings::Kind::Sqlite);
    EXPECT_EQ(a.databaseName, "/var/lib/bw/host.db");
    EXPECT_EQ(parseConnectionString("sqlite:///var/x.db").databaseName, "/var/x.db");
    EXPECT_EQ(parseConnectionString("/home/u/kq.sqlite").kind, BackendSettings::Kind::Sqlite);
    EXPECT_EQ(parseConnectionString("Provider=SQLite;Data Source=/x/y.db").databaseName, "/x/y.db");
    EXPECT_EQ(parseConnectionString("Provider=SQLite;Data Source=/x/y.db;Journal Mode=Delete")
                  .journalMode,
              "delete");
    EXPECT_EQ(parseConnectionString("Provider=SQLite;Data Source=/y.db;Journal Mode=off").kind,
              BackendSettings::Kind::Invalid);

    auto p = parseConnectionString("postgresql://bw:s%40cret@127.0.0.1:5433/kq?schema=s1");
    EXPECT_EQ(p.kind, BackendSettings::Kind::Postgres);
    EXPECT_EQ(p.user, "bw");
    EXPECT_EQ(p.password, "s@cret");
    EXPECT_EQ(p.host, "127.0.0.1");
    EXPECT_EQ(p.port, 5433);
    EXPECT_EQ(p.databaseName, "kq");
    EXPECT_EQ(p.connectOptions, "options=-csearch_path=s1");

    auto k = parseConnectionString(
        "Provider=PostgreSQL;Host=localhost;Port=5432;Database=kq;User ID=bw;Password=pw");
    EXPECT_EQ(k.kind, BackendSettings::Kind::Postgres);
    EXPECT_EQ(k.host, "localhost");
    EXPECT_EQ(k.port, 5432);
    EXPECT_EQ(k.databaseName, "kq");
    EXPECT_EQ(k.user, "bw");
    EXPECT_EQ(k.password, "pw");

    auto o = parseConnectionString("odbc:DSN=kq;UID=sa");
    EXPECT_EQ(o.kind, BackendSettings::Kind::Odbc);
    EXPECT_EQ(o.databaseName, "DSN=kq;UID=sa");

    EXPECT_EQ(parseConnectionString("Provider=MSDASQL;Data Source=x").kind,
              BackendSettings::Kind::Invalid);
    EXPECT_EQ(parseConnectionString("nonsense").kind, BackendSettings::Kind::Invalid);
    // A schema name that is not a plain identifier is not passed on.
    EXPECT_EQ(parseConnectionString("postgresql://u@h/db?schema=a;b").connectOptions, "");
}

// Only where every program opening the file runs on this computer may SQLite log ahead.
TEST(ConnectionString, NetworkFileSystemsAreNotLocal) {
    for (qint64 type : std::initializer_list<qint64>{0x6969, 0xFF534D42, 0xFE534D42, 0x517B,
                                                     0x65735546, 0x01021997})
        EXPECT_FALSE(localFileSystem(type)) << type;
    for (qint64 type : std::initializer_list<qint64>{0xEF53, 0x58465342, 0x9123683E,
                                                     0x01021994}) // ext4 XFS Btrfs tmpfs
        EXPECT_TRUE(localFileSystem(type)) << type;
    EXPECT_TRUE(onLocalDisk(QDir::tempPath() + "/none.db"));
    EXPECT_FALSE(onLocalDisk(QString()));
}

TEST(ConnectionString, WindowsHostStringsMapToOdbc) {
    const struct {
        const char* ado;
        const char* odbc; // empty: refused
    } cases[] = {
        {"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=p;Initial "
         "Catalog=kq;Data Source=KQSRV",
         "Driver={FreeTDS};Server=KQSRV;Database=kq;UID=sa;PWD=p;ClientCharset=UTF-8"},
        {"Provider=SQLOLEDB.1;Data Source=tcp:10.0.0.5,1500;Initial Catalog=kq;User ID=sa;"
         "Password=a}b",
         "Driver={FreeTDS};Server=10.0.0.5;Port=1500;Database=kq;UID=sa;PWD={a}}b};"
         "ClientCharset=UTF-8"},
        {"provider=sqloledb;data source=(local)\\KQ;uid=u",
         "Driver={FreeTDS};Server=127.0.0.1\\KQ;UID=u;ClientCharset=UTF-8"},
        {"Provider=SQLOLEDB.1;Data Source=.;User ID=u", "Driver={FreeTDS};Server=127.0.0.1;UID=u;"
                                                        "ClientCharset=UTF-8"},
        {"Provider=SQLOLEDB.1;Integrated Security=SSPI;Data Source=KQSRV", ""},
        {"Provider=SQLOLEDB.1;Initial Catalog=kq", ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/srv/kq/kq.mdb;Persist Security Info=False",
         "Driver={MDBTools};DBQ=/srv/kq/kq.mdb"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False", ""},
    };
    for (const auto& c : cases) {
        const auto s = parseConnectionString(c.ado);
        const bool refused = QString(c.odbc).isEmpty();
        EXPECT_EQ(s.kind, refused ? BackendSettings::Kind::Invalid : BackendSettings::Kind::Odbc)
            << c.ado;
        EXPECT_EQ(s.databaseName, c.odbc) << c.ado;
        EXPECT_EQ(s.problem.isEmpty(), !refused) << c.ado;
    }
    EXPECT_EQ(
        parseConnectionString("Provider=SQLOLEDB.1;Data Source=h;Connect Timeout=7").connectOptions,
        "SQL_ATTR_LOGIN_TIMEOUT=7;SQL_ATTR_CONNECTION_TIMEOUT=7");
    // Time-outs the string sets win; the others are added.
    EXPECT_EQ(
        connectOptionsWithTimeouts(parseConnectionString("postgres://h/d?connect_timeout=9"), 5),
        "connect_timeout=9;keepalives_idle=5;keepalives_interval=5;keepalives_count=3;"
        "tcp_user_timeout=20000");
}

// The SQL Server string goes through unixODBC to FreeTDS (nothing listens on port 1) while the
// connection keeps the host's text, so the dialect is still told from it.
TEST(ConnectionString, SqlServerStringReachesFreeTds) {
    const QString ado = "Provider=SQLOLEDB.1;Data Source=127.0.0.1,1;Initial Catalog=kq;"
                        "User ID=sa;Password=p;Connect Timeout=2";
    try {
        SqlConnection cn(ado);
        FAIL() << "opened";
    } catch (const bw::Error& e) {
        EXPECT_EQ(e.number(), dberr::ProviderFailure);
        EXPECT_TRUE(e.description().contains("FreeTDS")) << e.description().toStdString();
    }
    EXPECT_EQ(recognise(ado), Dialect::SqlServer);
}

TEST(ConnectionString, UnknownFormRaisesOnOpen) {
    try {
        SqlConnection cn("nonsense;PWD=secret");
        FAIL() << "opened";
    } catch (const bw::Error& e) {
        EXPECT_EQ(e.number(), dberr::ProviderFailure);
        // The text is shown, its password never.
        EXPECT_TRUE(e.description().contains("nonsense;PWD=***")) << e.description().toStdString();
    }
}

} // namespace
