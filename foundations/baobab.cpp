// baobab: AVL tree with parent links. Every walk is a loop over parent links, so no operation
// recurses, and the list operations (which build unbalanced right chains) are safe at any length.
#include "baobab.h"

#include <climits>
#include <cstdlib>

namespace {

int height_of(const BAOBAB *n) { return n ? n->height : 0; }

void update_height(BAOBAB *n) {
  const int l = height_of(n->left);
  const int r = height_of(n->right);
  n->height = 1 + (l > r ? l : r);
}

BAOBAB *leftmost(BAOBAB *n) {
  while (n->left) n = n->left;
  return n;
}

BAOBAB *rightmost(BAOBAB *n) {
  while (n->right) n = n->right;
  return n;
}

// In-order successor of n, not leaving the subtree rooted at top (null past its end).
BAOBAB *next_within(BAOBAB *n, const BAOBAB *top) {
  if (n->right) return leftmost(n->right);
  while (n != top) {
    BAOBAB *p = n->parent;
    if (!p) return nullptr;
    if (p->left == n) return p;
    n = p;
  }
  return nullptr;
}

// In-order predecessor of n, not leaving the subtree rooted at top.
BAOBAB *previous_within(BAOBAB *n, const BAOBAB *top) {
  if (n->left) return rightmost(n->left);
  while (n != top) {
    BAOBAB *p = n->parent;
    if (!p) return nullptr;
    if (p->right == n) return p;
    n = p;
  }
  return nullptr;
}

bool accepts(BAOBAB_MATCH match, void *user, BAOBAB *n) { return !match || match(user, n->data) == 0; }

// The rotations keep the in-order sequence and fix the parent links inside the rotated part;
// the caller links the returned subtree root where the old one was.
BAOBAB *rotate_left(BAOBAB *x) {
  BAOBAB *y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  y->left = x;
  x->parent = y;
  update_height(x);
  update_height(y);
  return y;
}

BAOBAB *rotate_right(BAOBAB *x) {
  BAOBAB *y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  y->right = x;
  x->parent = y;
  update_height(x);
  update_height(y);
  return y;
}

// Puts `to` where `from` hangs: in the slot when `from` is the tree's top, else in its parent.
void replace_link(BAOBAB **slot, BAOBAB *parent, BAOBAB *from, BAOBAB *to) {
  if (*slot == from) {
    *slot = to;
  } else if (parent->left == from) {
    parent->left = to;
  } else {
    parent->right = to;
  }
}

// Recomputes n's height and restores its balance with one or two rotations; returns the node
// that now roots n's former subtree.
BAOBAB *rebalance(BAOBAB **slot, BAOBAB *n) {
  update_height(n);
  const int balance = height_of(n->left) - height_of(n->right);
  if (balance >= -1 && balance <= 1) return n;
  BAOBAB *parent = n->parent;
  BAOBAB *top;
  if (balance > 1) {
    if (height_of(n->left->left) < height_of(n->left->right)) n->left = rotate_left(n->left);
    top = rotate_right(n);
  } else {
    if (height_of(n->right->right) < height_of(n->right->left)) n->right = rotate_right(n->right);
    top = rotate_left(n);
  }
  replace_link(slot, parent, n, top);
  return top;
}

// Rebalances from n up to the node in *slot, included. Stops early once a subtree keeps the
// height it had before the change: nothing above it can then be out of balance.
void retrace(BAOBAB **slot, BAOBAB *n) {
  while (n) {
    const bool at_top = n == *slot;
    BAOBAB *up = n->parent;
    const int before = n->height;
    if (rebalance(slot, n)->height == before || at_top) break;
    n = up;
  }
}

}  // namespace

BAOBAB *baobab_new(void *data) {
  auto *node = static_cast<BAOBAB *>(std::malloc(sizeof(BAOBAB)));
  if (!node) return nullptr;
  node->data = data;
  node->left = node->right = node->parent = nullptr;
  node->height = 1;
  return node;
}

