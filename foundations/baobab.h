// baobab: an ordered binary tree with parent links, one opaque payload per node.
//
// The order is not stored in the tree but given by a comparison callback on every call that
// needs it. In-order walks give ascending order; equal payloads inserted with duplicates
// allowed come after every equal payload already present, so they keep insertion order.
// The tree keeps itself height-balanced (AVL) and no operation recurses to a depth that
// grows with the number of nodes.
#pragma once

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

BAOBAB *baobab_new(void *data);
void baobab_free(BAOBAB **slot, BAOBAB_RELEASE release);

// Links `node` into the tree in *slot. refuse_duplicates is byte-wide: zero allows equal
// payloads, nonzero refuses them. Returns -1 when linked, 0 when refused (the node stays
// the caller's).
int baobab_insert(BAOBAB **slot, BAOBAB *node, BAOBAB_COMPARE compare, char refuse_duplicates);

// The first in order (the earliest inserted) of the nodes whose payload compares equal to key.
BAOBAB *baobab_find(BAOBAB *root, BAOBAB_COMPARE compare, const void *key);

// Takes `node` out of the tree in *slot and returns it detached; the order of the rest is kept.
BAOBAB *baobab_remove(BAOBAB **slot, BAOBAB *node, BAOBAB_COMPARE compare);

BAOBAB *baobab_match_first(BAOBAB *root, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_match_last(BAOBAB *root, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_match_next(BAOBAB *node, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_match_previous(BAOBAB *node, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_parent_from_left(BAOBAB *node, BAOBAB_MATCH match, void *user);
BAOBAB *baobab_parent_from_right(BAOBAB *node, BAOBAB_MATCH match, void *user);

// In-order visit (reverse: descending). -1 when every node was visited, 0 when a visit stopped it.
int baobab_fetch(BAOBAB *root, BAOBAB_VISIT visit, void *context);
int baobab_fetch_reverse(BAOBAB *root, BAOBAB_VISIT visit, void *context);

// List operations over the chain of right links starting at *slot (no balancing).
BAOBAB *baobab_append(BAOBAB **slot, BAOBAB *node);
BAOBAB *baobab_subend(BAOBAB **slot);
BAOBAB *baobab_link(BAOBAB **slot, BAOBAB *node);
BAOBAB *baobab_unlink(BAOBAB **slot);
