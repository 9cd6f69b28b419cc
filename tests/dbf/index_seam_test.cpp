// The table file's side of its indexes, against an index held in memory:
// what an append, a rewrite and a deletion leave behind when an index takes
// the change, refuses it (a key violation), cannot write it, or throws, and
// when the table's own write fails and the indexes are asked to take the
// change back; the production index opened from the header; a tag filled
// while a record is being edited.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/stream.h"
#include "tests/support/engine_test.h"
#include "tests/support/raises.h"

namespace {

using namespace table_format;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory stream whose writes fail on demand: every write, or those that
// reach `fail_from` or beyond.
class FailingStream : public platform::MemoryStream {
 public:
  bool fail_all = false;
  int64_t fail_from = INT64_MAX;
  platform::IoResult Write(const void* buffer, int64_t length) override {
    if (fail_all || Position() + length > fail_from) return {0, platform::IoStatus::kFailed};
    return MemoryStream::Write(buffer, length);
  }
};

// An index in memory: one distinct tag over the bytes of the table's first
// field, named after the file. On demand, the next call of one kind fails:
// with a write error (the change is made, the write that follows stores
// nothing) or by throwing (nothing is changed).
class FakeIndex : public TableIndex {
 public:
  enum Call { kInsert, kDelete, kUpdate, kDeleted, kUndoDeleted, kNoCall };
  enum class Failure { kNone, kWriteError, kThrows };

  FakeIndex(std::string name, int32_t key_offset, int32_t key_size)
      : name_(std::move(name)), key_offset_(key_offset), key_size_(key_size) {}

  // The call of kind `call` after `pass` more calls of that kind fails.
  void FailNext(Call call, Failure failure, int pass = 0) {
    fail_call_ = call;
    failure_ = failure;
    pass_ = pass;
  }
  void FailOpen(std::string message) { open_failure_ = std::move(message); }
  void SetIgnore(bool ignore) { ignore_ = ignore; }

  // "key:record", in key order.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, rec_no] : entries_) keys.push_back(key + ":" + std::to_string(rec_no));
    return keys;
  }
  int bulk_fills = 0;
  std::vector<std::string> old_keys;  // the old keys UpdateKeys was given

  void OpenIndexFile() override {
    if (!open_failure_.empty()) throw EDbfError(MsgIndexDamaged, name_, open_failure_);
    SetMode(amMemoryOpen);
    SetStream(&stream_);
    OpenFile();
  }
  void CloseIndexFile() override { CloseFile(); }
  bool IgnoreIndex() const override { return ignore_; }
  bool Created() const override { return false; }

  bool CheckKeyViolation(const uint8_t* record) override {
    auto it = entries_.find(KeyOf(record));
    if (it == entries_.end()) return false;
    violation_ = *it;
    return true;
  }
  [[noreturn]] void RaiseKeyViolation() override {
    throw EDbfError(MsgKeyViolation, name_, violation_.second, violation_.first);
  }
  void InsertKeys(int32_t rec_no, const uint8_t* record) override {
    Enter(kInsert);
    entries_.emplace(KeyOf(record), rec_no);
    Leave();
  }
  void DeleteKeys(int32_t rec_no, const uint8_t* record) override {
    Enter(kDelete);
    Erase(rec_no, KeyOf(record));
    Leave();
  }
  void UpdateKeys(int32_t rec_no, const uint8_t* old_record,
                  const uint8_t* new_record) override {
    const std::string old_key = KeyOf(old_record);
    const std::string new_key = KeyOf(new_record);
    old_keys.push_back(old_key);
    if (old_key == new_key) return;
    if (CheckKeyViolation(new_record)) RaiseKeyViolation();
    Enter(kUpdate);
    Erase(rec_no, old_key);
    entries_.emplace(new_key, rec_no);
    Leave();
  }
  void RecordDeleted(int32_t rec_no, const uint8_t* record) override {
    Enter(kDeleted);
    Erase(rec_no, KeyOf(record));
    Leave();
  }
  void UndoRecordDeleted(int32_t rec_no, const uint8_t* record) override {
    Enter(kUndoDeleted);
    entries_.emplace(KeyOf(record), rec_no);
    Leave();
  }

