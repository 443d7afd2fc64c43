// The PostgreSQL engine against a real server (LEDGERKIT_TEST_PG, a connection URI; every test
// is skipped without it): typed round trips, markers, transactions and savepoints, the company
// lock, the error block, a lost session, the bound on server sessions for many companies, and
// report queries confined to the company's report role.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/CallLimits.h"
#include "common/Catalog.h"
#include "ledgerkit/common/Convert.h"
#include "ledgerkit/common/DataAccess.h"
#include "common/Engine.h"
#include "ledgerkit/common/Error.h"
#include "common/UnitOfWork.h"
#include "engines/postgres/PostgresEngine.h"
#include "ledgerkit/entities/Schema.h"
#include "ledgerkit/subscriber/CAccountMgr.h"
#include "support/Capture.h"
#include "support/TempCompany.h"

namespace ledgerkit {
namespace {

using testing::CaptureError;
using testing::DropPostgresCompany;
using testing::PostgresCompanyUri;
using testing::PostgresServer;

// Grants on lk_shared (made, or taken away with a role) take their turn with the engine's, which
// make and drop the companies of other tests at the same time: two at once fail with "tuple
// concurrently updated".
const std::string kSharedGrantsTurn = "SELECT pg_catalog.pg_advisory_xact_lock(7740301065551); ";

// The engine error number of a SQLSTATE class: 0x80051000 + the class in base 36.
int32_t ClassNumber(char first, char second) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  return static_cast<int32_t>(0x80051000u + static_cast<uint32_t>(digit(first) * 36 + digit(second)));
}

// Runs `sql` on its own session to the server `uri` names; the first value or "error: ...".
std::string Admin(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PGresult* result = PQexec(conn, sql.c_str());
  std::string out;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
    out = PQgetvalue(result, 0, 0);
  } else if (PQresultStatus(result) != PGRES_TUPLES_OK && PQresultStatus(result) != PGRES_COMMAND_OK) {
    out = std::string("error: ") + PQresultErrorMessage(result);
  }
  PQclear(result);
  PQfinish(conn);
  return out;
}

// A company of its own, made from the catalog and removed at the end. Its sessions carry the
// company's name as their application name, so that what a test looks for among the server's
// sessions is its own, whatever else runs beside it.
class PostgresCompany {
 public:
  explicit PostgresCompany(const std::string& name)
      : uri_(PostgresCompanyUri(name) + "&application_name=" + name) {
    DropPostgresCompany(uri_);
    CreateSubscriberDatabase(uri_, "Acme " + name);
  }
  ~PostgresCompany() { DropPostgresCompany(uri_); }
  const std::string& uri() const { return uri_; }

 private:
  std::string uri_;
};

class PostgresEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PostgresServer().empty()) GTEST_SKIP() << "LEDGERKIT_TEST_PG names no PostgreSQL server";
  }
  static std::string Unique(const std::string& stem) { return stem + "_" + std::to_string(::getpid()); }
};

// A server that cannot be reached (no server needed: nothing listens on port 1) is a class-08
// engine error on one line that names the company's URI without its password, whether the
// password was written in the user part or as a parameter.
TEST(PostgresConnect, AnUnreachableServerIsAnEngineErrorThatShowsNoPassword) {
  for (const std::string uri : {"postgresql://clerk:s3cr%40t@127.0.0.1:1/books?company=acme",
                                "postgresql://clerk@127.0.0.1:1/books?password=s3cr%40t&company=acme",
                                "postgres://clerk:s3cr%40t@127.0.0.1:1/books?connect_timeout=5&password=s3cr%40t"}) {
    SCOPED_TRACE(uri);
    const Error error = CaptureError([&] { UnitOfWork::Run(Variant(uri), Access::kRead, [] {}); });
    EXPECT_EQ(error.number(), ledgerkit::PostgresErrorNumber("08001"));
    EXPECT_EQ(error.source(), "PostgreSQL");
    EXPECT_EQ(error.description().find("s3cr"), std::string::npos) << error.description();
    EXPECT_NE(error.description().find("clerk"), std::string::npos) << error.description();
    EXPECT_NE(error.description().find("***"), std::string::npos) << error.description();
    EXPECT_EQ(error.description().find('\n'), error.description().rfind('\n')) << error.description();
  }
  // A URI without a password is shown as written.
  const std::string plain = "postgresql://clerk@127.0.0.1:1/books?company=acme";
  const Error error = CaptureError([&] { UnitOfWork::Run(Variant(plain), Access::kRead, [] {}); });
  EXPECT_NE(error.description().find("(" + plain + ")"), std::string::npos) << error.description();
}

