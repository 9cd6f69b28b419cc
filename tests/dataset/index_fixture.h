// Tables with a production index for the table component's tests: made
// with the table file (so that what the component reads was not written by
// it), and a check of every tag against the records that reads the index
// file's bytes itself.
#ifndef TESTS_DATASET_INDEX_FIXTURE_H_
#define TESTS_DATASET_INDEX_FIXTURE_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/locale_error.h"
#include "expr/text_collation.h"
#include "index/index_file.h"
#include "tests/dataset/dataset_fixture.h"
#include "tests/index/index_test_support.h"

namespace dataset_test {

struct Tag {
  const char* name;
  const char* expression;
  TIndexOptions options;
};

// Lets a table file made outside a component open its index files. An
// index whose driver names no locale here is read in byte order, the order
// the engine makes it in (as the converter reads the songs table's).
inline void UseIndexFiles(TDbfFile& table) {
  table.SetIndexFactory(MakeIndexFile);
  table.SetOnLocaleError([](TLocaleError& error, TLocaleSolution& solution) {
    if (error != leLanguageMismatch) solution = LocaleBinary;
  });
}

// The table `path` as MakeTable makes it, with its production index holding
// `tags`, each filled from the records; the deleted rows are deleted after
// that, as a program deletes records of an indexed table.
inline void MakeIndexedTable(const std::string& path, int level, const std::vector<Column>& columns,
                             const std::vector<Row>& rows, const std::vector<Tag>& tags,
                             uint8_t lang_id = 0) {
  std::vector<Row> live = rows;
  for (Row& row : live) row.deleted = false;
  MakeTable(path, level, columns, live, lang_id);
  TDbfFile table;
  UseIndexFiles(table);
  table.SetFileName(path);
  table.SetMode(amExclusiveOpen);
  table.Open();
  for (const Tag& tag : tags) table.OpenIndex(tag.name, tag.expression, tag.options, true);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].deleted) continue;
    const int32_t rec_no = static_cast<int32_t>(i + 1);
    table.LockRecord(rec_no, record.data());
    record[0] = '*';
    table.NotifyRecordDeleted(rec_no, record.data());
    table.UpdateRecord(rec_no, record.data());
  }
  table.Close();
}

// One tag of a production index as the records call for it: the record
// numbers in the order that sorting the records by the tag's key (under the
// tag's comparison), then by record number, gives (no deleted record in a
// distinct tag), and every record's key as the tag stores it.
//
// Records with equal keys follow each other in the order their entries
// were made: a tag puts a new entry after the equal ones, so a record whose
// key a rewrite changed follows equal keys of later records. Within a run
// of equal keys the order is therefore compared as a set.
struct TagExpectation {
  std::string name;
  int32_t header_offset = 0;  // of the tag header in the file
  std::vector<int32_t> order;
  std::vector<std::string> keys;  // by record number - 1
  std::vector<size_t> run_ends;   // where each run of equal keys in `order` ends

  // Empty when `found` holds the records of `order` with the same runs of
  // equal keys in the same places; else where it first differs.
  std::string Differs(const std::vector<int32_t>& found) const {
    if (found.size() != order.size()) {
      return std::to_string(found.size()) + " entries for " + std::to_string(order.size()) +
             " records";
    }
    size_t begin = 0;
    for (size_t end : run_ends) {
      std::vector<int32_t> a(found.begin() + long(begin), found.begin() + long(end));
      std::vector<int32_t> b(order.begin() + long(begin), order.begin() + long(end));
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) return "entries " + std::to_string(begin + 1) + " to " + std::to_string(end) +
                         " are not the records of that key";
      begin = end;
    }
    return std::string();
  }
};