  std::vector<std::string> TagNames() const override { return {name_}; }
  int FindTag(const std::string& name) const override { return name == name_ ? 0 : -1; }
  void CreateTag(const std::string&, const std::string&, TIndexOptions) override {}
  void DeleteTag(const std::string&) override {}
  void SelectTagByName(const std::string&) override {}
  std::string SelectedTagName() const override { return name_; }
  void ClearIndex() override { entries_.clear(); }
  void ClearTag() override { entries_.clear(); }
  IndexUpdateMode UpdateMode() const override { return IndexUpdateMode::kAllTags; }
  void SetUpdateMode(IndexUpdateMode) override {}
  void InsertAllKeys(int32_t record_count, const RecordReader& read_record) override {
    ++bulk_fills;
    TableIndex::InsertAllKeys(record_count, read_record);
  }
  std::unique_ptr<TVirtualCursor> MakeCursor() override { return nullptr; }

 private:
  std::string KeyOf(const uint8_t* record) const {
    std::string key(reinterpret_cast<const char*>(record) + key_offset_,
                    static_cast<size_t>(key_size_));
    return key.substr(0, key.find_last_not_of(' ') + 1);
  }
  void Erase(int32_t rec_no, const std::string& key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key && it->second == rec_no) {
        entries_.erase(it);
        return;
      }
    }
  }
  // A throwing call changes nothing; a failing write comes after the
  // change.
  void Enter(Call call) {
    failing_ = Failure::kNone;
    if (fail_call_ == call && pass_-- == 0) {
      failing_ = failure_;
      fail_call_ = kNoCall;
    }
    if (failing_ == Failure::kThrows) throw platform::Exception("the index " + name_ + " broke");
  }
  void Leave() {
    stream_.fail_all = failing_ == Failure::kWriteError;
    const uint8_t byte = 1;
    WriteBlock(&byte, 1, 0);
    stream_.fail_all = false;
  }

  std::string name_;
  int32_t key_offset_;
  int32_t key_size_;
  FailingStream stream_;
  std::multimap<std::string, int32_t> entries_;
  std::pair<std::string, int32_t> violation_;
  Call fail_call_ = kNoCall;
  Failure failure_ = Failure::kNone;
  Failure failing_ = Failure::kNone;
  int pass_ = 0;
  std::string open_failure_;
  bool ignore_ = false;
};

constexpr FieldRow kFields[] = {{"TITLE", 'C', 10}, {"LYRICS", 'M'}};

enum class Op { kAppend, kRewrite, kDelete };
enum class Storage { kMemory, kSharedDisk };
using Failure = FakeIndex::Failure;

struct SeamCase {
  const char* name;
  Op op;
  Failure index_fails;  // in the second index, at the op's own call
  bool violation;       // the op's key is held by another record
  bool table_fails;     // the table's write of the record fails
  Failure undo_fails;   // then, the second index's undo call fails
  // Expected: the message (empty: success) and the indexes' keys (the
  // second's, when given, differ: it failed to take the change back).
  const char* message;
  std::vector<std::string> keys;
  std::vector<std::string> second_keys = {};
};

const char kIndexBroke[] = "the index SECOND.NDX broke";
const char kViolation[] =
    "Key violation. (Key already present in file).\r\nIndex: FIRST.NDX\r\nRecord=1 Key='A'.";

