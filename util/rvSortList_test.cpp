#include "rvSortList.h"

#include "AnsiText.h"
#include "Classes.h"
#include "SoakTestSupport.h"
#include "StringList.h"
#include "rvStreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <set>

// An allocation probe for this test program: while armed, the size of the
// largest single request to operator new is kept. A loader that sized a
// buffer from a hostile length before checking it would show here even in a
// plain build, where an untouched 2 GiB block costs nothing visible.
namespace {
std::atomic<bool> gProbeArmed{false};
std::atomic<size_t> gLargestRequest{0};

void NoteRequest(size_t n) {
  if (!gProbeArmed.load(std::memory_order_relaxed)) return;
  size_t seen = gLargestRequest.load(std::memory_order_relaxed);
  while (n > seen && !gLargestRequest.compare_exchange_weak(seen, n)) {
  }
}

void* Allocate(size_t n) {
  NoteRequest(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// The largest single request made while fn runs.
template <typename Fn>
size_t LargestRequestDuring(Fn fn) {
  gLargestRequest = 0;
  gProbeArmed = true;
  fn();
  gProbeArmed = false;
  return gLargestRequest.load();
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  NoteRequest(n);
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  NoteRequest(n);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

std::string Int32Le(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 24)};
}

TEST(SortStringStringList, KeysIgnoreCaseAndKeepFirstValue) {
  TrvSortStringStringList d;
  EXPECT_EQ(d.Add("Key", "1"), 0);
  EXPECT_EQ(d.Add("KEY", "2"), -1);
  EXPECT_EQ(d.GetValues("key"), "1");
  EXPECT_EQ(d.AddOrSet("kEy", "3"), 0);
  EXPECT_EQ(d.ValueOf("KEY"), "3");
  EXPECT_EQ(d.ValueOf("missing"), "");
  d.SetValues("abc", "x");
  EXPECT_EQ(d.KeyAt(0), "abc");
  EXPECT_EQ(d.Count(), 2);
}

TEST(SortStringStringList, OrderFollowsTheCollation) {
  TrvSortStringStringList d;
  // "\xE8" is c with caron: right after c, before d.
  for (const char* k : {"d\xF9m",
                        "\xE8"
                        "aj",
                        "cesta", "B", "a"})
    d.Add(k, "");
  std::vector<std::string> keys;
  for (int i = 0; i < d.Count(); ++i) keys.push_back(d.KeyAt(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "B", "cesta",
                                            "\xE8"
                                            "aj",
                                            "d\xF9m"}));
}

TEST(SortStringStringList, TextForms) {
  TrvSortStringStringList d;
  d.SetText("a=1\r\nb\r\na=3");
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(d.ValueOf("a"), "1");
  EXPECT_EQ(d.IndexOf("b"), 1);
  EXPECT_EQ(d.GetText(), "a=1\r\nb=");

  TrvSortStringStringList p;
  EXPECT_EQ(p.AddText("k:v", ":", "\r\n", "", "", "X_"), 1);
  EXPECT_EQ(p.KeyAt(0), "X_k");
  EXPECT_EQ(p.ValueAt(0), "v");
  // The rest after the last line separator counts once the key prefix is put
  // in front; an empty line in the middle always does.
  TrvSortStringStringList q;
  EXPECT_EQ(q.AddText("k:v\r\n", ":", "\r\n", "", "", "X_"), 2);
  EXPECT_EQ(q.GetText(), "X_=\r\nX_k=v");
  EXPECT_EQ(q.AddText("k:v\r\n", ":", "\r\n"), 1);
  EXPECT_EQ(q.AddText("\r\nk:w", ":", "\r\n", "", "", "Y_"), 2);
  EXPECT_EQ(q.ValueOf("Y_k"), "w");

  TrvSortStringStringList o;
  o.SetText("a=1\r\nb=2");
  EXPECT_EQ(o.GetDelimitedText(": ", "; "), "a: 1; b: 2");
  EXPECT_EQ(o.AddText("a=9;c=3", "=", ";", "", "", "", "", false), 1);
  EXPECT_EQ(o.ValueOf("a"), "1");
  EXPECT_EQ(o.AddText("a=9;d=4;", "=", ";", "", "", "", "", true), 1);
  EXPECT_EQ(o.ValueOf("a"), "9");
  EXPECT_EQ(o.AddText("p_x=p_1", "=", ";", "p_", "p_", "", "v"), 1);
  EXPECT_EQ(o.ValueOf("x"), "v1");
  EXPECT_EQ(TrvSortStringStringList().GetText(), "");
}

TEST(SortStringStringList, PositionalAccessRaisesWithIndexAndCount) {
  TrvSortStringStringList d;
  d.Add("a", "1");
  try {
    d.KeyAt(d.Count());
    FAIL() << "no exception";
  } catch (const ErvSortStringStringList& e) {
    EXPECT_EQ(e.Message(),
              "Zadan\xFD index polo\x9Eky 1 nen\xED platn\xFD, celkov\xFD po\xE8"
              "et polo\x9E"
              "ek je: 1");
  }
  EXPECT_THROW(d.ValueAt(-1), ErvSortStringStringList);
  EXPECT_THROW(d.Delete(5), ErvSortStringStringList);
  d.Delete(0);
  EXPECT_EQ(d.Count(), 0);
}

TEST(SortStringStringList, ListsStringsAssignAndDeleteEmpty) {
  TrvSortStringStringList a;
  a.SetText("x=1\r\ny=\r\nz=3");
  a.DeleteEmpty();
  EXPECT_EQ(a.GetText(), "x=1\r\nz=3");

  TrvSortStringStringList b;
  b.Add("1", "old");
  EXPECT_EQ(b.AddList(&a, true), 1);  // "1" already there
  EXPECT_EQ(b.ValueOf("3"), "z");
  EXPECT_EQ(b.AddList(nullptr), 0);
  EXPECT_EQ(b.AddList(&b), 0);

  TStringList lines;
  lines.Add("k=v=w");
  lines.Add("noequals");
  lines.Add("x=other");
  // A line without "=" is the pair of an empty key and value.
  EXPECT_EQ(a.AddStrings(&lines, false), 2);
  EXPECT_EQ(a.ValueOf("k"), "v=w");
  EXPECT_EQ(a.ValueOf("x"), "1");
  EXPECT_EQ(a.IndexOf(""), 0);
  EXPECT_EQ(a.AddStrings(&lines, true), 2);  // keys "v=w" and "other"; "" is there
  EXPECT_EQ(a.ValueOf("v=w"), "k");

  TrvSortStringStringList c;
  c.SetCapacity(40);
  c.Add("q", "r");
  a.Assign(c);
  EXPECT_EQ(a.GetText(), "q=r");
  EXPECT_EQ(a.Capacity(), 40);
}

TEST(SortStringStringList, GrowthSteps) {
  TrvSortStringStringList d;
  std::vector<int32_t> seen;
  for (int i = 0; i < 200; ++i) {
    d.Add("k" + std::to_string(i), "");
    if (seen.empty() || seen.back() != d.Capacity()) seen.push_back(d.Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147, 183, 228}));
}