// Payloads are released in pre-order (a node before its subtrees), nodes freed bottom-up.
// The walk sets each child's parent link as it descends, so it climbs back along the very
// path it took, whatever the links held before.
void baobab_free(BAOBAB **slot, BAOBAB_RELEASE release) {
  if (!slot || !*slot) return;
  BAOBAB *const top = *slot;
  BAOBAB *n = top;
  if (release) release(n->data);
  for (;;) {
    BAOBAB *child = n->left ? n->left : n->right;
    if (child) {
      child->parent = n;
      n = child;
      if (release) release(n->data);
      continue;
    }
    if (n == top) {
      std::free(n);
      break;
    }
    BAOBAB *p = n->parent;
    if (p->left == n) {
      p->left = nullptr;
    } else {
      p->right = nullptr;
    }
    std::free(n);
    n = p;
  }
  *slot = nullptr;
}

// Only a detached node (no children, no parent, not the root itself) is linked: linking a node
// that still belongs to a tree would tie two trees together.
int baobab_insert(BAOBAB **slot, BAOBAB *node, BAOBAB_COMPARE compare, char refuse_duplicates) {
  if (!slot || !node || !compare) return 0;
  if (node->left || node->right || node->parent || node == *slot) return 0;
  BAOBAB *parent = nullptr;
  bool go_left = false;
  for (BAOBAB *n = *slot; n;) {
    const int c = compare(node->data, n->data);
    if (c == 0 && refuse_duplicates) return 0;
    parent = n;
    go_left = c < 0;
    n = go_left ? n->left : n->right;  // equal payloads go right: after every equal one
  }
  node->height = 1;
  if (!parent) {
    *slot = node;
    return -1;
  }
  node->parent = parent;
  if (go_left) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  retrace(slot, parent);
  return -1;
}

// A new node belongs right after the hint when it compares at least equal to the hint (more
// when duplicates are refused) and less than the hint's successor: exactly where the descent
// of baobab_insert would put it, which goes right on equal payloads. In a search tree that
// place is one free child link, the hint's right link or its successor's left link, so the
// tree ends up the same as after baobab_insert.
int baobab_insert_hint(BAOBAB **slot, BAOBAB *node, BAOBAB *hint, BAOBAB_COMPARE compare,
                       char refuse_duplicates) {
  if (!slot || !node || !compare) return 0;
  if (node->left || node->right || node->parent || node == *slot) return 0;
  if (!hint || !*slot) return baobab_insert(slot, node, compare, refuse_duplicates);
  // The climb to the top proves that the hint is in this tree and meets its successor when
  // that lies above it.
  BAOBAB *successor = hint->right ? leftmost(hint->right) : nullptr;
  for (const BAOBAB *n = hint; n != *slot; n = n->parent) {
    const BAOBAB *p = n->parent;
    if (!p) return baobab_insert(slot, node, compare, refuse_duplicates);
    if (!successor && p->left == n) successor = n->parent;
  }
  const int after_hint = compare(node->data, hint->data);
  if (after_hint < 0) return baobab_insert(slot, node, compare, refuse_duplicates);
  if (after_hint == 0 && refuse_duplicates) return 0;
  if (successor && compare(node->data, successor->data) >= 0)
    return baobab_insert(slot, node, compare, refuse_duplicates);

  BAOBAB *parent;
  if (hint->right) {
    parent = successor;
    parent->left = node;
  } else {
    parent = hint;
    parent->right = node;
  }
  node->height = 1;
  node->parent = parent;
  retrace(slot, parent);
  return -1;
}