// The table starts with A (1) and B (2). An append adds C (or A); a
// rewrite turns record 2 into C (or A); a deletion marks record 2 deleted,
// which takes its key out of the (distinct) indexes.
const std::vector<std::string> kBefore = {"A:1", "B:2"};
const SeamCase kSeamCases[] = {
    {"AppendTakesKeys", Op::kAppend, Failure::kNone, false, false, Failure::kNone, "",
     {"A:1", "B:2", "C:3"}},
    {"AppendKeyViolation", Op::kAppend, Failure::kNone, true, false, Failure::kNone, kViolation,
     kBefore},
    {"AppendIndexWriteError", Op::kAppend, Failure::kWriteError, false, false, Failure::kNone,
     MsgWriteIndexError, kBefore},
    {"AppendIndexThrows", Op::kAppend, Failure::kThrows, false, false, Failure::kNone, kIndexBroke,
     kBefore},
    {"AppendTableFailsUndone", Op::kAppend, Failure::kNone, false, true, Failure::kNone,
     MsgWriteError, kBefore},
    // An append gives the indexes its keys only once the record is written:
    // a table that fails leaves them untouched, with nothing to undo.
    {"AppendTableFailsUndoWriteError", Op::kAppend, Failure::kNone, false, true,
     Failure::kWriteError, MsgWriteError, kBefore},
    {"AppendTableFailsUndoThrows", Op::kAppend, Failure::kNone, false, true, Failure::kThrows,
     MsgWriteError, kBefore},
    {"RewriteMovesKeys", Op::kRewrite, Failure::kNone, false, false, Failure::kNone, "",
     {"A:1", "C:2"}},
    {"RewriteKeyViolation", Op::kRewrite, Failure::kNone, true, false, Failure::kNone, kViolation,
     kBefore},
    {"RewriteIndexWriteError", Op::kRewrite, Failure::kWriteError, false, false, Failure::kNone,
     MsgWriteIndexError, kBefore},
    {"RewriteIndexThrows", Op::kRewrite, Failure::kThrows, false, false, Failure::kNone,
     kIndexBroke, kBefore},
    {"RewriteTableFailsUndone", Op::kRewrite, Failure::kNone, false, true, Failure::kNone,
     MsgWriteError, kBefore},
    {"RewriteTableFailsUndoWriteError", Op::kRewrite, Failure::kNone, false, true,
     Failure::kWriteError, MsgWriteIndexError, kBefore},
    {"RewriteTableFailsUndoThrows", Op::kRewrite, Failure::kNone, false, true, Failure::kThrows,
     MsgWriteIndexError, kBefore, {"A:1", "C:2"}},
    {"DeleteDropsDistinctKeys", Op::kDelete, Failure::kNone, false, false, Failure::kNone, "",
     {"A:1"}},
    {"DeleteIndexWriteError", Op::kDelete, Failure::kWriteError, false, false, Failure::kNone,
     MsgWriteIndexError, kBefore},
    {"DeleteIndexThrows", Op::kDelete, Failure::kThrows, false, false, Failure::kNone,
     kIndexBroke, kBefore},
    {"DeleteTableFailsUndone", Op::kDelete, Failure::kNone, false, true, Failure::kNone,
     MsgWriteError, kBefore},
    {"DeleteTableFailsUndoWriteError", Op::kDelete, Failure::kNone, false, true,
     Failure::kWriteError, MsgWriteIndexError, kBefore},
    {"DeleteTableFailsUndoThrows", Op::kDelete, Failure::kNone, false, true, Failure::kThrows,
     MsgWriteIndexError, kBefore, {"A:1"}},
};

struct SeamParam {
  SeamCase c;
  Storage storage;
};

std::vector<SeamParam> SeamParams() {
  std::vector<SeamParam> params;
  for (const SeamCase& c : kSeamCases) {
    params.push_back({c, Storage::kMemory});
    // On the disk only an append can be made to fail (the file-size limit);
    // a rewrite does not grow the file.
    if (!c.table_fails || c.op == Op::kAppend) params.push_back({c, Storage::kSharedDisk});
  }
  return params;
}

class IndexSeamTest : public EngineTest, public ::testing::WithParamInterface<SeamParam> {
 protected:
  // The table with records A and B, the two indexes filled from them.
  void SetUp() override {
    EngineTest::SetUp();
    const bool memory = GetParam().storage == Storage::kMemory;
    table_.SetIndexFactory([this](TDbfFile&, const std::string& file_name) {
      const std::string name = file_name.substr(file_name.find_last_of('/') + 1);
      auto index = std::make_unique<FakeIndex>(name, 1, 10);
      (name == "FIRST.NDX" ? first_ : second_) = index.get();
      return index;
    });
    if (memory) {
      table_.SetStream(&stream_);
      table_.SetMode(amMemoryCreate);
      table_.SetTableFormat(tfDBase4);
      CreateTable(table_, kFields);
    } else {
      path_ = PathOf("t.dbf");
      CreateTableFile(path_, tfDBase4, kFields);
      table_.SetFileName(path_);
      table_.SetMode(amSharedOpen);
      table_.Open();
    }
    Append("A");
    Append("B");
    table_.OpenIndex("FIRST.NDX", "", {}, false);
    table_.OpenIndex("SECOND.NDX", "", {}, false);
    ASSERT_NE(first_, nullptr);
    ASSERT_NE(second_, nullptr);
    table_.RebuildIndexTag(first_, "");
    table_.RebuildIndexTag(second_, "");
    ASSERT_EQ(first_->Keys(), kBefore);
  }