// The report rules read a text as the server does (no server needed): names inside literals,
// dollar quotes, quoted names of other words and comments are no calls, while a call is found
// wherever the server would run it.
TEST(PostgresReportRules, CallsAreFoundWhereTheServerReadsThemAndNowhereElse) {
  std::string refused;
  for (const char* allowed : {
           "SELECT 'set_config(''role'', ''none'', true)'",
           "SELECT $$set_config('role', 'none', true)$$, $tag$ pg_sleep(9) $tag$",
           "SELECT E'it\\'s set_config' AS temp",
           "SELECT 1 -- set_config('role', 'none', true)\n",
           "/* set_config /* nested */ pg_sleep(1) */ SELECT \"Note\" FROM ACAccount",
           "SELECT $1 FROM ACAccount WHERE Name = 'SET ROLE x'",
           "UPDATE ACAccount SET Name = 'x' WHERE ACAccountID = $1",
           "CREATE TABLE lk_report_copy AS SELECT * FROM ACAccount",
           "EXPLAIN SELECT * FROM ACAccount",
           // What only looks like a lock, a large object or a table made: literals, a name, a
           // substring's length, an INSERT's target.
           "SELECT 'lo_create(0)', $$ FOR UPDATE $$, E'\\' FOR SHARE', $x$INTO TEMP t$x$ FROM ACAccount",
           "SELECT substring(Name FROM 1 FOR 2) AS \"for\", lo_total FROM ACAccount",
           "INSERT INTO ACAccount (Parent, Name) SELECT Parent, Name FROM ACAccount",
           "ALTER TABLE ACAccount ADD COLUMN Kept bigint",
       }) {
    EXPECT_TRUE(PostgresReportMayRun(allowed, refused)) << allowed << ": " << refused;
  }
  const std::pair<const char*, const char*> refusals[] = {
      {"select PG_CATALOG.SET_CONFIG('role', 'none', true)", "set_config()"},
      {"SELECT E'a'\n  'b\\'', set_config('role', 'none', true) --'", "set_config()"},
      {"SELECT $a$ $$ $a$, set_config('role', 'none', true)", "set_config()"},
      {"SELECT x.\"pg_sleep\"(1)", "pg_sleep()"},
      {"EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE lk_1", "EXECUTE"},
      {"  (SET ROLE none)", "SET"},
      {"create or replace function pg_temp.f() returns int language sql as 'select 1'", "CREATE FUNCTION"},
      {"SELECT dblink_exec('host=x', 'SELECT 1')", "dblink_exec()"},
      // Tables made to outlive the call, in every spelling the server takes.
      {"SELECT 1 INTO LOCAL TEMP t", "temporary"},
      {"select * into Global /* c */ TEMPORARY t from ACAccount", "temporary"},
      {"SELECT 1 INTO UNLOGGED t", "unlogged"},
      {"CREATE UNLOGGED TABLE t (a bigint)", "unlogged"},
      // The role's own settings, password and defaults stay after the call.
      {"ALTER ROLE CURRENT_USER SET role = 'ledgerkit'", "ALTER ROLE"},
      {"alter /* me */ user current_user PASSWORD 'x'", "ALTER USER"},
      {"ALTER GROUP lk_x ADD USER lk_y", "ALTER GROUP"},
      {"ALTER DEFAULT PRIVILEGES GRANT SELECT ON TABLES TO PUBLIC", "ALTER DEFAULT"},
      // Large objects, however the function is named.
      {"SELECT lo_from_bytea(0, 'x')", "lo_from_bytea()"},
      {"SELECT \"lo_create\"(0)", "lo_create()"},
      {"SELECT pg_catalog . LO_UNLINK (1)", "lo_unlink()"},
      {"SELECT lowrite(1, 'x')", "lowrite()"},
      {"SELECT pg_catalog.lo_put(1, 0, 'x')", "lo_put()"},
      {"SELECT lo_open(1, 131072)", "lo_open()"},
      // Row locks.
      {"SELECT * FROM ACAccount FOR UPDATE", "FOR UPDATE"},
      {"SELECT * FROM ACAccount for /* c */ share", "FOR SHARE"},
      {"SELECT * FROM ACAccount FOR NO KEY UPDATE OF ACAccount SKIP LOCKED", "FOR NO KEY UPDATE"},
      {"SELECT * FROM ACAccount -- c\nFOR KEY\nSHARE", "FOR KEY SHARE"},
      {"SELECT $$'$$ FROM ACAccount FOR UPDATE --'", "FOR UPDATE"},
  };
  for (const auto& [sql, what] : refusals) {
    refused.clear();
    EXPECT_FALSE(PostgresReportMayRun(sql, refused)) << sql;
    EXPECT_NE(refused.find(what), std::string::npos) << sql << ": " << refused;
  }
}

