#include "ADBJournalRecovery.h"

#include <algorithm>
#include <string>
#include <unordered_set>

TADBJournalRecovery::TADBJournalRecovery(TADBJournal& journal, TADBRecoveredFile& file,
                                         int32_t pageSize, const TADBJournalSyncRecord& sync)
    : journal_(journal), file_(file), pageSize_(pageSize), sync_(sync) {
  for (int64_t at = ADBJournalFirstChunk;;) {
    TADBJournalChunk chunk;
    if (!journal_.ReadChunk(at, sync_.Generation, static_cast<int32_t>(chunks_.size()), pageSize_,
                            true, chunk))
      break;
    at += chunk.Size;
    chunks_.push_back(std::move(chunk));
  }
  CheckChunks();
  for (size_t i = 0; i < chunks_.size(); ++i)
    if (chunks_[i].Kind == ADBJournalCommitChunk) last_ = static_cast<int32_t>(i);
  page_.resize(static_cast<size_t>(pageSize_));
  ReadUndoImages();
}

void TADBJournalRecovery::CheckChunks() const {
  auto damaged = [&](const TADBJournalChunk& c, const std::string& what) {
    journal_.Damaged("chunk " + std::to_string(c.Number) + " " + what);
  };
  auto numbers = [&](const TADBJournalChunk& c, const std::vector<int32_t>& pages,
                     const char* list) {
    for (const int32_t pageNo : pages)
      if (pageNo < 0)
        damaged(c, std::string("with page ") + std::to_string(pageNo) + " in its " + list);
  };
  for (const TADBJournalChunk& c : chunks_) {
    if (c.Kind != ADBJournalCommitChunk && c.Kind != ADBJournalPageChunk &&
        c.Kind != ADBJournalLooseChunk)
      damaged(c, "of kind " + std::to_string(c.Kind));
    numbers(c, c.Base, "base images");
    numbers(c, c.Before, "before images");
    for (const auto& entry : c.Written)
      if (entry.first < 0)
        damaged(c, "with page " + std::to_string(entry.first) + " in its written list");
    // A page gets its image from the last sync only when that sync left it
    // in the file.
    for (const int32_t pageNo : c.Base)
      if (file_.PageOffset(pageNo) + pageSize_ > sync_.SyncedSize)
        damaged(c, "with a base image of page " + std::to_string(pageNo) + ", past the " +
                       std::to_string(sync_.SyncedSize) + " bytes of the last sync");
  }
}

bool TADBJournalRecovery::FileSum(int32_t pageNo, uint64_t& sum) {
  if (pageNo < 0 || !file_.ReadStored(pageNo, page_.data())) return false;
  sum = ADBJournalChecksum(page_.data(), static_cast<size_t>(pageSize_), 0);
  return true;
}

bool TADBJournalRecovery::Holds(int32_t skip,
                                const std::unordered_map<int32_t, uint64_t>& replaced) {
  struct TExpect {
    uint64_t Sum = 0;
    bool AnyBefore = false;
    bool HasBefore = false;
    uint64_t Before = 0;
    // Named by a loose chunk since: not checked, and not counted.
    bool Loose = false;
  };
  std::unordered_map<int32_t, TExpect> expected;
  std::unordered_set<int32_t> skipped;
  int32_t highest = -1;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (static_cast<int32_t>(i) == skip) {
      for (const auto& entry : chunks_[i].Written) skipped.insert(entry.first);
      continue;
    }
    const bool open = i + 1 == chunks_.size() && chunks_[i].Kind == ADBJournalPageChunk;
    const bool loose = chunks_[i].Kind == ADBJournalLooseChunk;
    for (const auto& [pageNo, sum] : chunks_[i].Written) {
      TExpect e;
      if (loose) {
        // A lock slot's page now, or cut off the file's end.
        e.Loose = true;
        expected[pageNo] = e;
        continue;
      }
      e.Sum = sum;
      if (open) {
        const auto found = expected.find(pageNo);
        e.AnyBefore = found == expected.end() || found->second.Loose;
        e.HasBefore = !e.AnyBefore;
        if (e.HasBefore) e.Before = found->second.Sum;
      }
      expected[pageNo] = e;
    }
  }
  for (const auto& [pageNo, e] : expected)
    if (!e.Loose) highest = std::max(highest, pageNo);
  if (!file_.Covers(highest)) return false;
  for (const auto& [pageNo, e] : expected) {
    if (e.Loose) continue;
    uint64_t sum = 0;
    const auto put = replaced.find(pageNo);
    if (put != replaced.end())
      sum = put->second;
    else if (skipped.count(pageNo) != 0)
      continue;  // free before the skipped commit: what it holds does not matter
    else if (!FileSum(pageNo, sum))
      return false;
    if (sum != e.Sum && !e.AnyBefore && !(e.HasBefore && sum == e.Before)) return false;
  }
  return true;
}

