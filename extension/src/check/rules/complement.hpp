// The complement rule, for every walk that answers true or false: a value is
// a member exactly when the inner node refuses it.
#pragma once

#include "check/check_state.hpp"

namespace quillmar::ext {

// A fatal exception inside made the inner answer meaningless: no member.
inline bool complement_admits(bool inner_accepts, const CheckState& state) {
  return !inner_accepts && !state.fatal_seen;
}

}  // namespace quillmar::ext
