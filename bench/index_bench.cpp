// Building and searching index tags over a table of 1,000,000 records,
// beside the limit: the same keys computed with the same expression engine
// and sorted as (key, record number) pairs with std::sort.
//
// The table has the character fields of the converter's songs table and a
// song number:
//
//   TITLE_1 C 100, TITLE_2 C 100, WRITER C 100, NUMBER N 10
//
// (no memo: keys never read it). Its language driver is the default one of
// new tables here (0x37, English), so the TITLE_1 tag collates by that
// locale; the same tag without a language driver collates by byte.
//
//   build/bench/index_bench
//   build/bench/index_bench --benchmark_filter=Seek
//   INDEX_BENCH_RECORDS=100000 build/bench/index_bench
//
// Builds:   CharTag/{byte_order,collated}, NumericTag: CreateTag, then the
//           keys of every record (sorted, pages filled from the bottom up).
// Limits:   CharLimit/{byte_order,collated}, NumericLimit: every record
//           read, its key computed by the tag's parser, the pairs sorted
//           (collated texts by their collation keys).
// Seeks:    SeekCold opens the index and finds one key; OpenOnly just opens
//           it (so the seek alone is the difference); SeekWarm finds a key
//           in an index already open. pages_per_seek counts the index pages
//           read.
// Counters: file_mb and min_file_mb, the tag's file against the least a
//           file of its keys can be (every page full, an inner page holding
//           keys-per-page children); levels of the tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/field_def.h"
#include "expr/dbf_parser.h"
#include "expr/text_collation.h"
#include "index/index_file.h"
#include "platform/codepage.h"
#include "platform/file.h"

namespace {

constexpr int kTitle1 = 0;
constexpr int kTitle2 = 1;
constexpr int kWriter = 2;
constexpr int kNumber = 3;

int32_t RecordCount() {
  const char* env = std::getenv("INDEX_BENCH_RECORDS");
  return env != nullptr && *env != '\0' ? std::atoi(env) : 1'000'000;
}

// Titles from a few hundred words, in mixed case, so that a collation has
// something to do.
std::string Title(std::mt19937& random) {
  static const char* kWords[] = {
      "amazing", "Grace",  "how",     "Sweet",  "the",     "sound",   "that",    "Saved",
      "a",       "wretch", "Like",    "me",     "I",       "once",    "was",     "lost",
      "but",     "now",    "am",      "Found",  "blind",   "see",     "Holy",    "night",
      "silent",  "All",    "is",      "calm",   "bright",  "round",   "yon",     "Virgin",
      "mother",  "child",  "Tender",  "mild",   "sleep",   "in",      "heavenly", "peace",
      "O",       "come",   "faithful", "joyful", "Triumphant", "Bethlehem", "king", "angels",
      "Église",  "Über",   "ökumene", "Ångström", "naïve", "café",    "rôle",    "Zion"};
  std::string title;
  const int words = 3 + static_cast<int>(random() % 6);
  for (int w = 0; w < words; ++w) {
    if (w > 0) title += ' ';
    title += kWords[random() % std::size(kWords)];
  }
  title += ' ' + std::to_string(random() % 100000);
  return title;
}

// The table, made once and removed at exit.
class BenchTable {
 public:
  BenchTable() : path_(TablePath("index")) {
    const int32_t count = RecordCount();
    {
      TDbfFile table;
      table.SetFileName(path_);
      table.SetMode(amExclusiveCreate);
      table.SetTableFormat(tfDBase4);
      table.Open();
      TDbfFieldDefs defs;
      defs.SetTableFormat(tfDBase4);
      const struct {
        const char* name;
        char letter;
        int size;
      } fields[] = {{"TITLE_1", 'C', 100}, {"TITLE_2", 'C', 100}, {"WRITER", 'C', 100},
                    {"NUMBER", 'N', 10}};
      for (const auto& f : fields) {
        TDbfFieldDef* def = defs.Add();
        def->SetFieldName(f.name);
        def->SetSize(f.size);
        def->SetNativeFieldType(static_cast<uint8_t>(f.letter));
        def->SetSize(f.size);
      }
      table.CreateFromFieldDefs(defs, 512);
      std::mt19937 random(1);
      std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
      for (int32_t i = 0; i < count; ++i) {
        table.InitRecord(record.data());
        const std::string title =
            platform::Utf8ToCodePage(table.UseCodePage(), Title(random));
        table.SetFieldData(kTitle1, ftString, title.c_str(), record.data());
        table.SetFieldData(kTitle2, ftString, "", record.data());
        table.SetFieldData(kWriter, ftString, "Traditional", record.data());
        const double number = static_cast<double>(random() % 10'000'000);
        table.SetFieldData(kNumber, ftFloat, &number, record.data());
        table.AppendRecord(record.data());
      }
      table.Close();
    }
    table_ = std::make_unique<TDbfFile>();
    table_->SetFileName(path_);
    table_->SetMode(amExclusiveOpen);
    table_->Open();
    record_.resize(static_cast<size_t>(table_->RecordSize()));
  }
  ~BenchTable() {
    table_.reset();
    RemoveTable(path_);
  }

