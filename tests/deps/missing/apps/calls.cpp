// The fixture's program: runs the sqlite3 shell, which its set-up installs only for the tests.
void count_rows() { run_program({"sqlite3", "-readonly", "data.db", "SELECT count(*) FROM rows"}); }