inline std::vector<TagExpectation> ExpectedTags(TDbfFile& table, TIndexFile& index,
                                                const std::string& bytes) {
  std::vector<TagExpectation> result;
  const int32_t count = table.GetRecordCount();
  std::vector<std::vector<uint8_t>> records(static_cast<size_t>(count));
  for (int32_t n = 1; n <= count; ++n) {
    records[static_cast<size_t>(n - 1)].resize(static_cast<size_t>(table.RecordSize()));
    table.ReadRecord(n, records[static_cast<size_t>(n - 1)].data());
  }
  for (const index_test::TagBytes& tag : index_test::TagsOf(bytes, /*mdx=*/true)) {
    TagExpectation e;
    e.name = tag.name;
    e.header_offset = tag.header_offset;
    index.SelectTagByName(tag.name);
    const size_t length = static_cast<size_t>(index.GetKeyLength());
    const bool distinct = index.UniqueMode() == index_format::kUniqueDistinct;
    e.keys.resize(static_cast<size_t>(count));
    for (int32_t n = 1; n <= count; ++n) {
      const std::vector<uint8_t>& record = records[static_cast<size_t>(n - 1)];
      e.keys[static_cast<size_t>(n - 1)].assign(
          reinterpret_cast<const char*>(index.KeyOfRecord(record.data())), length);
      if (distinct && record[0] == '*') continue;
      e.order.push_back(n);
    }
    auto compare = [&](int32_t a, int32_t b) {
      return index.CompareKeys(reinterpret_cast<const uint8_t*>(e.keys[size_t(a - 1)].data()),
                               reinterpret_cast<const uint8_t*>(e.keys[size_t(b - 1)].data()));
    };
    std::stable_sort(e.order.begin(), e.order.end(),
                     [&](int32_t a, int32_t b) { return compare(a, b) < 0; });
    for (size_t i = 1; i <= e.order.size(); ++i) {
      if (i == e.order.size() || compare(e.order[i - 1], e.order[i]) != 0) e.run_ends.push_back(i);
    }
    result.push_back(std::move(e));
  }
  return result;
}

// What is wrong with the tags of the production index of the table `path`,
// one line per finding; empty when every tag holds exactly the entries
// ExpectedTags calls for, in that order, with those keys, and its tree is
// sound (pages inside the file and used once, leaves at one depth, inner
// keys equal to their child's largest).
inline std::vector<std::string> TagProblems(const std::string& path) {
  std::vector<std::string> problems;
  TDbfFile table;
  UseIndexFiles(table);
  table.SetFileName(path);
  table.SetMode(amReadOnly);
  table.Open();
  auto* index = dynamic_cast<TIndexFile*>(table.ProductionIndex());
  if (index == nullptr) return {"no production index: " + table.ProductionIndexProblem()};
  const std::string bytes = index_test::ReadBytes(index->FileName());
  for (const TagExpectation& tag : ExpectedTags(table, *index, bytes)) {
    const index_test::Tree tree = index_test::ReadTree(bytes, true, tag.header_offset);
    for (const std::string& p : tree.problems) problems.push_back(tag.name + ": " + p);
    const std::string differs = tag.Differs(index_test::RecNos(tree));
    if (!differs.empty()) {
      problems.push_back(tag.name + ": " + differs);
      continue;
    }
    for (const index_test::TreeEntry& entry : tree.entries) {
      if (entry.key != tag.keys[static_cast<size_t>(entry.rec_no - 1)]) {
        problems.push_back(tag.name + ": record " + std::to_string(entry.rec_no) +
                           " has another key in the tag");
        break;
      }
    }
  }
  return problems;
}

#ifdef TESSIVO_DBFTOOL
// `dbftool check` of the table `path` (its headers, memo file and every
// index): empty when it finds nothing wrong, else what it printed.
inline std::string DbftoolCheck(const std::string& path) {
  const std::string log = path + ".check.log";
  const std::string command =
      std::string("'") + TESSIVO_DBFTOOL + "' check '" + path + "' > '" + log + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = index_test::ReadBytes(log);
  std::remove(log.c_str());
  return status == 0 ? std::string() : "exit status " + std::to_string(status) + ":\n" + output;
}
#endif

}  // namespace dataset_test

#endif  // TESTS_DATASET_INDEX_FIXTURE_H_