TEST_F(PostgresEngine, ValuesComeBackWithTheirTypesAndMarkersAreNumbered) {
  PostgresCompany company(Unique("lk_types"));
  auto connection = OpenEngine(company.uri());
  connection->CheckSchema(CompanyCatalog());

  connection->ExecuteControl("CREATE TABLE lk_trip (i bigint, r double precision, t text, n bigint, d timestamp(0))");
  // A marker's look-alike in a literal or a comment is left as written.
  auto insert = connection->Prepare(Sql("INSERT INTO lk_trip VALUES (", kValue, ", ", kValue, ", ", kValue,
                                        " || '$1 ok', ", kValue, ", ", kValue, ") -- $9\n;"));
  ASSERT_EQ(insert->ParameterCount(), 5);
  insert->BindInteger(1, std::numeric_limits<int64_t>::min());
  insert->BindReal(2, 0.1);
  insert->BindText(3, "it's ?1 ");
  insert->BindNull(4);
  insert->BindText(5, "2026-02-03 04:05:06");
  EXPECT_FALSE(insert->Step());
  EXPECT_EQ(connection->Changes(), 1);
  auto statement = connection->Prepare(Sql("SELECT i, r, t, n, d, \"i\" + 1 FROM lk_trip WHERE t = ", kValue));
  statement->BindText(1, "it's ?1 $1 ok");
  ASSERT_TRUE(statement->Step());
  EXPECT_EQ(statement->ColumnInteger(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(statement->ColumnReal(0), std::nullopt);
  EXPECT_EQ(statement->ColumnReal(1), 0.1);
  EXPECT_EQ(statement->ColumnInteger(1), std::nullopt);
  EXPECT_EQ(statement->ColumnText(2), "it's ?1 $1 ok");
  EXPECT_EQ(statement->ColumnInteger(2), std::nullopt);
  EXPECT_FALSE(statement->ColumnIsNull(2) || statement->ColumnIsBinary(2));
  EXPECT_TRUE(statement->ColumnIsNull(3));
  EXPECT_EQ(statement->ColumnInteger(3), std::nullopt);
  EXPECT_EQ(statement->ColumnText(4), "2026-02-03 04:05:06");
  EXPECT_EQ(statement->ColumnInteger(5), std::numeric_limits<int64_t>::min() + 1);
  EXPECT_EQ(statement->Column(5).type, FieldType::kVariant);  // an expression
  EXPECT_FALSE(statement->Step());

  // Dates read as the library stores them; result columns keep the catalog's spelling and types.
  connection->ExecuteControl(
      "INSERT INTO SysSessions (UserName, LastUpdate) VALUES ('A', '2026-02-03 04:05:06'); "
      "INSERT INTO SysSessions (UserName) VALUES ('B')");
  auto row = connection->Prepare(Sql("SELECT * FROM SysSessions ORDER BY UserName"));
  bool saw_date = false;
  for (const char* expected : {"2026-02-03 04:05:06", ""}) {
    ASSERT_TRUE(row->Step());
    for (int i = 0; i < row->ColumnCount(); ++i) {
      const EngineColumn column = row->Column(i);
      if (column.name == "SysSessionsID") {
        EXPECT_TRUE(column.is_key);
        EXPECT_EQ(column.type, FieldType::kKey);
      }
      if (column.name != "LastUpdate") continue;
      saw_date = true;
      EXPECT_EQ(column.type, FieldType::kDate);
      // The default is the time of the insert, to the second.
      const std::string text(row->ColumnText(i));
      if (*expected != '\0') {
        EXPECT_EQ(text, expected);
      } else {
        EXPECT_EQ(text.size(), 19u) << text;
      }
    }
  }
  EXPECT_TRUE(saw_date);

  // A SUM beyond the 64-bit range is refused as the dialect's sum overflow, never read inexactly.
  auto sum = connection->Prepare(Sql("SELECT SUM(v) FROM (VALUES (9223372036854775807::bigint), (1::bigint)) t(v)"));
  const Error overflow = [&] {
    try {
      sum->Step();
    } catch (const Error& error) {
      return error;
    }
    return Error(0, "", "");
  }();
  EXPECT_TRUE(connection->Dialect().IsSumOverflow(overflow)) << overflow.description();

  // One statement per text, and at least one.
  for (const char* text : {"SELECT 1; SELECT 2", "  ; -- nothing\n"}) {
    try {
      connection->Prepare(Sql(text));
      ADD_FAILURE() << text;
    } catch (const Error& error) {
      EXPECT_EQ(error.number(), kInvalidArgument) << text;
    }
  }
}

TEST_F(PostgresEngine, QuotedNamesReadAsColumnsAndWrittenKeysAdvanceTheNextKey) {
  PostgresCompany company(Unique("lk_keys"));
  auto connection = OpenEngine(company.uri());
  connection->CheckSchema(CompanyCatalog());
  const auto run = [&](const std::string& sql) {
    auto statement = connection->Prepare(Sql(sql));
    std::string first;
    if (statement->Step()) first = std::string(statement->ColumnText(0));
    return first;
  };
  const std::string note_column = connection->Dialect().QuoteIdentifier("Note");
  run("INSERT INTO ACAccount (ACAccountID, Parent, Name, " + note_column + ") VALUES (40, 1, 'Bank', 'a [b]')");
  EXPECT_EQ(run("INSERT INTO ACAccount (Parent, Name) VALUES (1, 'Cash') RETURNING ACAccountID"), "41");
  run("UPDATE ACAccount SET " + note_column + "='x' WHERE " + note_column + " IS NULL");
  EXPECT_EQ(run("SELECT string_agg(" + note_column + ", ',' ORDER BY ACAccountID) FROM ACAccount"), "a [b],x");
  auto note = connection->Prepare(Sql("SELECT ", note_column, " FROM ACAccount WHERE ACAccountID=40"));
  ASSERT_TRUE(note->Step());
  EXPECT_EQ(note->Column(0).name, "Note");
  // A lower key written later leaves the sequence where it is.
  run("INSERT INTO ACAccount (ACAccountID, Parent, Name) VALUES (7, 1, 'Petty')");
  EXPECT_EQ(run("INSERT INTO ACAccount (Parent, Name) VALUES (1, 'Till') RETURNING ACAccountID"), "42");
}

TEST_F(PostgresEngine, TransactionsSavepointsAndChangesCount) {
  PostgresCompany company(Unique("lk_tx"));
  auto connection = OpenEngine(company.uri());
  connection->CheckSchema(CompanyCatalog());
  const auto insert = [&](const char* name) {
    auto statement = connection->Prepare(Sql("INSERT INTO ACAccountType (Name) VALUES (", kValue, ")"));
    statement->BindText(1, name);
    EXPECT_FALSE(statement->Step());
  };
  const auto count = [&] {
    auto statement = connection->Prepare(Sql("SELECT COUNT(*) FROM ACAccountType WHERE Name IN ('T1', 'T2', 'T3')"));
    EXPECT_TRUE(statement->Step());
    return statement->ColumnInteger(0).value_or(-1);
  };

  connection->Begin(Access::kWrite);
  connection->LockCompany();
  EXPECT_TRUE(connection->InTransaction());
  insert("T1");
  connection->Savepoint();
  insert("T2");
  connection->RollbackToSavepoint();
  connection->Savepoint();
  insert("T3");
  connection->ReleaseSavepoint();
  connection->Commit();
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(count(), 2);

  connection->Begin(Access::kWrite);
  auto update = connection->Prepare(Sql("UPDATE ACAccountType SET Name = Name || 'x' WHERE Name IN ('t1', 't3')"));
  EXPECT_FALSE(update->Step());
  EXPECT_EQ(connection->Changes(), 2);
  connection->Rollback();
  EXPECT_EQ(Admin(PostgresServer(), "SELECT string_agg(Name, ',' ORDER BY Name) FROM " + Unique("lk_tx") +
                                        ".ACAccountType WHERE Name IN ('T1', 'T2', 'T3')"),
            "T1,T3");
}

// A statement whose marker the server cannot type is not made on the server; when the session's
// cache of statements later lets it go, inside a transaction, the transaction carries on.
TEST_F(PostgresEngine, AStatementTheServerCouldNotTypeLeavesTheCacheWithoutFailingATransaction) {
  PostgresCompany company(Unique("lk_untyped"));
  auto connection = OpenEngine(company.uri());
  connection->CheckSchema(CompanyCatalog());
  {
    auto untyped = connection->Prepare(Sql("SELECT ", kValue, " IS NULL"));
    untyped->BindText(1, "x");
    ASSERT_TRUE(untyped->Step());
  }
  connection->Begin(Access::kWrite);
  connection->LockCompany();
  for (int i = 0; i < 200; ++i) {
    auto statement = connection->Prepare(Sql("SELECT " + std::to_string(i) + " AS n"));
    ASSERT_TRUE(statement->Step());
  }
  auto insert = connection->Prepare(Sql("INSERT INTO ACAccountType (Name) VALUES (", kValue, ")"));
  insert->BindText(1, "After");
  EXPECT_FALSE(insert->Step());
  connection->Commit();
  EXPECT_EQ(Admin(PostgresServer(), "SELECT count(*) FROM " + Unique("lk_untyped") + ".ACAccountType WHERE Name = 'After'"),
            "1");
}

TEST_F(PostgresEngine, ErrorsComeInTheirOwnBlockAndOverflowIsTheRuntimeError) {
  PostgresCompany company(Unique("lk_errors"));
  const Variant account(company.uri());
  auto connection = OpenEngine(company.uri());
  connection->CheckSchema(CompanyCatalog());
  const auto failure = [&](const std::string& sql) {
    try {
      auto statement = connection->Prepare(Sql(sql));
      while (statement->Step()) {
      }
    } catch (const Error& error) {
      return error;
    }
    return Error(0, "", "nothing failed");
  };

  const Error syntax = failure("SELEC 1");
  EXPECT_EQ(syntax.number(), ClassNumber('4', '2'));
  EXPECT_EQ(syntax.source(), "PostgreSQL");
  EXPECT_NE(syntax.description().find("syntax error"), std::string::npos) << syntax.description();
  EXPECT_NE(syntax.description().find("[SQLSTATE 42601]"), std::string::npos);

  const Error overflow = failure("SELECT 9223372036854775807::bigint + 1");
  EXPECT_EQ(overflow.number(), kOverflow);
  EXPECT_EQ(overflow.source(), "ledgerkit");
  EXPECT_EQ(overflow.description(), "bigint out of range");

  // The kept register totals overflow with the server's own bigint error.
  ASSERT_EQ(failure("INSERT INTO ACAccount (Parent, Name) VALUES (1, 'Bank')").description(), "nothing failed");
  ASSERT_EQ(failure("INSERT INTO ACTransaction (Parent, Withdrawal) VALUES ((SELECT MAX(ACAccountID) FROM "
                    "ACAccount), 9223372036854775807)")
                .description(),
            "nothing failed");
  const Error total = failure(
      "INSERT INTO ACTransaction (Parent, Withdrawal) VALUES ((SELECT MAX(ACAccountID) FROM ACAccount), 1)");
  EXPECT_EQ(total.number(), kOverflow) << total.description();
  EXPECT_EQ(Admin(PostgresServer(), "SELECT DebitRows FROM " + Unique("lk_errors") + ".lk_RegisterTotal"), "1");

  // An account that register rows refer to is not deleted.
  const Error guarded = failure("DELETE FROM ACAccount");
  EXPECT_EQ(guarded.number(), ClassNumber('2', '3'));
  EXPECT_EQ(guarded.description(),
            "The account is not deleted: register rows (ACTransaction.Parent) still refer to it. [SQLSTATE 23503]");

  // Widths are checks; case-insensitive names compare equal whatever their case.
  EXPECT_EQ(failure("INSERT INTO ACAccountType (Name) VALUES (repeat('x', 500))").number(), ClassNumber('2', '3'));
  auto same = connection->Prepare(Sql("SELECT COUNT(*) FROM ACAccount WHERE Name = 'bANK'"));
  ASSERT_TRUE(same->Step());
  EXPECT_EQ(same->ColumnInteger(0), 1);

  // A company that is not there is a clean engine error on opening, and a second creation of
  // one that is there is refused before anything changes.
  const Error missing = [&] {
    try {
      OpenEngine(PostgresCompanyUri(Unique("lk_nowhere")))->CheckSchema(CompanyCatalog());
    } catch (const Error& error) {
      return error;
    }
    return Error(0, "", "opened");
  }();
  EXPECT_EQ(missing.number(), ClassNumber('3', 'F')) << missing.description();
  try {
    CreateSubscriberDatabase(company.uri(), "Again");
    ADD_FAILURE() << "created twice";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), kInvalidArgument);
  }
  EXPECT_EQ(Admin(PostgresServer(), "SELECT CompanyName FROM " + Unique("lk_errors") + ".ISubScriber"),
            "Acme " + Unique("lk_errors"));
}

