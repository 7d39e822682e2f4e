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

// The connection string with any password in it replaced by "***", for every text that shows
// a connection string to someone (settings, error messages).
QString maskPassword(const QString& connection);

} // namespace bw::store
