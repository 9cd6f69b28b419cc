// Throughput of compiled filter expressions against the limit a hand-written
// loop sets. The table is the converter's songs table (app::kSongsFields)
// with two more fields,
//
//   ... songs fields ..., QTY N 10.0, BORN D
//
// held in memory, and 1,000,000 record images of it are made up front:
// varied titles (about one in seven starts with 'a' or 'A', one in 64 is
// exactly "Amazing"), quantities 0 to 999 (some blank) and birth dates 1950 to 2024
// (some blank).
//
// Each filter is compiled once with TDbfParser in the settings the table
// component gives its filter (texts trimmed and translated, not raw; '*'
// patterns in "="; case respected) and evaluated on every image: that is
// the Chain benchmark. Its Hand twin runs the same tests on the same images
// in plain C++ through the very routines the engine calls (the table's
// field decoding, TextCollation's comparison and case mapping, DecodeDate
// and FormatIntFixed): the limit the compiled chain is measured against.
// Like the language, Hand computes both operands of "AND" (an error on the
// right must be raised whatever the left gives); for the compound filters
// HandShortCircuit stops at the first failed test, as "&&" in C++ does,
// which shows what the language's rule costs.
//
//   build/bench/expr_bench                           # all, both collations
//   build/bench/expr_bench --benchmark_filter=binary
//   build/bench/expr_bench --benchmark_repetitions=5 # on a busy machine
//
// Each filter runs under two collations: "table" (the one the table's
// language driver names, the default) and "binary" (byte order, chosen with
// SetCollationLocale). The system locale is pinned to Windows-1252 / US
// English so that figures compare between machines.
//
// Counters: items_per_second is evaluations (records judged) per second;
// accepted is how many of the 1,000,000 records the filter accepts (the
// chain and the hand loops must agree, which is checked before timing). At
// the end a table gives the rates per filter and chain/hand (and
// chain/short), the factor by which the hand loop is faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/songs_table.h"
#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/field_def.h"
#include "dbf/new_table.h"
#include "expr/dbf_parser.h"
#include "expr/text_collation.h"
#include "platform/codepage.h"

namespace {

constexpr int kRecordCount = 1000000;

// ---- The images ----------------------------------------------------------------

// A small deterministic generator, so that every run judges the same
// records.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

 private:
  uint64_t state_;
};

const char* const kFirstWords[] = {
    "Amazing", "amazing", "Abide",   "all",     "Above",  "Be",     "Blessed", "Come",
    "Crown",   "Day",     "Great",   "Holy",    "How",    "In",     "It",      "Just",
    "Lord",    "My",      "Nearer",  "O",       "Praise", "Rock",   "Shall",   "Softly",
    "The",     "There",   "This",    "We",      "What",   "When",   "Would",   "You",
    "Victory", "Jesus",   "Onward",  "Savior",  "Sweet",  "To",     "Unto",    "Ever",
};
const char* const kMoreWords[] = {
    "grace",  "with me", "the things", "thou my vision", "of ages", "is my story",
    "and",    "light",   "river",      "heart",          "Thee",    "the glory",
    "so",     "morning", "hour",       "ever",           "name",    "for me",
};

std::string MakeTitle(Lcg& rng) {
  // One title in 64 is "Amazing" alone, the text equality test's answer.
  if (rng.Below(64) == 0) return "Amazing";
  std::string title = kFirstWords[rng.Below(static_cast<int>(std::size(kFirstWords)))];
  const int more = rng.Below(4);
  for (int k = 0; k < more; ++k) {
    title += ' ';
    title += kMoreWords[rng.Below(static_cast<int>(std::size(kMoreWords)))];
  }
  return title;
}

struct Songs {
  TDbfFile table;
  const TDbfFieldDef* title = nullptr;
  const TDbfFieldDef* qty = nullptr;
  const TDbfFieldDef* born = nullptr;
  int32_t record_size = 0;
  std::vector<uint8_t> images;  // kRecordCount images, back to back

  const uint8_t* Image(int i) const {
    return images.data() + static_cast<size_t>(i) * static_cast<size_t>(record_size);
  }
};