  std::vector<uint8_t> Image(const std::string& title) {
    std::vector<uint8_t> rec(static_cast<size_t>(table_.RecordSize()));
    table_.InitRecord(rec.data());
    table_.SetFieldData(0, ftString, title.c_str(), rec.data());
    return rec;
  }
  void Append(const std::string& title) {
    std::vector<uint8_t> rec = Image(title);
    table_.AppendRecord(rec.data());
  }

  std::string TableBytes() {
    if (GetParam().storage == Storage::kMemory) {
      return std::string(stream_.data().begin(), stream_.data().end());
    }
    return ReadBytes(path_);
  }
  std::string MemoBytes() {
    if (GetParam().storage == Storage::kMemory) {
      auto* memo = dynamic_cast<platform::MemoryStream*>(table_.MemoFile()->Stream());
      return memo != nullptr ? std::string(memo->data().begin(), memo->data().end()) : "";
    }
    return ReadBytes(path_.substr(0, path_.size() - 4) + ".dbt");
  }
  // The records as stored, without the header (whose date a write stamps).
  std::string Records() {
    const std::string bytes = TableBytes();
    const int32_t header = ReadLE16(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                    kHeaderSizeOffset);
    return bytes.substr(static_cast<size_t>(header));
  }
  // The count as other programs will read it: in memory the header goes
  // out with the next flush, so its copy in memory is the one.
  uint32_t HeaderCount() {
    if (GetParam().storage == Storage::kMemory) {
      return ReadLE32(table_.Header() + kRecordCountOffset);
    }
    const std::string bytes = TableBytes();
    return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + kRecordCountOffset);
  }

  // Makes the table's writes past its present end (an append) or into
  // record `rec_no` (a rewrite) fail; undone by Release.
  void BreakTable(int32_t rec_no) {
    if (GetParam().storage == Storage::kMemory) {
      stream_.fail_from = rec_no > 0 ? table_.CalcPageOffset(rec_no)
                                     : static_cast<int64_t>(stream_.data().size());
      return;
    }
    const int64_t size = static_cast<int64_t>(ReadBytes(path_).size());
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved_limit_;
    limit.rlim_cur = static_cast<rlim_t>(size);
    setrlimit(RLIMIT_FSIZE, &limit);
    limited_ = true;
  }
  void Release() {
    stream_.fail_from = INT64_MAX;
    if (limited_) {
      setrlimit(RLIMIT_FSIZE, &saved_limit_);
      std::signal(SIGXFSZ, saved_handler_);
      limited_ = false;
    }
  }
  void TearDown() override {
    Release();
    EngineTest::TearDown();
  }

  FailingStream stream_;
  std::string path_;
  TDbfFile table_;
  FakeIndex* first_ = nullptr;
  FakeIndex* second_ = nullptr;
  struct rlimit saved_limit_ = {};
  void (*saved_handler_)(int) = SIG_DFL;
  bool limited_ = false;
};

