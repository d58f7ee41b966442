// lego recovery: what a writer's index build reclaims of what a crash or damage left in the
// file (see "Writes and what a crash leaves" in lego.h).
#include <errno.h>

#include "lego_internal.h"

namespace lego {

// Zeroes and frees the damaged blocks, cuts a partial tail off and syncs; the counts go to
// the store.
void reclaim(LEGO *store, Damage &damage, uint32_t blocks) {
  Hold *hold = hold_of(store);
  for (uint32_t bid : damage.continuations) {
    if (bid >= damage.reached.size()) continue;
    if (!damage.reached[bid])
      damage.blocks.push_back(bid);
    else if (damage.reached[bid] > 1)
      hold->shared[bid] = damage.reached[bid] - 1;
  }
  uint32_t zeroed = 0;
  for (uint32_t bid : damage.blocks)
    if (zero_block(store, bid)) {
      free_set_add(store, bid);
      ++zeroed;
    }
  uint32_t cut = 0;
  if (damage.partial) {
    const int64_t whole = lego_bloc_offset(store->block_size, blocks + 1);
    hold_of(store)->ahead_count = 0;
    if (lego_file_calls().truncate(hold_of(store)->fd, whole) == 0) {
      hold_of(store)->length = whole;
      hold_of(store)->unsynced = true;
      cut = uint32_t(damage.partial);
    } else {
      fail(store, errno);
    }
  }
  if (zeroed || cut) sync_file(store);
  store->reclaimed = zeroed;
  store->cut = cut;
}

}  // namespace lego