TEST_F(PostgresEngine, TheCompanyLockQueuesWritersAndTheSecondSeesTheFirstsCommit) {
  PostgresCompany company(Unique("lk_lock"));
  auto first = OpenEngine(company.uri());
  first->CheckSchema(CompanyCatalog());
  first->Begin(Access::kWrite);
  first->LockCompany();
  auto advance = first->Prepare(Sql("UPDATE ISubScriber SET NextInvoiceNumber = NextInvoiceNumber + 1"));
  EXPECT_FALSE(advance->Step());

  int64_t seen = 0;
  std::thread second_writer([&] {
    auto second = OpenEngine(company.uri());
    second->CheckSchema(CompanyCatalog());
    second->Begin(Access::kWrite);
    second->LockCompany();  // waits for the first writer's end
    auto read = second->Prepare(Sql("SELECT NextInvoiceNumber FROM ISubScriber"));
    if (read->Step()) seen = read->ColumnInteger(0).value_or(-1);
    second->Commit();
  });
  // Commit only once the second writer is seen waiting on the lock.
  const std::string waiting = "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                              "query LIKE '%FOR UPDATE%' AND application_name = '" + Unique("lk_lock") + "'";
  while (Admin(PostgresServer(), waiting) != "1") std::this_thread::yield();
  first->Commit();
  second_writer.join();
  EXPECT_EQ(seen, 2);
}

TEST_F(PostgresEngine, ALostSessionIsACleanErrorAndTheNextCallConnectsAgain) {
  PostgresCompany company(Unique("lk_lost"));
  const Variant account(company.uri());
  const std::string name_sql = "SELECT CompanyName FROM ISubScriber";
  EXPECT_EQ(ToText(OpenRecordset(account, name_sql)->Field(0)), "Acme " + Unique("lk_lost"));
  const std::string ended = Admin(PostgresServer(),
                                  "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                  "application_name = '" + Unique("lk_lost") + "' AND state = 'idle'");
  EXPECT_NE(ended, "0");
  // The kept session is gone: the call connects again before anything of it ran.
  EXPECT_EQ(ToText(OpenRecordset(account, name_sql)->Field(0)), "Acme " + Unique("lk_lost"));

  // Lost inside a transaction: a clean engine error of class 08, and the connection is not kept.
  auto connection = OpenEngine(company.uri());
  connection->CheckSchema(CompanyCatalog());
  connection->Begin(Access::kRead);
  auto pid = connection->Prepare(Sql("SELECT pg_backend_pid()"));
  ASSERT_TRUE(pid->Step());
  Admin(PostgresServer(), "SELECT pg_terminate_backend(" + std::string(pid->ColumnText(0)) + ")");
  try {
    auto statement = connection->Prepare(Sql(name_sql));
    statement->Step();
    ADD_FAILURE() << "ran on a lost session";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), ClassNumber('0', '8')) << error.description();
    EXPECT_EQ(error.source(), "PostgreSQL");
  }
  EXPECT_FALSE(connection->StillNamesItsDatabase());
  EXPECT_EQ(ToText(OpenRecordset(account, name_sql)->Field(0)), "Acme " + Unique("lk_lost"));
}