TEST_P(IndexSeamTest, ChangeOrNothing) {
  const SeamCase& c = GetParam().c;
  const FakeIndex::Call own_call = c.op == Op::kAppend    ? FakeIndex::kInsert
                                   : c.op == Op::kRewrite ? FakeIndex::kUpdate
                                                          : FakeIndex::kDeleted;
  const FakeIndex::Call undo_call = c.op == Op::kAppend    ? FakeIndex::kDelete
                                    : c.op == Op::kRewrite ? FakeIndex::kUpdate
                                                           : FakeIndex::kUndoDeleted;
  const std::string records = Records();
  const std::string memo = MemoBytes();
  const uint32_t count = HeaderCount();
  const std::string new_title = c.violation ? "A" : "C";

  std::string message;
  auto run = [&] {
    if (c.op == Op::kAppend) {
      std::vector<uint8_t> rec = Image(new_title);
      table_.AppendRecord(rec.data());
      return;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(table_.RecordSize()));
    table_.LockRecord(2, rec.data());
    if (c.op == Op::kRewrite) {
      table_.SetFieldData(0, ftString, new_title.c_str(), rec.data());
    } else {
      rec[0] = kDeletedRecord;
      try {
        table_.NotifyRecordDeleted(2, rec.data());
      } catch (...) {
        table_.UnlockPage(2);  // the edit is cancelled, as the table component does
        throw;
      }
    }
    table_.UpdateRecord(2, rec.data());
  };
  if (c.index_fails != Failure::kNone) second_->FailNext(own_call, c.index_fails);
  // A rewrite's undo is its second UpdateKeys.
  if (c.undo_fails != Failure::kNone) {
    second_->FailNext(undo_call, c.undo_fails, c.op == Op::kRewrite ? 1 : 0);
  }
  if (c.table_fails) BreakTable(c.op == Op::kAppend ? 0 : 2);
  try {
    run();
  } catch (const std::exception& e) {
    message = e.what();
  }
  Release();

  EXPECT_EQ(message, c.message);
  EXPECT_EQ(first_->Keys(), c.keys);
  EXPECT_EQ(second_->Keys(), c.second_keys.empty() ? c.keys : c.second_keys);
  EXPECT_EQ(MemoBytes(), memo);
  EXPECT_FALSE(table_.WriteError());
  EXPECT_FALSE(first_->WriteError());
  EXPECT_FALSE(second_->WriteError());
  if (c.message[0] != '\0') {
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(HeaderCount(), count);
    EXPECT_EQ(table_.GetRecordCount(), 2);
  } else if (c.op == Op::kAppend) {
    EXPECT_EQ(HeaderCount(), count + 1);
    EXPECT_EQ(Records().substr(records.size(), 11), " C         ");
  } else {
    EXPECT_EQ(Records().substr(static_cast<size_t>(table_.RecordSize()), 1),
              c.op == Op::kDelete ? "*" : " ");
  }

  if (GetParam().storage == Storage::kSharedDisk) {
    // Another handle gets every lock the call may have taken.
    TDbfFile other;
    other.SetFileName(path_);
    other.SetMode(amSharedOpen);
    other.Open();
    for (int32_t page : {0, 1, 2, 3}) {
      SCOPED_TRACE("page " + std::to_string(page));
      EXPECT_TRUE(other.LockPage(page, false));
      other.UnlockPage(page);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexSeamTest, ::testing::ValuesIn(SeamParams()),
                         [](const ::testing::TestParamInfo<SeamParam>& info) {
                           return std::string(info.param.c.name) +
                                  (info.param.storage == Storage::kMemory ? "InMemory"
                                                                          : "SharedOnDisk");
                         });

// A tag filled while a record is being edited: the fill reads records into
// a buffer of its own, so the rewrite still moves the edited record's old
// key; and the fill goes through the index's bulk fill.
class IndexSeamFillTest : public EngineTest {};

TEST_F(IndexSeamFillTest, FillLeavesTheEditedRecordsOldImage) {
  const std::string path = PathOf("fill.dbf");
  CreateTableFile(path, tfDBase4, kFields);
  TDbfFile table;
  FakeIndex* index = nullptr;
  table.SetIndexFactory([&](TDbfFile&, const std::string&) {
    auto made = std::make_unique<FakeIndex>("TITLES.NDX", 1, 10);
    index = made.get();
    return made;
  });
  table.SetFileName(path);
  table.SetMode(amExclusiveOpen);
  table.Open();
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  for (const char* title : {"A", "B", "C"}) {
    table.InitRecord(rec.data());
    table.SetFieldData(0, ftString, title, rec.data());
    table.AppendRecord(rec.data());
  }
  table.OpenIndex("TITLES.NDX", "", {}, false);
  ASSERT_NE(index, nullptr);

  table.LockRecord(1, rec.data());
  table.SetFieldData(0, ftString, "Z", rec.data());
  table.RebuildIndexTag(index, "");
  EXPECT_EQ(index->bulk_fills, 1);
  EXPECT_EQ(index->Keys(), (std::vector<std::string>{"A:1", "B:2", "C:3"}));
  table.UpdateRecord(1, rec.data());
  EXPECT_EQ(index->old_keys, std::vector<std::string>{"A"});
  EXPECT_EQ(index->Keys(), (std::vector<std::string>{"B:2", "C:3", "Z:1"}));
}

// The production index named by header byte 28, opened with the table
// through the factory its opener gave it.
enum class Mdx { kFine, kDamaged, kCollationUnavailable, kMissing };

struct ProductionCase {
  const char* name;
  Mdx mdx;
  bool factory;
  int missing_answer;  // -1: no handler; else what it answers
  // Expected.
  bool opens;
  bool has_index;
  const char* problem;
  uint8_t byte28_in_memory;
};

const ProductionCase kProductionCases[] = {
    {"Opened", Mdx::kFine, true, -1, true, true, "", 1},
    {"DamagedLeftOut", Mdx::kDamaged, true, -1, true, false,
     "Index file \"T.MDX\" is damaged: a page points at itself.", 1},
    {"CollationUnavailableLeftOut", Mdx::kCollationUnavailable, true, -1, true, false,
     "its collation is not available here", 1},
    {"WithoutFactoryLeftOut", Mdx::kFine, false, -1, true, false, "", 1},
    {"MissingForgotten", Mdx::kMissing, true, -1, true, false, "", 0},
    {"MissingHandlerGoesOn", Mdx::kMissing, true, 1, true, false, "", 0},
    {"MissingHandlerAborts", Mdx::kMissing, true, 0, false, false, "", 1},
};

class ProductionIndexTest : public EngineTest,
                            public ::testing::WithParamInterface<ProductionCase> {};

TEST_P(ProductionIndexTest, OpensWithTheTable) {
  const ProductionCase& c = GetParam();
  const std::string path = PathOf("t.dbf");
  CreateTableFile(path, tfDBase4, kFields);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kMdxFlagOffset);
    file.put(1);
  }
  if (c.mdx != Mdx::kMissing) std::ofstream(PathOf("t.mdx")) << "index bytes";
  const std::string table_bytes = ReadBytes(path);

  TDbfFile table;
  FakeIndex* made = nullptr;
  if (c.factory) {
    table.SetIndexFactory([&](TDbfFile&, const std::string& file_name) {
      EXPECT_EQ(file_name, PathOf("t.mdx"));
      auto index = std::make_unique<FakeIndex>("T.MDX", 1, 10);
      if (c.mdx == Mdx::kDamaged) index->FailOpen("a page points at itself");
      index->SetIgnore(c.mdx == Mdx::kCollationUnavailable);
      made = index.get();
      return index;
    });
  }
  if (c.missing_answer >= 0) {
    table.SetOnIndexMissing([&] { return c.missing_answer != 0; });
  }
  table.SetFileName(path);
  table.SetMode(amSharedOpen);
  table.Open();
  EXPECT_EQ(!table.OpenAborted(), c.opens);
  if (c.opens) {
    EXPECT_EQ(table.ProductionIndex() != nullptr, c.has_index);
    EXPECT_EQ(table.ProductionIndex() == made && made != nullptr, c.has_index);
    EXPECT_EQ(table.GetIndexByName("t.mdx") != nullptr, c.has_index);
    EXPECT_EQ(table.IndexFiles().size(), c.has_index ? 1u : 0u);
    EXPECT_EQ(table.ProductionIndexProblem(), c.problem);
    EXPECT_EQ(table.Header()[kMdxFlagOffset], c.byte28_in_memory);
    table.Close();
  }
  // Opening writes nothing on the index's account.
  EXPECT_EQ(ReadBytes(path), table_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProductionIndexTest, ::testing::ValuesIn(kProductionCases),
                         [](const ::testing::TestParamInfo<ProductionCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
