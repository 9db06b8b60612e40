// A program that keeps an SQLite database open as a browser does, for the tests of files in use:
//   sqlite-child <db> hold <rows>   adds rows in WAL mode with locking_mode=EXCLUSIVE, says
//                                    "bereit", keeps adding a row every few milliseconds until
//                                    its input ends, then closes the database
//   sqlite-child <db> check         prints the rows' count and sums and integrity_check's answer
// Checkpoints are left to the close, so a killed holder leaves its rows in the -wal file.

#include <sqlite3.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

sqlite3* db = nullptr;

void Run(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite-child: %s: %s\n", sql, error);
        std::exit(1);
    }
}

void AddRows(int rows) {
    Run("BEGIN");
    for (int i = 0; i < rows; ++i)
        Run("INSERT INTO places (url) VALUES ('https://example.org/' || hex(randomblob(60)))");
    Run("COMMIT");
}

int Check() {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*), total(id), total(length(url)), "
                           "(SELECT group_concat(integrity_check) FROM pragma_integrity_check) "
                           "FROM places",
                           -1, &query, nullptr) != SQLITE_OK ||
        sqlite3_step(query) != SQLITE_ROW) {
        std::printf("%s\n", sqlite3_errmsg(db));
        return 1;
    }
    std::printf("%lld %.0f %.0f %s\n", sqlite3_column_int64(query, 0),
                sqlite3_column_double(query, 1), sqlite3_column_double(query, 2),
                reinterpret_cast<const char*>(sqlite3_column_text(query, 3)));
    sqlite3_finalize(query);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || sqlite3_open(argv[1], &db) != SQLITE_OK)
        return 2;
    if (!std::strcmp(argv[2], "check"))
        return Check();
    if (argc != 4 || std::strcmp(argv[2], "hold") != 0)
        return 2;
    // Exclusive before WAL, as the browser: the WAL index lives in memory, no -shm file.
    Run("PRAGMA locking_mode=EXCLUSIVE");
    Run("PRAGMA journal_mode=WAL");
    Run("PRAGMA wal_autocheckpoint=0");
    Run("CREATE TABLE IF NOT EXISTS places (id INTEGER PRIMARY KEY, url TEXT)");
    AddRows(std::atoi(argv[3]));
    std::printf("bereit\n");
    std::fflush(stdout);
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 5) > 0) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
        AddRows(1);
    }
    sqlite3_close(db);
    return 0;
}
