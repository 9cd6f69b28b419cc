// One conversion, end to end, as the converter runs it but without a
// window: the table component is closed, the base table copied over the
// working copy, the component opened again, and every text file becomes a
// record with its title and lyrics -- unless it is too long, when it is
// moved aside and its record cancelled. The files are then read back by
// dbftool and by another program (python3-dbfread).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/songs_table.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "platform/codepage.h"
#include "tests/dataset/dataset_fixture.h"

namespace dataset_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kCharacterLimit = 8000;

// Column numbers of the songs table (app::kSongsFields).
constexpr int kTitle1 = 0;
constexpr int kLyrics = 2;

std::string JsonText(const std::string& ansi) {
  const std::string utf8 = platform::CodePageToUtf8(1252, ansi);
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Song {
  std::string title;
  std::string lyrics;
};

class ConversionTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    for (const char* folder : {"Database", "converted2db", "files2convert", "notConverted"}) {
      fs::create_directories(dir_ / folder);
    }
    // The base table holds one song already; the working copy holds a
    // stale state that the conversion replaces.
    MakeSongs(PathOf("Database/songs.dbf"), {{"Old Hundredth", "All people that on earth do dwell"}});
    MakeSongs(PathOf("converted2db/songs.dbf"), {{"Stale", "replaced by the copy"}});
  }

  static void MakeSongs(const std::string& path, const std::vector<Song>& songs) {
    app::CreateSongsTable(path, 850);
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amExclusiveOpen);
    table.Open();
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (const Song& song : songs) {
      table.InitRecord(record.data());
      table.SetFieldData(kTitle1, ftString, song.title.c_str(), record.data());
      platform::MemoryStream text;
      text.Write(song.lyrics.data(), static_cast<int64_t>(song.lyrics.size()));
      int32_t block = 0;
      table.MemoFile()->WriteMemo(block, 0, text);
      table.SetFieldData(kLyrics, ftInteger, &block, record.data());
      table.AppendRecord(record.data());
    }
    table.WriteHeader();
    table.Close();
  }
};

TEST_F(ConversionTest, TextFilesBecomeRecordsThatOtherProgramsRead) {
  // Lyrics in the system's ANSI code page (1252), with line breaks and
  // letters the table's code page (850) keeps under other numbers.
  std::string verse;
  for (int i = 0; i < 12; ++i) verse += "No\xEBl, No\xEBl, born is the King of Isra\xEBl\r\n";
  const std::vector<Song> files = {
      {"Abide with Me", "Abide with me; fast falls the eventide;\r\nThe darkness deepens\r\n"},
      {"Amazing Grace", std::string(7990, 'a') + "\r\nend"},  // just under the limit
      {"Noel", verse},
      {"Too Long", std::string(kCharacterLimit + 1, 'z')},
  };
  for (const Song& song : files) WriteFile("files2convert/" + song.title + ".txt", song.lyrics);

  // The window's table component with its persistent fields.
  TDbfTable dbf1;
  TField& title = dbf1.AddField<TStringField>("TITLE_1", 100);
  TField& lyrics = dbf1.AddField<TMemoField>("LYRICS");
  dbf1.SetTableName(PathOf("converted2db/songs.dbf"));
  dbf1.Open();
  ASSERT_EQ(dbf1.FieldByName("TITLE_1").AsString(), "Stale");

  // 1. Close. 2. Copy the base table over the working copy. 3. Open.
  dbf1.Close();
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    fs::copy_file(dir_ / "Database" / name, dir_ / "converted2db" / name,
                  fs::copy_options::overwrite_existing);
  }
  dbf1.Open();
  ASSERT_EQ(dbf1.CodePageMatch(), cpmInstalled);  // a table in 850 on a 1252 system

  // 4. One record per text file.
  std::vector<fs::path> texts;
  for (const auto& entry : fs::directory_iterator(dir_ / "files2convert")) {
    if (entry.path().extension() == ".txt") texts.push_back(entry.path());
  }
  std::sort(texts.begin(), texts.end());
  int converted = 0, not_converted = 0;
  for (const fs::path& path : texts) {
    dbf1.Append();
    const std::string text = ReadFile(path.string());
    if (text.size() > kCharacterLimit) {
      fs::rename(path, dir_ / "notConverted" / path.filename());
      dbf1.Cancel();
      ++not_converted;
      continue;
    }
    {
      std::unique_ptr<platform::Stream> stream = dbf1.CreateBlobStream(lyrics, bmWrite);
      stream->Write(text.data(), static_cast<int64_t>(text.size()));
    }
    title.SetAsString(path.stem().string());
    dbf1.Post();  // 5. memo first, then the record
    EXPECT_EQ(dbf1.FieldByName("TITLE_1").AsString(), path.stem().string());
    ++converted;
  }
  EXPECT_EQ(converted, 3);
  EXPECT_EQ(not_converted, 1);
  EXPECT_TRUE(fs::exists(dir_ / "notConverted" / "Too Long.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "files2convert" / "Too Long.txt"));
  EXPECT_EQ(dbf1.RecordCount(), 4);
  dbf1.Close();

  // What the files must hold, in order.
  std::vector<Song> want = {{"Old Hundredth", "All people that on earth do dwell"}};
  for (size_t i = 0; i < 3; ++i) want.push_back(files[i]);
  std::string json = "[";
  for (const Song& song : want) {
    if (json.size() > 1) json += ",";
    json += "{\"TITLE_1\":" + JsonText(song.title) + ",\"LYRICS\":" + JsonText(song.lyrics) + "}";
  }
  WriteFile("expected.json", json + "]");
  const std::string log = PathOf("read_back.log");
  const std::string command = std::string("/usr/bin/python3 -W ignore '") + TESSIVO_PEER_READ +
                              "' '" + TESSIVO_DBFTOOL + "' '" + PathOf("converted2db/songs.dbf") +
                              "' '" + PathOf("expected.json") + "' > '" + log + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(log);

  // And the component reads the same.
  dbf1.Open();
  size_t n = 0;
  for (dbf1.First(); !dbf1.Eof(); dbf1.Next(), ++n) {
    ASSERT_LT(n, want.size());
    EXPECT_EQ(title.AsString(), want[n].title);
    EXPECT_EQ(lyrics.AsString(), want[n].lyrics);
  }
  EXPECT_EQ(n, want.size());
}

}  // namespace
}  // namespace dataset_test