void TADBJournalRecovery::ReadUndoImages() {
  if (last_ < 0) return;
  const TADBJournalChunk& c = chunks_[static_cast<size_t>(last_)];
  for (size_t i = 0; i < c.Base.size(); ++i)
    undoImages_.emplace_back(c.Base[i], static_cast<int32_t>(i));
  for (size_t i = 0; i < c.Before.size(); ++i)
    undoImages_.emplace_back(c.Before[i], static_cast<int32_t>(c.Base.size() + i));
  for (const auto& [pageNo, index] : undoImages_) {
    journal_.ReadImage(c, pageSize_, index, page_.data());
    undo_[pageNo] = ADBJournalChecksum(page_.data(), static_cast<size_t>(pageSize_), 0);
  }
}

bool TADBJournalRecovery::MendCutWrite() {
  if (chunks_.empty()) return false;
  const TADBJournalChunk& c = chunks_.back();
  if (c.Kind != ADBJournalPageChunk || c.Written.size() != 1) return false;
  const int32_t pageNo = c.Written[0].first;
  const uint64_t listed = c.Written[0].second;
  uint64_t now = 0;
  if (!FileSum(pageNo, now) || now == listed) return false;
  auto mend = [&](std::vector<uint8_t>& bytes, uint64_t sum) {
    mendPage_ = pageNo;
    mend_ = std::move(bytes);
    mended_[pageNo] = sum;
    return true;
  };
  std::vector<uint8_t> bytes(static_cast<size_t>(pageSize_));
  int32_t index = -1;
  for (size_t i = 0; i < c.Base.size(); ++i)
    if (c.Base[i] == pageNo) index = static_cast<int32_t>(i);
  for (size_t i = 0; i < c.Before.size(); ++i)
    if (c.Before[i] == pageNo) index = static_cast<int32_t>(c.Base.size() + i);
  if (index >= 0) {
    journal_.ReadImage(c, pageSize_, index, bytes.data());
    const uint64_t sum = ADBJournalChecksum(bytes.data(), static_cast<size_t>(pageSize_), 0);
    return sum != now && mend(bytes, sum);
  }
  // What the page held before, as the chunks before list it (nothing when
  // it was never listed, or loose since: then any bytes will do).
  bool listedBefore = false;
  uint64_t earlier = 0;
  for (size_t i = 0; i + 1 < chunks_.size(); ++i)
    for (const auto& [no, sum] : chunks_[i].Written)
      if (no == pageNo) {
        listedBefore = chunks_[i].Kind != ADBJournalLooseChunk;
        earlier = sum;
      }
  if (!listedBefore || now == earlier) return false;
  // A journal of an earlier build: no image of a page written over again.
  // The write can only have stopped where a page of memory ends (the
  // smallest any system has; larger ones are made of them): there the new
  // bytes end and the old ones follow. What lies past the cut is zeros, or
  // what an image of the page in the journal holds there: an earlier write
  // cut short and kept may have left noise there, which every write since
  // carried on. Only bytes whose checksum is the listed one (or the one
  // before) go back.
  std::vector<std::vector<uint8_t>> rests;
  for (const TADBJournalChunk& k : chunks_) {
    auto note = [&](int32_t imageIndex) {
      std::vector<uint8_t> image(static_cast<size_t>(pageSize_));
      journal_.ReadImage(k, pageSize_, imageIndex, image.data());
      if (std::find(rests.begin(), rests.end(), image) == rests.end())
        rests.push_back(std::move(image));
    };
    for (size_t i = 0; i < k.Base.size(); ++i)
      if (k.Base[i] == pageNo) note(static_cast<int32_t>(i));
    for (size_t i = 0; i < k.Before.size(); ++i)
      if (k.Before[i] == pageNo) note(static_cast<int32_t>(k.Base.size() + i));
  }
  constexpr int64_t kMemoryPage = 4096;
  const std::vector<uint8_t> stored = page_;
  const int64_t start = file_.PageOffset(pageNo);
  for (int64_t at = (start / kMemoryPage + 1) * kMemoryPage; at < start + pageSize_;
       at += kMemoryPage) {
    for (size_t r = 0; r <= rests.size(); ++r) {
      if (!file_.RemakeMapPage(pageNo, stored.data(), static_cast<int32_t>(at - start),
                               r == 0 ? nullptr : rests[r - 1].data(), bytes.data()))
        return false;
      const uint64_t sum = ADBJournalChecksum(bytes.data(), static_cast<size_t>(pageSize_), 0);
      if (sum == listed || sum == earlier) return mend(bytes, sum);
    }
  }
  return false;
}