TEST(SortStringStringList, StreamFormIsExact) {
  TrvSortStringStringList d;
  d.Add("k", "");
  TMemoryStream s;
  ASSERT_TRUE(d.SaveToStream(&s));
  const std::string expected =
      std::string("\x08\0\0\0TrvS_SSL\x64\x01\0\0\0\x01\0\0\0k\0\0\0\0", 26);
  EXPECT_EQ(StreamBytes(s), expected);

  s.SetPosition(0);
  TrvSortStringStringList back;
  back.Add("stale", "x");
  ASSERT_TRUE(back.LoadFromStream(&s));
  EXPECT_EQ(back.GetText(), "k=");
  EXPECT_FALSE(d.SaveToStream(nullptr));
  EXPECT_FALSE(back.LoadFromStream(nullptr));
}

TEST(SortStringStringList, RoundTripKeepsOrderAndBytes) {
  TrvSortStringStringList d;
  for (int i = 0; i < 300; ++i)
    d.Add("K\xE8" + std::to_string(i * 7919 % 1000), std::string(i % 5, '\0'));
  TMemoryStream s;
  ASSERT_TRUE(d.SaveToStream(&s));
  s.SetPosition(0);
  TrvSortStringStringList back;
  ASSERT_TRUE(back.LoadFromStream(&s));
  EXPECT_EQ(back.GetText(), d.GetText());
  EXPECT_EQ(back.Count(), 300);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(SortStringStringList, EmbeddedFormReadsJustItsOwnBytes) {
  TrvSortStringStringList d;
  d.SetText("a=1\r\nb=2");
  TMemoryStream s;
  s.WriteBuffer("XYZ", 3);
  ASSERT_TRUE(d.SaveToStream(&s));
  const int64_t end = s.Position();
  s.WriteBuffer("trailer", 7);
  s.SetPosition(3);
  TrvSortStringStringList back;
  ASSERT_TRUE(back.LoadFromStream(&s));
  EXPECT_EQ(back.GetText(), "a=1\r\nb=2");
  EXPECT_EQ(s.Position(), end);
}

TEST(SortStringStringList, LoadRefusesForeignAndDamagedStreams) {
  const std::string head = Int32Le(8) + "TrvS_SSL";
  const std::string pair = Int32Le(1) + "k" + Int32Le(1) + "v";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"tag in other case", Int32Le(8) + "TRVS_SSL" + "\x64" + Int32Le(1) + pair},
      {"version 101", head + "\x65" + Int32Le(1) + pair},
      {"tag length 21", Int32Le(21) + std::string(21, 'x')},
      {"tag length 0", Int32Le(0) + "\x64" + Int32Le(0)},
      {"negative tag length", Int32Le(-8) + "\x64" + Int32Le(0)},
      {"empty stream", ""},
      {"truncated head", head.substr(0, 6)},
      {"no version", head},
      {"no count", head + "\x64"},
      {"count beyond data", head + "\x64" + Int32Le(2) + pair},
      {"huge count", head + "\x64" + Int32Le(0x7FFFFFFF) + pair},
      {"negative key length", head + "\x64" + Int32Le(1) + Int32Le(-1) + Int32Le(0)},
      {"key longer than data", head + "\x64" + Int32Le(1) + Int32Le(1000) + "k" + Int32Le(0)},
      {"key length near 2 GiB", head + "\x64" + Int32Le(1) + Int32Le(0x7FFFFFF0) + "k"},
      {"value length near 2 GiB",
       head + "\x64" + Int32Le(1) + Int32Le(1) + "k" + Int32Le(0x7FFFFFFF) + "v"},
      {"value cut short", head + "\x64" + Int32Le(1) + Int32Le(1) + "k" + Int32Le(5) + "ab"},
      {"value length missing", head + "\x64" + Int32Le(1) + Int32Le(1) + "k"},
  };
  for (const auto& c : cases) {
    TMemoryStream s = StreamOf(c.bytes);
    TrvSortStringStringList d;
    d.Add("stale", "x");
    EXPECT_FALSE(d.LoadFromStream(&s)) << c.what;
    EXPECT_EQ(d.Count(), 0) << c.what;
  }
  // A count of zero or below is an empty dictionary, not a failure.
  TMemoryStream zero = StreamOf(head + "\x64" + Int32Le(-3));
  TrvSortStringStringList d;
  EXPECT_TRUE(d.LoadFromStream(&zero));
  EXPECT_EQ(d.Count(), 0);
}