std::unique_ptr<Songs> BuildSongs() {
  auto songs = std::make_unique<Songs>();
  TDbfFile& table = songs->table;
  table.SetFileName("songs.dbf");
  table.SetMode(amMemoryCreate);
  table.SetTableFormat(tfDBase4);
  // The songs table's fields, then QTY (N 10.0 is ftLargeint) and BORN.
  std::vector<FieldRow> fields(std::begin(app::kSongsFields), std::end(app::kSongsFields));
  fields.push_back({"QTY", 'N', 10});
  fields.push_back({"BORN", 'D'});
  CreateTable(table, fields);

  songs->title = table.FindFieldDef("TITLE_1");
  songs->qty = table.FindFieldDef("QTY");
  songs->born = table.FindFieldDef("BORN");
  songs->record_size = table.RecordSize();
  // The hand loop reads the fields as the parser's storages for these types
  // do.
  if (songs->qty->FieldType() != ftLargeint || songs->born->FieldType() != ftDate) {
    std::fprintf(stderr, "QTY or BORN did not get the expected type\n");
    std::abort();
  }
  const int title = songs->title->Index();
  const int writer = table.FindFieldDef("WRITER")->Index();
  const int key = table.FindFieldDef("KEY")->Index();
  const int qty_column = songs->qty->Index();
  const int born_column = songs->born->Index();

  songs->images.resize(static_cast<size_t>(kRecordCount) *
                       static_cast<size_t>(songs->record_size));
  Lcg rng(20240131);
  char text[32];
  for (int i = 0; i < kRecordCount; ++i) {
    uint8_t* record = songs->images.data() +
                      static_cast<size_t>(i) * static_cast<size_t>(songs->record_size);
    table.InitRecord(record);
    table.SetFieldData(title, ftString, MakeTitle(rng).c_str(), record);
    std::snprintf(text, sizeof text, "Writer %d", rng.Below(997));
    table.SetFieldData(writer, ftString, text, record);
    table.SetFieldData(key, ftString, rng.Below(2) ? "G" : "D", record);
    if (rng.Below(20) != 0) {  // one in twenty left blank
      const int64_t quantity = rng.Below(1000);
      table.SetFieldData(qty_column, ftLargeint, &quantity, record);
    }
    if (rng.Below(20) != 0) {
      TDateTime date = 0;
      EncodeDate(1950 + rng.Below(75), 1 + rng.Below(12), 1 + rng.Below(28), &date);
      table.SetFieldData(born_column, ftDate, &date, record);
    }
  }
  return songs;
}

Songs& TheSongs() {
  static const std::unique_ptr<Songs> songs = [] {
    platform::SystemLocale locale;  // Windows-1252, OEM 437, US English
    platform::SetSystemLocale(locale);
    return BuildSongs();
  }();
  return *songs;
}

// ---- Filters -----------------------------------------------------------------

enum class CollationChoice { kTable, kBinary };

// What the hand loop needs: the field definitions, the collation the
// parser uses, and the buffers the expression's values live in.
struct Hand {
  Hand(const Songs& songs, const TextCollation& collation)
      : table(songs.table),
        title_def(songs.title),
        qty_def(songs.qty),
        born_def(songs.born),
        collation(collation),
        from_code_page(table.UseCodePage() != 0 ? table.UseCodePage() : platform::AnsiCodePage()),
        to_code_page(platform::AnsiCodePage()),
        title(static_cast<size_t>(title_def->Size()) + 1),
        upper(static_cast<size_t>(title_def->Size()) + 1) {}

  // The title without trailing blanks, in the ANSI code page, once per
  // record.
  void LoadTitle(const uint8_t* record) {
    if (title_loaded) return;
    title_loaded = true;
    int length = title_def->Size();
    std::memcpy(title.data(), record + title_def->Offset(), static_cast<size_t>(length));
    while (length > 0 && title[static_cast<size_t>(length) - 1] == ' ') --length;
    title[static_cast<size_t>(length)] = '\0';
    title_length = length;
    if (from_code_page != to_code_page && length > 0) {
      TranslateText(from_code_page, to_code_page, title.data(), title.data(), length);
    }
  }

  const TDbfFile& table;
  const TDbfFieldDef* title_def;
  const TDbfFieldDef* qty_def;
  const TDbfFieldDef* born_def;
  TextCollation collation;
  int from_code_page;
  int to_code_page;
  std::vector<char> title;
  std::vector<char> upper;
  int title_length = 0;
  bool title_loaded = false;
};

// TITLE_1 = 'Amazing'
bool TitleIsAmazing(Hand& h, const uint8_t* record) {
  h.LoadTitle(record);
  return h.collation.Compare(h.title.data(), h.title_length, "Amazing", 7, 0) == 0;
}

// QTY > 500
bool QtyOver500(Hand& h, const uint8_t* record) {
  int64_t qty = 0;
  if (!h.table.GetFieldDataFromDef(h.qty_def, ftLargeint, &qty, record)) qty = 0;
  return qty > 500;
}

