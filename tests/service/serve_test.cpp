// `ledgerkit serve` run as a deployment runs it: a separate process on a free loopback port,
// driven by an HTTP client, its company files checked directly afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sqlite3.h>

#include "automation/Service.h"
#include "common/EngineDriver.h"
#include "ledgerkit/common/ErrorConvention.h"
#include "support/Cli.h"
#include "support/ServeProcess.h"
#include "support/TempCompany.h"

namespace ledgerkit {
namespace {

using Json = nlohmann::json;
using testing::ShellQuote;

// The first column of the first row of `sql` run directly on a company file ("" for no row,
// "error: ..." on failure). The server checkpoints the file's log now and then, so a statement
// waits for the file as the server's own connections do.
std::string FileScalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 60'000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      result = std::string("error: ") + sqlite3_errmsg(db);
    } else {
      const int step = sqlite3_step(statement);
      if (step == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        result = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      } else if (step != SQLITE_DONE) {
        result = std::string("error: ") + sqlite3_errmsg(db);
      }
    }
    sqlite3_finalize(statement);
  } else {
    result = "error: cannot open";
  }
  sqlite3_close(db);
  return result;
}

constexpr auto kBound = std::chrono::seconds(60);  // readiness and shutdown; generous for a loaded machine

// A server process over a data folder of its own.
class Server : public testing::ServeProcess {
 public:
  explicit Server(const std::filesystem::path& data, const std::vector<std::string>& extra = {})
      : ServeProcess(data / "server.log", {"--data", data.string()}, extra) {}

  // A server whose companies are where `place` says (--data or --server), logging to `log`.
  Server(const std::filesystem::path& log, const std::vector<std::string>& place, const std::vector<std::string>& extra)
      : ServeProcess(log, place, extra) {}
};

struct Reply {
  int status = 0;
  Json body;
};

Reply Post(int port, const std::string& body, const std::string& token = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  const auto response = client.Post("/rpc", headers, body, "application/json");
  if (!response) return Reply{0, nullptr};
  return Reply{response->status, response->body.empty() ? Json(nullptr) : Json::parse(response->body)};
}

