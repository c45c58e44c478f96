// The initial operator table: the 52 operators start-up declares, as one ordered list.
// The operator subsystem declares them; start-up's registration order depends on the names.
#pragma once
#include <cstdint>

enum op_type_code : uint16_t { OP_FX = 2, OP_FY = 3, OP_XFX = 6, OP_XFY = 7, OP_YFX = 14 };

struct initial_op {
  uint16_t priority;   // 1..1200
  op_type_code type;   // fx, fy, xfx, xfy or yfx
  const char* name;    // the operator's name text
};

inline constexpr initial_op initial_ops[] = {
#define INITIAL_OP(priority, type, name) {priority, type, name},
#include "initial_ops.def"
#undef INITIAL_OP
};
static_assert(sizeof initial_ops / sizeof initial_ops[0] == 52, "52 initial operators");
