// Each library of the Windows dependency prefix doing, under wine, the kind of work the program
// gives it: the link alone proves little for static libraries cut down to what we use.
// httplib.h first: it brings winsock2.h, which must come before windows.h.
#include <httplib.h>
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>
#include <date/tz.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <re2/re2.h>
#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/uscript.h>
#include <xapian.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. The aliases below reuse it under separate suite
// names; the random number in the folder name keeps runs at the same time apart.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("hamlo-deps-{}", std::random_device{}());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw. Windows will not delete a file that is still open, and
    // such a leftover must not end the test program.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

fs::path exeFolder() {
  wchar_t buf[MAX_PATH];
  // A null module means the running program. The returned length excludes the terminator, so it is
  // the length of the string.
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

using XapianTest = ScratchDir;

TEST_F(XapianTest, IndexesSearchesAndLocksOutASecondWriter) {
  std::string path = (dir_ / "index").string();
  {
    Xapian::WritableDatabase db(path, Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator gen;
    for (int i = 0; i < 200; ++i) {
      Xapian::Document doc;
      // A Xapian document is a handle to shared data, so what the generator indexes lands in doc
      // itself.
      gen.set_document(doc);
      // Multiples of ten from 0 to 190 get the hamster text: 20 of the 200 documents. No stemmer
      // is set, so the plain query term matches the word as indexed.
      gen.index_text(i % 10 == 0 ? "lucky hamster" : "plain text");
      // replace_document looks documents up by this term but does not add it, so the document must
      // carry it for the later delete of Q0 to find it.
      doc.add_boolean_term("Q" + std::to_string(i));
      db.replace_document("Q" + std::to_string(i), doc);
    }
    db.commit();
    // The first writer is still open here and holds the lock; the end of the block releases it.
    EXPECT_THROW(Xapian::WritableDatabase(path, Xapian::DB_OPEN), Xapian::DatabaseLockError);
  }
  Xapian::Database db(path);
  Xapian::Enquire enquire(db);
  enquire.set_query(Xapian::Query("hamster"));
  EXPECT_EQ(enquire.get_mset(0, 100).size(), 20u);
  // The writer's lock went with it.
  Xapian::WritableDatabase again(path, Xapian::DB_OPEN);
  again.delete_document("Q0");
  again.commit();
  // An open reader keeps seeing the revision it opened. Only after reopen does the count drop from
  // 200 to 199.
  db.reopen();
  EXPECT_EQ(db.get_doccount(), 199u);
}

using SqliteTest = ScratchDir;

TEST_F(SqliteTest, WalFts5AndJsonWork) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "library.db").string().c_str(), &db), SQLITE_OK);
  // Runs one statement and returns the first column of its first row as text, or an empty string
  // for no row or NULL. A single step is enough for the CREATE and INSERT too.
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The text belongs to the statement, so it is copied before this. sqlite3_close refuses while
    // a statement is still open.
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(one("PRAGMA journal_mode=WAL"), "wal");
  one("CREATE VIRTUAL TABLE notes USING fts5(body)");
  one("INSERT INTO notes VALUES ('窖藏 hamster'), ('other')");
  EXPECT_EQ(one("SELECT body FROM notes WHERE notes MATCH 'hamster'"), "窖藏 hamster");
  EXPECT_EQ(one("SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), "2");
  sqlite3_close(db);
}

TEST(UnicodeTest, Re2AndIcuReadUtf8) {
  std::string day;
  EXPECT_TRUE(RE2::FullMatch("第12段", "第(\\d+)段", &day));
  EXPECT_EQ(day, "12");
  EXPECT_EQ(u_charType(0x4E2D), U_OTHER_LETTER);
  EXPECT_TRUE(u_isUWhiteSpace(0x3000));
  // ICU calls do nothing when handed an error code that already holds a failure, so it must start
  // at zero.
  UErrorCode err = U_ZERO_ERROR;
  EXPECT_EQ(uscript_getScript(0x7A96, &err), USCRIPT_HAN);
  UCaseMap* map = ucasemap_open("", 0, &err);
  ASSERT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  // Lowercasing can lengthen UTF-8: İ takes two bytes, and its result, i with a combining dot,
  // takes three. Hence the roomy buffer, cut to n afterwards. The two Σ differ as well: the one
  // ending the word becomes ς.
  std::string in = "HÉLLO ΣΑΣ İ", out(64, '\0');
  int32_t n = ucasemap_utf8ToLower(map, out.data(), int32_t(out.size()), in.data(), int32_t(in.size()), &err);
  ucasemap_close(map);
  ASSERT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  out.resize(n);
  EXPECT_EQ(out, "héllo σας i̇");
}

using ZipTest = ScratchDir;

TEST_F(ZipTest, DeflatedXmlRoundTrips) {
  std::string xml = "<w:document xmlns:w=\"w\"><w:body>";
  for (int i = 0; i < 500; ++i) xml += fmt::format("<w:p><w:t>第{}段</w:t></w:p>", i);
  xml += "</w:body></w:document>";
  std::string path = (dir_ / "a.docx").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
  // xml must stay alive and unchanged until then.
  zip_file_add(z, "word/document.xml", zip_source_buffer(z, xml.data(), xml.size(), 0), ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(z), 0);

  z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "word/document.xml", 0, &st), 0);
  // An entry stored without compression would have equal sizes. The 500 near-identical paragraphs
  // deflate to well under a quarter.
  EXPECT_LT(st.comp_size, st.size / 4);
  std::string back(st.size, '\0');
  zip_file_t* f = zip_fopen(z, "word/document.xml", 0);
  EXPECT_EQ(zip_fread(f, back.data(), back.size()), zip_int64_t(back.size()));
  zip_fclose(f);
  zip_close(z);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_buffer(back.data(), back.size()));
  EXPECT_EQ(doc.select_nodes("//w:t").size(), 500u);
  // Paragraphs are numbered from 0, so the last of 500 is 499.
  EXPECT_STREQ(doc.select_node("//w:p[last()]/w:t").node().text().get(), "第499段");
}