Json Request(const std::string& method, Json params, int id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Reply Call(int port, const std::string& token, const std::string& method, Json params) {
  return Post(port, Request(method, std::move(params)).dump(), token);
}

Json Money(const char* text) { return Json{{"$currency", text}}; }
Json Day(const char* text) { return Json{{"$date", text}}; }

// Where a fixture's companies live: files in a data folder, or schemas on the PostgreSQL server
// of LEDGERKIT_TEST_PG.
enum class Place { kFiles, kServer };

void PrintTo(Place place, std::ostream* out) { *out << (place == Place::kFiles ? "files" : "server"); }

std::string PlaceName(const ::testing::TestParamInfo<Place>& info) {
  return info.param == Place::kFiles ? "Files" : "Server";
}

// The test server's URI with a password written into it (the test cluster trusts its clients,
// so any password is taken), to show that the server's credentials never reach a caller or the
// log.
constexpr const char* kServerPassword = "Hush7Hush7";
std::string ServerWithPassword() {
  std::string uri = testing::PostgresServer();
  const size_t scheme = uri.find("://");
  const size_t at = uri.find('@');
  if (scheme == std::string::npos || at == std::string::npos) return uri;
  if (uri.find(':', scheme + 3) < at) uri.erase(uri.find(':', scheme + 3), at - uri.find(':', scheme + 3));
  return uri.insert(uri.find('@'), std::string(":") + kServerPassword);
}

// Two companies made the way an administrator makes them: acme, whose main user boss is an
// administrator and whose clerk is not, and beta; as files in a data folder, or on the server
// under names of this process's own (dropped at the end).
class ServeFixture : public ::testing::Test {
 protected:
  explicit ServeFixture(Place place) : place_(place) {
    if (place_ == Place::kServer) {
      static int made = 0;
      const std::string suffix = "_" + std::to_string(::getpid()) + "_" + std::to_string(made++);
      acme_ = "acme" + suffix;
      beta_ = "beta" + suffix;
    }
  }

  void SetUp() override {
    if (place_ == Place::kServer && testing::PostgresServer().empty()) {
      GTEST_SKIP() << "LEDGERKIT_TEST_PG names no PostgreSQL server";
    }
    std::filesystem::create_directories(data());
    Make(acme_, "Acme Trading");
    Make(beta_, "Beta Ltd");
    std::filesystem::create_directories(data() / "elsewhere");
  }

  void TearDown() override {
    if (place_ != Place::kServer || testing::PostgresServer().empty()) return;
    for (const std::string& name : made_) testing::DropPostgresCompany(testing::PostgresCompanyUri(name));
  }

  void Make(const std::string& name, const std::string& company) {
    made_.push_back(name);
    const auto run = testing::RunLedgerkit(folder_.folder(), "new " + ShellQuote(Location(name)) + " --company " +
                                                                 ShellQuote(company) +
                                                                 " --user boss --password secret --chart standard");
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }

  // A server over this fixture's companies.
  std::unique_ptr<Server> Start(const std::vector<std::string>& extra = {}) const {
    if (place_ == Place::kFiles) return std::make_unique<Server>(data(), extra);
    return std::make_unique<Server>(data() / "server.log", std::vector<std::string>{"--server", ServerWithPassword()},
                                    extra);
  }

  std::filesystem::path data() const { return folder_.folder() / "data"; }
  std::string File(const std::string& name) const { return (data() / (name + ".ldb")).string(); }
  // Where company `name` is, as the library is given it.
  std::string Location(const std::string& name) const {
    return place_ == Place::kFiles ? File(name) : testing::PostgresCompanyUri(name);
  }
  // The first column of the first row of `sql` run directly on company `name` (acme when not
  // given), not through the server; written in SQL both engines read alike.
  std::string Sql(const std::string& sql, std::string name = "") const {
    if (name.empty()) name = acme_;
    return place_ == Place::kFiles ? FileScalar(File(name), sql) : testing::RawScalar(Location(name), sql);
  }
  int AccountId(const std::string& number) const {
    return std::stoi(Sql("SELECT ACAccountID FROM ACAccount WHERE AccountNumber='" + number + "'"));
  }

  // A logon may outlast a short --request-timeout on a loaded machine (the password hash is slow
  // on purpose): it is tried again while the answer is that 503.
  static std::string Logon(int port, const std::string& company, const std::string& user, const std::string& password) {
    Reply reply;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    do {
      reply = Call(port, "", "CSecurityMgr.BeginUserSession", {company, user, password});
    } while (reply.status == 503 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body.contains("result") ? reply.body["result"]["value"].get<std::string>() : "";
  }

  // Adds the clerk (not an administrator) as boss.
  void AddClerk(int port, const std::string& boss) {
    const Reply added = Call(port, boss, "CUserManager.AddUserProfile",
                             {acme_, "", "", "clerk", "counter", "Carl", "Clerk", "C", nullptr, false, "", true});
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_TRUE(added.body.contains("result")) << added.body;
  }

  const Place place_;
  std::string acme_ = "acme";
  std::string beta_ = "beta";
  std::vector<std::string> made_;
  testing::TempCompany folder_{"unused"};
};

// The cases that need a data folder of files.
class Serve : public ServeFixture {
 protected:
  Serve() : ServeFixture(Place::kFiles) {}
};

// The cases run against both places.
class ServeAnywhere : public ServeFixture, public ::testing::WithParamInterface<Place> {
 protected:
  ServeAnywhere() : ServeFixture(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Both, ServeAnywhere, ::testing::Values(Place::kFiles, Place::kServer), PlaceName);

TEST_P(ServeAnywhere, ChequeInvoiceWithTaxesAndReconciliationOverHttp) {
  const auto server = Start();
  const int port = server->port();
  const std::string token = Logon(port, acme_, "boss", "secret");
  const int bank = AccountId("1000"), receivable = AccountId("1200"), tax = AccountId("2100"),
            sales = AccountId("4000"), rent = AccountId("5100");
  auto bank_row = [&](const std::string& column, int account) {
    return Sql("SELECT " + column + " FROM ACTransaction WHERE Parent=" + std::to_string(account));
  };

  // A cheque: header, debit, end; the caller's UserName is replaced by the session's.
  const Reply begun = Call(port, token, "CACMgr.BeginTransaction",
                           {acme_, "mallory", "forged", 0, Day("2026-03-31"), "Rent March", bank, Money("1200"),
                            "1 Main St", "memo", "101"});
  ASSERT_EQ(begun.status, 200) << begun.body;
  const std::string cheque = begun.body["result"]["value"].get<std::string>();
  EXPECT_EQ(begun.body["result"]["args"][0], acme_) << "the company's location must not be shown to the caller";
  EXPECT_EQ(begun.body["result"]["args"][1], "boss");
  ASSERT_EQ(Call(port, token, "CACMgr.PostDebit", {acme_, cheque, rent, Money("1200"), "rent"}).status, 200);
  const Reply ended = Call(port, token, "CACMgr.EndTransaction", {acme_, cheque});
  ASSERT_TRUE(ended.body.contains("result")) << ended.body;
  EXPECT_EQ(Sql("SELECT UserName FROM ACTransLog WHERE TransactionNumber='" + cheque + "'"), "boss");
  EXPECT_EQ(bank_row("(Withdrawal+Deposit)/10000", bank), "1200");
  EXPECT_EQ(bank_row("(Withdrawal+Deposit)/10000", rent), "1200");

  // An invoice with a 7% tax: code, invoice, a line, issue; the tax lands on the tax account.
  const Reply code = Call(port, token, "CACMgr.AddTaxCode",
                          {acme_, "", "", "G", "GST", 7.0, "GST", false, 0.0, "", true, false, false, tax, 0});
  ASSERT_TRUE(code.body.contains("result")) << code.body;
  const Reply invoice = Call(port, token, "CACMgr.InsertInvoice",
                             {acme_, "", "", -1, "March order", Day("2026-03-31"), "", "PO-1", "1 Main St", "Bolt Ltd",
                              Money("107"), receivable});
  ASSERT_TRUE(invoice.body.contains("result")) << invoice.body;
  const Json invoice_id = invoice.body["result"]["value"];
  const Reply line = Call(port, token, "CACMgr.AddInvoiceItem",
                          {acme_, "", "", invoice_id, code.body["result"]["value"], "W", "Widget", Money("100"), 1.0,
                           "each", sales});
  ASSERT_TRUE(line.body.contains("result")) << line.body;
  const Reply issued = Call(port, token, "CACMgr.IssueInvoice", {acme_, "", "", invoice_id});
  ASSERT_TRUE(issued.body.contains("result")) << issued.body;
  // Stored in ten-thousandths: 7.00 and 107.00.
  EXPECT_EQ(bank_row("Deposit", tax), "70000");
  EXPECT_EQ(bank_row("Withdrawal", receivable), "1070000");

  // The cheque reconciled, with a bank charge.
  const std::string row = bank_row("ACTransactionID", bank);
  const Reply reconciled = Call(port, token, "CACMgr.ReconcileAccount",
                                {acme_, "", "", bank, row, Money("4.5"), Day("2026-03-31"), AccountId("5200"),
                                 Money("0"), Day("2026-03-31"), AccountId("4900")});
  ASSERT_TRUE(reconciled.body.contains("result")) << reconciled.body;
  EXPECT_EQ(Sql("SELECT Reconciled FROM ACTransaction WHERE ACTransactionID=" + row), "1");
  EXPECT_EQ(Sql("SELECT count(*) FROM ACTransaction WHERE Parent=" + std::to_string(AccountId("5200"))), "1");

  // One access-log line per request, with no password and no token in it, and nothing of the
  // server's URI.
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = server->Log();
  EXPECT_NE(log.find(acme_ + " boss CACMgr.IssueInvoice 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(kServerPassword), std::string::npos);
  EXPECT_EQ(log.find("postgres"), std::string::npos);
}

TEST_P(ServeAnywhere, RefusesCallsWithoutALiveSessionOfTheSameCompany) {
  const auto server = Start();
  const int port = server->port();
  const Json accounts = {acme_, "", ""};
  std::vector<Reply> replies;  // every answer, to look for the server's credentials at the end
  auto call = [&](const std::string& token, const std::string& method, Json params) {
    replies.push_back(Call(port, token, method, std::move(params)));
    return replies.back();
  };

  const Reply anonymous = call("", "CACMgr.GetAllAccounts", accounts);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body["error"]["data"]["number"], 70);
  EXPECT_NE(anonymous.body["error"]["message"].get<std::string>().find("Bearer"), std::string::npos);
  // Refused before any call: a text for the person, no operation.
  EXPECT_EQ(anonymous.body["error"]["data"]["text"], anonymous.body["error"]["message"]);
  EXPECT_FALSE(anonymous.body["error"]["data"].contains("operation")) << anonymous.body;
  EXPECT_EQ(call("0123456789ABCDEF", "CACMgr.GetAllAccounts", accounts).status, 401);
  // A held object cannot be had without a session either.
  EXPECT_EQ(call("", "create", {"CACMgr"}).status, 401);

  // Another company's token does not open acme.
  const std::string beta = Logon(port, beta_, "boss", "secret");
  const Reply crossed = call(beta, "CACMgr.GetAllAccounts", accounts);
  EXPECT_EQ(crossed.status, 401) << crossed.body;
  // Refused at the call: the call and the argument that named the other company.
  EXPECT_EQ(crossed.body["error"]["data"].value("operation", ""), "CACMgr.GetAllAccounts") << crossed.body;
  EXPECT_EQ(crossed.body["error"]["data"].value("argument", ""), "Account") << crossed.body;
  EXPECT_EQ(call(beta, "CACMgr.GetAllAccounts", {beta_, "", ""}).status, 200);

  // An expired session: its row was last used long ago.
  const std::string acme = Logon(port, acme_, "boss", "secret");
  ASSERT_EQ(call(acme, "CACMgr.GetAllAccounts", accounts).status, 200);
  EXPECT_NE(Sql("SELECT LastUpdate FROM SysSessions"), "");
  ASSERT_EQ(Sql("UPDATE SysSessions SET LastUpdate='2020-01-01 00:00:00'"), "");
  const Reply expired = call(acme, "CACMgr.GetAllAccounts", accounts);
  EXPECT_EQ(expired.status, 401);
  EXPECT_NE(expired.body["error"]["message"].get<std::string>().find("expired"), std::string::npos) << expired.body;
  EXPECT_EQ(Sql("SELECT count(*) FROM SysSessions"), "0") << "the expired session's row is removed";
  EXPECT_EQ(call(acme, "CACMgr.GetAllAccounts", accounts).status, 401);

  // EndUserSession ends it for good.
  const std::string again = Logon(port, acme_, "boss", "secret");
  EXPECT_EQ(call(again, "CSecurityMgr.EndUserSession", {acme_, "anyone"}).status, 200);
  EXPECT_EQ(call(again, "CACMgr.GetAllAccounts", accounts).status, 401);

  // Names that are not plain company names never reach a file or a schema, whatever the
  // caller's session; a plain name of no company is refused alike, and nothing is made for it.
  std::vector<std::string> refused = {"../data/" + acme_, acme_ + "/../" + acme_, "/etc/passwd", "", std::string(65, 'a'),
                                      std::string("acme\0x", 6), "elsewhere", "." + acme_, "missing",
                                      acme_ + "?company=" + beta_, acme_ + "&company=" + beta_};
  if (place_ == Place::kServer) {
    // One name, one company: capitals are not folded, and what a schema cannot be named is
    // refused before the server is asked.
    for (const std::string& name : {"Acme" + acme_.substr(4), "ACME" + acme_.substr(4), std::string("a-b"),
                                    std::string(64, 'a'), std::string("pg_catalog"), std::string("public"),
                                    std::string("information_schema")}) {
      refused.push_back(name);
    }
  }
  for (const std::string& name : refused) {
    const Reply logon = call("", "CSecurityMgr.BeginUserSession", {name, "boss", "secret"});
    EXPECT_EQ(logon.status, 401) << name;
    EXPECT_EQ(logon.body["error"]["data"]["number"], 5) << name << logon.body;
    EXPECT_EQ(logon.body["error"]["data"].value("argument", ""), "Account") << name << logon.body;
    EXPECT_EQ(logon.body["error"]["data"].value("operation", ""), "CSecurityMgr.BeginUserSession") << logon.body;
  }
  EXPECT_FALSE(std::filesystem::exists(data() / "missing.ldb"));
  if (place_ == Place::kServer) {
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_namespace WHERE nspname IN ('missing', 'a-b', 'elsewhere')"), "0");
  }

  // A body over the limit is not read.
  const Reply too_long = Post(port, std::string(2 << 20, ' '));
  EXPECT_EQ(too_long.status, 413);
  const std::string refusal = too_long.body["error"]["data"].value("description", "");
  EXPECT_FALSE(refusal.empty()) << too_long.body;
  EXPECT_EQ(too_long.body["error"]["data"].value("text", ""), OneLine(refusal)) << too_long.body;

  if (place_ == Place::kServer) {
    // A company taken away under a live session: the call fails, and its message names the
    // company, not the server.
    const std::string acme_again = Logon(port, acme_, "boss", "secret");
    testing::DropPostgresCompany(Location(beta_));
    const Reply gone = call(beta, "CACMgr.GetAllAccounts", {beta_, "", ""});
    EXPECT_TRUE(gone.body.contains("error")) << gone.body;
    EXPECT_EQ(call(acme_again, "CACMgr.GetAllAccounts", accounts).status, 200);
  }
  for (const Reply& reply : replies) {
    EXPECT_EQ(reply.body.dump().find(kServerPassword), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.dump().find("postgres"), std::string::npos) << reply.body;
  }
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_EQ(server->Log().find(kServerPassword), std::string::npos);
}

TEST_F(Serve, AdministratorsOnlyForReportsUsersAndNumbers) {
  Server server(data());
  const int port = server.port();
  const std::string boss = Logon(port, "acme", "boss", "secret");
  AddClerk(port, boss);
  const std::string clerk = Logon(port, "acme", "clerk", "counter");

  const Reply report = Call(port, clerk, "CReportMgr.ExecReportQuery", {"acme", "SELECT count(*) FROM IUser"});
  EXPECT_EQ(report.status, 403);
  EXPECT_NE(report.body["error"]["message"].get<std::string>().find("Admin"), std::string::npos);
  EXPECT_EQ(Call(port, clerk, "CUserManager.AddUserProfile",
                 {"acme", "", "", "mole", "pw", "M", "M", "M", nullptr, true, "", true})
                .status,
            403);
  EXPECT_EQ(Call(port, clerk, "CAccountMgr.UpdateNextNumbers", {"acme", "", "", 100, 1, 1}).status, 403);
  EXPECT_EQ(Sql("SELECT count(*) FROM IUser WHERE UserName='mole'"), "0");
  // The refusal is the same through a held object.
  const Reply held = Call(port, clerk, "create", {"CReportMgr"});
  const Reply invoked = Call(port, clerk, "invoke",
                             {{"object", held.body["result"]["value"]["$object"]},
                              {"member", "ExecReportQuery"},
                              {"args", {"acme", "SELECT 1"}}});
  EXPECT_EQ(invoked.status, 403);

  const Reply allowed = Call(port, boss, "CReportMgr.ExecReportQuery", {"acme", "SELECT count(*) FROM IUser"});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body["result"]["value"]["rows"][0][0], 2);
  // The clerk works, as the clerk whatever name it writes.
  const Reply begun = Call(port, clerk, "CACMgr.BeginTransaction",
                           {"acme", "boss", "", 0, Day("2026-03-31"), "Stamps", AccountId("1000"), Money("5"), "", "",
                            "102"});
  ASSERT_EQ(begun.status, 200) << begun.body;
  EXPECT_EQ(begun.body["result"]["args"][1], "clerk");
}

TEST_F(Serve, SessionsKeepTheirObjectsAndRunSideBySide) {
  Server server(data(), {"--max-handles", "3"});
  const int port = server.port();
  const std::string boss = Logon(port, "acme", "boss", "secret");
  AddClerk(port, boss);
  const std::string clerk = Logon(port, "acme", "clerk", "counter");

  const Reply created = Call(port, boss, "create", {"CACMgr"});
  const Json handle = created.body["result"]["value"]["$object"];
  const Json invoke = {{"object", handle}, {"member", "GetAllAccountTypes"}, {"args", {"acme", "", ""}}};
  EXPECT_EQ(Call(port, clerk, "invoke", invoke).body["error"]["code"], -32602) << "another session's handle";
  EXPECT_EQ(Call(port, clerk, "release", {handle}).body["error"]["code"], -32602);
  // Handles per session are capped: the boss's collection would need more than three.
  const Reply capped = Call(port, boss, "invoke", invoke);
  EXPECT_EQ(capped.body["error"]["code"], -32000) << capped.body;

  // Both users post at once, each in a batch; every posting is answered and stored once, as its user.
  auto post = [port](const std::string& token, int count, int bank) {
    Json batch = Json::array();
    for (int i = 0; i < count; ++i) {
      batch.push_back(Request("CACMgr.BeginTransaction",
                              {"acme", "", "", 7, Day("2026-03-31"), "Deposit", bank, Money("1"), "", "", ""}, i));
    }
    return Post(port, batch.dump(), token);
  };
  const int bank = AccountId("1000");
  auto first = std::async(std::launch::async, post, boss, 20, bank);
  auto second = std::async(std::launch::async, post, clerk, 20, bank);
  for (const Reply& reply : {first.get(), second.get()}) {
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.body.size(), 20u);
    for (const Json& response : reply.body) EXPECT_TRUE(response.contains("result")) << response;
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM ACTransLog WHERE UserName='boss'"), "20");
  EXPECT_EQ(Sql("SELECT count(*) FROM ACTransLog WHERE UserName='clerk'"), "20");

  // A new logon of the boss replaces the earlier session, and its objects go with it.
  const std::string renewed = Logon(port, "acme", "boss", "secret");
  EXPECT_EQ(Call(port, boss, "invoke", invoke).status, 401);
  EXPECT_EQ(Call(port, renewed, "invoke", invoke).body["error"]["code"], -32602);
}

TEST_F(Serve, FailedLogonsAreLimitedPerUserAndAddress) {
  Server server(data());
  const int port = server.port();
  for (int i = 0; i < 5; ++i) {
    const Reply wrong = Call(port, "", "CSecurityMgr.BeginUserSession", {"acme", "boss", "guess"});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(wrong.body.contains("error"));
  }
  // The right password no longer helps for a while, for that user and from that address.
  EXPECT_EQ(Call(port, "", "CSecurityMgr.BeginUserSession", {"acme", "boss", "secret"}).status, 429);
  EXPECT_EQ(Call(port, "", "CSecurityMgr.BeginUserSession", {"beta", "boss", "secret"}).status, 429);
  EXPECT_EQ(Sql("SELECT count(*) FROM SysSessions"), "0");
}

TEST_F(Serve, AnswersARequestThatOutlastsTheTimeout) {
  Server server(data(), {"--request-timeout", "1"});
  const int port = server.port();
  const std::string token = Logon(port, "acme", "boss", "secret");
  // Another writer holds the file, so a writing call cannot finish while the test holds it
  // (reads go on beside a writer, and a call's look at its session is a read).
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(File("acme").c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(holder, 60'000);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  const Reply late = Call(port, token, "CACMgr.BeginTransaction",
                          {"acme", "", "", 7, Day("2026-03-31"), "Deposit", AccountId("1000"), Money("1"), "", "", ""});
  EXPECT_EQ(sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  EXPECT_EQ(late.status, 503);
  EXPECT_NE(late.body["error"]["message"].get<std::string>().find("longer than 1 seconds"), std::string::npos)
      << late.body;
  // The session goes on once the file is free (on a loaded machine a call may outlast one
  // second again, so it is tried within a bound).
  Reply after;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  do {
    after = Call(port, token, "CACMgr.GetAllAccountTypes", {"acme", "", ""});
  } while (after.status == 503 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after.status, 200) << after.body;
  // The late call went on and was done, once.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM ACTransLog"), "1");
}

TEST_F(Serve, StopsOnSigtermLosingNothingAnswered) {
  Server server(data());
  const int port = server.port();
  const std::string token = Logon(port, "acme", "boss", "secret");
  const int bank = AccountId("1000");
  auto batch = [&](int count) {
    Json requests = Json::array();
    for (int i = 0; i < count; ++i) {
      requests.push_back(Request("CACMgr.BeginTransaction",
                                 {"acme", "", "", 7, Day("2026-03-31"), "Deposit", bank, Money("1"), "", "", ""}, i));
    }
    return Post(port, requests.dump(), token);
  };
  const Reply before = batch(10);
  ASSERT_EQ(before.status, 200);
  auto during = std::async(std::launch::async, batch, 40);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
  const Reply last = during.get();
  size_t answered = 10;
  if (last.status == 200) answered += last.body.size();
  // Every answered posting is in the file; one the server was still carrying out may be too.
  EXPECT_GE(std::stoul(Sql("SELECT count(*) FROM ACTransLog")), answered);
  if (last.status == 200) {
    EXPECT_EQ(Sql("SELECT count(*) FROM ACTransLog"), "50");
  }
}

TEST_F(Serve, SessionRowIsWrittenOnlyOnceItIsStale) {
  Server server(data());
  const int port = server.port();
  const std::string token = Logon(port, "acme", "boss", "secret");
  const Json accounts = {"acme", "", ""};
  // Used five minutes ago: within the idle limit, so the call is served, and stale enough to be
  // written again.
  ASSERT_EQ(Sql("UPDATE SysSessions SET LastUpdate=datetime('now','localtime','-5 minutes')"), "");
  ASSERT_EQ(Call(port, token, "CACMgr.GetAllAccounts", accounts).status, 200);
  EXPECT_EQ(Sql("SELECT LastUpdate > datetime('now','localtime','-1 minute') FROM SysSessions"), "1");
  // Used a moment ago (a time the service would not write): left as it is.
  ASSERT_EQ(Sql("UPDATE SysSessions SET LastUpdate=datetime('now','localtime','-2 seconds')"), "");
  const std::string before = Sql("SELECT LastUpdate FROM SysSessions");
  ASSERT_EQ(Call(port, token, "CACMgr.GetAllAccounts", accounts).status, 200);
  EXPECT_EQ(Sql("SELECT LastUpdate FROM SysSessions"), before);
  // A session removed behind the service's back is found gone at the next call, read or not.
  ASSERT_EQ(Sql("DELETE FROM SysSessions"), "");
  EXPECT_EQ(Call(port, token, "CACMgr.GetAllAccounts", accounts).status, 401);
}

#ifdef LEDGERKIT_WITH_POSTGRESQL
TEST_F(Serve, ServerUriIsCheckedBeforeListening) {
  const std::string secret = "Pw9Pw9Pw9";
  const std::string uri = "postgresql://ledgerkit:" + secret + "@127.0.0.1:1/postgres";
  struct Case {
    std::string arguments;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--server " + ShellQuote(uri + "?company=acme"), "company"},
      {"--server " + ShellQuote(uri + "?sslmode=disable&company=acme"), "company"},
      {"--server " + ShellQuote("mysql://ledgerkit:" + secret + "@127.0.0.1/x"), "postgresql://"},
      {"--server " + ShellQuote(uri) + " --data " + ShellQuote(data().string()), "excludes"},
      {"", "--data"},
  };
  for (const Case& run_case : cases) {
    const auto run = testing::RunLedgerkit(folder_.folder(), "serve --listen 127.0.0.1:0 " + run_case.arguments);
    EXPECT_NE(run.exit_code, 0) << run_case.arguments;
    EXPECT_NE(run.err.find(run_case.says), std::string::npos) << run_case.arguments << ": " << run.err;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("listening"), std::string::npos) << run.out;
  }
}
#endif

#ifdef LEDGERKIT_WITH_POSTGRESQL
TEST(ServiceCredentials, PasswordsOfServerUrisAreTakenOutOfAnyText) {
  // Messages are built from the Account as its driver shows it: every secret masked where libpq
  // reads one, and a URI read one way by libpq and another by a person shown as its scheme.
  EXPECT_EQ(ShownAccount("postgresql://lk:pw%40x@db.example:5432/books?company=a"),
            "postgresql://lk:***@db.example:5432/books?company=a");
  EXPECT_EQ(ShownAccount("postgres://lk:s/cr:et@h/d?sslmode=require&password=p2&company=b"), "postgres://...");
  EXPECT_EQ(ShownAccount("postgresql://h/d?password=only"), "postgresql://h/d?password=***");
  EXPECT_EQ(ShownAccount("postgresql://u:p@h"), "postgresql://u:***@h");
  // A path, and a URI without a password, stay as they are.
  EXPECT_EQ(ShownAccount("user:password@host is no URI"), "user:password@host is no URI");
  EXPECT_EQ(ShownAccount("postgresql://ledgerkit@127.0.0.1:5432/postgres"), "postgresql://ledgerkit@127.0.0.1:5432/postgres");

  // Names on a server are the schemas' own: one name, one company.
  ServiceOptions options;
  options.server = "postgresql://lk@h/books?sslmode=disable";
  const auto located = LocateCompany(options, "acme_2");
  ASSERT_TRUE(located.has_value());
  EXPECT_EQ(located->account, "postgresql://lk@h/books?sslmode=disable&company=acme_2");
  EXPECT_TRUE(located->on_server);
  for (const std::string& name : std::vector<std::string>{"Acme", "a-b", "2acme", "pg_x", "_a", std::string(64, 'a'), ""}) {
    EXPECT_FALSE(LocateCompany(options, name).has_value()) << name;
  }
  EXPECT_TRUE(LocateCompany(options, std::string(63, 'a')).has_value());
}
#endif

}  // namespace
}  // namespace ledgerkit
