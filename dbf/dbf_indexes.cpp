// The table file's indexes: the production index opened with the table,
// index files and tags opened or created later, and tags filled from the
// records. The set of open index files and the key maintenance over them
// are IndexSet's (dbf/index_set.h); the index files themselves come from
// the factory that whoever opens the table gives it.
#include "dbf/dbf_file.h"

#include <algorithm>
#include <vector>

#include "dbf/errors.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace {

using namespace table_format;

}  // namespace

TFileAccessMode TDbfFile::IndexMode() const {
  switch (Mode()) {
    case amMemoryCreate:
    case amMemoryOpen:
      return amMemoryCreate;
    case amExclusiveCreate:
    case amExclusiveOpen:
      return amExclusiveOpen;
    case amSharedCreate:
    case amSharedOpen:
      return amSharedOpen;
    default:
      return amReadOnly;
  }
}

void TDbfFile::OpenProductionIndex() {
  // A table in memory has no file beside it.
  if (IsMemoryMode(Mode())) return;
  std::string mdx_name = ChangeExtension(FileName(), ".mdx");
  if (!platform::FileExists(mdx_name)) {
    bool go_on = on_index_missing_ ? on_index_missing_() : true;
    if (go_on) {
      Header()[kMdxFlagOffset] = 0;
    } else {
      open_aborted_ = true;
    }
    return;
  }
  if (!index_factory_) return;  // whoever opened the table keeps no indexes
  std::unique_ptr<TableIndex> index = index_factory_(*this, mdx_name);
  index->SetGate(Gate());
  index->SetMode(Mode());
  index->SetAutoCreate(false);
  try {
    index->OpenIndexFile();
  } catch (const platform::FileOpenError&) {
    // Not the index's bytes but the system refusing the file: the table is
    // not opened without an index it would then leave behind.
    throw;
  } catch (const platform::Exception& e) {
    // Damaged, or a key expression this table cannot compute: the table
    // opens without it. Byte 28 stays as it is; nothing is written.
    production_index_problem_ = e.what();
    return;
  }
  if (index->IgnoreIndex()) {
    production_index_problem_ = "its collation is not available here";
    return;
  }
  TableIndex* production = indexes_.Add(std::move(index));
  indexes_.SetProduction(production);
  HoldBackForIndexes();
  for (const std::string& tag : production->TagNames()) indexes_.AddName(tag, production);
}

void TDbfFile::HoldBackForIndexes() {
  // Each run of held-back records that goes out takes the keys of those
  // records into every tag at once, in key order (see AfterFileWrite): a
  // longer run meets more of its keys on the same pages, and copies the
  // pages above the leaves it changed once for more keys. A process
  // killed before a run goes out leaves its records uncounted, as with
  // any run: a run holds some four thousand records at most (short
  // records would otherwise make runs of tens of thousands), and never
  // less than a table without indexes holds back.
  constexpr int64_t kIndexedHoldBackRecords = 4096;
  const int64_t records = std::max<int64_t>(
      static_cast<int64_t>(RecordSize()) * kIndexedHoldBackRecords,
      platform::FileStream::kBufferBytes);
  SetHoldBackBytes(indexes_.Files().empty() ? 0 : std::min(records, indexed_hold_back_bytes_));
}

void TDbfFile::SetIndexedHoldBackBytes(int64_t bytes) {
  indexed_hold_back_bytes_ = bytes > 0 ? bytes : kIndexedHoldBackBytes;
  HoldBackForIndexes();
}

// ---- Indexes ---------------------------------------------------------

TableIndex* TDbfFile::GetIndexByName(const std::string& name) const { return indexes_.Find(name); }

void TDbfFile::OpenIndex(const std::string& name, const std::string& expression,
                         TIndexOptions options, bool create) {
  index_error_.clear();
  TableIndex* index = GetIndexByName(name);
  if (index != nullptr && index == indexes_.Production() && create) {
    index->DeleteTag(name);
    indexes_.RemoveName(name, index);
    index = nullptr;
  }
  TableIndex* opened_here = nullptr;
  if (index == nullptr && !name.empty()) {
    std::string file_name;
    if (HasExtension(name)) {
      file_name = ResolveFilePath(FileName().substr(0, FileName().find_last_of("/\\") + 1), name);
    } else if (indexes_.Production() != nullptr) {
      index = indexes_.Production();
    } else {
      file_name = ChangeExtension(FileName(), ".mdx");
    }
    if (index == nullptr) {
      if (!index_factory_) return;
      // Its pages could not be held back with the records under a lease
      // taken before it was open.
      EndLease();
      std::unique_ptr<TableIndex> file = index_factory_(*this, file_name);
      file->SetGate(Gate());
      file->SetMode(IndexMode());
      file->SetAutoCreate(create || !expression.empty());
      file->OpenIndexFile();
      if (file->IgnoreIndex()) return;
      if (file->Created() && expression.empty()) return;
      create = file->Created();
      index = indexes_.Add(std::move(file));
      opened_here = index;
      HoldBackForIndexes();
      if (!HasExtension(name)) indexes_.SetProduction(index);
    }
    indexes_.AddName(name, index);
  }
  if (index == nullptr) return;
  if (!create && index == indexes_.Production()) create = index->FindTag(name) < 0;
  if (!create) return;

  bool went_exclusive = false;
  if (IsSharedMode(Mode())) {
    TryExclusive();
    went_exclusive = ModeBeforeExclusive() != amNone;
  }
  try {
    index->CreateTag(UpperName(expression), name, options);
    RebuildIndexTag(index, name);
    if (Mode() == amReadOnly) {
      index->CloseIndexFile();
      index->SetMode(amReadOnly);
      index->OpenIndexFile();
    }
    if (index == indexes_.Production()) Header()[kMdxFlagOffset] = 1;
    WriteHeader();
  } catch (const std::exception& e) {
    index_error_ = e.what();
    try {
      index->DeleteTag(name);
    } catch (...) {
      // The tag may not have come to be.
    }
    indexes_.RemoveName(name, index);
    if (opened_here != nullptr) {
      try {
        opened_here->CloseIndexFile();
      } catch (...) {
        // The file goes anyway.
      }
      opened_here->DeleteFile();
      indexes_.Drop(opened_here);
      HoldBackForIndexes();
    }
  }
  if (went_exclusive) EndExclusive();
}

void TDbfFile::RebuildIndexTag(TableIndex* index_file, const std::string& tag_name) {
  const IndexUpdateMode saved_mode = index_file->UpdateMode();
  const std::string saved_tag = index_file->SelectedTagName();
  auto restore = [&] {
    index_file->SetUpdateMode(saved_mode);
    index_file->SelectTagByName(saved_tag);
  };
  try {
    if (tag_name.empty()) {
      index_file->SelectTagByName("");
      index_file->ClearIndex();
      index_file->SetUpdateMode(IndexUpdateMode::kAllTags);
    } else {
      index_file->SelectTagByName(tag_name);
      index_file->ClearTag();
      index_file->SetUpdateMode(IndexUpdateMode::kSelectedTag);
    }
    // A buffer of its own: PrevBuffer holds the record being edited, whose
    // old image the rewrite still needs.
    std::vector<uint8_t> image(static_cast<size_t>(std::max(RecordSize(), 0)));
    index_file->InsertAllKeys(GetRecordCount(), [&](int32_t n) {
      if (ReadRecord(n, image.data()) < RecordSize()) std::fill(image.begin(), image.end(), 0);
      return image.data();
    });
    index_file->Flush();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}
