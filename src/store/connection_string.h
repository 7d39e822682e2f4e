#pragma once

#include <QString>

namespace bw::store {

// Which Qt SQL driver a connection string asks for, and how to open it.
struct BackendSettings {
    enum class Kind { Invalid, Sqlite, Postgres, Odbc };
    Kind kind = Kind::Invalid;
    QString driver;       // "QSQLITE", "QPSQL", "QODBC"
    QString databaseName; // file path, database name, or ODBC connection string / DSN
    QString host;
    int port = -1;
    QString user;
    QString password;
    QString connectOptions; // driver connect options, "key=value;key=value"
    QString journalMode;    // SQLite: the journal mode asked for ("wal", "delete", ...), or empty
    QString problem;        // why the string was not understood (Kind::Invalid)
};

// Understands these forms:
//   sqlite:/path/file.db   sqlite:///path/file.db   /path/file.db (.db, .sqlite, .sqlite3)
//   Provider=SQLite;Data Source=/path/file.db[;Journal Mode=Delete|Truncate|Persist|WAL]
//   postgresql://user:password@host:port/database[?schema=NAME&connect_timeout=5...]
//   Provider=PostgreSQL;Host=...;Port=...;Database=...;User ID=...;Password=...[;Schema=NAME]
//   odbc:<ODBC connection string or DSN name>
// and maps a Windows host's ADO strings to ODBC (the driver names are unixODBC's):
//   Provider=SQLOLEDB.1;Data Source=...;Initial Catalog=...;User ID=...;Password=...  (FreeTDS)
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/path/file.mdb                        (MDBTools)
BackendSettings parseConnectionString(const QString& connectionString);

// The time-out in seconds that a server connection is given when its string sets none (the
// settings' [database] timeout), and the range the setting takes.
constexpr int DefaultConnectTimeoutS = 10;
constexpr int MinConnectTimeoutS = 1;
constexpr int MaxConnectTimeoutS = 600;
inline bool isConnectTimeout(int seconds) {
    return seconds >= MinConnectTimeoutS && seconds <= MaxConnectTimeoutS;
}

// The driver's connect options of a server connection with its time-outs, each one the
// connection string does not set itself taking timeoutS:
// - PostgreSQL: connect_timeout, the wait for the server to take the connection and the
//   sign-in; TCP keep-alive probes after timeoutS idle, every timeoutS, three of them, and
//   tcp_user_timeout of four times timeoutS for data the server's computer never
//   acknowledges. A vanished server or network is so found within about four times the
//   time-out, also in the middle of a statement, while a long statement on a server that is
//   there is never cut (its computer answers the probes); a server-side statement_timeout
//   would cut the nightly's long statements and would not help where the server itself
//   stopped answering.
// - ODBC: SQL_ATTR_LOGIN_TIMEOUT and SQL_ATTR_CONNECTION_TIMEOUT, which the drivers apply to
//   the connection and its sign-in.
// Other kinds are returned as they are.
QString connectOptionsWithTimeouts(const BackendSettings& settings, int timeoutS);

// The connection string with any password in it replaced by "***", for every text that shows
// a connection string to someone (settings, error messages).
QString maskPassword(const QString& connection);

} // namespace bw::store