// A stored length or count near 2 GiB over a stream of a few dozen bytes is
// refused before anything is sized from it: the probe sees no large request.
TEST(SortStringStringList, HugeClaimsAreRefusedWithoutALargeAllocation) {
  // The probe itself works: a 1 MiB text is seen.
  EXPECT_GE(LargestRequestDuring([] { std::string big(1 << 20, 'x'); }), size_t{1} << 20);

  const std::string head = Int32Le(8) + "TrvS_SSL" + "\x64";
  const std::string cases[] = {
      head + Int32Le(0x7FFFFFFF) + Int32Le(1) + "k" + Int32Le(1) + "v",
      head + Int32Le(1) + Int32Le(0x7FFFFFF0) + "k",
      head + Int32Le(1) + Int32Le(1) + "k" + Int32Le(0x7FFFFFFF) + "v",
      head + Int32Le(2) + Int32Le(1) + "a" + Int32Le(0) + Int32Le(0x40000000) + "b",
  };
  for (const std::string& bytes : cases) {
    TMemoryStream s = StreamOf(bytes);
    TrvSortStringStringList d;
    bool ok = true;
    const size_t largest = LargestRequestDuring([&] { ok = d.LoadFromStream(&s); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(d.Count(), 0);
    EXPECT_LT(largest, size_t{64} << 10) << "a load of " << bytes.size() << " bytes";
  }
}

TEST(SortStringStringList, LoadPutsUnsortedStreamsInOrder) {
  // A stream from elsewhere (not sorted, a duplicate, an empty key) still gives
  // a dictionary whose lookups work; the first of equal keys wins.
  const std::string bytes = Int32Le(8) + "TrvS_SSL" + "\x64" + Int32Le(4) + Int32Le(1) + "b" +
                            Int32Le(1) + "2" + Int32Le(1) + "a" + Int32Le(1) + "1" + Int32Le(1) +
                            "B" + Int32Le(1) + "3" + Int32Le(0) + Int32Le(1) + "x";
  TMemoryStream s = StreamOf(bytes);
  TrvSortStringStringList d;
  ASSERT_TRUE(d.LoadFromStream(&s));
  EXPECT_EQ(d.GetText(), "a=1\r\nb=2");
  EXPECT_EQ(d.ValueOf("B"), "2");
}

// Damaged copies of a valid stream (every truncation, flipped bytes, a valid
// head with random bytes after it). Measured per load: a failed load leaves
// the dictionary empty; the text it keeps is never more than the bytes it
// read; its capacity stays within the pairs the bytes could hold; every
// truncation fails; and no single allocation exceeds a small multiple of the
// input, so no stored length or count is trusted before it is checked.
TEST(SortStringStringList, FuzzedStreamsFailCleanly) {
  for (const uint32_t seed : TestSeeds("RV_SORT_LIST_SEED", {12345})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TrvSortStringStringList src;
    for (int i = 0; i < 50; ++i) src.Add("key" + std::to_string(i), std::string(i, 'v'));
    TMemoryStream good;
    ASSERT_TRUE(src.SaveToStream(&good));
    const std::string valid = StreamBytes(good);

    std::mt19937 rng(seed);
    for (int round = 0; round < 3000; ++round) {
      std::string bytes;
      switch (round % 3) {
        case 0:  // every truncation of a valid stream
          bytes = valid.substr(0, round / 3 % (valid.size() + 1));
          break;
        case 1: {  // a valid stream with a few bytes flipped
          bytes = valid;
          for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
          break;
        }
        default: {  // a valid head followed by random bytes of random length
          bytes = valid.substr(0, 13);
          const size_t n = rng() % 64;
          for (size_t k = 0; k < n; ++k) bytes += static_cast<char>(rng());
        }
      }
      TMemoryStream s = StreamOf(bytes);
      TrvSortStringStringList d;
      bool ok = false;
      const size_t largest = LargestRequestDuring([&] { ok = d.LoadFromStream(&s); });
      EXPECT_LE(largest, 16 * bytes.size() + 4096) << "round " << round;
      if (!ok) {
        EXPECT_EQ(d.Count(), 0);
      }
      // Nothing loaded can be larger than what was read.
      size_t held = 0;
      for (int i = 0; i < d.Count(); ++i) held += d.KeyAt(i).size() + d.ValueAt(i).size();
      EXPECT_LE(held, bytes.size());
      EXPECT_LE(static_cast<size_t>(d.Capacity()), bytes.size() / 8 + 1);
      if (round % 3 == 0 && bytes.size() < valid.size()) {
        EXPECT_FALSE(ok);
      }
    }
  }
}

// The lists against the standard containers over enough random keys to split
// and merge many storage blocks: every answer of Add, AddOrSet, Find, IndexOf,
// Delete and DeleteEmpty, and the whole order after each batch.
TEST(SortStringStringList, BehavesLikeAnOrderedMapAcrossManyBlocks) {
  for (const uint32_t seed : TestSeeds("RV_SORT_LIST_SEED", {7})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    struct CaseBlindLess {
      bool operator()(const std::string& a, const std::string& b) const {
        return AnsiCompareText(a, b) < 0;
      }
    };
    std::map<std::string, std::string, CaseBlindLess> model;
    TrvSortStringStringList d;
    std::mt19937 rng(seed);
    auto rankOf = [&model](const std::string& key) {
      return static_cast<int32_t>(std::distance(model.begin(), model.lower_bound(key)));
    };
    for (int batch = 0; batch < 12; ++batch) {
      for (int op = 0; op < 1500; ++op) {
        const uint32_t r = rng();
        // Keys differ in case from their twins, so case-blind equality matters.
        std::string key = (r & 1 ? "K" : "k") + std::to_string(rng() % 4000);
        const std::string value = std::to_string(r % 7);
        const int kind = batch < 6 ? static_cast<int>(r % 4) : static_cast<int>(r % 6);
        if (kind <= 1) {
          const bool present = model.count(key) != 0;
          const int32_t expected = present ? -1 : rankOf(key);
          EXPECT_EQ(d.Add(key, value), expected);
          model.emplace(key, value);
        } else if (kind == 2) {
          EXPECT_EQ(d.AddOrSet(key, value), rankOf(key));
          model[key] = value;
        } else if (kind == 3) {
          int32_t at = -2;
          const bool present = model.count(key) != 0;
          EXPECT_EQ(d.Find(key, at), present);
          EXPECT_EQ(at, rankOf(key));
          EXPECT_EQ(d.ValueOf(key), present ? model.find(key)->second : "");
        } else if (!model.empty()) {
          // Deletes from the later batches thin blocks until they merge.
          const int32_t at = static_cast<int32_t>(rng() % model.size());
          auto it = std::next(model.begin(), at);
          EXPECT_EQ(d.KeyAt(at), it->first);
          d.Delete(at);
          model.erase(it);
        }
      }
      if (batch == 9) {
        d.DeleteEmpty();  // no value is empty: nothing goes
        d.AddOrSet("k0", "");
        model["k0"] = "";
        d.DeleteEmpty();
        model.erase("k0");
      }
      ASSERT_EQ(d.Count(), static_cast<int32_t>(model.size()));
      int32_t i = 0;
      for (const auto& [key, value] : model) {
        ASSERT_EQ(d.KeyAt(i), key) << i;
        ASSERT_EQ(d.ValueAt(i), value) << i;
        ASSERT_EQ(d.IndexOf(key), i);
        ++i;
      }
    }
    // A copy keeps the order and the capacity; a saved and loaded one the order.
    TrvSortStringStringList copy;
    copy.Assign(d);
    EXPECT_EQ(copy.GetText(), d.GetText());
    EXPECT_EQ(copy.Capacity(), d.Capacity());
    TMemoryStream s;
    ASSERT_TRUE(d.SaveToStream(&s));
    s.SetPosition(0);
    TrvSortStringStringList back;
    ASSERT_TRUE(back.LoadFromStream(&s));
    EXPECT_EQ(back.GetText(), d.GetText());
    EXPECT_EQ(back.Add("k-new", "x"), rankOf("k-new"));
  }
}

TEST(SortIntegerList, BehavesLikeAnOrderedSetAcrossManyBlocks) {
  for (const uint32_t seed : TestSeeds("RV_SORT_LIST_SEED", {11})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::set<int32_t> model;
    TrvSortIntegerList l;
    std::mt19937 rng(seed);
    for (int n = 0; n < 20000; ++n) {
      const int32_t v = static_cast<int32_t>(rng() % 30000) - 15000;
      const bool present = model.count(v) != 0;
      const int32_t rank = static_cast<int32_t>(std::distance(model.begin(), model.lower_bound(v)));
      ASSERT_EQ(l.Add(v), present ? -1 : rank) << v;
      model.insert(v);
    }
    ASSERT_EQ(l.Count(), static_cast<int32_t>(model.size()));
    int32_t i = 0;
    for (int32_t v : model) {
      ASSERT_EQ(l.Item(i), v);
      ASSERT_EQ(l.IndexOf(v), i);
      ++i;
    }
    EXPECT_EQ(l.IndexOf(15001), -1);
    EXPECT_THROW(l.Item(l.Count()), std::out_of_range);
  }
}

TEST(SortIntegerList, AddAndAddText) {
  TrvSortIntegerList l;
  EXPECT_EQ(l.AddText("3,1,x,3", ","), 3);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Item(0), 0);
  EXPECT_EQ(l.Item(1), 1);
  EXPECT_EQ(l.Item(2), 3);
  EXPECT_EQ(l.Add(2), 2);
  EXPECT_EQ(l.Add(2), -1);
  EXPECT_EQ(l.IndexOf(3), 3);
  EXPECT_EQ(l.IndexOf(7), -1);
  EXPECT_EQ(l.AddText(",,5,,", ","), 1);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Capacity(), 0);
}