// The subtree of each node spans a range of the array with the node in its middle, so the
// two sides differ by one node at most and a subtree of s nodes is as high as s has binary
// digits. The nodes are taken once each, in array order (an in-order walk of the tree being
// made, with the ranges on the current path waiting on a stack, not in recursion): each is
// checked before anything is written into it, and each write goes into it or into a node
// taken before it, so a refusal only has those to put back.
int baobab_build(BAOBAB **slot, BAOBAB *const *nodes, size_t count, BAOBAB_COMPARE compare,
                 char refuse_duplicates) {
  if (!slot || *slot || (count && !nodes) || !compare) return 0;
  struct Range {
    size_t first, end;
    BAOBAB *parent;  // the node the range's subtree hangs from, or null for the whole tree
    bool left;       // hangs on the parent's left
  };
  const auto middle_of = [](const Range &r) { return r.first + (r.end - r.first) / 2; };
  Range path[sizeof(size_t) * CHAR_BIT + 1];
  size_t depth = 0;
  size_t taken = 0;
  BAOBAB *root = nullptr;
  Range range{0, count, nullptr, false};
  for (;;) {
    while (range.first < range.end) {
      path[depth++] = range;
      range = Range{range.first, middle_of(range), nodes[middle_of(range)], true};
    }
    if (depth == 0) break;
    const Range r = path[--depth];
    BAOBAB *n = nodes[taken];
    // A node met before has a parent already, or (the root) a left child.
    bool ok = n && !n->left && !n->right && !n->parent;
    if (ok && taken > 0) {
      const int c = compare(n->data, nodes[taken - 1]->data);
      ok = c > 0 || (c == 0 && !refuse_duplicates);
    }
    if (!ok) {
      for (size_t i = 0; i < taken; ++i) {
        nodes[i]->left = nodes[i]->right = nodes[i]->parent = nullptr;
        nodes[i]->height = 1;
      }
      return 0;
    }
    n->left = taken > r.first ? nodes[r.first + (taken - r.first) / 2] : nullptr;
    n->parent = r.parent;
    if (!r.parent) {
      root = n;
    } else if (!r.left) {
      r.parent->right = n;
    }
    int height = 0;
    for (size_t s = r.end - r.first; s; s >>= 1) ++height;
    n->height = height;
    ++taken;
    range = Range{taken, r.end, n, false};
  }
  *slot = root;
  return -1;
}

BAOBAB *baobab_find(BAOBAB *root, BAOBAB_COMPARE compare, const void *key) {
  return baobab_find_before(root, compare, key, nullptr);
}

// Keeps descending left after an equal hit: rotations may have put earlier equal payloads
// below a later one's left side. The last node the descent leaves to the right is the
// greatest one below the key.
BAOBAB *baobab_find_before(BAOBAB *root, BAOBAB_COMPARE compare, const void *key, BAOBAB **before) {
  if (before) *before = nullptr;
  if (!compare) return nullptr;
  BAOBAB *found = nullptr;
  BAOBAB *below = nullptr;
  for (BAOBAB *n = root; n;) {
    const int c = compare(key, n->data);
    if (c == 0) found = n;
    if (c > 0) below = n;
    n = c <= 0 ? n->left : n->right;
  }
  if (before) *before = below;
  return found;
}

// Takes out exactly `node` (not another node with an equal payload); the in-order sequence of
// the rest is unchanged. A node that is not in the tree held by *slot is left alone (null).
BAOBAB *baobab_remove(BAOBAB **slot, BAOBAB *node, BAOBAB_COMPARE compare) {
  (void)compare;  // the order is kept by structure alone
  if (!node || !slot || !*slot) return nullptr;
  const BAOBAB *n = node;
  while (n && n != *slot) n = n->parent;
  if (!n) return nullptr;

  BAOBAB *parent = node->parent;
  const bool at_top = node == *slot;
  BAOBAB *start;  // lowest node whose height may have changed
  if (node->left && node->right) {
    // The successor takes node's place; it has no left child.
    BAOBAB *s = leftmost(node->right);
    if (s->parent == node) {
      start = s;
    } else {
      BAOBAB *sp = s->parent;
      sp->left = s->right;
      if (s->right) s->right->parent = sp;
      s->right = node->right;
      node->right->parent = s;
      start = sp;
    }
    s->left = node->left;
    node->left->parent = s;
    s->parent = parent;
    s->height = node->height;
    replace_link(slot, parent, node, s);
  } else {
    BAOBAB *child = node->left ? node->left : node->right;
    if (child) child->parent = parent;
    replace_link(slot, parent, node, child);
    start = at_top ? nullptr : parent;
  }
  retrace(slot, start);

  node->left = node->right = node->parent = nullptr;
  node->height = 1;
  return node;
}