  TDbfFile& Table() { return *table_; }
  const uint8_t* Read(int32_t n) {
    table_->ReadRecord(n, record_.data());
    return record_.data();
  }

 private:
  std::string path_;
  std::unique_ptr<TDbfFile> table_;
  std::vector<uint8_t> record_;
};

BenchTable& Bench() {
  static BenchTable table;
  return table;
}

std::string IndexPath(const std::string& tag) {
  return BenchFolder() + "/tessivo_bench_" + std::to_string(getpid()) + "_" + tag + ".mdx";
}

// Builds the tag `expression` in a new MDX at `path`; the table's language
// driver is set aside for a byte-order tag.
std::unique_ptr<TIndexFile> BuildTag(const std::string& path, const std::string& expression,
                                     bool byte_order) {
  BenchTable& bench = Bench();
  TDbfFile& table = bench.Table();
  const uint8_t lang_id = table.FileLangId();
  if (byte_order) table.SetFileLangId(0);
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(path);
  index->SetMode(amExclusiveCreate);
  index->SetTableCodePage(table.UseCodePage());
  index->OpenIndexFile();
  table.SetFileLangId(lang_id);
  index->CreateTag(expression, "T", {});
  index->InsertAllKeys(table.GetRecordCount(), [&](int32_t n) { return bench.Read(n); });
  index->Flush();
  return index;
}

// The least file of `keys` keys: header, tag header, full leaves, and inner
// levels of keys-per-page children a page.
double MinimumFileMb(int64_t keys, int64_t keys_per_page) {
  int64_t pages = 1;  // the tag header
  int64_t level = (keys + keys_per_page - 1) / keys_per_page;
  pages += level;
  while (level > 1) {
    level = (level + keys_per_page - 1) / keys_per_page;
    pages += level;
  }
  return (2048.0 + static_cast<double>(pages) * 1024.0) / (1024.0 * 1024.0);
}

void ReportFile(benchmark::State& state, TIndexFile& index, const std::string& path) {
  const int64_t keys = index.GetSequentialRecordCount() > 0 ? RecordCount() : 0;
  const uint8_t* header = index.CurrentTagHeader();
  const int64_t keys_per_page = ReadLE16(header + 14);
  int levels = 0;
  for (TIndexPage* p = index.CurrentRoot(); p != nullptr; p = p->LowerPage()) ++levels;
  state.counters["file_mb"] =
      static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
  state.counters["min_file_mb"] = MinimumFileMb(keys, keys_per_page);
  state.counters["levels"] = levels;
}

void BM_CharTag(benchmark::State& state, bool byte_order) {
  Bench();
  const std::string path = IndexPath("char");
  for (auto _ : state) {
    auto index = BuildTag(path, "TITLE_1", byte_order);
    state.PauseTiming();
    ReportFile(state, *index, path);
    index.reset();
    platform::RemoveFile(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RecordCount());
  SetFolderLabel(state);
}

void BM_NumericTag(benchmark::State& state) {
  Bench();
  const std::string path = IndexPath("number");
  for (auto _ : state) {
    auto index = BuildTag(path, "NUMBER", false);
    state.PauseTiming();
    ReportFile(state, *index, path);
    index.reset();
    platform::RemoveFile(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * RecordCount());
  SetFolderLabel(state);
}

void BM_CharLimit(benchmark::State& state, bool byte_order) {
  BenchTable& bench = Bench();
  TDbfFile& table = bench.Table();
  const int32_t count = table.GetRecordCount();
  const uint32_t locale = DefaultCollationLocale(table);
  const TextCollation collation(locale, table.UseCodePage(), table.UseCodePage());
  for (auto _ : state) {
    TDbfParser parser(&table);
    parser.Parse("TITLE_1");
    const size_t length = static_cast<size_t>(parser.ValueLength());
    std::vector<char> keys(static_cast<size_t>(count) * length);
    struct Pair {
      const char* key;
      uint32_t key_length;
      int32_t rec_no;
    };
    std::vector<Pair> pairs;
    pairs.reserve(static_cast<size_t>(count));
    std::string sort_keys;
    std::vector<uint32_t> starts;
    std::string translated;
    for (int32_t n = 1; n <= count; ++n) {
      char* key = keys.data() + static_cast<size_t>(n - 1) * length;
      std::memcpy(key, parser.Evaluate(bench.Read(n)), length);
      if (byte_order) {
        pairs.push_back({key, static_cast<uint32_t>(length), n});
      } else {
        collation.ToCollationCodePage(key, static_cast<int>(length), &translated);
        starts.push_back(static_cast<uint32_t>(sort_keys.size()));
        sort_keys += platform::LocaleSortKey(locale, 0, translated.data(),
                                             static_cast<int>(translated.size()));
      }
    }
    if (!byte_order) {
      starts.push_back(static_cast<uint32_t>(sort_keys.size()));
      for (int32_t n = 1; n <= count; ++n) {
        pairs.push_back({sort_keys.data() + starts[n - 1], starts[n] - starts[n - 1], n});
      }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
      const int c = std::memcmp(a.key, b.key, std::min(a.key_length, b.key_length));
      if (c != 0) return c < 0;
      if (a.key_length != b.key_length) return a.key_length < b.key_length;
      return a.rec_no < b.rec_no;
    });
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_NumericLimit(benchmark::State& state) {
  BenchTable& bench = Bench();
  TDbfFile& table = bench.Table();
  const int32_t count = table.GetRecordCount();
  for (auto _ : state) {
    TDbfParser parser(&table);
    parser.Parse("NUMBER");
    std::vector<std::pair<double, int32_t>> pairs;
    pairs.reserve(static_cast<size_t>(count));
    for (int32_t n = 1; n <= count; ++n) {
      const ExprValue value = parser.EvaluateValue(bench.Read(n));
      const double number =
          value.kind == vkFloat ? value.number : static_cast<double>(value.integer);
      pairs.emplace_back(number, n);
    }
    std::sort(pairs.begin(), pairs.end());
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// ---- Seeks ------------------------------------------------------------------

// An index file that counts the pages it reads.
class CountingIndex : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  int32_t ReadRecord(int32_t n, void* buffer) override {
    ++reads;
    return TIndexFile::ReadRecord(n, buffer);
  }
  int64_t reads = 0;
};

// The collated TITLE_1 tag, built once; keys to look for, in the
// collation's code page.
struct SeekSetup {
  std::string path = IndexPath("seek");
  std::vector<std::vector<uint8_t>> keys;

  SeekSetup() {
    auto index = BuildTag(path, "TITLE_1", false);
    std::mt19937 random(9);
    BenchTable& bench = Bench();
    for (int i = 0; i < 4096; ++i) {
      const int32_t n = 1 + static_cast<int32_t>(random() % RecordCount());
      const uint8_t* key = index->KeyOfRecord(bench.Read(n));
      std::vector<uint8_t> translated(static_cast<size_t>(index->GetKeyLength()));
      index->TranslateKey(key, translated.data());
      keys.push_back(translated);
    }
    index->CloseIndexFile();
  }
  ~SeekSetup() { platform::RemoveFile(path); }
};

SeekSetup& Seeks() {
  static SeekSetup setup;
  return setup;
}

std::unique_ptr<CountingIndex> OpenForSeek() {
  BenchTable& bench = Bench();
  auto index = std::make_unique<CountingIndex>(&bench.Table());
  index->SetFileName(Seeks().path);
  index->SetMode(amExclusiveOpen);
  index->SetTableCodePage(bench.Table().UseCodePage());
  index->OpenIndexFile();
  index->SelectTagByName("T");
  return index;
}

void BM_OpenOnly(benchmark::State& state) {
  Seeks();
  int64_t reads = 0;
  for (auto _ : state) {
    auto index = OpenForSeek();
    reads += index->reads;
  }
  state.counters["pages_read"] =
      benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
}

void BM_SeekCold(benchmark::State& state) {
  SeekSetup& setup = Seeks();
  size_t k = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    auto index = OpenForSeek();
    const int64_t before = index->reads;
    benchmark::DoNotOptimize(index->SearchKey(setup.keys[k++ % setup.keys.size()].data(), smExact));
    reads += index->reads - before;
  }
  state.counters["pages_per_seek"] =
      benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
}

void BM_SeekWarm(benchmark::State& state) {
  SeekSetup& setup = Seeks();
  auto index = OpenForSeek();
  size_t k = 0;
  const int64_t before = index->reads;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index->SearchKey(setup.keys[k++ % setup.keys.size()].data(), smExact));
  }
  state.counters["pages_per_seek"] = benchmark::Counter(
      static_cast<double>(index->reads - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_CharTag, byte_order, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharLimit, byte_order, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharTag, collated, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharLimit, collated, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericTag)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericLimit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeekCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SeekWarm)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchMain(argc, argv); }