TEST(SortStringList, AddWithPrefixesAndStrings) {
  TrvSortStringList l;
  EXPECT_EQ(l.Add("Abc"), 0);
  EXPECT_EQ(l.IndexOf("aBC"), 0);
  EXPECT_EQ(l.Add("ABC"), -1);
  EXPECT_EQ(l.Add(""), -1);
  EXPECT_EQ(l.Add("pre", "pre"), -1);
  EXPECT_EQ(l.Add("T_x", "T_", "F_"), 1);
  EXPECT_EQ(l.ItemAt(1).Text, "F_x");
  EXPECT_EQ(l.Add("t_y", "T_"), 2);  // the cut is exact-case: nothing cut

  TStringList lines;
  int marker = 0;
  lines.AddObject("zeta", &marker);
  lines.Add("abc");
  lines.Add("");
  EXPECT_EQ(l.AddStrings(&lines), 1);
  EXPECT_EQ(l.ItemAt(l.IndexOf("zeta")).Object, &marker);
  EXPECT_EQ(l.AddStrings(nullptr), 0);
}

TEST(SortNameValueList, LookupsAndRaises) {
  TrvSortNameValueList l;
  int obj = 0;
  EXPECT_EQ(l.Add("Name", "v", &obj), 0);
  EXPECT_EQ(l.Add("NAME", "w"), -1);
  EXPECT_EQ(l.ValueOf("name"), "v");
  EXPECT_EQ(l.ObjectOf("name"), &obj);
  EXPECT_EQ(l.ObjectOf("none"), nullptr);
  EXPECT_EQ(l.IndexOf("none"), -1);
  EXPECT_EQ(l.NameAt(0), "Name");
  EXPECT_THROW(l.NameAt(1), ErvSortNameValueList);
  EXPECT_THROW(l.ObjectAt(-1), ErvSortNameValueList);
}

