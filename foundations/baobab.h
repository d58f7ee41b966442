// baobab: an ordered binary tree with parent links, one opaque payload per node.
//
// The order is not stored in the tree but given by a comparison callback on every call that
// needs it. In-order walks give ascending order; equal payloads inserted with duplicates
// allowed come after every equal payload already present, so they keep insertion order.
// The tree keeps itself height-balanced (AVL) and no operation recurses to a depth that
// grows with the number of nodes.
#pragma once

#include <cstddef>

struct BAOBAB {
  void *data;      // the payload; never looked into, never owned
  BAOBAB *left;
  BAOBAB *right;
  BAOBAB *parent;  // null for a root and for a detached node
  int height;      // balancing bookkeeping: height of the subtree rooted here (1 for a leaf)
};

// compare(a, b): negative, zero or positive. For insert and remove a and b are payloads;
// for find, a is the sought key and b a payload.
typedef int (*BAOBAB_COMPARE)(const void *a, const void *b);
// match(user data, payload): 0 accepts the node, anything else passes it over. Null accepts all.
typedef int (*BAOBAB_MATCH)(void *user, void *payload);
// visit(payload, context): a byte-wide truth value; zero stops the visit.
typedef unsigned char (*BAOBAB_VISIT)(void *payload, void *context);
// release(payload).
typedef void (*BAOBAB_RELEASE)(void *payload);

// A new detached node (no links, height 1) allocated with malloc, or null when out of memory.
BAOBAB *baobab_new(void *data);
// Frees every node of the tree in *slot (a subtree when the slot is a child link) and sets the
// slot to null. `release` (may be null) gets each payload in pre-order: a node before its left
// subtree, that before its right subtree. Works at any depth, lists from baobab_append included.
void baobab_free(BAOBAB **slot, BAOBAB_RELEASE release);

// Links `node` into the tree in *slot. refuse_duplicates is byte-wide: zero allows equal
// payloads, nonzero refuses them. Returns -1 when linked, 0 when refused (the node stays
// the caller's). Only a detached node is linked: a null node, or one that has children or a
// parent or is the root itself, is refused (0) and nothing changes.
int baobab_insert(BAOBAB **slot, BAOBAB *node, BAOBAB_COMPARE compare, char refuse_duplicates);

// As baobab_insert, with the same result and the node in the same place, given `hint`: a node
// of that tree the caller expects to come right before `node` in order (the last node, when
// payloads arrive in ascending order). When the hint is right the node is linked next to it
// after one comparison (two when the hint has a successor) and a climb from the hint to the
// top, with no descent; a null hint, a hint outside the tree or one in the wrong place falls
// back to the full descent of baobab_insert. The tree stays balanced either way.
int baobab_insert_hint(BAOBAB **slot, BAOBAB *node, BAOBAB *hint, BAOBAB_COMPARE compare,
                       char refuse_duplicates);

// Links the `count` nodes of `nodes`, given in order, into a balanced tree in the empty slot
// *slot, without a descent: the way to fill a tree from payloads already sorted. Each node is
// compared with the one before it, to check the order: equal neighbours are allowed unless
// refuse_duplicates (byte-wide) is set; they keep the order of the array, as equal payloads
// inserted one by one keep the order of insertion. Returns -1 when linked (an empty array
// leaves the slot empty), 0 when refused: the slot holds a tree, a node is null, not detached
// or given twice, or a node is out of order; nothing changes then.
int baobab_build(BAOBAB **slot, BAOBAB *const *nodes, size_t count, BAOBAB_COMPARE compare,
                 char refuse_duplicates);

// The first in order (the earliest inserted) of the nodes whose payload compares equal to key.
BAOBAB *baobab_find(BAOBAB *root, BAOBAB_COMPARE compare, const void *key);
// As baobab_find, from the same comparisons; also stores in *before (when not null) the last
// node in order whose payload compares below the key, or null when none does. A payload equal
// to the key and absent from the tree would go right after that node: it is the hint for
// baobab_insert_hint.
BAOBAB *baobab_find_before(BAOBAB *root, BAOBAB_COMPARE compare, const void *key, BAOBAB **before);

// Takes exactly `node` (not another node with an equal payload) out of the tree in *slot and
// returns it detached; the order of the rest is kept. Null when `node` is null or is not in
// that tree (nothing changes then). `compare` is not needed: the order is kept by structure.
BAOBAB *baobab_remove(BAOBAB **slot, BAOBAB *node, BAOBAB_COMPARE compare);

// The first (last) node in order of the subtree rooted at `root` that `match` accepts.
BAOBAB *baobab_match_first(BAOBAB *root, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_match_last(BAOBAB *root, BAOBAB_MATCH match, void *user);
// The next (previous) node in order after (before) `node`, over its whole tree, that `match`
// accepts; with a null match the plain in-order successor (predecessor). Null past the end.
BAOBAB *baobab_match_next(BAOBAB *node, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_match_previous(BAOBAB *node, BAOBAB_MATCH match, void *user);
// Climbs from `node` and returns the nearest ancestor reached from its left (right) child that
// `match` accepts; ancestors reached from the other side are passed over, no subtree is searched.
BAOBAB *baobab_parent_from_left(BAOBAB *node, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_parent_from_right(BAOBAB *node, BAOBAB_MATCH match, void *user);

// In-order visit (reverse: descending). -1 when every node was visited (also for an empty tree
// or a null visitor, without any call), 0 when a visit answered zero.
int baobab_fetch(BAOBAB *root, BAOBAB_VISIT visit, void *context);
int baobab_fetch_reverse(BAOBAB *root, BAOBAB_VISIT visit, void *context);

// List operations over the chain of right links starting at *slot: the head is in the slot,
// each `right` is the next element, each `parent` the previous one; left subtrees are carried
// along untouched. They neither balance nor keep `height`, so a list is not handed to
// baobab_insert or baobab_remove.
//   append: hangs `node` behind the last element; returns that element, null for an empty list.
//   subend: detaches and returns the last element, null for an empty list.
//   link:   puts `node` (with its own right chain) in front; the old list hangs behind the end of
//           that chain, whose last node is returned; null for an empty list (or `node` already
//           at the head, which changes nothing).
//   unlink: detaches and returns the head, null for an empty list.
BAOBAB *baobab_append(BAOBAB **slot, BAOBAB *node);
BAOBAB *baobab_subend(BAOBAB **slot);
BAOBAB *baobab_link(BAOBAB **slot, BAOBAB *node);
BAOBAB *baobab_unlink(BAOBAB **slot);