TADBJournalRecovery::TAction TADBJournalRecovery::Choose(bool failedCommit) {
  if (failedCommit) {
    if (last_ < 0) return TAction::Keep;
    CheckUndoInFile();
    return TAction::UndoLast;
  }
  MendCutWrite();
  if (Holds(-1, mended_)) return TAction::Keep;
  // A commit followed by other chunks ended (its frees, the next frames
  // came after it; a dead commit is recovered before anyone appends):
  // when it is not whole in the file, the power failed.
  if (last_ >= 0 && last_ + 1 == static_cast<int32_t>(chunks_.size()) && Holds(last_, undo_)) {
    CheckUndoInFile();
    return TAction::UndoLast;
  }
  return TAction::ToSync;
}

void TADBJournalRecovery::CheckUndoInFile() {
  // The last commit imaged only pages the file held, and nothing cuts the
  // file after a commit without a chunk of its own.
  for (const auto& [pageNo, index] : undoImages_)
    if (!file_.ReadStored(pageNo, page_.data()))
      journal_.Damaged("chunk " + std::to_string(last_) + " with an image of page " +
                       std::to_string(pageNo) + ", past the file's end");
}

void TADBJournalRecovery::Apply(TAction action) {
  auto putBack = [&](const TADBJournalChunk& c, int32_t index, int32_t pageNo) {
    journal_.ReadImage(c, pageSize_, index, page_.data());
    file_.WriteStored(pageNo, page_.data());
  };
  if (action == TAction::Keep && mendPage_ >= 0) {
    file_.WriteStored(mendPage_, mend_.data());
  } else if (action == TAction::UndoLast) {
    for (const auto& [pageNo, index] : undoImages_)
      putBack(chunks_[static_cast<size_t>(last_)], index, pageNo);
  } else if (action == TAction::ToSync) {
    std::unordered_set<int32_t> done;
    for (const TADBJournalChunk& c : chunks_)
      for (size_t i = 0; i < c.Base.size(); ++i)
        if (done.insert(c.Base[i]).second) putBack(c, static_cast<int32_t>(i), c.Base[i]);
    file_.BackToSync(sync_.SyncedPageCount, sync_.SyncedSize);
  }
}

std::vector<int32_t> TADBJournalRecovery::TakenByLast() const {
  std::vector<int32_t> taken;
  if (last_ < 0) return taken;
  const TADBJournalChunk& c = chunks_[static_cast<size_t>(last_)];
  std::unordered_set<int32_t> imaged(c.Base.begin(), c.Base.end());
  imaged.insert(c.Before.begin(), c.Before.end());
  for (const auto& entry : c.Written)
    if (imaged.count(entry.first) == 0) taken.push_back(entry.first);
  return taken;
}