// The first value of a report query's first row.
std::string Report(const std::string& uri, const std::string& sql) {
  const auto rows = OpenReportRecordset(Variant(uri), sql);
  return rows->AtEOF() ? std::string() : ToText(rows->Field(0));
}

// The first value of an ordinary statement's first row.
std::string Ordinary(const std::string& uri, const std::string& sql) {
  const auto rows = OpenRecordset(Variant(uri), sql);
  return rows->AtEOF() ? std::string() : ToText(rows->Field(0));
}

std::string Database() { return Admin(PostgresServer(), "SELECT current_database()"); }

// What a report query may do on its company: read and change its tables, the triggers keeping
// the register totals and the key sequences working as for the library's own statements; and
// what it may not: reach another company, the server's programs, files or settings, take the
// connecting user's role back, or leave code or settings behind. Every refusal is a clean
// engine error, changes nothing, and the next calls on the thread, on this company and another,
// run with the connecting user's rights and settings.
TEST_F(PostgresEngine, AReportQueryHasOnlyItsCompanysTables) {
  PostgresCompany own(Unique("lk_rep_own"));
  PostgresCompany other(Unique("lk_rep_other"));
  const std::string uri = own.uri();
  const std::string role = PostgresReportRole(Database(), Unique("lk_rep_own"));
  const std::string user = Admin(PostgresServer(), "SELECT current_user");

  EXPECT_EQ(Report(uri, "SELECT current_user"), role);
  Report(uri, "UPDATE ISubScriber SET AccountNo = 'A-7'");
  EXPECT_EQ(Report(uri, "SELECT AccountNo FROM ISubScriber"), "A-7");
  Report(uri, "INSERT INTO ACAccount (ACAccountID, Parent, Name) VALUES (40, 1, 'Bank')");
  EXPECT_EQ(Report(uri, "INSERT INTO ACAccount (Parent, Name) VALUES (1, 'Cash') RETURNING ACAccountID"), "41");
  Report(uri, "INSERT INTO ACTransaction (Parent, Withdrawal) VALUES (40, 25000)");
  EXPECT_EQ(Report(uri, "SELECT Debits FROM lk_RegisterTotal WHERE AccountID = 40"), "25000");
  EXPECT_EQ(Report(uri, "SELECT COUNT(*) FROM ACAccount WHERE Name = 'bANK' COLLATE lk_shared.lk_nocase"), "1");
  Report(uri, "UPDATE ACTransaction SET Withdrawal = 100 WHERE Parent = 40");
  EXPECT_EQ(Report(uri, "SELECT Debits FROM lk_RegisterTotal WHERE AccountID = 40"), "100");
  Report(uri, "DELETE FROM ACAccount WHERE Name = 'Cash'");
  // A name inside a literal is no call.
  EXPECT_EQ(Report(uri, "SELECT 'set_config(''role'', ''none'', false)' AS text"), "set_config('role', 'none', false)");

  const std::string marker = (std::filesystem::temp_directory_path() / Unique("lk_rep_marker")).string();
  std::filesystem::remove(marker);
  const std::string other_schema = Unique("lk_rep_other");
  struct Refusal {
    std::string sql;
    std::string sqlstate;
    std::string words;  // in the description
  };
  const std::vector<Refusal> refusals = {
      // The server's own refusals, its message kept.
      {"COPY (SELECT 1) TO PROGRAM 'touch " + marker + "'", "42501", "COPY"},
      {"CREATE EXTENSION hstore", "42501", "permission denied to create extension"},
      {"ALTER SYSTEM SET work_mem = '77MB'", "25001", "ALTER SYSTEM cannot run inside a transaction block"},
      {"SELECT CompanyName FROM " + other_schema + ".ISubScriber", "42501", "permission denied for schema"},
      {"UPDATE " + other_schema + ".ISubScriber SET CompanyName = 'Taken'", "42501", "permission denied"},
      {"TRUNCATE ACTransaction", "42501", "permission denied for table"},
      {"DROP TABLE ACTransaction", "42501", "must be owner"},
      {"UPDATE lk_Schema SET Version = 0", "42501", "permission denied for table"},
      {"CREATE TABLE " + other_schema + ".lk_planted (a bigint)", "42501", "permission denied for schema"},
      // The report rules: the role itself, settings, and whatever runs SQL from a text.
      {"RESET ROLE", "42501", "may not use RESET"},
      {"SET ROLE " + user, "42501", "may not use SET"},
      {"SET SESSION AUTHORIZATION " + user, "42501", "may not use SET"},
      {"SELECT set_config('search_path', '" + other_schema + "', false)", "42501", "set_config()"},
      {"SELECT \"set_config\"('role', 'none', true)", "42501", "set_config()"},
      {"UPDATE pg_settings SET setting = '" + other_schema + "' WHERE name = 'search_path'", "42501", "pg_settings"},
      {"SELECT query_to_xml('SELECT set_config(''role'', ''none'', true)', true, false, '')", "42501",
       "query_to_xml()"},
      {"SELECT ts_stat('SELECT to_tsvector(set_config(''role'', ''none'', true))')", "42501", "ts_stat()"},
      // Texts that hide a call inside what a reading blind to the server's escapes, dollar quotes
      // and nested comments would take for a literal.
      {"SELECT E'\\'', set_config('role', 'none', true) --'", "42501", "set_config()"},
      {"SELECT $$'$$, set_config('role', 'none', true), '$$'", "42501", "set_config()"},
      {"SELECT /* /* */ ' */ set_config('role', 'none', true) --'", "42501", "set_config()"},
      {"SELECT U&\"\\0073et_config\"('role', 'none', true)", "42501", "Unicode escapes"},
      // Code or objects left behind for a later call.
      {"CREATE FUNCTION pg_temp.f() RETURNS text LANGUAGE sql AS 'SELECT 1'", "42501", "CREATE FUNCTION"},
      {"CREATE TABLE pg_temp.t (a bigint)", "42501", "pg_temp"},
      {"SELECT 1 INTO TEMP lk_kept", "42501", "temporary"},
      {"DECLARE c CURSOR WITH HOLD FOR SELECT 1", "42501", "DECLARE"},
      {"SELECT pg_sleep_for('1 second')", "42501", "pg_sleep_for()"},
      {"SELECT pg_try_advisory_lock(1)", "42501", "pg_try_advisory_lock()"},
      {"SELECT 1 INTO LOCAL TEMP lk_kept", "42501", "temporary"},
      {"SELECT 1 INTO UNLOGGED lk_kept", "42501", "unlogged"},
      {"ALTER ROLE CURRENT_USER SET statement_timeout = 1", "42501", "ALTER ROLE"},
      {"SELECT pg_catalog.lo_from_bytea(0, 'kept')", "42501", "lo_from_bytea()"},
      {"SELECT \"lo_create\"(0)", "42501", "lo_create()"},
      {"SELECT AccountNo FROM ISubScriber FOR NO KEY UPDATE", "42501", "FOR NO KEY UPDATE"},
  };
  for (const Refusal& refusal : refusals) {
    const Error error = CaptureError([&] { Report(uri, refusal.sql); });
    EXPECT_EQ(error.number(), ClassNumber(refusal.sqlstate[0], refusal.sqlstate[1])) << refusal.sql;
    EXPECT_EQ(error.source(), "PostgreSQL") << refusal.sql;
    EXPECT_NE(error.description().find("[SQLSTATE " + refusal.sqlstate + "]"), std::string::npos)
        << refusal.sql << ": " << error.description();
    EXPECT_NE(error.description().find(refusal.words), std::string::npos) << refusal.sql << ": " << error.description();

    // The thread's next calls: the connecting user, the library's settings, either company.
    EXPECT_EQ(Ordinary(uri, "SELECT current_user"), user) << refusal.sql;
    EXPECT_EQ(Ordinary(uri, "SELECT current_setting('search_path')"), Unique("lk_rep_own") + ", pg_catalog");
    EXPECT_EQ(Ordinary(other.uri(), "SELECT CompanyName FROM ISubScriber"), "Acme " + other_schema);
    UnitOfWork::Run(Variant(other.uri()), Access::kWrite,
                    [&] { OpenRecordset(Variant(other.uri()), "UPDATE ISubScriber SET AccountNo = 'B-1'"); });
    EXPECT_EQ(Report(uri, "SELECT current_user"), role);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_extension WHERE extname = 'hstore'"), "0");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_file_settings WHERE name = 'work_mem'"), "0");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT CompanyName || AccountNo FROM " + other_schema + ".ISubScriber"),
            "Acme " + other_schema + "B-1");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT Version FROM " + Unique("lk_rep_own") + ".lk_Schema"),
            std::to_string(CompanyCatalog().version));
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) || ' ' || SUM(Withdrawal) FROM " + Unique("lk_rep_own") +
                                        ".ACTransaction"),
            "1 100");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT string_agg(Name, ',') FROM " + Unique("lk_rep_own") +
                                        ".ACAccount WHERE Name IN ('Bank', 'Cash')"),
            "Bank");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_class WHERE relname IN ('lk_planted', 'lk_kept')"), "0");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_largeobject_metadata lo JOIN pg_roles r ON "
                                    "r.oid = lo.lomowner WHERE r.rolname = '" + role + "'"),
            "0");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole "
                                    "WHERE r.rolname = '" + role + "'"),
            "0");
}