TEST(SortSListOfSortSSList, NamedDictionaries) {
  TrvSortSListOfSortSSList s;
  TrvSortStringStringList* grid = s.GetList("Grid");
  EXPECT_EQ(s.GetList("Grid"), grid);
  EXPECT_EQ(s.FindList("grid"), grid);
  EXPECT_EQ(s.FindList("none"), nullptr);
  s.GetList("Colors")->Add("a", "1");
  EXPECT_EQ(s.Count(), 2);
  EXPECT_EQ(s.NameAt(0), "Colors");
  EXPECT_EQ(s.ListAt(1), grid);
  EXPECT_EQ(s.ListAt(2), nullptr);
  EXPECT_EQ(s.NameAt(-1), "");
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.FindList("Grid"), nullptr);
}

TEST(IndexStringList, ValuesInInsertionOrderBehindSortedNames) {
  TrvIndexStringList l;
  EXPECT_TRUE(l.Add("n", ""));
  EXPECT_FALSE(l.Add("N", "x"));
  EXPECT_TRUE(l.Add("a", "first"));
  EXPECT_EQ(l.NameAt(0), "a");
  EXPECT_EQ(l.ValueAt(0), "first");
  EXPECT_EQ(l.ValueAt(1), "");
  EXPECT_EQ(l.ValueAt(2), "");
  EXPECT_EQ(l.NameAt(9), "");

  TMemoryStream s = StreamOf("Col=1\r\nplain\nx=y=z\r\n");
  EXPECT_EQ(l.LoadFromStream(&s), 3);
  EXPECT_EQ(l.NameAt(0), "Col");
  EXPECT_EQ(l.ValueAt(1), "plain");
  EXPECT_EQ(l.ValueAt(2), "y=z");
  EXPECT_EQ(l.LoadFromStream(nullptr), 0);
  EXPECT_EQ(l.Count(), 0);
}

}  // namespace