TEST(TimeZoneTest, ReadsTheTextDatabaseBesideTheProgram) {
  // Must come before the first zone lookup, which loads the database from this folder and keeps
  // it.
  date::set_install((exeFolder() / "tzdata").string());
  using namespace std::chrono;
  auto summer = date::sys_days{date::year{2026} / 7 / 1};
  auto winter = date::sys_days{date::year{2026} / 1 / 1};
  EXPECT_EQ(date::locate_zone("Asia/Shanghai")->get_info(summer).offset, hours{8});
  // New York moves from -5 to -4 hours in summer, so this pair needs the daylight saving rules,
  // not just a fixed offset.
  EXPECT_EQ(date::locate_zone("America/New_York")->get_info(summer).offset, hours{-4});
  EXPECT_EQ(date::locate_zone("America/New_York")->get_info(winter).offset, hours{-5});
  // Windows' own zone, through windowsZones.xml.
  EXPECT_NO_THROW(date::current_zone());
}

TEST(HttpTest, LoopbackServerAnswersJson) {
  httplib::Server server;
  server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body);
    body["seen"] = true;
    res.set_content(body.dump(), "application/json");
  });
  // The system picks a free port, and binding before the thread starts makes the number known to
  // the client.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until stop is called, so it needs a thread of its own.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/echo", R"({"text":"窖"})", "application/json");
  // Stop and join come before the assertion: a failed ASSERT returns at once, and destroying a
  // thread not yet joined ends the whole program.
  server.stop();
  serving.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body), (nlohmann::json{{"text", "窖"}, {"seen", true}}));
}

TEST(BcryptTest, Sha256OfAbc) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0), 0);
  unsigned char digest[32];
  std::string abc = "abc";
  // Hashes in one call. The null secret of length 0 means a plain hash, not a keyed one.
  ASSERT_EQ(BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(abc.data()), ULONG(abc.size()), digest, 32), 0);
  BCryptCloseAlgorithmProvider(alg, 0);
  std::string hex;
  // Two digits per byte, zero-padded: the byte 1 must give 01, or the text would fall short of 64
  // digits.
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