// Inside a unit, a report runs in a savepoint of its own: what it did stays with the unit, a
// refused one leaves the unit's transaction usable, and the unit's next statements run with the
// connecting user's rights.
TEST_F(PostgresEngine, AReportInsideAUnitLeavesTheUnitItsRights) {
  PostgresCompany own(Unique("lk_rep_unit"));
  PostgresCompany other(Unique("lk_rep_unit_b"));
  const Variant account(own.uri());
  const std::string user = Admin(PostgresServer(), "SELECT current_user");
  const std::string role = PostgresReportRole(Database(), Unique("lk_rep_unit"));
  UnitOfWork::Run(account, Access::kWrite, [&] {
    // The short scheme names the same company, and so the same unit.
    EXPECT_EQ(UnitOfWork::Active(Variant("postgres://" + own.uri().substr(13))), UnitOfWork::Active(account));
    EXPECT_NE(UnitOfWork::Active(account), nullptr);
    EXPECT_EQ(Report(own.uri(), "SELECT current_user"), role);
    Report(own.uri(), "UPDATE ISubScriber SET AccountNo = 'U-1'");
    const Error refused =
        CaptureError([&] { Report(own.uri(), "SELECT CompanyName FROM " + Unique("lk_rep_unit_b") + ".ISubScriber"); });
    EXPECT_EQ(refused.number(), ClassNumber('4', '2')) << refused.description();
    EXPECT_EQ(Ordinary(own.uri(), "SELECT current_user"), user);
    EXPECT_EQ(Ordinary(own.uri(), "SELECT AccountNo FROM ISubScriber"), "U-1");
    // The connecting user still reaches what the role may not.
    EXPECT_EQ(Ordinary(own.uri(), "SELECT Version FROM lk_Schema"), std::to_string(CompanyCatalog().version));
    OpenRecordset(account, "UPDATE ISubScriber SET CompanyName = 'Unit'");
  });
  EXPECT_EQ(Admin(PostgresServer(), "SELECT CompanyName || AccountNo FROM " + Unique("lk_rep_unit") + ".ISubScriber"),
            "UnitU-1");
}