BAOBAB *baobab_match_first(BAOBAB *root, BAOBAB_MATCH match, void *user) {
  if (!root) return nullptr;
  for (BAOBAB *n = leftmost(root); n; n = next_within(n, root)) {
    if (accepts(match, user, n)) return n;
  }
  return nullptr;
}

BAOBAB *baobab_match_last(BAOBAB *root, BAOBAB_MATCH match, void *user) {
  if (!root) return nullptr;
  for (BAOBAB *n = rightmost(root); n; n = previous_within(n, root)) {
    if (accepts(match, user, n)) return n;
  }
  return nullptr;
}

// The next accepted node in order after `node`, over the whole tree it belongs to.
BAOBAB *baobab_match_next(BAOBAB *node, BAOBAB_MATCH match, void *user) {
  if (!node) return nullptr;
  for (BAOBAB *n = next_within(node, nullptr); n; n = next_within(n, nullptr)) {
    if (accepts(match, user, n)) return n;
  }
  return nullptr;
}

BAOBAB *baobab_match_previous(BAOBAB *node, BAOBAB_MATCH match, void *user) {
  if (!node) return nullptr;
  for (BAOBAB *n = previous_within(node, nullptr); n; n = previous_within(n, nullptr)) {
    if (accepts(match, user, n)) return n;
  }
  return nullptr;
}

BAOBAB *baobab_parent_from_left(BAOBAB *node, BAOBAB_MATCH match, void *user) {
  for (BAOBAB *n = node; n && n->parent; n = n->parent) {
    if (n->parent->left == n && accepts(match, user, n->parent)) return n->parent;
  }
  return nullptr;
}

BAOBAB *baobab_parent_from_right(BAOBAB *node, BAOBAB_MATCH match, void *user) {
  for (BAOBAB *n = node; n && n->parent; n = n->parent) {
    if (n->parent->right == n && accepts(match, user, n->parent)) return n->parent;
  }
  return nullptr;
}

int baobab_fetch(BAOBAB *root, BAOBAB_VISIT visit, void *context) {
  if (!root || !visit) return -1;
  for (BAOBAB *n = leftmost(root); n; n = next_within(n, root)) {
    if ((visit(n->data, context) & 0xFF) == 0) return 0;
  }
  return -1;
}

int baobab_fetch_reverse(BAOBAB *root, BAOBAB_VISIT visit, void *context) {
  if (!root || !visit) return -1;
  for (BAOBAB *n = rightmost(root); n; n = previous_within(n, root)) {
    if ((visit(n->data, context) & 0xFF) == 0) return 0;
  }
  return -1;
}

BAOBAB *baobab_append(BAOBAB **slot, BAOBAB *node) {
  if (!slot || !node) return nullptr;
  if (!*slot) {
    *slot = node;
    node->parent = nullptr;
    return nullptr;
  }
  BAOBAB *last = rightmost(*slot);
  last->right = node;
  node->parent = last;
  return last;
}

BAOBAB *baobab_subend(BAOBAB **slot) {
  if (!slot || !*slot) return nullptr;
  BAOBAB **link = slot;
  while ((*link)->right) link = &(*link)->right;
  BAOBAB *last = *link;
  *link = nullptr;
  last->parent = nullptr;
  return last;
}

BAOBAB *baobab_link(BAOBAB **slot, BAOBAB *node) {
  if (!slot || !node) return nullptr;
  BAOBAB *head = *slot;
  if (!head) {
    *slot = node;
    node->parent = nullptr;
    return nullptr;
  }
  if (node == head) return nullptr;  // would close the list into a ring
  node->parent = head->parent;
  head->parent = nullptr;
  *slot = node;
  BAOBAB *last = rightmost(node);
  last->right = head;
  head->parent = last;
  return last;
}

BAOBAB *baobab_unlink(BAOBAB **slot) {
  if (!slot || !*slot) return nullptr;
  BAOBAB *head = *slot;
  *slot = head->right;
  if (head->right) head->right->parent = nullptr;
  head->right = nullptr;
  head->parent = nullptr;
  return head;
}