// DTOS(BORN) > '19991231'
bool BornAfter1999(Hand& h, const uint8_t* record) {
  TDateTime born = 0;
  if (!h.table.GetFieldDataFromDef(h.born_def, ftDateTime, &born, record)) born = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(born, &year, &month, &day);
  char text[8];
  FormatIntFixed(year, 4, text, '0');
  FormatIntFixed(month, 2, text + 4, '0');
  FormatIntFixed(day, 2, text + 6, '0');
  return h.collation.Compare(text, 8, "19991231", 8, 0) > 0;
}

// UPPER(TITLE_1) = 'A*'
bool UpperStartsWithA(Hand& h, const uint8_t* record) {
  h.LoadTitle(record);
  std::memcpy(h.upper.data(), h.title.data(), static_cast<size_t>(h.title_length) + 1);
  h.collation.UpperCase(h.upper.data(), h.title_length);
  return h.title_length >= 1 && h.collation.Compare(h.upper.data(), 1, "A", 1, 0) == 0;
}

using HandTest = bool (*)(Hand&, const uint8_t*);

// Every test, as the expression language computes "AND": both operands
// always, so that an error on the right is raised whatever the left gives.
template <HandTest... tests>
bool AllOf(Hand& h, const uint8_t* record) {
  h.title_loaded = false;
  bool accepted = true;
  ((accepted = tests(h, record) && accepted), ...);
  return accepted;
}

// The tests in turn until one fails, as C++ computes "&&".
template <HandTest... tests>
bool AllOfShortCircuit(Hand& h, const uint8_t* record) {
  h.title_loaded = false;
  return (tests(h, record) && ...);
}

struct Filter {
  const char* name;
  const char* expression;
  HandTest hand;           // every test
  HandTest short_circuit;  // compound filters only: stops at the first failed test
};

const Filter kFilters[] = {
    {"text_eq", "TITLE_1 = 'Amazing'", AllOf<TitleIsAmazing>, nullptr},
    {"number_gt", "QTY > 500", AllOf<QtyOver500>, nullptr},
    {"dtos_gt", "DTOS(BORN) > '19991231'", AllOf<BornAfter1999>, nullptr},
    {"upper_prefix", "UPPER(TITLE_1) = 'A*'", AllOf<UpperStartsWithA>, nullptr},
    {"number_and_dtos", "QTY > 500 AND DTOS(BORN) > '19991231'",
     AllOf<QtyOver500, BornAfter1999>, AllOfShortCircuit<QtyOver500, BornAfter1999>},
    {"prefix_and_number", "UPPER(TITLE_1) = 'A*' AND QTY > 500",
     AllOf<UpperStartsWithA, QtyOver500>, AllOfShortCircuit<UpperStartsWithA, QtyOver500>},
    {"all_four",
     "TITLE_1 = 'Amazing' AND QTY > 500 AND DTOS(BORN) > '19991231' AND "
     "UPPER(TITLE_1) = 'A*'",
     AllOf<TitleIsAmazing, QtyOver500, BornAfter1999, UpperStartsWithA>,
     AllOfShortCircuit<TitleIsAmazing, QtyOver500, BornAfter1999, UpperStartsWithA>},
};

// The table component's filter settings.
std::unique_ptr<TDbfParser> CompileFilter(const Filter& filter, CollationChoice choice) {
  auto parser = std::make_unique<TDbfParser>(&TheSongs().table);
  parser->SetUseRawStrings(false);
  parser->SetAllowPartialMatch(true);
  parser->SetIgnoreCase(false);
  if (choice == CollationChoice::kBinary) parser->SetCollationLocale(LocaleBinary);
  parser->Parse(filter.expression);
  return parser;
}

const char* ChoiceName(CollationChoice choice) {
  return choice == CollationChoice::kTable ? "table" : "binary";
}

// Compares the chain's verdict with the hand loop's on every record, once
// per filter and collation; a benchmark of two different questions would
// be worthless.
bool Agree(const Filter& filter, CollationChoice choice, benchmark::State& state) {
  static std::map<std::pair<const Filter*, CollationChoice>, std::string> verdicts;
  auto [it, fresh] = verdicts.try_emplace({&filter, choice});
  if (fresh) {
    const Songs& songs = TheSongs();
    std::unique_ptr<TDbfParser> parser = CompileFilter(filter, choice);
    Hand hand(songs, parser->Collation());
    for (int i = 0; i < kRecordCount; ++i) {
      const bool chain = parser->Evaluate(songs.Image(i))[0] != 0;
      if (chain != filter.hand(hand, songs.Image(i)) ||
          (filter.short_circuit != nullptr &&
           chain != filter.short_circuit(hand, songs.Image(i)))) {
        it->second = "chain and hand loop disagree on record " + std::to_string(i + 1);
        break;
      }
    }
  }
  if (it->second.empty()) return true;
  state.SkipWithError(it->second.c_str());
  return false;
}