// Sets how long a writer waits for its turn until destroyed.
class WaitLimit {
 public:
  explicit WaitLimit(std::chrono::milliseconds limit) : saved_(WriterWaitLimit()) { SetWriterWaitLimit(limit); }
  ~WaitLimit() { SetWriterWaitLimit(saved_); }
  WaitLimit(const WaitLimit&) = delete;
  WaitLimit& operator=(const WaitLimit&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

// A session of its own that holds the locks `sql` takes in an open transaction until destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& uri, const std::string& sql) : conn_(PQconnectdb(uri.c_str())) {
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    PGresult* result = PQexec(conn_, ("BEGIN; " + sql).c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
  }
  // The locks are gone once the rollback is answered (after a mere close the server may still
  // hold them a moment).
  ~LockHolder() {
    PQclear(PQexec(conn_, "ROLLBACK"));
    PQfinish(conn_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  PGconn* conn_;
};

// A report waiting for a row or table another session holds locked ends with the library's busy
// error, as a writer waiting too long for its turn does, or, when its time limit comes first,
// with the time-limit error; never with the server's own words. Either way nothing it did stays,
// and inside a unit the unit keeps its own limits after a report.
TEST_F(PostgresEngine, AReportWaitingForAnotherSessionsLockEndsWithTheBusyOrTheTimeLimitError) {
  PostgresCompany own(Unique("lk_rep_lock"));
  const std::string schema = Unique("lk_rep_lock");
  const std::string uri = own.uri();
  Report(uri, "INSERT INTO ACAccount (ACAccountID, Parent, Name) VALUES (40, 1, 'Bank')");
  const std::string account_no = Report(uri, "SELECT COALESCE(AccountNo, '-') FROM ISubScriber");
  const WaitLimit short_wait(std::chrono::milliseconds(200));
  // The server's own busy error, whichever engine the other tests' companies are on.
  const testing::ExpectedEngineError busy{PostgresErrorNumber("55P03"), std::string(kPostgresSource)};
  const std::string busy_words = "database is locked: waited 200 ms for another writer to finish with ";
  {
    const LockHolder row(PostgresServer(), "SELECT Name FROM " + schema + ".ACAccount WHERE ACAccountID = 40 FOR UPDATE");
    const Error waited = CaptureError([&] { Report(uri, "UPDATE ACAccount SET Name = 'Till' WHERE ACAccountID = 40"); });
    EXPECT_EQ(waited.number(), busy.number) << waited.description();
    EXPECT_EQ(waited.source(), busy.source);
    EXPECT_TRUE(waited.description().starts_with(busy_words)) << waited.description();
    EXPECT_EQ(waited.description().find("canceling statement"), std::string::npos) << waited.description();

    // Inside a unit the same; the unit fails with it and keeps nothing.
    const Error in_unit = CaptureError([&] {
      UnitOfWork::Run(Variant(uri), Access::kWrite, [&] {
        Report(uri, "UPDATE ISubScriber SET AccountNo = 'L-1'");
        Report(uri, "DELETE FROM ACAccount WHERE ACAccountID = 40");
      });
    });
    EXPECT_EQ(in_unit.number(), busy.number) << in_unit.description();
    EXPECT_NE(in_unit.description().find(busy_words), std::string::npos) << in_unit.description();

    // A time limit shorter than the lock wait ends the report first, in its own words.
    const WaitLimit long_wait(std::chrono::seconds(60));
    CallLimits limits;
    limits.report_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    limits.report_limit_seconds = 1;
    const CallLimitsScope scope(limits);
    const Error late = CaptureError([&] { Report(uri, "UPDATE ACAccount SET Name = 'Till' WHERE ACAccountID = 40"); });
    EXPECT_NE(late.description().find("The report query was stopped after 1 second, the time limit of a report."),
              std::string::npos)
        << late.description();
  }
  {
    // A table locked whole: even a query that only reads waits for it, from its preparation on.
    const LockHolder table(PostgresServer(), "LOCK TABLE " + schema + ".ACAccount IN ACCESS EXCLUSIVE MODE; SELECT 1");
    const Error waited = CaptureError([&] { Report(uri, "SELECT COUNT(*) FROM ACAccount"); });
    EXPECT_EQ(waited.number(), busy.number) << waited.description();
    EXPECT_TRUE(waited.description().starts_with(busy_words)) << waited.description();
  }
  EXPECT_EQ(Report(uri, "SELECT Name FROM ACAccount WHERE ACAccountID = 40"), "Bank");
  EXPECT_EQ(Report(uri, "SELECT COALESCE(AccountNo, '-') FROM ISubScriber"), account_no);

  // Once the locks are gone the same reports run; inside a unit the unit's limits are its own
  // again after one, deadline or not.
  UnitOfWork::Run(Variant(uri), Access::kWrite, [&] {
    const std::string unit_limits = "SELECT current_setting('statement_timeout') || ' ' || current_setting('lock_timeout')";
    const std::string before = Ordinary(uri, unit_limits);
    {
      CallLimits limits;
      limits.report_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
      const CallLimitsScope scope(limits);
      Report(uri, "UPDATE ACAccount SET Name = 'Till' WHERE ACAccountID = 40");
    }
    EXPECT_EQ(Ordinary(uri, unit_limits), before);
    Report(uri, "UPDATE ISubScriber SET AccountNo = 'L-2'");
    EXPECT_EQ(Ordinary(uri, unit_limits), before);
  });
  EXPECT_EQ(Report(uri, "SELECT Name || ' ' || AccountNo FROM ACAccount, ISubScriber WHERE ACAccountID = 40"),
            "Till L-2");
}

// The role comes with the company, is made when a company made without one is opened, is a
// different one for a company of the same name in another database, and goes with the company.
TEST_F(PostgresEngine, TheReportRoleComesAndGoesWithItsCompany) {
  const std::string name = Unique("lk_rep_role");
  const std::string role = PostgresReportRole(Database(), name);
  const std::string role_count = "SELECT COUNT(*) FROM pg_roles WHERE rolname = '" + role + "'";
  EXPECT_LE(role.size(), 63u);
  EXPECT_EQ(PostgresReportRole("db", std::string(63, 'a')).size(), 63u);
  EXPECT_NE(PostgresReportRole("db1", "acme"), PostgresReportRole("db2", "acme"));
  {
    PostgresCompany company(name);
    EXPECT_EQ(Admin(PostgresServer(), role_count), "1");
    // As a company made before roles were: the role is made on the next opening.
    ASSERT_EQ(Admin(PostgresServer(), kSharedGrantsTurn + "DROP OWNED BY " + role + "; DROP ROLE " + role), "");
    std::thread opener([&] {  // a thread of its own keeps no connection from before
      EXPECT_EQ(Report(company.uri(), "SELECT CompanyName FROM ISubScriber"), "Acme " + name);
      EXPECT_EQ(Report(company.uri(), "SELECT current_user"), role);
    });
    opener.join();
    EXPECT_EQ(Admin(PostgresServer(), role_count), "1");
  }
  EXPECT_EQ(Admin(PostgresServer(), role_count), "0");
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_namespace WHERE nspname = '" + name + "'"), "0");

  // One company name in two databases: two roles, each reaching its own company only.
  const std::string twin_database = Unique("lk_rep_twin");
  Admin(PostgresServer(), "DROP DATABASE IF EXISTS " + twin_database + " WITH (FORCE)");
  ASSERT_EQ(Admin(PostgresServer(), "CREATE DATABASE " + twin_database), "");
  const std::string server = PostgresServer();
  const std::string base = server.substr(0, server.find('?'));
  const std::string twin_server = base.substr(0, base.rfind('/') + 1) + twin_database;
  const std::string twin_role = PostgresReportRole(twin_database, name);
  {
    PostgresCompany company(name);
    CreateSubscriberDatabase(twin_server + "?company=" + name, "Twin " + name);
    EXPECT_NE(twin_role, role);
    EXPECT_EQ(Report(company.uri(), "SELECT current_user || ' ' || CompanyName FROM ISubScriber"),
              role + " Acme " + name);
    EXPECT_EQ(Report(twin_server + "?company=" + name, "SELECT current_user || ' ' || CompanyName FROM ISubScriber"),
              twin_role + " Twin " + name);
    EXPECT_EQ(Admin(twin_server, PostgresDropCompanySql(name, twin_role)), "");
  }
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_roles WHERE rolname IN ('" + role + "', '" + twin_role +
                                        "')"),
            "0");
  Admin(PostgresServer(), "DROP DATABASE " + twin_database + " WITH (FORCE)");
}

// A connecting user that may not create roles still opens a company whose role is missing; its
// report queries are refused with the server's reason, and, once the role is there, with the
// server's refusal to let a user that is no member of it take it.
TEST_F(PostgresEngine, WithoutTheRightToMakeRolesReportsAreRefusedAndTheCompanyStillOpens) {
  const std::string name = Unique("lk_rep_clerk");
  const std::string clerk = Unique("lk_clerk");
  const std::string role = PostgresReportRole(Database(), name);
  PostgresCompany company(name);
  Admin(PostgresServer(), "DROP ROLE IF EXISTS " + clerk);
  // The grant on lk_shared takes its turn with companies made or dropped at the same time, as the
  // engine's own grants do (the server fails one of two at once with "tuple concurrently updated").
  ASSERT_EQ(Admin(PostgresServer(), kSharedGrantsTurn + "CREATE ROLE " + clerk +
                                        " LOGIN; GRANT USAGE ON SCHEMA " + name +
                                        ", lk_shared TO " + clerk + "; GRANT ALL ON ALL TABLES IN SCHEMA " + name +
                                        " TO " + clerk + "; GRANT ALL ON ALL SEQUENCES IN SCHEMA " + name + " TO " +
                                        clerk + "; DROP OWNED BY " + role + "; DROP ROLE " + role),
            "");
  const std::string server = PostgresServer();
  const size_t user_start = server.find("://") + 3;
  const std::string clerk_server = server.substr(0, user_start) + clerk + server.substr(server.find('@', user_start));
  const std::string clerk_uri =
      clerk_server + (clerk_server.find('?') == std::string::npos ? "?" : "&") + "company=" + name;

  std::thread([&] {
    EXPECT_EQ(Ordinary(clerk_uri, "SELECT current_user || ' ' || CompanyName FROM ISubScriber"),
              clerk + " Acme " + name);
    const Error missing = CaptureError([&] { Report(clerk_uri, "SELECT CompanyName FROM ISubScriber"); });
    EXPECT_EQ(missing.number(), ClassNumber('4', '2')) << missing.description();
    EXPECT_NE(missing.description().find("report role " + role + " is missing and could not be made: permission "
                                         "denied to create role"),
              std::string::npos)
        << missing.description();
  }).join();
  EXPECT_EQ(Admin(PostgresServer(), "SELECT COUNT(*) FROM pg_roles WHERE rolname = '" + role + "'"), "0");

  std::thread([&] { EXPECT_EQ(Report(company.uri(), "SELECT current_user"), role); }).join();
  std::thread([&] {
    const Error no_member =
        CaptureError([&] { Report(clerk_uri, "SELECT CompanyName FROM ISubScriber"); });
    EXPECT_EQ(no_member.number(), ClassNumber('4', '2')) << no_member.description();
    EXPECT_NE(no_member.description().find("permission denied to set role"), std::string::npos)
        << no_member.description();
  }).join();
  Admin(PostgresServer(), kSharedGrantsTurn + "DROP OWNED BY " + clerk + "; DROP ROLE " + clerk);
}

// Three hundred companies in one database, each called in turn: the process's server sessions stay
// within the connection cache's kept connections (8 per thread), the pool's idle sessions (4 per
// server) and the one in use. Three hundred is more than twenty times that bound; a thousand
// took six minutes of the test command, as a company's creation takes longer the more companies
// its database holds.
TEST_F(PostgresEngine, ThreeHundredCompaniesShareABoundedNumberOfSessions) {
  const std::string database = Unique("lk_many");
  Admin(PostgresServer(), "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  ASSERT_EQ(Admin(PostgresServer(), "CREATE DATABASE " + database), "");
  std::string server = PostgresServer();
  const size_t query = server.find('?');
  const std::string base = server.substr(0, query);
  const std::string uri = base.substr(0, base.rfind('/') + 1) + database + "?application_name=" + database;
  constexpr int kCompanies = 300;
  constexpr int kBound = 8 + 4 + 1;
  const std::string count_sql =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = '" + database + "'";
  int most = 0;
  for (int i = 0; i < kCompanies; ++i) {
    CreateSubscriberDatabase(uri + "&company=c" + std::to_string(i), "Company " + std::to_string(i));
  }
  for (int i = 0; i < kCompanies; ++i) {
    const Variant account(uri + "&company=c" + std::to_string(i));
    EXPECT_EQ(ToText(OpenRecordset(account, "SELECT CompanyName FROM ISubScriber")->Field(0)),
              "Company " + std::to_string(i));
    if (i % 30 == 29) most = std::max(most, std::stoi(Admin(PostgresServer(), count_sql)));
  }
  EXPECT_GT(most, 0);
  EXPECT_LE(most, kBound);
  Admin(PostgresServer(), "DROP DATABASE " + database + " WITH (FORCE)");
  // The companies' report roles are the server's: with the database gone they hold nothing.
  std::string drop_roles;
  for (int i = 0; i < kCompanies; ++i) {
    drop_roles += "DROP ROLE IF EXISTS " + PostgresReportRole(database, "c" + std::to_string(i)) + ";";
  }
  EXPECT_EQ(Admin(PostgresServer(), drop_roles), "");
}

}  // namespace
}  // namespace ledgerkit
