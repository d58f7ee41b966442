#include "baobab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Payloads are plain integers carried in the pointer, as the store does with block numbers.
void *pay(intptr_t v) { return reinterpret_cast<void *>(v); }
intptr_t val(const void *p) { return reinterpret_cast<intptr_t>(p); }

int compare_int(const void *a, const void *b) {
  const intptr_t x = val(a), y = val(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A payload with a key and its insertion number; the order looks at the key only.
struct Item {
  int key;
  int seq;
};

int compare_item(const void *a, const void *b) {
  const int x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

int compare_key_to_item(const void *key, const void *item) {
  const int x = *static_cast<const int *>(key), y = static_cast<const Item *>(item)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Checks parent links, stored heights and AVL balance of the whole tree, and returns its
// payloads in order. Recursion here follows the tree's height, which the checks keep small.
int check_subtree(const BAOBAB *n, const BAOBAB *parent, std::vector<void *> &out) {
  if (!n) return 0;
  EXPECT_EQ(n->parent, parent);
  const int l = check_subtree(n->left, n, out);
  out.push_back(n->data);
  const int r = check_subtree(n->right, n, out);
  EXPECT_LE(l - r, 1);
  EXPECT_GE(l - r, -1);
  const int h = 1 + std::max(l, r);
  EXPECT_EQ(n->height, h);
  return h;
}

std::vector<void *> checked_in_order(const BAOBAB *root) {
  std::vector<void *> out;
  check_subtree(root, nullptr, out);
  return out;
}

std::vector<intptr_t> ints(const std::vector<void *> &v) {
  std::vector<intptr_t> out;
  for (void *p : v) out.push_back(val(p));
  return out;
}

// A tree of integers inserted in the given order, duplicates allowed; frees itself.
struct IntTree {
  BAOBAB *root = nullptr;
  explicit IntTree(std::initializer_list<intptr_t> values) {
    for (intptr_t v : values) add(v);
  }
  BAOBAB *add(intptr_t v) {
    BAOBAB *n = baobab_new(pay(v));
    EXPECT_EQ(baobab_insert(&root, n, compare_int, 0), -1);
    return n;
  }
  ~IntTree() { baobab_free(&root, nullptr); }
};

std::vector<intptr_t> walk_forward(BAOBAB *root) {
  std::vector<intptr_t> out;
  for (BAOBAB *n = baobab_match_first(root, nullptr, nullptr); n; n = baobab_match_next(n, nullptr, nullptr))
    out.push_back(val(n->data));
  return out;
}

std::vector<intptr_t> walk_backward(BAOBAB *root) {
  std::vector<intptr_t> out;
  for (BAOBAB *n = baobab_match_last(root, nullptr, nullptr); n; n = baobab_match_previous(n, nullptr, nullptr))
    out.push_back(val(n->data));
  return out;
}

TEST(BaobabInsert, IntoEmptyTreeBecomesRootWithoutParent) {
  BAOBAB *root = nullptr;
  BAOBAB *n = baobab_new(pay(7));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(baobab_insert(&root, n, compare_int, 0), -1);
  EXPECT_EQ(root, n);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(n->height, 1);
  baobab_free(&root, nullptr);
  EXPECT_EQ(root, nullptr);
}

TEST(BaobabInsert, EqualPayloadRefusedWhenFlagSetAndKeptInOrderWhenClear) {
  for (char flag : {char(-1), char(1), char(0x40)}) {
    IntTree t{5, 3, 8, 1, 4};
    BAOBAB *extra = baobab_new(pay(4));
    EXPECT_EQ(baobab_insert(&t.root, extra, compare_int, flag), 0) << int(flag);
    EXPECT_EQ(extra->parent, nullptr);
    EXPECT_EQ(extra->left, nullptr);
    EXPECT_EQ(extra->right, nullptr);
    EXPECT_EQ(ints(checked_in_order(t.root)), (std::vector<intptr_t>{1, 3, 4, 5, 8}));
    BAOBAB *fresh = baobab_new(pay(6));
    EXPECT_EQ(baobab_insert(&t.root, fresh, compare_int, flag), -1);
    baobab_free(&extra, nullptr);
  }

  // With the flag clear, equal payloads keep the order they were inserted in, across rotations.
  std::vector<Item> items;
  for (int i = 0; i < 40; ++i) items.push_back({i % 3 == 0 ? 10 : (i % 3 == 1 ? 5 : 20), i});
  BAOBAB *root = nullptr;
  for (Item &it : items) ASSERT_EQ(baobab_insert(&root, baobab_new(&it), compare_item, 0), -1);
  std::vector<void *> order = checked_in_order(root);
  ASSERT_EQ(order.size(), items.size());
  for (size_t i = 1; i < order.size(); ++i) {
    const Item *a = static_cast<Item *>(order[i - 1]), *b = static_cast<Item *>(order[i]);
    EXPECT_TRUE(a->key < b->key || (a->key == b->key && a->seq < b->seq)) << i;
  }
  baobab_free(&root, nullptr);
}

TEST(BaobabInsert, RefusesNodesThatAreNotDetached) {
  IntTree t{1, 2, 3};
  BAOBAB *inner = t.root->left;  // a node of the tree itself
  EXPECT_EQ(baobab_insert(&t.root, inner, compare_int, 0), 0);
  EXPECT_EQ(baobab_insert(&t.root, t.root, compare_int, 0), 0);
  EXPECT_EQ(baobab_insert(&t.root, nullptr, compare_int, 0), 0);
  EXPECT_EQ(ints(checked_in_order(t.root)), (std::vector<intptr_t>{1, 2, 3}));
}

TEST(BaobabFind, EqualPayloadsGiveEarliestInsertedThenTheRestInOrder) {
  std::vector<Item> items;
  // Many equal keys among others, inserted so that rotations mix them on both sides.
  for (int i = 0; i < 64; ++i) items.push_back({(i * 7) % 5, i});
  BAOBAB *root = nullptr;
  for (Item &it : items) ASSERT_EQ(baobab_insert(&root, baobab_new(&it), compare_item, 0), -1);
  for (int key = 0; key < 5; ++key) {
    BAOBAB *n = baobab_find(root, compare_key_to_item, &key);
    ASSERT_NE(n, nullptr);
    std::vector<int> seqs;
    for (; n && static_cast<Item *>(n->data)->key == key; n = baobab_match_next(n, nullptr, nullptr))
      seqs.push_back(static_cast<Item *>(n->data)->seq);
    std::vector<int> expected;
    for (const Item &it : items)
      if (it.key == key) expected.push_back(it.seq);
    EXPECT_EQ(seqs, expected) << "key " << key;
  }
  int absent = 9;
  EXPECT_EQ(baobab_find(root, compare_key_to_item, &absent), nullptr);
  EXPECT_EQ(baobab_find(nullptr, compare_key_to_item, &absent), nullptr);
  baobab_free(&root, nullptr);
}

// baobab_find_before finds what baobab_find finds, and the greatest node below the key.
TEST(BaobabFind, BeforeIsTheLastNodeBelowTheKey) {
  std::vector<Item> items = {{10, 0}, {20, 1}, {30, 2}, {20, 3}, {40, 4}, {5, 5}, {20, 6}};
  BAOBAB *root = nullptr;
  for (Item &it : items) ASSERT_EQ(baobab_insert(&root, baobab_new(&it), compare_item, 0), -1);
  struct Case {
    int key;
    const Item *found, *before;
  };
  const Case cases[] = {{1, nullptr, nullptr},    {5, &items[5], nullptr},   {7, nullptr, &items[5]},
                        {20, &items[1], &items[0]}, {25, nullptr, &items[6]}, {40, &items[4], &items[2]},
                        {99, nullptr, &items[4]}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    BAOBAB *before = reinterpret_cast<BAOBAB *>(&items);  // must be overwritten
    BAOBAB *found = baobab_find_before(root, compare_key_to_item, &c.key, &before);
    EXPECT_EQ(found ? found->data : nullptr, c.found);
    EXPECT_EQ(found, baobab_find(root, compare_key_to_item, &c.key));
    EXPECT_EQ(before ? before->data : nullptr, c.before);
  }
  BAOBAB *before = root;
  const int key = 3;
  EXPECT_EQ(baobab_find_before(nullptr, compare_key_to_item, &key, &before), nullptr);
  EXPECT_EQ(before, nullptr);
  baobab_free(&root, nullptr);
}

TEST(BaobabRemove, LeafOnlyNodeRootAndNull) {
  {
    IntTree t{1};
    BAOBAB *only = t.root;
    EXPECT_EQ(baobab_remove(&t.root, only, compare_int), only);
    EXPECT_EQ(t.root, nullptr);
    baobab_free(&only, nullptr);
  }
  {
    IntTree t{1, 2, 3, 4, 5, 6, 7};  // a perfect tree: 4 / 2 6 / 1 3 5 7
    ASSERT_EQ(val(t.root->data), 4);
    BAOBAB *leaf = t.root->right->right;
    ASSERT_EQ(val(leaf->data), 7);
    BAOBAB *six = t.root->right;
    EXPECT_EQ(baobab_remove(&t.root, leaf, compare_int), leaf);
    EXPECT_EQ(six->right, nullptr);
    EXPECT_EQ(six->left->data, pay(5));
    EXPECT_EQ(leaf->parent, nullptr);
    EXPECT_EQ(ints(checked_in_order(t.root)), (std::vector<intptr_t>{1, 2, 3, 4, 5, 6}));

    BAOBAB *old_root = t.root;
    EXPECT_EQ(baobab_remove(&t.root, old_root, compare_int), old_root);
    EXPECT_EQ(old_root->left, nullptr);
    EXPECT_EQ(old_root->right, nullptr);
    EXPECT_EQ(old_root->parent, nullptr);
    EXPECT_EQ(ints(checked_in_order(t.root)), (std::vector<intptr_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(baobab_remove(&t.root, nullptr, compare_int), nullptr);
    baobab_free(&leaf, nullptr);
    baobab_free(&old_root, nullptr);
  }
}

TEST(BaobabRemove, TakesOutExactlyTheGivenNodeAmongEqualOnes) {
  std::vector<Item> items;
  for (int i = 0; i < 9; ++i) items.push_back({i < 3 ? 1 : 2, i});
  BAOBAB *root = nullptr;
  std::vector<BAOBAB *> nodes;
  for (Item &it : items) {
    nodes.push_back(baobab_new(&it));
    ASSERT_EQ(baobab_insert(&root, nodes.back(), compare_item, 0), -1);
  }
  // The middle one of the equal key-2 payloads, not the first one find would give.
  EXPECT_EQ(baobab_remove(&root, nodes[5], compare_item), nodes[5]);
  std::vector<int> seqs;
  for (void *p : checked_in_order(root)) seqs.push_back(static_cast<Item *>(p)->seq);
  EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8}));
  baobab_free(&nodes[5], nullptr);
  baobab_free(&root, nullptr);
}

TEST(BaobabRemove, NodeOfAnotherTreeIsLeftAlone) {
  IntTree a{1, 2, 3};
  IntTree b{10, 20, 30};
  BAOBAB *foreign = b.root->left;
  EXPECT_EQ(baobab_remove(&a.root, foreign, compare_int), nullptr);
  EXPECT_EQ(ints(checked_in_order(a.root)), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(ints(checked_in_order(b.root)), (std::vector<intptr_t>{10, 20, 30}));
  BAOBAB *empty = nullptr;
  EXPECT_EQ(baobab_remove(&empty, foreign, compare_int), nullptr);
}

int accept_even(void *, void *payload) { return val(payload) % 2 != 0; }
int refuse_all(void *, void *) { return 1; }
int accept_above(void *user, void *payload) { return val(payload) <= *static_cast<intptr_t *>(user); }

TEST(BaobabMatch, FirstLastNextPreviousInOrder) {
  IntTree t{50, 20, 80, 10, 30, 70, 90, 60, 25, 35, 5};
  const std::vector<intptr_t> sorted{5, 10, 20, 25, 30, 35, 50, 60, 70, 80, 90};
  EXPECT_EQ(walk_forward(t.root), sorted);
  EXPECT_EQ(walk_backward(t.root), std::vector<intptr_t>(sorted.rbegin(), sorted.rend()));

  EXPECT_EQ(val(baobab_match_first(t.root, nullptr, nullptr)->data), 5);
  EXPECT_EQ(val(baobab_match_last(t.root, nullptr, nullptr)->data), 90);
  EXPECT_EQ(baobab_match_first(t.root, refuse_all, nullptr), nullptr);
  EXPECT_EQ(baobab_match_last(t.root, refuse_all, nullptr), nullptr);
  EXPECT_EQ(baobab_match_first(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(baobab_match_last(nullptr, nullptr, nullptr), nullptr);

  // The user data reaches the predicate; next/previous give the next accepted node in order,
  // passing over refused ancestors and searching their other side too.
  intptr_t floor = 28;
  BAOBAB *n = baobab_match_first(t.root, accept_above, &floor);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(val(n->data), 30);
  std::vector<intptr_t> odd_free;
  for (n = baobab_match_first(t.root, accept_even, nullptr); n; n = baobab_match_next(n, accept_even, nullptr))
    odd_free.push_back(val(n->data));
  EXPECT_EQ(odd_free, (std::vector<intptr_t>{10, 20, 30, 50, 60, 70, 80, 90}));
  std::vector<intptr_t> back;
  for (n = baobab_match_last(t.root, accept_even, nullptr); n; n = baobab_match_previous(n, accept_even, nullptr))
    back.push_back(val(n->data));
  EXPECT_EQ(back, (std::vector<intptr_t>{90, 80, 70, 60, 50, 30, 20, 10}));

  BAOBAB *last = baobab_match_last(t.root, nullptr, nullptr);
  BAOBAB *first = baobab_match_first(t.root, nullptr, nullptr);
  EXPECT_EQ(baobab_match_next(last, nullptr, nullptr), nullptr);
  EXPECT_EQ(baobab_match_previous(first, nullptr, nullptr), nullptr);
  EXPECT_EQ(baobab_match_next(first, refuse_all, nullptr), nullptr);
  EXPECT_EQ(baobab_match_next(nullptr, nullptr, nullptr), nullptr);
}

TEST(BaobabMatch, FirstAndLastStayInsideTheGivenSubtree) {
  IntTree t{1, 2, 3, 4, 5, 6, 7};  // 4 / 2 6 / 1 3 5 7
  BAOBAB *six = t.root->right;
  ASSERT_EQ(val(six->data), 6);
  EXPECT_EQ(val(baobab_match_first(six, nullptr, nullptr)->data), 5);
  EXPECT_EQ(val(baobab_match_last(t.root->left, nullptr, nullptr)->data), 3);
  // Nothing past the subtree's end is offered, although the tree goes on.
  intptr_t floor = 3;
  EXPECT_EQ(baobab_match_first(t.root->left, accept_above, &floor), nullptr);
  EXPECT_EQ(baobab_match_last(t.root->right, refuse_all, nullptr), nullptr);
}

TEST(BaobabMatch, ParentFromLeftAndRightClimbOnly) {
  IntTree t{1, 2, 3, 4, 5, 6, 7};  // 4 / 2 6 / 1 3 5 7
  BAOBAB *three = t.root->left->right, *five = t.root->right->left, *one = t.root->left->left;
  ASSERT_EQ(val(three->data), 3);
  ASSERT_EQ(val(five->data), 5);
  struct Case {
    BAOBAB *from;
    bool from_left;
    BAOBAB_MATCH match;
    intptr_t floor;
    intptr_t expected;  // 0: none
  } cases[] = {
      {three, true, nullptr, 0, 4},       // 3 is 2's right child: 2 passed over
      {one, true, nullptr, 0, 2},
      {one, true, accept_above, 3, 4},    // 2 refused, climb goes on
      {one, true, accept_above, 4, 0},
      {three, false, nullptr, 0, 2},
      {five, false, nullptr, 0, 4},
      {five, false, accept_above, 5, 0},
      {t.root, true, nullptr, 0, 0},
      {t.root, false, nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    intptr_t floor = c.floor;
    BAOBAB *r = c.from_left ? baobab_parent_from_left(c.from, c.match, &floor)
                            : baobab_parent_from_right(c.from, c.match, &floor);
    EXPECT_EQ(r ? val(r->data) : 0, c.expected) << val(c.from->data) << (c.from_left ? " left" : " right");
  }
}

struct VisitLog {
  std::vector<intptr_t> seen;
  std::vector<int> results;  // what the visitor answers, call by call (then 1)
};

unsigned char visit_logged(void *payload, void *context) {
  auto *log = static_cast<VisitLog *>(context);
  const size_t i = log->seen.size();
  log->seen.push_back(val(payload));
  // Only the low byte of the answer counts: 256 stops like 0.
  return static_cast<unsigned char>(i < log->results.size() ? log->results[i] : 1);
}

TEST(BaobabFetch, VisitsInOrderAndStopsOnZeroLowByte) {
  VisitLog empty_log;
  EXPECT_EQ(baobab_fetch(nullptr, visit_logged, &empty_log), -1);
  EXPECT_EQ(baobab_fetch_reverse(nullptr, visit_logged, &empty_log), -1);
  EXPECT_TRUE(empty_log.seen.empty());

  IntTree t{4, 2, 6, 1, 3, 5, 7};
  struct Case {
    bool reverse;
    std::vector<int> results;
    int expected_result;
    std::vector<intptr_t> expected_seen;
  } cases[] = {
      {false, {}, -1, {1, 2, 3, 4, 5, 6, 7}},
      {true, {}, -1, {7, 6, 5, 4, 3, 2, 1}},
      {false, {-1, 2, 0}, 0, {1, 2, 3}},
      {true, {0x80, 0x101, 256}, 0, {7, 6, 5}},
      {false, {1, 0x200}, 0, {1, 2}},
  };
  for (const Case &c : cases) {
    VisitLog log;
    log.results = c.results;
    const int r = c.reverse ? baobab_fetch_reverse(t.root, visit_logged, &log) : baobab_fetch(t.root, visit_logged, &log);
    EXPECT_EQ(r, c.expected_result);
    EXPECT_EQ(log.seen, c.expected_seen);
  }
}

std::vector<intptr_t> *release_log = nullptr;
void release_logged(void *payload) { release_log->push_back(val(payload)); }

TEST(BaobabFree, ReleasesPayloadsInPreOrderOrNotAtAll) {
  std::vector<intptr_t> log;
  release_log = &log;
  {
    IntTree t{1, 2, 3, 4, 5, 6, 7};  // 4 / 2 6 / 1 3 5 7
    baobab_free(&t.root, release_logged);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(log, (std::vector<intptr_t>{4, 2, 1, 3, 6, 5, 7}));
  }
  log.clear();
  {
    IntTree t{1, 2, 3};
    baobab_free(&t.root, nullptr);
    EXPECT_EQ(t.root, nullptr);
    EXPECT_TRUE(log.empty());
    baobab_free(&t.root, release_logged);  // empty slot: nothing happens
    baobab_free(nullptr, release_logged);
    EXPECT_TRUE(log.empty());
  }
  {
    // A subtree given by its own slot goes alone; the rest of the tree stays intact.
    IntTree t{1, 2, 3, 4, 5, 6, 7};
    baobab_free(&t.root->right, release_logged);
    EXPECT_EQ(log, (std::vector<intptr_t>{6, 5, 7}));
    std::vector<void *> rest;
    for (BAOBAB *n = baobab_match_first(t.root, nullptr, nullptr); n; n = baobab_match_next(n, nullptr, nullptr))
      rest.push_back(n->data);
    EXPECT_EQ(ints(rest), (std::vector<intptr_t>{1, 2, 3, 4}));
  }
  release_log = nullptr;
}

TEST(BaobabList, AppendSubendLinkUnlink) {
  BAOBAB *list = nullptr;
  BAOBAB *a = baobab_new(pay(1)), *b = baobab_new(pay(2)), *c = baobab_new(pay(3)), *d = baobab_new(pay(4));
  EXPECT_EQ(baobab_subend(&list), nullptr);
  EXPECT_EQ(baobab_unlink(&list), nullptr);
  EXPECT_EQ(baobab_append(&list, a), nullptr);
  EXPECT_EQ(list, a);
  EXPECT_EQ(baobab_append(&list, b), a);
  EXPECT_EQ(baobab_append(&list, c), b);
  EXPECT_EQ(c->parent, b);
  EXPECT_EQ(b->parent, a);

  // d carries a chain of its own: the old list goes behind its end.
  BAOBAB *e = baobab_new(pay(5));
  d->right = e;
  e->parent = d;
  EXPECT_EQ(baobab_link(&list, d), e);
  EXPECT_EQ(list, d);
  EXPECT_EQ(d->parent, nullptr);
  EXPECT_EQ(a->parent, e);
  std::vector<intptr_t> chain;
  for (BAOBAB *n = list; n; n = n->right) chain.push_back(val(n->data));
  EXPECT_EQ(chain, (std::vector<intptr_t>{4, 5, 1, 2, 3}));

  EXPECT_EQ(baobab_subend(&list), c);
  EXPECT_EQ(c->parent, nullptr);
  EXPECT_EQ(b->right, nullptr);
  EXPECT_EQ(baobab_unlink(&list), d);
  EXPECT_EQ(d->right, nullptr);
  EXPECT_EQ(d->parent, nullptr);
  EXPECT_EQ(list, e);
  EXPECT_EQ(e->parent, nullptr);

  BAOBAB *empty = nullptr;
  EXPECT_EQ(baobab_link(&empty, c), nullptr);
  EXPECT_EQ(empty, c);
  BAOBAB *single = baobab_subend(&empty);
  EXPECT_EQ(single, c);
  EXPECT_EQ(empty, nullptr);

  baobab_free(&list, nullptr);
  baobab_free(&c, nullptr);
  baobab_free(&d, nullptr);
}

int visit_count(void *, void *context) { return ++*static_cast<long *>(context) > 0; }
unsigned char visit_count_byte(void *p, void *c) { return static_cast<unsigned char>(visit_count(p, c)); }

TEST(BaobabList, LongChainIsWalkedAndFreedWithoutDeepRecursion) {
  constexpr intptr_t kCount = 200000;
  BAOBAB *list = baobab_new(pay(1));
  BAOBAB *tail = list;  // appending behind the tail keeps building the chain linear
  for (intptr_t i = 2; i <= kCount; ++i) {
    BAOBAB *n = baobab_new(pay(i));
    ASSERT_EQ(baobab_append(&tail, n), tail);
    tail = n;
  }
  long visits = 0;
  EXPECT_EQ(baobab_fetch(list, visit_count_byte, &visits), -1);
  EXPECT_EQ(visits, kCount);
  EXPECT_EQ(val(baobab_match_last(list, nullptr, nullptr)->data), kCount);
  std::vector<intptr_t> log;
  release_log = &log;
  baobab_free(&list, release_logged);
  release_log = nullptr;
  ASSERT_EQ(log.size(), size_t(kCount));
  EXPECT_EQ(log.front(), 1);
  EXPECT_EQ(log.back(), kCount);
  EXPECT_EQ(list, nullptr);
}

TEST(BaobabBalance, SortedInsertionStaysShallow) {
  constexpr intptr_t kCount = 100000;
  for (bool ascending : {true, false}) {
    BAOBAB *root = nullptr;
    for (intptr_t i = 0; i < kCount; ++i) {
      const intptr_t v = ascending ? i : kCount - i;
      ASSERT_EQ(baobab_insert(&root, baobab_new(pay(v)), compare_int, -1), -1);
    }
    // An AVL tree of n nodes is at most about 1.44 log2(n) high: 24 for 100 000.
    EXPECT_LE(root->height, 24);
    const std::vector<intptr_t> order = ints(checked_in_order(root));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.size(), size_t(kCount));
    baobab_free(&root, nullptr);
  }
}

// Two trees have the same shape when they hold the same payloads in the same places.
bool same_shape(const BAOBAB *a, const BAOBAB *b) {
  if (!a || !b) return a == b;
  return a->data == b->data && a->height == b->height && same_shape(a->left, b->left) &&
         same_shape(a->right, b->right);
}

int g_comparisons = 0;
int counted_compare_item(const void *a, const void *b) {
  ++g_comparisons;
  return compare_item(a, b);
}

// Ascending payloads with the last node as hint: one comparison each, no descent, and the
// tree stays balanced; equal payloads go after the hint and keep their insertion order.
TEST(BaobabInsertHint, AscendingPayloadsTakeOneComparisonEach) {
  constexpr int kCount = 5000;
  std::vector<Item> items;
  for (int i = 0; i < kCount; ++i) items.push_back({i / 3, i});  // three equal keys in a row
  BAOBAB *root = nullptr;
  BAOBAB *last = nullptr;
  g_comparisons = 0;
  for (Item &it : items) {
    BAOBAB *n = baobab_new(&it);
    ASSERT_EQ(baobab_insert_hint(&root, n, last, counted_compare_item, 0), -1);
    last = n;
  }
  EXPECT_EQ(g_comparisons, kCount - 1);
  EXPECT_LE(root->height, 15);  // at most about 1.44 log2(5000)
  const std::vector<void *> order = checked_in_order(root);
  ASSERT_EQ(order.size(), items.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], &items[i]) << i;
  baobab_free(&root, nullptr);
}

TEST(BaobabInsertHint, RefusedAndBadArgumentsChangeNothing) {
  IntTree t{10, 20, 30};
  IntTree other{10, 20, 30, 40};
  BAOBAB *twenty = baobab_find(t.root, compare_int, pay(20));
  BAOBAB *thirty = baobab_find(t.root, compare_int, pay(30));
  // An equal payload with duplicates refused: refused at the hint, or at the successor the
  // hint leads to, or by the full descent when the hint is elsewhere.
  for (BAOBAB *hint : {twenty, baobab_find(t.root, compare_int, pay(10)), thirty, other.root}) {
    BAOBAB *n = baobab_new(pay(20));
    EXPECT_EQ(baobab_insert_hint(&t.root, n, hint, compare_int, -1), 0);
    EXPECT_EQ(n->parent, nullptr);
    EXPECT_EQ(n->left, nullptr);
    EXPECT_EQ(n->right, nullptr);
    baobab_free(&n, nullptr);
  }
  // A node that is not detached, and missing arguments.
  EXPECT_EQ(baobab_insert_hint(&t.root, twenty, thirty, compare_int, 0), 0);
  EXPECT_EQ(baobab_insert_hint(&t.root, t.root, thirty, compare_int, 0), 0);
  EXPECT_EQ(baobab_insert_hint(&t.root, nullptr, thirty, compare_int, 0), 0);
  BAOBAB *n = baobab_new(pay(25));
  EXPECT_EQ(baobab_insert_hint(nullptr, n, thirty, compare_int, 0), 0);
  EXPECT_EQ(baobab_insert_hint(&t.root, n, thirty, nullptr, 0), 0);
  EXPECT_EQ(ints(checked_in_order(t.root)), (std::vector<intptr_t>{10, 20, 30}));
  // The hint itself as the node: it is in the tree, so it is refused.
  EXPECT_EQ(baobab_insert_hint(&t.root, thirty, thirty, compare_int, 0), 0);
  // Into an empty tree, any hint.
  BAOBAB *empty = nullptr;
  EXPECT_EQ(baobab_insert_hint(&empty, n, thirty, compare_int, 0), -1);
  EXPECT_EQ(empty, n);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(ints(checked_in_order(t.root)), (std::vector<intptr_t>{10, 20, 30}));
  baobab_free(&empty, nullptr);
}

// Whatever the hint (none, the right one, the last node, any node, a node of another tree),
// the result and the tree are those of baobab_insert given the same sequence.
TEST(BaobabInsertHint, AnyHintGivesTheTreeOfThePlainInsert) {
  for (unsigned seed : {7u, 8u, 9u}) {
    std::mt19937 rng(seed);
    std::vector<Item> storage(2500);
    BAOBAB *plain = nullptr, *hinted = nullptr;
    IntTree stranger{1, 2, 3};
    std::vector<BAOBAB *> nodes;  // of the hinted tree
    for (size_t i = 0; i < storage.size(); ++i) {
      // Mostly ascending keys with many equal ones, and some that go anywhere.
      const int key = rng() % 4 == 0 ? int(rng() % 400) : int(i / 6);
      storage[i] = {key, int(i)};
      const char refuse = rng() % 3 == 0 ? -1 : 0;
      BAOBAB *hint = nullptr;
      switch (rng() % 5) {
        case 0: break;
        case 1: hint = baobab_match_last(hinted, nullptr, nullptr); break;
        case 2: hint = nodes.empty() ? nullptr : nodes[rng() % nodes.size()]; break;
        case 3: hint = stranger.root->left; break;
        default: {
          // The right hint, the last node whose key is not above the new one; or the last
          // node below it, whose successor may then be equal to the new one.
          const int least = rng() % 2 ? 0 : 1;
          for (BAOBAB *n = hinted; n;) {
            if (compare_item(&storage[i], n->data) >= least) {
              hint = n;
              n = n->right;
            } else {
              n = n->left;
            }
          }
        }
      }
      BAOBAB *a = baobab_new(&storage[i]), *b = baobab_new(&storage[i]);
      const int expected = baobab_insert(&plain, a, compare_item, refuse);
      ASSERT_EQ(baobab_insert_hint(&hinted, b, hint, compare_item, refuse), expected) << "seed " << seed << " at " << i;
      if (expected == 0) {
        baobab_free(&a, nullptr);
        baobab_free(&b, nullptr);
      } else {
        nodes.push_back(b);
      }
      ASSERT_TRUE(same_shape(plain, hinted)) << "seed " << seed << " at " << i;
    }
    checked_in_order(hinted);
    baobab_free(&plain, nullptr);
    baobab_free(&hinted, nullptr);
  }
}

// Sorted arrays of every small size and a large one become balanced trees with the array's
// order, equal payloads in array order, and the tree then takes inserts and removals as usual.
TEST(BaobabBuild, SortedArraysBecomeBalancedTrees) {
  for (size_t count : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8),
                       size_t(9), size_t(100), size_t(4097)}) {
    SCOPED_TRACE(count);
    std::vector<Item> items;
    for (size_t i = 0; i < count; ++i) items.push_back({int(i / 3), int(i)});
    std::vector<BAOBAB *> nodes;
    for (Item &it : items) nodes.push_back(baobab_new(&it));
    BAOBAB *root = nullptr;
    ASSERT_EQ(baobab_build(&root, nodes.data(), nodes.size(), compare_item, 0), -1);
    const std::vector<void *> order = checked_in_order(root);
    ASSERT_EQ(order.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], &items[i]) << i;
    int height = 0;
    for (size_t s = count; s; s >>= 1) ++height;
    EXPECT_EQ(root ? root->height : 0, height);
    // Still a working tree: an equal payload goes after its equals, then the first node leaves.
    Item extra{1, -1};
    BAOBAB *n = baobab_new(&extra);
    ASSERT_EQ(baobab_insert(&root, n, compare_item, 0), -1);
    std::vector<void *> expected(items.size());
    for (size_t i = 0; i < count; ++i) expected[i] = &items[i];
    expected.insert(std::upper_bound(expected.begin(), expected.end(), &extra,
                                     [](const void *a, const void *b) { return compare_item(a, b) < 0; }),
                    &extra);
    EXPECT_EQ(checked_in_order(root), expected);
    if (count > 0) {
      BAOBAB *first = baobab_match_first(root, nullptr, nullptr);
      EXPECT_EQ(baobab_remove(&root, first, compare_item), first);
      baobab_free(&first, nullptr);
      expected.erase(expected.begin());
      EXPECT_EQ(checked_in_order(root), expected);
    }
    baobab_free(&root, nullptr);
  }
}

TEST(BaobabBuild, RefusedArraysChangeNothing) {
  std::vector<Item> items = {{1, 0}, {2, 1}, {2, 2}, {3, 3}};
  std::vector<BAOBAB *> nodes;
  for (Item &it : items) nodes.push_back(baobab_new(&it));
  BAOBAB *other = nullptr;
  Item stray_item{9, 9};
  BAOBAB *stray = baobab_new(&stray_item);
  ASSERT_EQ(baobab_insert(&other, stray, compare_item, 0), -1);
  BAOBAB *linked = baobab_new(&stray_item);
  ASSERT_EQ(baobab_insert(&other, linked, compare_item, 0), -1);  // stray now has a child

  struct Case {
    const char *what;
    std::vector<BAOBAB *> array;
    char refuse;
  };
  const std::vector<Case> cases = {
      {"equal neighbours, duplicates refused", nodes, -1},
      {"out of order", {nodes[0], nodes[3], nodes[1]}, 0},
      {"a node twice", {nodes[0], nodes[1], nodes[1], nodes[3]}, 0},
      {"a leaf node twice among equal payloads", {nodes[1], nodes[2], nodes[1]}, 0},
      {"a null node", {nodes[0], nullptr, nodes[3]}, 0},
      {"a node of another tree", {nodes[0], linked, nodes[3]}, 0},
      {"a node with a child", {nodes[0], nodes[1], stray}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BAOBAB *root = nullptr;
    EXPECT_EQ(baobab_build(&root, c.array.data(), c.array.size(), compare_item, c.refuse), 0);
    EXPECT_EQ(root, nullptr);
    for (BAOBAB *n : nodes) {
      EXPECT_EQ(n->left, nullptr);
      EXPECT_EQ(n->right, nullptr);
      EXPECT_EQ(n->parent, nullptr);
      EXPECT_EQ(n->height, 1);
    }
  }
  // A slot that holds a tree already, and missing arguments.
  EXPECT_EQ(baobab_build(&other, nodes.data(), nodes.size(), compare_item, 0), 0);
  BAOBAB *root = nullptr;
  EXPECT_EQ(baobab_build(nullptr, nodes.data(), nodes.size(), compare_item, 0), 0);
  EXPECT_EQ(baobab_build(&root, nullptr, 2, compare_item, 0), 0);
  EXPECT_EQ(baobab_build(&root, nodes.data(), nodes.size(), nullptr, 0), 0);
  // The same nodes are accepted afterwards, with duplicates allowed.
  ASSERT_EQ(baobab_build(&root, nodes.data(), nodes.size(), compare_item, 0), -1);
  EXPECT_EQ(checked_in_order(root), (std::vector<void *>{&items[0], &items[1], &items[2], &items[3]}));
  baobab_free(&root, nullptr);
  baobab_free(&other, nullptr);
}

// Random inserts (with and without duplicates), removals of random nodes and finds, checked
// against a plain sorted list after every step.
TEST(BaobabModel, RandomOperationsMatchSortedReference) {
  for (unsigned seed : {1u, 2u, 3u, 20261216u}) {
    std::mt19937 rng(seed);
    std::vector<Item> storage(3000);
    std::vector<std::pair<Item *, BAOBAB *>> model;  // in tree order
    BAOBAB *root = nullptr;
    int next_seq = 0;
    for (int step = 0; step < 3000; ++step) {
      const unsigned op = rng() % 10;
      if (op < 6 || model.empty()) {
        Item *it = &storage[next_seq];
        *it = {static_cast<int>(rng() % 60), next_seq};
        ++next_seq;
        const bool refuse = rng() % 2;
        BAOBAB *n = baobab_new(it);
        const bool present = std::any_of(model.begin(), model.end(), [&](auto &e) { return e.first->key == it->key; });
        const int r = baobab_insert(&root, n, compare_item, refuse ? -1 : 0);
        if (refuse && present) {
          ASSERT_EQ(r, 0);
          baobab_free(&n, nullptr);
        } else {
          ASSERT_EQ(r, -1);
          auto pos = std::upper_bound(model.begin(), model.end(), it->key,
                                      [](int k, auto &e) { return k < e.first->key; });
          model.insert(pos, {it, n});
        }
      } else if (op < 9) {
        const size_t i = rng() % model.size();
        BAOBAB *n = model[i].second;
        ASSERT_EQ(baobab_remove(&root, n, compare_item), n);
        EXPECT_EQ(n->left, nullptr);
        EXPECT_EQ(n->right, nullptr);
        EXPECT_EQ(n->parent, nullptr);
        model.erase(model.begin() + static_cast<long>(i));
        baobab_free(&n, nullptr);
      } else {
        const int key = static_cast<int>(rng() % 62);
        auto pos = std::lower_bound(model.begin(), model.end(), key,
                                    [](auto &e, int k) { return e.first->key < k; });
        BAOBAB *expected = (pos != model.end() && pos->first->key == key) ? pos->second : nullptr;
        ASSERT_EQ(baobab_find(root, compare_key_to_item, &key), expected) << "seed " << seed << " step " << step;
      }
      std::vector<void *> order = checked_in_order(root);
      ASSERT_EQ(order.size(), model.size());
      for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], model[i].first) << "seed " << seed << " step " << step << " at " << i;
      if (::testing::Test::HasFailure()) return;
    }
    baobab_free(&root, nullptr);
  }
}

}  // namespace