void BM_Chain(benchmark::State& state, const Filter* filter, CollationChoice choice) {
  const Songs& songs = TheSongs();
  if (!Agree(*filter, choice, state)) return;
  std::unique_ptr<TDbfParser> parser = CompileFilter(*filter, choice);
  int64_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (int i = 0; i < kRecordCount; ++i) {
      accepted += parser->Evaluate(songs.Image(i))[0] != 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(state.iterations() * kRecordCount);
  state.counters["accepted"] = static_cast<double>(accepted);
}

void BM_Hand(benchmark::State& state, const Filter* filter, HandTest test,
             CollationChoice choice) {
  const Songs& songs = TheSongs();
  if (!Agree(*filter, choice, state)) return;
  // The collation the parser would use, taken from a parser so that the
  // two cannot drift apart.
  const TextCollation collation = CompileFilter(*filter, choice)->Collation();
  Hand hand(songs, collation);
  int64_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (int i = 0; i < kRecordCount; ++i) {
      accepted += test(hand, songs.Image(i)) ? 1 : 0;
    }
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(state.iterations() * kRecordCount);
  state.counters["accepted"] = static_cast<double>(accepted);
}

// Prints as the console reporter does and keeps every run's rate, for the
// ratio table at the end (medians, with --benchmark_repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      if (run.run_type == Run::RT_Iteration) {
        rates_[run.run_name.str()].push_back(it->second.value);
      } else if (run.aggregate_name == "median") {
        medians_[run.run_name.str()] = it->second.value;
      }
    }
  }

  void PrintRatios() const {
    bool header = false;
    for (CollationChoice choice : {CollationChoice::kTable, CollationChoice::kBinary}) {
      for (const Filter& filter : kFilters) {
        const std::string suffix = std::string("/") + ChoiceName(choice) + "/" + filter.name;
        const double chain = Median("Chain" + suffix);
        const double hand = Median("Hand" + suffix);
        if (chain <= 0 || hand <= 0) continue;
        if (!header) {
          std::printf("\n%-7s %-18s %13s %13s %10s %13s %11s\n", "collate", "filter",
                      "chain eval/s", "hand eval/s", "chain/hand", "short eval/s",
                      "chain/short");
          header = true;
        }
        std::printf("%-7s %-18s %13.0f %13.0f %9.2fx", ChoiceName(choice), filter.name, chain,
                    hand, hand / chain);
        const double short_circuit = Median("HandShortCircuit" + suffix);
        if (short_circuit > 0) {
          std::printf(" %13.0f %10.2fx", short_circuit, short_circuit / chain);
        }
        std::printf("\n");
      }
    }
  }

 private:
  // The median rate of a benchmark's runs (several with
  // --benchmark_repetitions); 0 when it did not run.
  double Median(const std::string& name) const {
    auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    auto it = rates_.find(name);
    if (it == rates_.end() || it->second.empty()) return 0;
    std::vector<double> rates = it->second;
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  }

  std::map<std::string, std::vector<double>> rates_;  // by name, each run
  std::map<std::string, double> medians_;              // by name, the median aggregate
};

}  // namespace

int main(int argc, char** argv) {
  for (CollationChoice choice : {CollationChoice::kTable, CollationChoice::kBinary}) {
    for (const Filter& filter : kFilters) {
      const std::string suffix = std::string("/") + ChoiceName(choice) + "/" + filter.name;
      // Each chain next to its hand loop, so that both meet the same
      // machine load.
      benchmark::RegisterBenchmark(("Chain" + suffix).c_str(), BM_Chain, &filter, choice)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Hand" + suffix).c_str(), BM_Hand, &filter, filter.hand,
                                   choice)
          ->Unit(benchmark::kMillisecond);
      if (filter.short_circuit != nullptr) {
        benchmark::RegisterBenchmark(("HandShortCircuit" + suffix).c_str(), BM_Hand, &filter,
                                     filter.short_circuit, choice)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    const Songs& songs = TheSongs();
    std::unique_ptr<TDbfParser> probe = CompileFilter(kFilters[0], CollationChoice::kTable);
    benchmark::AddCustomContext("records", std::to_string(kRecordCount));
    benchmark::AddCustomContext("record_size", std::to_string(songs.record_size));
    char text[96];
    std::snprintf(text, sizeof text, "locale 0x%04X, table code page %d, text code page %d",
                  probe->Collation().Locale(), songs.table.UseCodePage(),
                  probe->Collation().TextCodePage());
    benchmark::AddCustomContext("table_collation", text);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
